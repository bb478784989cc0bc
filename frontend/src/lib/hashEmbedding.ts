// The embeddings that need no model: synchronous, the same on every page
// and run, so a vector stored today still matches a query tomorrow.
import { fnv1a32 } from "./hash";
import { redactLine } from "./chunking";

export const HASH_DIMENSIONS = 96;
export const BAG_DIMENSIONS = 512;
export const MAX_EMBED_CHARS = 8000;

// What every embedder does to a text before it looks at it.
export function sanitizeForEmbedding(text: string): string {
  return String(text ?? "")
    .split("\n")
    .map(redactLine)
    .join("\n")
    .slice(0, MAX_EMBED_CHARS);
}

// The 31-multiplier 32-bit string hash (signed), over UTF-16 code units.
export function stringHash31(text: string): number {
  const s = String(text ?? "");
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) | 0;
  return h;
}

export function base36Hash(text: string): string {
  return Math.abs(stringHash31(text)).toString(36);
}

function normalise(v: Float64Array, digits?: number): number[] {
  let sum = 0;
  for (let i = 0; i < v.length; i++) sum += v[i] * v[i];
  const norm = Math.sqrt(sum);
  const out = new Array<number>(v.length);
  const scale = digits === undefined ? 0 : 10 ** digits;
  for (let i = 0; i < v.length; i++) {
    const x = norm > 0 ? v[i] / norm : 0;
    out[i] = scale ? Math.round(x * scale) / scale : x;
  }
  return out;
}

export function hashTokens(text: string): string[] {
  return sanitizeForEmbedding(text)
    .toLowerCase()
    .split(/[^a-z0-9_./:-]+/)
    .filter(Boolean);
}

// 96 signed buckets of FNV-1a token hashes, weighted by token length, with a
// lighter second hit shifted by the token's position so word order counts.
export function hashEmbedding(text: string): number[] {
  const v = new Float64Array(HASH_DIMENSIONS);
  hashTokens(text).forEach((token, p) => {
    const h = fnv1a32(token);
    const index = h % HASH_DIMENSIONS;
    const sign = h % 2 === 0 ? 1 : -1;
    v[index] += sign * (1 + Math.min(token.length, 24) / 24);
    if (p > 0) v[(index + p) % HASH_DIMENSIONS] += 0.25 * sign;
  });
  return normalise(v, 8);
}

// The code index's last resort when no model answers: a hashed bag of words.
export function bagOfWordsEmbedding(text: string): number[] {
  const v = new Float64Array(BAG_DIMENSIONS);
  const words = sanitizeForEmbedding(text).toLowerCase().replace(/[^a-z0-9]+/g, " ").split(" ").filter(Boolean);
  for (const word of words) {
    const h = stringHash31(word);
    v[Math.abs(h) % BAG_DIMENSIONS] += 1;
    v[Math.abs(Math.imul(h, 1234567)) % BAG_DIMENSIONS] += 0.5;
  }
  return normalise(v);
}
