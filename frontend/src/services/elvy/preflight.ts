// The companion's text-preflight command: how a text wraps in a box of a
// given width, measured before anything is drawn. "preflight "Your text"
// width 120 lines 2 font 14", "will this fit in 200px: Your text".
import { createTextPreflight, type PreflightOptions } from "../companion/textPreflight";
import { PREFLIGHT } from "./phrases";

export const PREFLIGHT_USAGE = 'Tell me the text to check, for example: preflight "Your caption here" width 160 lines 2.';

// A box setting's number, and the settings without it (so "width 80 lines 2"
// does not read 80 as the lines).
const take = (re: RegExp, s: string): [number | undefined, string] => {
  const m = re.exec(s);
  if (!m) return [undefined, s];
  const v = Number(m[1] ?? m[2]);
  return [Number.isFinite(v) && v > 0 ? v : undefined, s.slice(0, m.index) + " " + s.slice(m.index + m[0].length)];
};

// The text and its box from the request: a quoted text, else what follows
// a colon, else the words that are not box settings.
export function parsePreflight(request: string): { text: string; options: PreflightOptions } {
  const body = String(request ?? "").replace(PREFLIGHT, "").trim();
  let text = "";
  let settings = body;
  const quoted = /["“”'‘’]([\s\S]+?)["“”'‘’](?=[\s,.;:!?]|$)/u.exec(body);
  if (quoted) {
    text = quoted[1];
    settings = body.slice(0, quoted.index) + " " + body.slice(quoted.index + quoted[0].length);
  } else {
    const colon = body.indexOf(":");
    if (colon >= 0) {
      text = body.slice(colon + 1);
      settings = body.slice(0, colon);
    }
  }
  const WIDTH = /\b(?:width|wide)\s*(?:of\s*)?(\d+(?:\.\d+)?)|(\d+(?:\.\d+)?)\s*(?:px|pixels?)\b(?!\s*font)/iu;
  const LINES = /\b(?:max(?:imum)?\s*)?lines?\s*(\d+)|(\d+)\s*lines?\b/iu;
  const FONT = /\bfont(?:\s*size)?\s*(?:of\s*)?(\d+(?:\.\d+)?)|(\d+(?:\.\d+)?)\s*(?:pt|px)\s*font\b/iu;
  const options: PreflightOptions = {};
  const [maxWidth, noWidth] = take(WIDTH, settings);
  const [fontSize, noFont] = take(FONT, noWidth);
  const [maxLines] = take(LINES, noFont);
  if (maxWidth !== undefined) options.maxWidth = maxWidth;
  if (maxLines !== undefined) options.maxLines = Math.floor(maxLines);
  if (fontSize !== undefined) options.fontSize = fontSize;
  if (!quoted && text === "") {
    // No quotes and no colon: the words that are not box settings.
    text = body
      .replace(new RegExp(WIDTH.source, "giu"), " ")
      .replace(new RegExp(LINES.source, "giu"), " ")
      .replace(new RegExp(FONT.source, "giu"), " ")
      .replace(/^\s*(?:in|at|into|with)\b/iu, " ")
      .replace(/\s+(?:in|at|into|with)\s*$/iu, " ");
  }
  return { text: text.replace(/\s+/g, " ").trim(), options };
}

const px = (n: number) => `${Math.round(n * 10) / 10} px`;

// The measured result as the companion says it.
export function answerPreflight(request: string): string {
  const { text, options } = parsePreflight(request);
  if (!text) return PREFLIGHT_USAGE;
  const r = createTextPreflight(text, options);
  const width = Math.max(24, options.maxWidth ?? 160);
  const head = `${r.lineCount} line${r.lineCount === 1 ? "" : "s"} at ${px(width)} wide (font ${options.fontSize ?? 12} px): ${px(r.height)} tall, widest line ${px(r.maxLineWidth)}, ${r.overflow ? "overflows" : "fits"}.`;
  return [head, ...r.lines.map((line, i) => `${i + 1}. ${line} (${px(r.widths[i])})`)].join("\n");
}
