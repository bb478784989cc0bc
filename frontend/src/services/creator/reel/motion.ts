// The reel's motion rules, apart from any canvas: easing, the kinetic
// caption's fit, word reveal and highlighted word, camera moves, and where
// a scene's clip should be at a given moment.
export const easeOut = (x: number) => 1 - (1 - clamp01(x)) ** 3;
export const easeInOut = (x: number) => {
  const t = clamp01(x);
  return t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2;
};
const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

const PLAIN = new Set(["the", "and", "with", "your", "for", "that", "this", "from", "have", "will", "into", "more", "every"]);

// The longest word of at least four letters that carries meaning.
export function highlightWord(text: string): string {
  let best = "";
  for (const raw of String(text ?? "").split(/\s+/)) {
    const w = raw.replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, "");
    const letters = w.replace(/[^\p{L}]/gu, "");
    if (letters.length >= 4 && !PLAIN.has(w.toLowerCase()) && w.length > best.length) best = w;
  }
  return best;
}

export type Measure = (text: string, size: number) => number;

function wrap(measure: Measure, words: string[], width: number, size: number): string[] {
  const lines: string[] = [];
  let line = "";
  for (const w of words) {
    const next = line ? `${line} ${w}` : w;
    if (line && measure(next, size) > width) {
      lines.push(line);
      line = w;
    } else line = next;
  }
  if (line) lines.push(line);
  return lines;
}

const graphemes = (text: string): string[] => {
  const Seg = (Intl as { Segmenter?: new (l?: string, o?: { granularity: string }) => { segment(t: string): Iterable<{ segment: string }> } }).Segmenter;
  return Seg ? [...new Seg(undefined, { granularity: "grapheme" }).segment(text)].map((s) => s.segment) : Array.from(text);
};

// The largest size, from the start size down by 4, at which the words wrap
// into the allowed lines; at the smallest size the overflow is cut with "…".
export function fitKineticText(measure: Measure, text: string, width: number, maxLines: number, startSize: number, minSize: number): { size: number; lines: string[]; lineHeight: number } {
  const words = String(text ?? "").split(/\s+/).filter(Boolean);
  for (let size = startSize; size >= minSize; size -= 4) {
    const lines = wrap(measure, words, width, size);
    if (lines.length <= maxLines) return { size, lines, lineHeight: size * 1.18 };
  }
  const size = minSize;
  const lines = wrap(measure, words, width, size).slice(0, maxLines);
  let last = graphemes(lines[maxLines - 1] ?? "");
  while (last.length && measure(`${last.join("").trimEnd()}…`, size) > width) last = last.slice(0, -1);
  lines[maxLines - 1] = `${last.join("").trimEnd()}…`;
  return { size, lines, lineHeight: size * 1.18 };
}

// Each word fades and lifts in turn as the reveal goes from 0 to 1.
export function wordReveal(progress: number, index: number, words: number, size: number): { alpha: number; lift: number } {
  const local = clamp01((clamp01(progress) * (words + 2) - index) / 2.2);
  const e = easeOut(local);
  return { alpha: e, lift: (1 - e) * 0.45 * size };
}

export interface CameraFrame {
  zoom: number;
  fx: number;
  fy: number;
}

// A named camera move replaces the layout's own drift.
export function cameraFrame(camera: string | undefined, base: CameraFrame, p: number): CameraFrame {
  const e = easeInOut(p);
  switch (String(camera ?? "auto")) {
    case "push-in":
      return { ...base, zoom: base.zoom * (1 + 0.14 * e) };
    case "pull-out":
      return { ...base, zoom: base.zoom * (1.14 - 0.14 * e) };
    case "pan-left":
      return { zoom: Math.max(1.12, base.zoom), fx: 0.85 - 0.7 * e, fy: base.fy };
    case "pan-right":
      return { zoom: Math.max(1.12, base.zoom), fx: 0.15 + 0.7 * e, fy: base.fy };
    case "detail":
      return { zoom: base.zoom * (1.45 + 0.15 * e), fx: 0.5 + 0.08 * Math.sin(e * Math.PI), fy: 0.55 };
    case "static":
      return { zoom: Math.max(1, base.zoom), fx: 0.5, fy: 0.5 };
    default:
      return base;
  }
}

// Where a clip should be `sceneTime` seconds into its scene: a trimmed clip
// plays from trimIn and holds 0.04 s before trimOut (or its end); an
// untrimmed one loops.
export function clipTimeAt(sceneTime: number, duration: number, trimIn?: number, trimOut?: number): number {
  const len = Number.isFinite(duration) && duration > 0 ? duration : 0;
  const t = Math.max(0, sceneTime);
  const trimmed = (trimIn ?? 0) > 0 || (trimOut !== undefined && trimOut > 0);
  if (!trimmed) return len > 0 ? t % len : 0;
  const start = Math.max(0, trimIn ?? 0);
  const end = Math.min(trimOut && trimOut > start ? trimOut : len || Infinity, len || Infinity);
  return Math.max(start, Math.min(start + t, end - 0.04));
}

export const needsSeek = (current: number, target: number) => Math.abs(current - target) > 1 / 60;

// "03 · Proof": the beat without a leading "Beat 3:" and at most 34 characters.
export function sceneLabel(index: number, beat: string | undefined): string {
  const clean = String(beat ?? "").replace(/^\s*beat\s*\d+\s*[:.\-–—]\s*/i, "").trim();
  return `${String(index + 1).padStart(2, "0")} · ${clean}`.slice(0, 34);
}

export const TRANSITION_SECONDS = 0.45;
export const SLIDE_DISTANCE = 140;

// How the scene at `into` seconds covers the one before: during the first
// 0.45 s of every scene after the first (unless cut), the previous scene's
// last frame stays underneath while this one fades in, eased in and out,
// and for "slide" also rises into place from (1 − p) × 140 px lower down.
export function sceneTransition(index: number, into: number, transition: string | undefined): { blending: boolean; alpha: number; shift: number } {
  if (index <= 0 || transition === "cut" || into >= TRANSITION_SECONDS) return { blending: false, alpha: 1, shift: 0 };
  const p = easeInOut(into / TRANSITION_SECONDS);
  return { blending: true, alpha: p, shift: transition === "slide" ? (1 - p) * SLIDE_DISTANCE : 0 };
}
