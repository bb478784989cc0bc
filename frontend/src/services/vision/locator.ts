// Points the AI cursor at a control: first an element of this front end,
// then the user's vision account asked for the element's box on a screen
// frame. It never clicks.
import { errorText } from "../../lib/invoke";
import { modelJsonObject } from "../../lib/modelJson";
import { bbox, isUsableFrame, locatorBox, type BBox } from "./geometry";
import type { TransientFrameResult } from "./screenEye";

export interface ElementLocation {
  found: boolean;
  tier: "uia" | "ocr" | "vision_llm" | "none";
  query: string;
  bbox: BBox | null;
  confidence: number;
  label?: string;
  sourceWindow?: string;
}

export interface LocatedTarget {
  bbox: BBox;
  label: string;
  englishHint: string;
  teluguHint: string;
}

export interface LocatorDeps {
  document: Pick<Document, "querySelector"> | null;
  // Where this page's (0, 0) lies on the screen, so that an element of the
  // page is pointed at where the overlay sees it.
  origin: () => { x: number; y: number };
  frame: (o: { force: boolean }) => Promise<TransientFrameResult>;
  // The registered vision provider: the user's connected account.
  ask: (req: { imageBase64: string; mimeType: string; question: string }) => Promise<string>;
  guide: (target: LocatedTarget) => void;
  announce: (name: string, detail: unknown) => void;
  log: (message: string) => void;
}

export const LOCATED_EVENT = "elvy:spatial:located";

export function locatedHints(label: string): { englishHint: string; teluguHint: string } {
  return {
    englishHint: `Right here! Click '${label}' to proceed.`,
    teluguHint: `ఇక్కడే! ముందుకు వెళ్ళడానికి '${label}' క్లిక్ చేయండి.`,
  };
}

export function locatorPrompt(query: string): string {
  return (
    `Find the on-screen element the user means: "${query.slice(0, 300)}". Reply with JSON only: ` +
    `{"found": true or false, "box_2d": [ymin, xmin, ymax, xmax] on a 0-1000 scale of the screenshot, "label": the element's short visible text}.`
  );
}

const labelOf = (v: unknown, fallback: string) =>
  String(v ?? "")
    .replace(/[\u0000-\u001f\u007f]+/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 80) || fallback;

// Tier 1: the query taken as a selector of this page. Spoken queries are
// seldom selectors; one that is not simply goes on to the next tier.
function domBox(deps: LocatorDeps, query: string): { box: BBox; label: string } | null {
  if (!deps.document) return null;
  let el: Element | null = null;
  try {
    el = deps.document.querySelector(query);
  } catch {
    return null;
  }
  if (!el) return null;
  const r = el.getBoundingClientRect();
  // Hidden elements have nothing to point at.
  if (!(r.width > 0 && r.height > 0)) return null;
  const o = deps.origin();
  const label = labelOf(el.getAttribute("aria-label") || el.textContent, query);
  return { box: bbox(r.x + o.x, r.y + o.y, r.width, r.height), label };
}

// Tier 2: the frame held since the screen last changed (a fresh one when
// none is held), checked, and asked of the vision account. A sensitive
// window ends the search before anything is sent.
async function visionBox(deps: LocatorDeps, query: string, viewport?: { width: number; height: number }): Promise<{ box: BBox; label: string; window?: string } | null> {
  let shot = await deps.frame({ force: false });
  if (shot.isSensitive) return null;
  if (!shot.frame) {
    shot = await deps.frame({ force: true });
    if (shot.isSensitive) return null;
  }
  const frame = shot.frame;
  if (!isUsableFrame(frame)) return null;
  let raw: string;
  try {
    raw = await deps.ask({ imageBase64: frame.base64, mimeType: frame.mimeType || "image/jpeg", question: locatorPrompt(query) });
  } catch (e) {
    deps.log(`the locator's vision call failed: ${errorText(e)}`);
    return null;
  }
  const answer = modelJsonObject(raw);
  if (answer?.found !== true) return null;
  const box = locatorBox(answer.box_2d, viewport);
  if (!box) return null;
  return { box, label: labelOf(answer.label, query), window: String(shot.activeWindow?.title ?? "") || undefined };
}

// `isCurrent`: asked before anything is shown; a request the user has
// moved past shows nothing and reports nothing found.
export async function locateScreenElement(
  query: string,
  {
    viewport,
    autoGuide = true,
    language = "te",
    isCurrent = () => true,
    deps,
  }: { viewport?: { width: number; height: number }; autoGuide?: boolean; language?: "te" | "en"; isCurrent?: () => boolean; deps: LocatorDeps },
): Promise<ElementLocation> {
  const q = String(query ?? "").trim();
  const none: ElementLocation = { found: false, tier: "none", query: q, bbox: null, confidence: 0 };
  if (!q) return none;
  let result: ElementLocation;
  const dom = domBox(deps, q);
  if (dom) result = { found: true, tier: "uia", query: q, bbox: dom.box, confidence: 1, label: dom.label };
  else {
    const seen = await visionBox(deps, q, viewport);
    if (!seen) return none;
    result = { found: true, tier: "vision_llm", query: q, bbox: seen.box, confidence: 0.88, label: seen.label, ...(seen.window ? { sourceWindow: seen.window } : {}) };
  }
  if (!isCurrent()) return none;
  if (autoGuide && result.bbox) {
    const label = result.label || q;
    const hints = locatedHints(label);
    deps.guide({ bbox: result.bbox, label, ...hints });
    deps.announce(LOCATED_EVENT, { ...result, hint: language === "en" ? hints.englishHint : hints.teluguHint });
  }
  return result;
}
