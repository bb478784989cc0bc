// Image sources found for the last marked area, kept for the typed
// follow-ups: "more" lists the next three, "open N" opens one, "save"
// says it cannot. A new hold forgets them.
import { safeHref } from "../../lib/safeUrls";

export interface ImageResult {
  url: string;
  title: string;
}

let kept: ImageResult[] = [];
let shown = 0;

export const PAGE = 3;
export const SAVE_UNAVAILABLE = "Saving images is not available here; open the result and save it from the browser.";
export const NO_MORE = "There are no more image results.";

export function keepImageResults(results: ImageResult[] | null | undefined): void {
  kept = (results ?? []).filter((r) => !!safeHref(r.url)).slice(0, 20);
  shown = Math.min(PAGE, kept.length);
}

export function forgetImageResults(): void {
  kept = [];
  shown = 0;
}

const MORE = /^(?:show\s+)?(?:more|next|more results|inka|inka chupinchu|ఇంకా)[\s.!]*$/iu;
const OPEN = /^(?:open|show|teruvu)\s+(?:result\s+|number\s+|no\.?\s*)?(\d{1,2})[\s.!]*$|^(\d{1,2})\s+(?:open|teruvu)(?:\s+chey(?:yi)?)?[\s.!]*$/iu;
const SAVE = /^(?:save|download)(?:\s+(?:it|this|that|the image|image))?[\s.!]*$|^save\s+chey(?:yi)?$/iu;

// The follow-up's reply, or null when the text is no follow-up (or nothing
// is kept). The reply to "open N" is said only once the link opened.
export async function imageResultFollowup(text: string, open: (url: string) => Promise<void>): Promise<string | null> {
  if (!kept.length) return null;
  const t = String(text ?? "").trim();
  if (MORE.test(t)) {
    if (shown >= kept.length) return NO_MORE;
    const next = kept.slice(shown, shown + PAGE);
    const lines = next.map((r, i) => `${shown + i + 1}. ${r.title}: ${r.url}`);
    shown += next.length;
    return lines.join("\n");
  }
  const m = OPEN.exec(t);
  if (m) {
    const n = Number(m[1] ?? m[2]);
    const r = kept[n - 1];
    if (!r) return `There is no image result ${n}; ${kept.length === 1 ? "there is 1" : `there are ${kept.length}`}.`;
    const href = safeHref(r.url);
    if (!href) return `There is no image result ${n}.`;
    try {
      await open(href);
    } catch (error) {
      return `${r.title} could not be opened: ${error instanceof Error ? error.message : String(error)}`;
    }
    return `Opening ${r.title}.`;
  }
  if (SAVE.test(t)) return SAVE_UNAVAILABLE;
  return null;
}
