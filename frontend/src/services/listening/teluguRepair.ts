// Speech services write the companion's words in many wrong ways,
// especially in Telugu. Known mishearings are put right before a command is
// matched; each only as a whole word, never inside another word.

const JUNK = ["ాండిన్", "చోడ్"];
const VOWEL_SIGN_RUN = /([\u0C3E-\u0C4C\u0C55\u0C56])[\u0C3E-\u0C4C\u0C55\u0C56]+/gu;

// Longest first so a longer mishearing wins over a shorter one inside it.
export const MISHEARINGS: ReadonlyArray<[string, string]> = (
  [
    ["ఎల్వి", "elvy"],
    ["ఎల్వీ", "elvy"],
    ["elvi", "elvy"],
    ["elvie", "elvy"],
    ["alvy", "elvy"],
    ["elwy", "elvy"],
    ["మార్క్ స్క్రీన్", "mark screen"],
    ["సేవ్", "save"],
    ["సేవ్ చెయ్యి", "save chey"],
    ["బిల్డ్", "build"],
    ["టెస్ట్", "test"],
    ["గిట్", "git"],
    ["టెర్మినల్", "terminal"],
    ["ఇంజనీర్", "engineer"],
    ["ఓపెన్", "open"],
    ["ఫైల్", "file"],
    ["బ్లెండర్", "blender"],
    ["వాట్సాప్", "whatsapp"],
    ["క్రోమ్", "chrome"],
    ["యూట్యూబ్", "youtube"],
    ["స్పాటిఫై", "spotify"],
    ["తెరువు", "teruvu"],
    ["చెయ్యి", "cheyyi"],
    ["చేయి", "cheyyi"],
  ] as Array<[string, string]>
).sort((a, b) => b[0].length - a[0].length);

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export function fixTeluguTranscript(text: string): string {
  let t = String(text ?? "").toLowerCase();
  for (const j of JUNK) t = t.split(j).join(" ");
  t = t.replace(VOWEL_SIGN_RUN, "$1");
  for (const [from, to] of MISHEARINGS) {
    // Not next to a Telugu letter or a word character.
    const re = new RegExp(`(^|[^\\u0C00-\\u0C7F\\w])${escape(from)}(?=$|[^\\u0C00-\\u0C7F\\w])`, "gu");
    t = t.replace(re, `$1${to}`);
  }
  return t.replace(/\s+/g, " ").trim();
}
