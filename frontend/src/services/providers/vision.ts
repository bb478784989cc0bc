// Which accounts can look at an image, and what a request becomes for one
// that cannot: its image parts are left out and the user is told, rather
// than the image silently turning into a line of text.
import type { ContentPart, Prompt } from "./adapters";
import { getProvider, supportsCapability } from "./catalogue";

// Model names that read images, whatever service hosts them.
const VISION_MODEL = /vision|llava|bakllava|moondream|minicpm-v|pixtral|qwen[\d.]*-?vl|gemma3|gpt-4o|gpt-4\.1|gpt-5|claude|gemini|llama-?4/i;
// Models of image-reading services that are text only.
const BLIND_MODEL = /gpt-3\.5|o1-mini|o3-mini|text-|embedding/i;

export function canSeeImages(provider: string, model?: string): boolean {
  const def = getProvider(provider);
  if (!def || def.cliAuth || provider === "zem-local") return false;
  const m = String(model ?? "");
  if (m && BLIND_MODEL.test(m)) return false;
  if (supportsCapability(def, "vision")) return true;
  return VISION_MODEL.test(m);
}

export function hasImages(prompt: Prompt): boolean {
  return Array.isArray(prompt) && prompt.some((p) => p.type === "image");
}

export function imagesNotSeen(label: string): string {
  return `${label} cannot see images, so the attached image was left out of the request. Pick a vision-capable account in the model picker (ChatGPT, Claude, Gemini, OpenRouter, or an Ollama vision model such as llava) to include it.`;
}

// The request without its images, each replaced by a line saying so.
export function withoutImages(prompt: Prompt, label: string): Prompt {
  if (!Array.isArray(prompt)) return prompt;
  return prompt.map((p): ContentPart => (p.type === "image" ? { type: "text", text: `[An image (${p.source.media_type}) was attached but not sent: ${label} cannot see images.]` } : p));
}
