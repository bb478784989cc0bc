// The companion must not take its own voice, heard back through the
// speakers, for the user's.

export const ECHO_KEEP_MS = 45_000;
export const ECHO_MATCH_MS = 35_000;
export const ECHO_MAX = 120;

interface Entry {
  text: string;
  words: Set<string>;
  at: number;
}

let entries: Entry[] = [];

export function normaliseHeard(text: string): string {
  return String(text ?? "")
    .toLowerCase()
    .replace(/[^\p{L}\p{M}\p{N}\s]/gu, " ")
    .replace(/\s+/g, " ")
    .trim();
}

const wordsOf = (t: string) => new Set(t.split(" ").filter((w) => w.length >= 2));

export function registerSpokenText(text: string, now = Date.now()): void {
  const whole = normaliseHeard(text);
  if (!whole) return;
  entries = entries.filter((e) => now - e.at <= ECHO_KEEP_MS);
  const parts = String(text)
    .split(/[.!?।\n]+|\band\b|\sమరియు\s/iu)
    .map(normaliseHeard)
    .filter((p) => p.length >= 4);
  for (const p of [...parts, whole]) entries.unshift({ text: p, words: wordsOf(p), at: now });
  if (entries.length > ECHO_MAX) entries.length = ECHO_MAX;
}

export function isSelfEcho(heard: string, now = Date.now()): boolean {
  const h = normaliseHeard(heard);
  if (h.length < 3) return false;
  const hw = [...wordsOf(h)];
  for (const e of entries) {
    if (now - e.at > ECHO_MATCH_MS) continue;
    if (e.text.includes(h)) return true;
    if (h.length >= 10 && h.includes(e.text)) return true;
    if (hw.length >= 2 && e.words.size >= 2) {
      const shared = hw.filter((w) => e.words.has(w)).length;
      if (shared >= hw.length / 2) return true;
    }
  }
  return false;
}

export function clearSelfEchoForTests(): void {
  entries = [];
}
