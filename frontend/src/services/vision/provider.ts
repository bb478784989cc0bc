// The vision provider the companion asks about a screenshot. The companion
// brain registers the provider layer's account manager here; every image on
// its way to a provider passes the capture gate first.
import { assertScreenMaySend } from "./gate";

export interface VisionAskRequest {
  imageBase64: string;
  mimeType?: string;
  question: string;
}

export interface VisionAsker {
  visionAsk(req: Required<VisionAskRequest>): Promise<string>;
}

export const NO_VISION_PROVIDER = "No vision-capable account is connected.";

let registered: VisionAsker | null = null;

export function setVisionProvider(provider: VisionAsker | null): void {
  registered = provider && typeof provider.visionAsk === "function" ? provider : null;
}

export function getVisionProvider(): VisionAsker | null {
  return registered;
}

export async function visionAsk({ imageBase64, mimeType = "image/jpeg", question }: VisionAskRequest, provider: VisionAsker | null = registered): Promise<string> {
  if (!provider) throw new Error(NO_VISION_PROVIDER);
  await assertScreenMaySend();
  return provider.visionAsk({ imageBase64, mimeType, question });
}
