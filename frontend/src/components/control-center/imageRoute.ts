// The image request the control center sends to the creative image engine:
// the prompt, the aspect ratio, the provider and model unless they are
// "auto", and the local image engine with the user's local preference.
import type { CreativeSettings } from "../../services/creative/creativeSettings";
import { generateCreativeImage, type ImageResult } from "../../services/creative/generation";
import { accountManager } from "../../services/providers/AccountManager";

const LOCAL = new Set(["local-sd", "sd-cpp"]);

export function usesLocalImageEngine(s: Pick<CreativeSettings, "imageProvider" | "useLocalFirst" | "localImageEngine">): boolean {
  if (LOCAL.has(s.imageProvider)) return true;
  return s.imageProvider === "auto" && s.useLocalFirst && s.localImageEngine !== "none";
}

export function studioImage(s: CreativeSettings, o: { prompt: string; aspectRatio: string; model?: string; signal?: AbortSignal }): Promise<ImageResult> {
  const model = o.model && o.model !== "auto" ? o.model : undefined;
  return generateCreativeImage(
    {
      prompt: o.prompt,
      provider: s.imageProvider && s.imageProvider !== "auto" ? s.imageProvider : undefined,
      model,
      aspectRatio: o.aspectRatio,
      preferLocal: s.useLocalFirst,
      localImageEngine: s.localImageEngine,
      localImageUrl: s.localImageUrl,
      signal: o.signal,
    },
    accountManager(),
  );
}
