// Does an utterance carry the companion's wake word, and what is left once
// it is taken away. Heard text is matched in a normalised form (lower case;
// letters, marks, digits and spaces only); a near miss of the name itself
// still counts when it is close enough.
import { normaliseWake, similarity } from "../listening/wake";
import { DEFAULT_WAKE_WORDS } from "../settings/elvyConfig";
import { fixTeluguTranscript } from "../listening/teluguRepair";

const FUZZY_TARGETS = ["hold it", "elvy", "zemora", "ఎల్వీ", "ఎల్వి", "ఎల్బీ"];
const FUZZY_MIN = 0.8;
const LEAD_INS = /^(?:(?:wake up|hey|hi|hello|ok|okay|హే|హాయ్|హలో|లే)\s+)+/u;

const norm = (text: string) => normaliseWake(fixTeluguTranscript(text));

function words(list: readonly string[]): string[] {
  return [...new Set([...list, ...DEFAULT_WAKE_WORDS].map(norm).filter(Boolean))].sort((a, b) => b.length - a.length);
}

// The wake word the text carries, or null.
export function matchWake(text: string, wakeWords: readonly string[] = DEFAULT_WAKE_WORDS): string | null {
  const t = norm(text);
  if (!t) return null;
  const padded = ` ${t} `;
  const bare = t.replace(/\s+/g, "");
  for (const w of words(wakeWords)) {
    if (padded.includes(` ${w} `)) return w;
    const wBare = w.replace(/\s+/g, "");
    if (wBare.length >= 5 && bare.startsWith(wBare)) return w;
  }
  const [first = "", second = ""] = t.split(" ");
  for (const target of FUZZY_TARGETS) {
    if (similarity(first.replace(/\s/g, ""), target.replace(/\s/g, "")) >= FUZZY_MIN) return first;
    if (second && similarity(`${first}${second}`, `hey${target.replace(/\s/g, "")}`) >= FUZZY_MIN) return `${first} ${second}`;
    if (second && similarity(`${first}${second}`, `hi${target.replace(/\s/g, "")}`) >= FUZZY_MIN) return `${first} ${second}`;
    if (second && similarity(`${first}${second}`, target.replace(/\s/g, "")) >= FUZZY_MIN) return `${first} ${second}`;
  }
  return null;
}

export function isWakeUtterance(text: string, wakeWords?: readonly string[]): boolean {
  return matchWake(text, wakeWords) !== null;
}

// The command after the wake word: the matched word, greetings around it
// and leading punctuation removed.
export function stripWake(text: string, wakeWords?: readonly string[]): string {
  const w = matchWake(text, wakeWords);
  let t = norm(text);
  if (w) {
    const at = ` ${t} `.indexOf(` ${w} `);
    if (at >= 0) t = `${t.slice(0, at)} ${t.slice(at + w.length)}`;
    else if (t.replace(/\s+/g, "").startsWith(w.replace(/\s+/g, ""))) t = t.slice(w.length);
  }
  return t.replace(/\s+/g, " ").trim().replace(LEAD_INS, "").replace(/^[\s,.:;!?-]+/, "").trim();
}
