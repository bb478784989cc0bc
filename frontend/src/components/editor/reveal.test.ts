import { describe, expect, it } from "vitest";
import { revealRange } from "./reveal";

function lines(text: string) {
  const all = text.split("\n");
  return { getLineCount: () => all.length, getLineContent: (n: number) => all[n - 1] ?? "" };
}

const FILE = "import x from 'y';\n  throw new Error('boom');\n\nend";

describe("revealRange", () => {
  it.each([
    ["line and column select from the column to the line's end", 2, 3, { startLine: 2, startColumn: 3, endLine: 2, endColumn: 27 }],
    ["a line alone selects its text after the indent", 2, 0, { startLine: 2, startColumn: 3, endLine: 2, endColumn: 27 }],
    ["a column past the end stops at the end", 1, 500, { startLine: 1, startColumn: 19, endLine: 1, endColumn: 19 }],
    ["a line past the end lands on the last line", 99, 1, { startLine: 4, startColumn: 1, endLine: 4, endColumn: 4 }],
    ["line 0 lands on the first line", 0, 0, { startLine: 1, startColumn: 1, endLine: 1, endColumn: 19 }],
    ["an empty line is a caret", 3, 7, { startLine: 3, startColumn: 1, endLine: 3, endColumn: 1 }],
  ])("%s", (_name, line, column, want) => {
    expect(revealRange(lines(FILE), line, column)).toEqual(want);
  });

  it("an empty file still gives a place", () => {
    expect(revealRange({ getLineCount: () => 0, getLineContent: () => "" }, 5, 5)).toEqual({ startLine: 1, startColumn: 1, endLine: 1, endColumn: 1 });
  });
});
