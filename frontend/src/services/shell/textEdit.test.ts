import { describe, expect, it } from "vitest";
import { indentEdit } from "./textEdit";

// "|" marks the caret, "[" and "]" a selection.
function parse(marked: string) {
  const start = marked.search(/[|[]/);
  const clean = marked.replace(/[|[\]]/g, "");
  const endMark = marked.indexOf("]");
  const end = endMark < 0 ? start : endMark - 1;
  return { text: clean, start, end };
}
function show(e: { text: string; start: number; end: number }) {
  if (e.start === e.end) return e.text.slice(0, e.start) + "|" + e.text.slice(e.start);
  return e.text.slice(0, e.start) + "[" + e.text.slice(e.start, e.end) + "]" + e.text.slice(e.end);
}

describe("Tab in the plain editor", () => {
  it.each([
    ["caret at line start", "a\n|b", false, "a\n  |b"],
    ["caret to the next stop", "x|y", false, "x |y"],
    ["replaces a one-line selection", "a[bc]d", false, "a |d"],
    ["indents every selected line", "[one\ntwo]\nthree", false, "[  one\n  two]\nthree"],
    ["a selection ending at a line start leaves that line", "[one\n]two", false, "[  one\n]two"],
    ["outdents two spaces", "    |x", true, "  |x"],
    ["outdents a tab", "\t|x", true, "|x"],
    ["outdents selected lines, not below zero", "[  a\n b\nc]", true, "[a\nb\nc]"],
    ["outdent of an unindented line changes nothing", "a|b", true, "a|b"],
  ])("%s", (_name, before, outdent, after) => {
    const { text, start, end } = parse(before);
    expect(show(indentEdit(text, start, end, outdent))).toBe(after);
  });
});
