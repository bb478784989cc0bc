// Model answers are written for reading; these turn them into something a
// voice can say.

export const CODE_NOTE = "కోడ్ బ్లాక్ సిద్ధంగా ఉంది.";
export const LINK_WORD = "లింక్";
export const MAX_CHUNK = 180;

export function cleanSpeechText(text: string): string {
  let t = String(text ?? "");
  t = t.replace(/```[\s\S]*?(```|$)/g, ` ${CODE_NOTE} `);
  t = t.replace(/`([^`]*)`/g, "$1");
  t = t.replace(/!\[[^\]]*\]\([^)]*\)/g, " ");
  t = t.replace(/\[([^\]]*)\]\([^)]*\)/g, "$1");
  t = t.replace(/https?:\/\/\S+|www\.\S+/gi, ` ${LINK_WORD} `);
  t = t.replace(/^\s{0,3}#{1,6}\s+/gm, "");
  t = t.replace(/^\s*(?:[-*+]|\d+[.)])\s+/gm, "");
  t = t.replace(/^\s*>\s?/gm, "");
  t = t.replace(/^\s*(?:[-*_]\s*){3,}$/gm, " ");
  t = t.replace(/(\*\*|__)(.*?)\1/g, "$2").replace(/(\*|_)(.*?)\1/g, "$2");
  t = t.replace(/["“”]/g, "");
  t = t.replace(/[*#~|\\^<>{}]/g, " ");
  t = t.replace(/ \/ /g, ", ");
  t = t.replace(/\s*\n+\s*/g, ". ");
  t = t.replace(/\.(\s*\.)+/g, ".");
  t = t.replace(/\s*([,.!?;:])\s*/g, "$1 ");
  return t.replace(/\s+/g, " ").replace(/^[.,\s]+/, "").trim();
}

// Sentences, and sentences longer than the limit cut at word boundaries.
export function splitForSpeech(text: string, max = MAX_CHUNK): string[] {
  const sentences = String(text ?? "").match(/[^.!?।]+[.!?।]*/g) ?? [];
  const out: string[] = [];
  for (const raw of sentences) {
    const s = raw.trim();
    if (!s) continue;
    if (s.length <= max) {
      out.push(s);
      continue;
    }
    let piece = "";
    for (const word of s.split(/\s+/)) {
      if (word.length > max) {
        if (piece) out.push(piece);
        for (let i = 0; i < word.length; i += max) out.push(word.slice(i, i + max));
        piece = "";
      } else if (!piece) piece = word;
      else if (piece.length + 1 + word.length <= max) piece += ` ${word}`;
      else {
        out.push(piece);
        piece = word;
      }
    }
    if (piece) out.push(piece);
  }
  return out;
}

export function languageOf(text: string, configured = ""): "te" | "hi" | "en" {
  if (/[\u0C00-\u0C7F]/.test(text) || configured.startsWith("te")) return "te";
  if (/[\u0900-\u097F]/.test(text) || configured.startsWith("hi")) return "hi";
  if (/\b(cheyyi|chey|cheppu|enti|emi|andi|ledu|undi|bagundi|teruvu|chudu)\b/i.test(text)) return "te";
  return "en";
}
