// 32-bit FNV-1a over the UTF-16 code units of a text, as JavaScript strings
// hold them (a character outside the Basic Multilingual Plane counts as its
// two surrogates). Stable across windows and runs; not a secure digest.
const OFFSET_BASIS = 2166136261;
const PRIME = 16777619;

export function fnv1a32(text: string): number {
  const s = String(text ?? "");
  let h = OFFSET_BASIS;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), PRIME) >>> 0;
  return h >>> 0;
}

// Eight lower-case hexadecimal digits.
export function fnv1a32Hex(text: string): string {
  return fnv1a32(text).toString(16).padStart(8, "0");
}
