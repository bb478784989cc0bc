import { describe, expect, it } from "vitest";
import { MemoryChunkBackend, VectorStore, type RagChunk } from "./vectorStore";

const chunk = (filePath: string, idx: number, embedding: number[], text = `${filePath}#${idx}`): RagChunk => ({
  id: `${filePath}_${idx}`,
  filePath,
  text,
  lineStart: 1,
  lineEnd: 2,
  chunkIdx: idx,
  embedding,
  projectId: "p",
  embeddingKind: "test",
});

describe("VectorStore", () => {
  it.each([
    ["same number of windows (patched in place)", [chunk("b.ts", 0, [0, 0, 1], "new")]],
    ["more windows (packed again)", [chunk("b.ts", 0, [0, 0, 1], "new"), chunk("b.ts", 1, [0, 1, 0], "new 2")]],
    ["no windows (packed again)", []],
  ])("answers from the new vectors after a file changes: %s", async (_name, next) => {
    const store = new VectorStore("p", new MemoryChunkBackend());
    await store.replaceFile("a.ts", [chunk("a.ts", 0, [1, 0, 0])]);
    await store.replaceFile("b.ts", [chunk("b.ts", 0, [0.9, 0.1, 0])]);
    // Packs the matrix.
    expect(store.search([1, 0, 0]).map((h) => h.id)).toEqual(["a.ts_0", "b.ts_0"]);
    await store.replaceFile("b.ts", next);
    expect(store.search([1, 0, 0]).map((h) => h.id)).toEqual(["a.ts_0"]);
    const up = store.search([0, 0, 1]);
    expect(up.map((h) => h.text)).toEqual(next.length ? ["new"] : []);
    expect(store.stats()).toEqual({ totalChunks: 1 + next.length, totalFiles: next.length ? 2 : 1, projectId: "p" });
  });

  it("filters by path, keeps the floor and the top-K, and scores another length 0", async () => {
    const store = new VectorStore("p", new MemoryChunkBackend());
    await store.replaceFile("src/a.ts", [chunk("src/a.ts", 0, [1, 0]), chunk("src/a.ts", 1, [0.6, 0.8])]);
    await store.replaceFile("lib/b.ts", [chunk("lib/b.ts", 0, [0.8, 0.6]), chunk("lib/b.ts", 1, [0, 1])]);
    expect(store.search([1, 0]).map((h) => h.id)).toEqual(["src/a.ts_0", "lib/b.ts_0", "src/a.ts_1"]);
    expect(store.search([1, 0], { topK: 1 }).map((h) => h.id)).toEqual(["src/a.ts_0"]);
    expect(store.search([1, 0], { filterPath: "lib/" }).map((h) => h.id)).toEqual(["lib/b.ts_0"]);
    expect(store.search([1, 0, 0])).toEqual([]);
    expect(store.search([1, 0])[0]).not.toHaveProperty("embedding");
  });
});
