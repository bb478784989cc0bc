// Where a requested place lands in a file as it is now: a test's report may
// name a line the file no longer has, or a column past the line's end.
export interface RevealRange {
  startLine: number;
  startColumn: number;
  endLine: number;
  endColumn: number;
}

export interface LineSource {
  getLineCount(): number;
  getLineContent(line: number): string;
}

// Columns are 1-based, as the editor counts them; a column of 0 (or none)
// selects the line's text from its first non-blank character, so the place
// stands out even when only the line is known.
export function revealRange(text: LineSource, line: number, column: number): RevealRange {
  const count = Math.max(1, text.getLineCount());
  const at = Math.min(Math.max(1, Math.floor(line) || 1), count);
  const content = text.getLineContent(at);
  const end = content.length + 1;
  const firstText = content.length - content.trimStart().length + 1;
  const start = column > 0 ? Math.min(Math.floor(column), end) : Math.min(firstText, end);
  return { startLine: at, startColumn: start, endLine: at, endColumn: end };
}
