// How close a heard phrase is to a wake word, with thresholds by
// sensitivity: a one-word name needs a closer match than a phrase.

export type Sensitivity = "high" | "medium" | "low";

export function editDistance(a: string, b: string): number {
  const x = [...a];
  const y = [...b];
  let prev = Array.from({ length: y.length + 1 }, (_, i) => i);
  for (let i = 1; i <= x.length; i++) {
    const cur = [i];
    for (let j = 1; j <= y.length; j++) {
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x[i - 1] === y[j - 1] ? 0 : 1));
    }
    prev = cur;
  }
  return prev[y.length];
}

export function normaliseWake(text: string): string {
  return String(text ?? "")
    .toLowerCase()
    .replace(/[^\p{L}\p{M}\p{N}\s]/gu, " ")
    .replace(/\s+/g, " ")
    .trim();
}

export function similarity(a: string, b: string): number {
  const x = normaliseWake(a);
  const y = normaliseWake(b);
  const longer = Math.max([...x].length, [...y].length);
  if (!longer) return 0;
  return 1 - editDistance(x, y) / longer;
}

const THRESHOLDS: Readonly<Record<Sensitivity, readonly [number, number]>> = {
  high: [0.78, 0.68],
  medium: [0.86, 0.78],
  low: [0.94, 0.88],
};

export function wakeThreshold(wakeWord: string, sensitivity: Sensitivity = "medium"): number {
  const [single, multi] = THRESHOLDS[sensitivity] ?? THRESHOLDS.medium;
  return normaliseWake(wakeWord).includes(" ") ? multi : single;
}

export function defaultWakePhrases(name = "elvy"): string[] {
  const n = normaliseWake(name) || "elvy";
  return [n, `hey ${n}`, `hi ${n}`, `hello ${n}`, "ఎల్వీ", "హే ఎల్వీ", "హాయ్ ఎల్వీ", "హలో ఎల్వీ", "buddy", "hey buddy", "బడ్డీ"];
}

// The best-matching wake phrase for a heard text, or null below threshold.
export function scoreWake(
  heard: string,
  phrases: readonly string[] = defaultWakePhrases(),
  sensitivity: Sensitivity = "medium",
): { phrase: string; score: number } | null {
  const h = normaliseWake(heard);
  if (!h) return null;
  let best: { phrase: string; score: number } | null = null;
  for (const phrase of phrases) {
    const score = similarity(h, phrase);
    if (score >= wakeThreshold(phrase, sensitivity) && (!best || score > best.score)) best = { phrase, score };
  }
  return best;
}
