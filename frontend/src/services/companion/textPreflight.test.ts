import { describe, expect, it } from "vitest";
import { balanceText, createTextPreflight, estimateTextWidth, graphemeUnits, graphemes, wrapText } from "./textPreflight";

describe("units per grapheme", () => {
  it.each([
    ["\u0c3e", 0], // Telugu vowel sign aa, on its own
    [" ", 0.34],
    ["😀", 1.12],
    ["漢", 1],
    ["ก", 0.9],
    ["త", 0.86],
    ["ع", 0.78],
    ["i", 0.3],
    ["!", 0.3],
    ["W", 0.82],
    ["@", 0.82],
    ["7", 0.56],
    ["Q", 0.62],
    ["a", 0.54],
    ["é", 0.54],
  ])("%j is %d", (g, units) => {
    expect(graphemeUnits(g)).toBe(units);
  });

  it("Telugu letters with vowel signs count per grapheme, the signs adding nothing", () => {
    // "తెలుగు": three graphemes, each a consonant with a vowel sign.
    expect(graphemes("తెలుగు")).toHaveLength(3);
    expect(estimateTextWidth("తెలుగు", { fontSize: 10 })).toBe(25.8);
    expect(estimateTextWidth("abc", { fontSize: 10 })).toBe(16.2);
    expect(estimateTextWidth("ab", { fontSize: 10, letterSpacing: 2 })).toBe(12.8);
  });
});

describe("wrapping", () => {
  it("an empty text is one empty line of one line's height", () => {
    const r = createTextPreflight("", { fontSize: 12 });
    expect(r).toEqual({ text: "", lines: [""], widths: [0], lineCount: 1, maxLineWidth: 0, height: 15.36, overflow: false });
  });

  it("keeps an empty line for a blank line and reads CR line ends", () => {
    expect(wrapText("one\r\n\r\ntwo", 200)).toEqual(["one", "", "two"]);
    expect(wrapText("one\rtwo", 200)).toEqual(["one", "two"]);
  });

  it("cuts a 40-character word in a 60-pixel box into lines no wider than 60", () => {
    const word = "abcdefghij".repeat(4);
    const r = createTextPreflight(word, { maxWidth: 60, fontSize: 12 });
    expect(r.lineCount).toBeGreaterThan(3);
    expect(r.lines.join("")).toBe(word);
    for (const w of r.widths) expect(w).toBeLessThanOrEqual(60);
    expect(r.overflow).toBe(false);
  });

  it("a grapheme wider than the box stays whole and overflows", () => {
    const r = createTextPreflight("😀😀", { maxWidth: 10, fontSize: 40 });
    expect(r.lines).toEqual(["😀", "😀"]);
    expect(r.maxLineWidth).toBe(44.8);
    expect(r.overflow).toBe(true);
  });

  it("greedy wrapping fills lines in order", () => {
    expect(wrapText("aaa bbb ccc ddd", 50, { fontSize: 10 })).toEqual(["aaa bbb", "ccc ddd"]);
    expect(wrapText("aaa bbb ccc ddd", 60, { fontSize: 10 })).toEqual(["aaa bbb ccc", "ddd"]);
  });

  it("balancing avoids a short last line and never adds a line", () => {
    const text = "the quick brown fox jumps over the lazy dog";
    const greedy = wrapText(text, 160, { fontSize: 12 });
    const balanced = balanceText(text, 160, { fontSize: 12 });
    expect(balanced.length).toBeLessThanOrEqual(greedy.length);
    const last = (lines: string[]) => estimateTextWidth(lines[lines.length - 1], { fontSize: 12 });
    expect(last(balanced)).toBeGreaterThanOrEqual(last(greedy));
    expect(balanced.join(" ")).toBe(text);
    expect(createTextPreflight(text, { balance: false }).lines).toEqual(greedy);
  });

  it("with maxLines 2 five lines become two, the second ending in an ellipsis", () => {
    const r = createTextPreflight("one\ntwo\nthree\nfour\nfive", { maxLines: 2, maxWidth: 100 });
    expect(r.lineCount).toBe(2);
    expect(r.lines[0]).toBe("one");
    expect(r.lines[1]).toMatch(/^two three f.*…$/);
    expect(r.widths[1]).toBeLessThanOrEqual(100);
    expect(r.overflow).toBe(true);
    const tight = createTextPreflight("one\ntwo\nthree\nfour\nfive", { maxLines: 2, maxWidth: 40 });
    expect(tight.lines[1].endsWith("…")).toBe(true);
    expect(tight.widths[1]).toBeLessThanOrEqual(40);
  });

  it.each([
    [{ maxWidth: 5 }, 24],
    [{ maxWidth: Number.NaN }, 160],
  ])("box width %j is taken as %d", (o, width) => {
    const r = createTextPreflight("x".repeat(200), { ...o, balance: false });
    expect(Math.max(...r.widths)).toBeLessThanOrEqual(width);
    expect(Math.max(...r.widths)).toBeGreaterThan(width - 7);
  });
});
