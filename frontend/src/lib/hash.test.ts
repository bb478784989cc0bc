import { describe, expect, it } from "vitest";
import { fnv1a32, fnv1a32Hex } from "./hash";

describe("32-bit FNV-1a over UTF-16 code units", () => {
  it.each([
    // The published vectors of the algorithm...
    ["", "811c9dc5"],
    ["a", "e40c292c"],
    ["foobar", "bf9cf968"],
    // ...and texts whose code units exceed one byte: each unit is folded in
    // whole, not as its UTF-8 bytes.
    ["é", "6c0b6c44"],
    ["తెలుగు", "e87899ba"],
    ["😀", "cb31c4b8"],
    ["a\r\nb", "c40663db"],
  ])("%j → %s", (text, hex) => {
    expect(fnv1a32Hex(text)).toBe(hex);
    expect(fnv1a32(text)).toBe(parseInt(hex, 16));
  });
});
