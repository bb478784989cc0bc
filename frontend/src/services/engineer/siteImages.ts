// The images of a generated website: one for the hero and one for each of
// its first sections. Real photographs come from the user's OpenAI account
// when they asked for them; otherwise, or for any image that could not be
// made, a placeholder drawn here. Every image is a file of the project
// (public/images/…), so the site never loads anything from elsewhere.
import { decodeBase64, encodeBase64 } from "../../lib/base64";
import { redactSecrets } from "../../lib/redact";
import { imageFormatOf } from "../creative/generation";

export interface SiteImage {
  label: string;
  // Project-relative file and the address the page uses for it.
  path: string;
  src: string;
  alt: string;
  kind: "photo" | "placeholder";
  // A placeholder is SVG text; a photograph is its bytes in base64.
  content?: string;
  base64?: string;
}

export const MAX_SECTION_IMAGES = 3;
const MAX_IMAGE_BYTES = 20 * 1024 * 1024;

const slug = (s: string) =>
  String(s ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40) || "section";

export function imageSlots(title: string, sections: readonly string[]): Array<{ key: string; label: string }> {
  const out = [{ key: "hero", label: title || "Hero" }];
  const seen = new Set(["hero"]);
  for (const s of sections) {
    const key = slug(s);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ key, label: s });
    if (out.length > MAX_SECTION_IMAGES) break;
  }
  return out;
}

const xml = (s: string) => String(s).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" })[c]!);

function hue(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return h % 360;
}

export function placeholderSvg(label: string, title: string): string {
  const a = hue(`${title}|${label}`);
  const b = (a + 60) % 360;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="720" viewBox="0 0 1280 720" role="img" aria-label="${xml(label)}">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${a} 55% 32%)"/><stop offset="1" stop-color="hsl(${b} 60% 14%)"/></linearGradient></defs>
  <rect width="1280" height="720" fill="url(#g)"/>
  <text x="640" y="350" fill="#ffffff" font-family="sans-serif" font-size="56" text-anchor="middle">${xml(label.slice(0, 60))}</text>
  <text x="640" y="410" fill="#ffffffb3" font-family="sans-serif" font-size="24" text-anchor="middle">Placeholder image</text>
</svg>
`;
}

export function photoPrompt(label: string, title: string, request: string): string {
  const about = String(request ?? "").replace(/\s+/g, " ").trim().slice(0, 300);
  return `A realistic, high-quality photograph for the "${label}" section of a website called "${title}". ${about ? `The site: ${about}. ` : ""}No text, no logos, no watermarks.`;
}

const EXTENSIONS = { png: "png", jpeg: "jpg", webp: "webp" } as const;

// Photographs when asked and possible, placeholders otherwise; what fell
// back and why is logged, never silent.
export async function resolveSiteImages(o: {
  title: string;
  sections: readonly string[];
  request: string;
  wantsReal: boolean;
  generate?: (prompt: string) => Promise<Uint8Array>;
  log: (line: string) => void;
}): Promise<SiteImage[]> {
  const slots = imageSlots(o.title, o.sections);
  if (o.wantsReal && !o.generate) o.log("Real images need a connected OpenAI account; using placeholder images.");
  const out: SiteImage[] = [];
  for (const s of slots) {
    const alt = s.key === "hero" ? `${o.title}` : `${s.label} — ${o.title}`;
    if (o.wantsReal && o.generate) {
      try {
        const bytes = await o.generate(photoPrompt(s.label, o.title, o.request));
        const format = imageFormatOf(bytes);
        if (!format) throw new Error("The answer was not a PNG, JPEG or WebP image.");
        if (bytes.length > MAX_IMAGE_BYTES) throw new Error("The image is larger than 20 MB.");
        const file = `images/${s.key}.${EXTENSIONS[format]}`;
        out.push({ label: s.label, path: `public/${file}`, src: `/${file}`, alt, kind: "photo", base64: encodeBase64(bytes) });
        o.log(`Generated a photograph for ${s.label}: public/${file}`);
        continue;
      } catch (error) {
        o.log(`Image generation failed for ${s.label}: ${redactSecrets(error instanceof Error ? error.message : String(error))}; using a placeholder.`);
      }
    }
    const file = `images/${s.key}.svg`;
    out.push({ label: s.label, path: `public/${file}`, src: `/${file}`, alt, kind: "placeholder", content: placeholderSvg(s.label, o.title) });
  }
  return out;
}

// The lines a file prompt gets, so the page uses exactly these files.
export function imagePromptBlock(images: readonly SiteImage[]): string {
  if (!images.length) return "";
  return [
    "Images for this site (files of the project, served from public/; use these addresses exactly, with meaningful alt text, and no other image sources):",
    ...images.map((i) => `- ${i.src}: ${i.label} (${i.kind === "photo" ? "photograph" : "placeholder"}; alt "${i.alt}")`),
  ].join("\n");
}

export interface ImageRoute {
  apiKey: string;
  baseUrl: string;
  model: string;
}

export function imageSize(model: string): string {
  if (/^gpt-image/.test(model)) return "1536x1024";
  if (model === "dall-e-3") return "1792x1024";
  return "1024x1024";
}

// One photograph from an OpenAI-compatible images endpoint, as bytes. The
// key goes only in the header; error texts never carry it.
export async function generateOpenAiImage(route: ImageRoute, prompt: string, fetcher: typeof fetch = (u, i) => fetch(u, i), timeoutMs = 120_000): Promise<Uint8Array> {
  const base = route.baseUrl.replace(/\/+$/, "");
  const body: Record<string, unknown> = { model: route.model, prompt: prompt.slice(0, 4000), n: 1, size: imageSize(route.model) };
  // The gpt-image models always answer base64 and refuse the field.
  if (!/^gpt-image/.test(route.model)) body.response_format = "b64_json";
  let res: Response;
  try {
    res = await fetcher(`${base}/images/generations`, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${route.apiKey}` },
      body: JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
      credentials: "omit",
    });
  } catch (error) {
    throw new Error(`The image service could not be reached (${error instanceof Error && error.name === "TimeoutError" ? "timed out" : "network error"}).`);
  }
  const text = await res.text().catch(() => "");
  if (!res.ok) {
    let detail = "";
    try {
      detail = String((JSON.parse(text) as { error?: { message?: unknown } }).error?.message ?? "");
    } catch {
      detail = "";
    }
    throw new Error(`The image service answered HTTP ${res.status}${detail ? `: ${redactSecrets(detail).slice(0, 200)}` : ""}.`);
  }
  let b64 = "";
  try {
    const first = (JSON.parse(text) as { data?: Array<{ b64_json?: unknown }> }).data?.[0];
    b64 = typeof first?.b64_json === "string" ? first.b64_json : "";
  } catch {
    b64 = "";
  }
  if (b64.length > Math.ceil(MAX_IMAGE_BYTES / 3) * 4) throw new Error("The image is larger than 20 MB.");
  const bytes = b64 ? decodeBase64(b64) : null;
  if (!bytes?.length) throw new Error("The image service answered no image data.");
  return bytes;
}
