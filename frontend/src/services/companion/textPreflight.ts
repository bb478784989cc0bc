// Predicts how a text wraps in a box without a browser layout: widths come
// from a table of units per grapheme, lines are wrapped greedily, balanced
// to even out their lengths, and clamped with an ellipsis.
export interface PreflightOptions {
  maxWidth?: number;
  fontSize?: number;
  lineHeight?: number;
  maxLines?: number;
  letterSpacing?: number;
  locale?: string;
  balance?: boolean;
}

export interface PreflightResult {
  text: string;
  lines: string[];
  widths: number[];
  lineCount: number;
  maxLineWidth: number;
  height: number;
  overflow: boolean;
}

// A class test that the runtime cannot compile counts as never matching.
function tryRegex(source: string): RegExp | null {
  try {
    return new RegExp(source, "u");
  } catch {
    return null;
  }
}

const CLASSES: ReadonlyArray<[RegExp | null, number]> = [
  [tryRegex("^\\p{M}+$"), 0],
  [tryRegex("^\\s+$"), 0.34],
  [tryRegex("\\p{Extended_Pictographic}"), 1.12],
  [tryRegex("[\\p{Script=Han}\\p{Script=Hiragana}\\p{Script=Katakana}\\p{Script=Hangul}]"), 1],
  [tryRegex("[\\p{Script=Thai}\\p{Script=Khmer}\\p{Script=Myanmar}\\p{Script=Lao}]"), 0.9],
  [
    tryRegex(
      "[\\p{Script=Telugu}\\p{Script=Devanagari}\\p{Script=Tamil}\\p{Script=Kannada}\\p{Script=Malayalam}\\p{Script=Sinhala}\\p{Script=Bengali}\\p{Script=Gurmukhi}\\p{Script=Gujarati}\\p{Script=Oriya}]",
    ),
    0.86,
  ],
  [tryRegex("[\\p{Script=Arabic}\\p{Script=Hebrew}]"), 0.78],
  [/^[ijlI.,:;|!'` ]$/, 0.3],
  [/^[mwMW@#%&]$/, 0.82],
  [/^[0-9]$/, 0.56],
  [/^[A-Z]$/, 0.62],
];

export function graphemeUnits(g: string): number {
  for (const [re, units] of CLASSES) if (re && re.test(g)) return units;
  return 0.54;
}

type Segmenter = { segment(text: string): Iterable<{ segment: string }> };
const segmenters = new Map<string, Segmenter | null>();

export function graphemes(text: string, locale?: string): string[] {
  const key = locale ?? "";
  if (!segmenters.has(key)) {
    let seg: Segmenter | null = null;
    try {
      const S = (Intl as unknown as { Segmenter?: new (l?: string, o?: object) => Segmenter }).Segmenter;
      if (S) seg = new S(locale, { granularity: "grapheme" });
    } catch {
      seg = null;
    }
    segmenters.set(key, seg);
  }
  const seg = segmenters.get(key);
  return seg ? Array.from(seg.segment(text), (s) => s.segment) : Array.from(text);
}

const round2 = (n: number) => Math.round(n * 100) / 100;

interface Resolved {
  maxWidth: number;
  fontSize: number;
  lineHeight: number;
  maxLines: number;
  letterSpacing: number;
  locale?: string;
  balance: boolean;
}

function resolve(o: PreflightOptions = {}): Resolved {
  const n = (v: unknown, dv: number) => (typeof v === "number" && Number.isFinite(v) ? v : dv);
  return {
    maxWidth: Math.max(24, n(o.maxWidth, 160)),
    fontSize: n(o.fontSize, 12) > 0 ? n(o.fontSize, 12) : 12,
    lineHeight: n(o.lineHeight, 1.28) > 0 ? n(o.lineHeight, 1.28) : 1.28,
    maxLines: o.maxLines == null ? Infinity : Math.max(1, Math.floor(n(o.maxLines, Infinity))),
    letterSpacing: n(o.letterSpacing, 0),
    locale: o.locale,
    balance: o.balance !== false,
  };
}

function widthOf(text: string, o: Resolved): number {
  const gs = graphemes(text, o.locale);
  if (!gs.length) return 0;
  let units = 0;
  for (const g of gs) units += graphemeUnits(g);
  return units * o.fontSize + (gs.length - 1) * o.letterSpacing;
}

export function estimateTextWidth(text: string, options: PreflightOptions = {}): number {
  return round2(widthOf(String(text ?? ""), resolve(options)));
}

function wrapWith(text: string, limit: number, o: Resolved): string[] {
  const out: string[] = [];
  for (const paragraph of String(text ?? "").replace(/\r\n?/g, "\n").split("\n")) {
    const words = paragraph.split(/\s+/).filter(Boolean);
    if (!words.length) {
      out.push("");
      continue;
    }
    let line = "";
    for (const word of words) {
      const candidate = line ? `${line} ${word}` : word;
      if (widthOf(candidate, o) <= limit) {
        line = candidate;
        continue;
      }
      if (line) out.push(line);
      line = "";
      if (widthOf(word, o) <= limit) {
        line = word;
        continue;
      }
      // A word wider than the box is cut between graphemes.
      let piece = "";
      for (const g of graphemes(word, o.locale)) {
        if (piece && widthOf(piece + g, o) > limit) {
          out.push(piece);
          piece = g;
        } else {
          piece += g;
        }
      }
      line = piece;
    }
    out.push(line);
  }
  return out;
}

export function wrapText(text: string, maxWidth: number, options: PreflightOptions = {}): string[] {
  const o = resolve({ ...options, maxWidth });
  return wrapWith(text, o.maxWidth, o);
}

function score(lines: string[], limit: number, o: Resolved): number {
  let s = 0;
  for (const l of lines) s += ((limit - widthOf(l, o)) / limit) ** 2;
  if (lines.length > 1 && widthOf(lines[lines.length - 1], o) < 0.35 * limit) s += 1.25;
  return s + 0.08 * lines.length;
}

function balanceWith(text: string, o: Resolved): string[] {
  const limit = o.maxWidth;
  let best = wrapWith(text, limit, o);
  let bestScore = score(best, limit, o);
  const floor = Math.max(24, Math.floor(0.64 * limit));
  for (let w = limit - 4; w >= floor; w -= 4) {
    const lines = wrapWith(text, w, o);
    if (lines.length > o.maxLines || lines.length > best.length) continue;
    const s = score(lines, w, o);
    if (s < bestScore) {
      best = lines;
      bestScore = s;
    }
  }
  return best;
}

export function balanceText(text: string, maxWidth: number, options: PreflightOptions = {}): string[] {
  return balanceWith(text, resolve({ ...options, maxWidth }));
}

const ELLIPSIS = "…";

export function createTextPreflight(text: unknown, options: PreflightOptions = {}): PreflightResult {
  const o = resolve(options);
  const input = text == null ? "" : String(text);
  let lines = o.balance ? balanceText(input, o.maxWidth, options) : wrapText(input, o.maxWidth, options);
  let clamped = false;
  if (lines.length > o.maxLines) {
    clamped = true;
    const kept = lines.slice(0, o.maxLines - 1);
    const rest = lines.slice(o.maxLines - 1).join(" ");
    const room = o.maxWidth - widthOf(ELLIPSIS, o);
    let prefix = "";
    for (const g of graphemes(rest, o.locale)) {
      if (widthOf(prefix + g, o) > room) break;
      prefix += g;
    }
    lines = [...kept, prefix.replace(/\s+$/, "") + ELLIPSIS];
  }
  const widths = lines.map((l) => estimateTextWidth(l, options));
  const maxLineWidth = widths.length ? Math.max(...widths) : 0;
  return {
    text: input,
    lines,
    widths,
    lineCount: lines.length,
    maxLineWidth,
    height: round2(lines.length * o.fontSize * o.lineHeight),
    overflow: clamped || maxLineWidth > o.maxWidth,
  };
}
