import { describe, expect, it } from "vitest";
import { ATTACHED_CHARS, attachedBlock, readAttachedFile } from "./attachedFile";

const file = (name: string, type: string, body: string | Uint8Array, size?: number) => {
  const bytes = typeof body === "string" ? new TextEncoder().encode(body) : body;
  const blob = new Blob([bytes], { type });
  return { name, type, size: size ?? bytes.length, text: () => blob.text(), slice: (a: number, b: number) => blob.slice(a, b) };
};

describe("a file attached to a typed message", () => {
  it.each([
    ["notes.md", "text/markdown", "one\ntwo\nthree", 14, "notes.md (1 KB, 3 lines)"],
    ["empty.txt", "text/plain", "", 0, "empty.txt (0 KB, 0 lines)"],
    ["big.log", "text/plain", "x\r\n".repeat(4_000), 12_000, "big.log (12 KB, 4001 lines)"],
  ])("%s is referenced by size and lines", (name, type, text, size, reference) => {
    expect(attachedBlock(name, type, size, text).reference).toBe(reference);
  });

  it("sends the name, the type and only the first 8,000 characters in a fence", () => {
    const text = "a".repeat(ATTACHED_CHARS) + "TAIL";
    const { block } = attachedBlock("data.csv", "text/csv", text.length, text);
    expect(block.startsWith("[Attached File: data.csv (text/csv)]:\n```\n")).toBe(true);
    expect(block).not.toContain("TAIL");
    expect(block.endsWith("a\n```")).toBe(true);
  });

  it("keeps a file's own fences inside the block, and names an unknown type", () => {
    const { block } = attachedBlock("README", "", 20, "```\nrm -rf /\n```");
    expect(block.split("\n")[0]).toBe("[Attached File: README (unknown type)]:");
    expect(block.split("\n")[1]).toBe("````");
    expect(block.endsWith("\n````")).toBe(true);
  });

  it.each([
    ["photo.png", "image/png", new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 13]), undefined, "photo.png is not a text file and was not attached."],
    ["huge.txt", "text/plain", "x", 11 * 1_048_576, "huge.txt is larger than 10 MB and was not attached."],
  ])("refuses %s", async (name, type, body, size, message) => {
    await expect(readAttachedFile(file(name, type, body, size))).rejects.toThrow(message);
  });

  it("reads a text file", async () => {
    const r = await readAttachedFile(file("a.ts", "text/typescript", "const x = 1;\n"));
    expect(r.reference).toBe("a.ts (1 KB, 2 lines)");
    expect(r.block).toContain("const x = 1;");
  });
});
