// The vision call the main window answers screenshot questions with. The
// provider accounts replace it with their routed call; until then it has no
// account and the bridge answers with its failure text.
import type { VisionProvider } from "../lib/visionBridge";

let current: VisionProvider = {
  vision: async () => "",
  geminiRoute: () => null,
};

export function installVisionProvider(provider: VisionProvider): void {
  current = provider;
}

export const visionProvider: VisionProvider = {
  vision: (req) => current.vision(req),
  geminiRoute: () => current.geminiRoute(),
};
