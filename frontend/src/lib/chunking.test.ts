import { describe, expect, it } from "vitest";
import { chunkSource, chunkText } from "./chunking";

describe("chunkText", () => {
  it.each([
    [0, []],
    [10, [[0, 10]]],
    [1600, [[0, 1600]]],
    [1601, [[0, 1600], [1280, 1601]]],
    [3300, [[0, 1600], [1280, 2880], [2560, 3300]]],
    [2880, [[0, 1600], [1280, 2880]]],
  ])("%i characters → %j", (length, spans) => {
    const text = "a".repeat(length as number);
    const chunks = chunkText(text);
    expect(chunks.map((c) => [c.start, c.end])).toEqual(spans);
    chunks.forEach((c, i) => {
      expect(c.chunkIdx).toBe(i);
      expect(c.text).toBe(text.slice(c.start, c.end));
    });
  });

  it("numbers the lines of each window's first and last character", () => {
    // 100 lines of 39 characters plus a break: 40 characters a line.
    const text = Array.from({ length: 100 }, (_, i) => `line ${String(i + 1).padStart(3, "0")}`.padEnd(39, ".")).join("\n");
    const chunks = chunkText(text);
    expect(chunks.map((c) => [c.lineStart, c.lineEnd])).toEqual([
      [1, 40],
      [33, 72],
      [65, 100],
    ]);
    for (const c of chunks) {
      expect(c.text.startsWith(`line ${String(c.lineStart).padStart(3, "0")}`)).toBe(true);
      expect(text.split("\n")[c.lineEnd - 1].endsWith(c.text.split("\n").pop()!)).toBe(true);
    }
  });
});

describe("chunkSource", () => {
  it("hides secrets before cutting and keeps the line numbers", () => {
    const text = ["const a = 1;", "const apiKey = 'abc';", "const k = \"sk-abcdefghijklmnopqrstuvwxyz123\";", "export default a;"].join("\n");
    const [chunk] = chunkSource(text);
    expect(chunk.text).toContain("[REDACTED]");
    expect(chunk.text).not.toContain("'abc'");
    expect(chunk.text).not.toContain("sk-abcdefghijklmnopqrstuvwxyz123");
    expect(chunk.text.split("\n")).toHaveLength(4);
    expect([chunk.lineStart, chunk.lineEnd]).toEqual([1, 4]);
  });
});
