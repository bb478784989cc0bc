// Where an image on the screen comes from: web pages that show it and
// visually similar images, as the image annotation service reports them.
import { cloudVisionBase } from "../../lib/config";
import { safeHref } from "../../lib/safeUrls";

export interface ImageMatch {
  url: string;
  title: string;
  type: "matching page" | "similar image";
}

export const MATCHES_UNAVAILABLE = "Image source search is unavailable. Check Google Cloud Vision access.";
export const MATCHES_NEED_KEY = "Image source search needs a Google Cloud Vision API key.";
export const MATCHES_NEED_IMAGE = "The selected image could not be captured.";

function plainTitle(raw: unknown, url: string): string {
  const text = String(raw ?? "")
    .replace(/<[^>]*>/g, "")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 120);
  if (text) return text;
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}

interface WebDetection {
  pagesWithMatchingImages?: Array<{ url?: string; pageTitle?: string }>;
  visuallySimilarImages?: Array<{ url?: string }>;
}

export function readImageMatches(detection: WebDetection | null | undefined): ImageMatch[] {
  const out: ImageMatch[] = [];
  const seen = new Set<string>();
  const add = (raw: unknown, title: unknown, type: ImageMatch["type"]) => {
    const url = safeHref(raw);
    if (!url || !/^https?:/.test(url) || seen.has(url) || out.length >= 20) return;
    seen.add(url);
    out.push({ url, title: plainTitle(title, url), type });
  };
  for (const p of detection?.pagesWithMatchingImages ?? []) add(p?.url, p?.pageTitle, "matching page");
  for (const p of detection?.visuallySimilarImages ?? []) add(p?.url, "", "similar image");
  return out;
}

export async function findImageMatches({
  imageBase64,
  apiKey,
  signal,
  fetcher = (...a) => fetch(...a),
}: {
  imageBase64?: string | null;
  apiKey?: string | null;
  signal?: AbortSignal;
  fetcher?: typeof fetch;
}): Promise<ImageMatch[]> {
  if (!imageBase64) throw new Error(MATCHES_NEED_IMAGE);
  if (!apiKey) throw new Error(MATCHES_NEED_KEY);
  let body: { responses?: Array<{ error?: unknown; webDetection?: WebDetection }> };
  try {
    const res = await fetcher(`${cloudVisionBase()}/v1/images:annotate`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "x-goog-api-key": apiKey },
      body: JSON.stringify({ requests: [{ image: { content: imageBase64 }, features: [{ type: "WEB_DETECTION", maxResults: 20 }] }] }),
      signal,
    });
    if (!res.ok) throw new Error(MATCHES_UNAVAILABLE);
    body = await res.json();
  } catch {
    throw new Error(MATCHES_UNAVAILABLE);
  }
  const first = body?.responses?.[0];
  if (!first || first.error) throw new Error(MATCHES_UNAVAILABLE);
  return readImageMatches(first.webDetection);
}
