// Splits a source file into the overlapping windows the code index embeds.
// Secrets are hidden before a window is cut, line by line so that the line
// numbers of every window still point at the file on disk.
import { redactSecrets } from "./redact";

export const CHUNK_CHARS = 1600;
export const CHUNK_OVERLAP = 320;

export interface TextChunk {
  text: string;
  start: number;
  end: number;
  // 1-based lines of the window's first and last character.
  lineStart: number;
  lineEnd: number;
  chunkIdx: number;
}

export const INDEX_REDACTION = "[REDACTED]";

// Assignments the general filter lets through because the value is short
// ("apiKey = 'abc'"): in source that is still a credential.
const ASSIGNED_SECRET = /\b([\w-]{0,40}?(?:api[_-]?key|secret|token|password))(["']?\s*[:=]\s*)(["'`]?)[^\s"'`,;]+\3/gi;
const OPENAI_KEY = /\bsk-[A-Za-z0-9_-]{20,}/g;

export function redactLine(line: string): string {
  return redactSecrets(line, INDEX_REDACTION)
    .replace(OPENAI_KEY, INDEX_REDACTION)
    .replace(ASSIGNED_SECRET, (_m, name: string, sep: string, quote: string) => `${name}${sep}${quote}${INDEX_REDACTION}${quote}`);
}

export function redactForIndex(text: string): string {
  return String(text ?? "")
    .split("\n")
    .map(redactLine)
    .join("\n");
}

function lineAt(newlines: number[], offset: number): number {
  // Number of line breaks before `offset`, by binary search.
  let lo = 0;
  let hi = newlines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (newlines[mid] < offset) lo = mid + 1;
    else hi = mid;
  }
  return lo + 1;
}

// Windows of `size` characters; each next window starts `overlap` before the
// previous one ended, and the last one ends at the end of the text.
export function chunkText(text: string, size = CHUNK_CHARS, overlap = CHUNK_OVERLAP): TextChunk[] {
  const s = String(text ?? "");
  if (!s.length) return [];
  if (size <= overlap) throw new Error("chunk size must exceed the overlap");
  const newlines: number[] = [];
  for (let i = s.indexOf("\n"); i >= 0; i = s.indexOf("\n", i + 1)) newlines.push(i);
  const chunks: TextChunk[] = [];
  let start = 0;
  for (;;) {
    const end = Math.min(start + size, s.length);
    chunks.push({
      text: s.slice(start, end),
      start,
      end,
      lineStart: lineAt(newlines, start),
      lineEnd: lineAt(newlines, end - 1),
      chunkIdx: chunks.length,
    });
    if (end >= s.length) break;
    start = end - overlap;
  }
  return chunks;
}

// The file's windows with its secrets hidden: what is stored and embedded.
export function chunkSource(text: string): TextChunk[] {
  return chunkText(redactForIndex(text));
}
