// Points the AI cursor at a control: first an element of this front end,
// then a vision model asked for the element's box on a fresh frame. It
// never clicks.
import { geminiApiBase } from "../../lib/config";
import { errorText } from "../../lib/invoke";
import { locatorBox, type BBox } from "./geometry";
import type { captureTransientFrame } from "./screenEye";

export interface ElementLocation {
  found: boolean;
  tier: "uia" | "ocr" | "vision_llm" | "none";
  query: string;
  bbox: BBox | null;
  confidence: number;
  label?: string;
  sourceWindow?: string;
}

export interface LocatorDeps {
  document: Pick<Document, "querySelector"> | null;
  frame: typeof captureTransientFrame;
  geminiKey: () => Promise<string | null>;
  fetcher: typeof fetch;
  guide: (target: { bbox: BBox; label: string; englishHint: string; teluguHint: string }) => void;
}

function domBox(doc: LocatorDeps["document"], query: string): { box: BBox; label: string } | null {
  if (!doc) return null;
  let el: Element | null = null;
  try {
    el = doc.querySelector(query);
  } catch {
    // Not a selector (most spoken queries are not): the next tier looks.
    return null;
  }
  if (!el) return null;
  const r = el.getBoundingClientRect();
  const label = (el.getAttribute("aria-label") || el.textContent || query).trim().slice(0, 80);
  return { box: { x: r.x, y: r.y, width: r.width, height: r.height, centerX: r.x + r.width / 2, centerY: r.y + r.height / 2 }, label };
}

async function askGemini(deps: LocatorDeps, key: string, query: string, imageBase64: string, mimeType: string): Promise<{ found: boolean; box_2d?: unknown; label?: string }> {
  const controller = new AbortController();
  const t = setTimeout(() => controller.abort(), 20_000);
  try {
    const res = await deps.fetcher(`${geminiApiBase()}/v1beta/models/gemini-2.0-flash:generateContent`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "x-goog-api-key": key },
      body: JSON.stringify({
        contents: [
          {
            parts: [
              {
                text:
                  `Find the on-screen element the user means: "${query}". Answer JSON only: ` +
                  `{"found": boolean, "box_2d": [ymin, xmin, ymax, xmax] on a 0-1000 scale, "label": short visible text of the element}.`,
              },
              { inline_data: { mime_type: mimeType, data: imageBase64 } },
            ],
          },
        ],
        generationConfig: { responseMimeType: "application/json", temperature: 0.1 },
      }),
      signal: controller.signal,
    });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const body = (await res.json()) as { candidates?: Array<{ content?: { parts?: Array<{ text?: string }> } }> };
    const text = (body.candidates?.[0]?.content?.parts ?? []).map((p) => p.text ?? "").join("");
    return JSON.parse(text.replace(/^```(?:json)?\s*|\s*```$/g, ""));
  } finally {
    clearTimeout(t);
  }
}

export async function locateScreenElement(
  query: string,
  { viewport, autoGuide = true, deps }: { viewport?: { width: number; height: number }; autoGuide?: boolean; language?: "te" | "en"; deps: LocatorDeps },
): Promise<ElementLocation> {
  const q = String(query ?? "").trim();
  const none: ElementLocation = { found: false, tier: "none", query: q, bbox: null, confidence: 0 };
  if (!q) return none;
  let result: ElementLocation | null = null;
  const dom = domBox(deps.document, q);
  if (dom) result = { found: true, tier: "uia", query: q, bbox: dom.box, confidence: 1, label: dom.label };
  if (!result) {
    const shot = await deps.frame({ force: false });
    if (shot.isSensitive || !shot.frame) return none;
    const key = await deps.geminiKey().catch(() => null);
    if (!key) return none;
    try {
      const answer = await askGemini(deps, key, q, shot.frame.base64, shot.frame.mimeType || "image/jpeg");
      const box = answer?.found ? locatorBox(answer.box_2d, viewport) : null;
      if (!box) return none;
      result = {
        found: true,
        tier: "vision_llm",
        query: q,
        bbox: box,
        confidence: 0.88,
        label: String(answer.label ?? q).slice(0, 80),
        sourceWindow: String(shot.activeWindow?.title ?? "") || undefined,
      };
    } catch (e) {
      console.warn(`[screen eye] the locator's vision call failed: ${errorText(e)}`);
      return none;
    }
  }
  if (autoGuide && result.bbox) {
    const label = result.label || q;
    const englishHint = `Right here! Click '${label}' to proceed.`;
    const teluguHint = `ఇక్కడే! ముందుకు వెళ్ళడానికి '${label}' క్లిక్ చేయండి.`;
    deps.guide({ bbox: result.bbox, label, englishHint, teluguHint });
    window.dispatchEvent(new CustomEvent("elvy:spatial:located", { detail: { ...result, hint: englishHint } }));
  }
  return result;
}
