// Transcription services invent text for silence and noise; these tests
// keep such inventions from being run as commands.

const ZWJ = 0x200d;
const ZWNJ = 0x200c;

type TeluguClass = "consonant" | "sign" | "vowel" | "virama" | "other";

function classify(cp: number): TeluguClass {
  if ((cp >= 0x0c15 && cp <= 0x0c39) || (cp >= 0x0c58 && cp <= 0x0c5a)) return "consonant";
  if ((cp >= 0x0c3e && cp <= 0x0c4c) || cp === 0x0c55 || cp === 0x0c56) return "sign";
  if (cp >= 0x0c05 && cp <= 0x0c14) return "vowel";
  if (cp === 0x0c4d) return "virama";
  return "other";
}

const isTelugu = (cp: number) => cp >= 0x0c00 && cp <= 0x0c7f;

// Syllable runs that the services produce for noise and no speaker says.
export const TELUGU_JUNK = ["చోడ్", "పిందారిల", "ాండిన్", "శ్రీశ్రీశ్రీ"];

// Counts Telugu letters and those that break the script's order.
function teluguShape(text: string): { letters: number; invalid: number } {
  let letters = 0;
  let invalid = 0;
  let prev: TeluguClass | null = null;
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (cp === ZWJ || cp === ZWNJ) continue;
    const cls = classify(cp);
    if (isTelugu(cp)) letters++;
    if (cls === "sign" && (prev === "sign" || prev === "vowel" || prev === "other" || prev === "virama" || prev === null)) {
      if (isTelugu(cp)) invalid++;
    } else if (cls === "vowel" && prev === "virama") invalid++;
    prev = cls;
  }
  return { letters, invalid };
}

export function looksLikeSpeech(text: string): boolean {
  const t = String(text ?? "").trim();
  if (!t) return false;
  const hasTelugu = [...t].some((c) => isTelugu(c.codePointAt(0)!));
  if (hasTelugu && TELUGU_JUNK.some((j) => t.includes(j))) return false;
  if (!/[\p{L}\p{N}]/u.test(t)) return false;
  const words = t
    .toLowerCase()
    .split(/\s+/)
    .map((w) => w.replace(/[^\p{L}\p{M}\p{N}']/gu, ""))
    .filter(Boolean);
  if (words.length >= 3 && words[0] === words[1] && words[1] === words[2]) return false;
  if (hasTelugu) {
    const { letters, invalid } = teluguShape(t);
    if (letters >= 2 && invalid >= 1) return false;
  }
  if (words.length >= 4 && new Set(words).size <= Math.max(1, Math.floor(words.length / 4))) return false;
  return true;
}

// Model answers that mean nothing was said.
const NO_SPEECH = /^[([]?\s*(no speech|silence|inaudible|n\/a|none|మాటలు లేవు|ఏమీ వినిపించలేదు)\s*[)\]]?\.?$/i;

export function cleanTranscriptAnswer(text: string): string {
  let t = String(text ?? "").trim();
  t = t.replace(/^here(?:\s+is|'s|’s)[^:]*:\s*/i, "");
  t = t.replace(/^(?:transcription|transcript)\s*:\s*/i, "");
  t = t.replace(/^["'“”‘’]+|["'“”‘’]+$/g, "").trim();
  return NO_SPEECH.test(t) ? "" : t;
}

