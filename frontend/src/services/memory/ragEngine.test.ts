// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import { entryShape } from "../../lib/entries";
import { bagOfWordsEmbedding } from "../../lib/hashEmbedding";
import { getRAGBridge, resetRAGBridgeForTests, taskHints } from "./ragBridge";
import { RAGEngine, resetRAGEnginesForTests, type RagFiles } from "./ragEngine";
import { IndexedDbChunkBackend, MemoryChunkBackend, type RagChunk } from "./vectorStore";
import type { ChunkEmbedder } from "./embeddings";

const made: string[] = [];
afterAll(() => made.forEach((d) => rmSync(d, { recursive: true, force: true })));

function workspace(tree: Record<string, string>): string {
  const root = mkdtempSync(join(tmpdir(), "zem-rag-"));
  made.push(root);
  for (const [rel, body] of Object.entries(tree)) {
    mkdirSync(dirname(join(root, rel)), { recursive: true });
    writeFileSync(join(root, rel), body);
  }
  return root;
}

// The file layer's shape, over the real disk.
const diskFiles: RagFiles = {
  async readDir(path) {
    return readdirSync(path, { withFileTypes: true })
      .sort((a, b) => a.name.localeCompare(b.name))
      .map((d) => entryShape({ path: join(path, d.name), name: d.name, is_dir: d.isDirectory() }));
  },
  async readFile(path) {
    return readFileSync(path, "utf8");
  },
};

function recordingEmbedder(kind = "hash-512"): ChunkEmbedder & { inputs: string[] } {
  const inputs: string[] = [];
  return { kind, inputs, embed: async (t) => (inputs.push(t), bagOfWordsEmbedding(t)) };
}

const LOGIN = `export function loginUser(email: string, password: string) {\n  return authClient.signInWithPassword({ email, password });\n}\n`;
const CART = `export function addToCart(cart: Cart, item: Item) {\n  cart.items.push(item);\n  return cart.total + item.price;\n}\n`;

describe("indexing a workspace", () => {
  beforeEach(() => resetRAGEnginesForTests());

  it("walks the files it should, reports progress before each, and finds content", async () => {
    const root = workspace({
      "src/auth/login.ts": LOGIN,
      "src/shop/cart.ts": CART,
      "README.md": "# Shop\nA small shop front end with a cart and a login page.\n",
      "node_modules/pkg/index.js": "module.exports = function loginUser() {}",
      ".git/config.json": '{"core": "bare repository setting"}',
      "dist/bundle.js": "function loginUser(){}",
      "image.png": "not indexed at all",
      ".env": "OPENAI_API_KEY=sk-abcdefghijklmnopqrstuvwxyz0123",
      "tiny.ts": "x=1",
    });
    const embedder = recordingEmbedder();
    const engine = new RAGEngine({ workspacePath: root, files: diskFiles, backend: new MemoryChunkBackend(), embedder: async () => embedder });
    const progress: string[] = [];
    engine.onProgress = (i, n, p) => progress.push(`${i}/${n} ${p}`);
    const stats = await engine.indexWorkspace();
    expect(progress).toEqual(["0/4 README.md", "1/4 src/auth/login.ts", "2/4 src/shop/cart.ts", "3/4 tiny.ts"]);
    expect(stats).toEqual({ totalChunks: 3, totalFiles: 3, projectId: engine.projectId });
    expect(embedder.inputs.every((t) => !t.includes("sk-abcdef"))).toBe(true);
    expect(embedder.inputs[1].startsWith("File: src/auth/login.ts\n\n")).toBe(true);

    const hits = await engine.search("loginUser password signInWithPassword");
    expect(hits[0].filePath).toBe("src/auth/login.ts");
    expect(hits[0]).toMatchObject({ lineStart: 1, lineEnd: 3, chunkIdx: 0 });
    expect(hits.every((h) => h.score > 0.25)).toBe(true);
    expect(await engine.search("cart items price", { filterPath: "auth/" })).toEqual(
      expect.not.arrayContaining([expect.objectContaining({ filePath: "src/shop/cart.ts" })]),
    );

    const { context, sources } = await engine.buildContext("addToCart cart items price total", { topK: 1 });
    expect(sources).toEqual(["src/shop/cart.ts"]);
    expect(context).toBe(`// File: src/shop/cart.ts (lines 1-4)\n${CART}`);
  });

  it("refuses a second run while one is going", async () => {
    const root = workspace({ "a.ts": LOGIN, "b.ts": CART });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const embedder: ChunkEmbedder = { kind: "hash-512", embed: async (t) => (await gate, bagOfWordsEmbedding(t)) };
    const engine = new RAGEngine({ workspacePath: root, files: diskFiles, backend: new MemoryChunkBackend(), embedder: async () => embedder });
    const first = engine.indexWorkspace();
    await new Promise((r) => setTimeout(r, 20));
    expect(await engine.indexWorkspace()).toEqual({ error: "Already indexing" });
    release();
    expect(await first).toMatchObject({ totalFiles: 2 });
  });

  it("a file saved while the whole workspace is being indexed stays in the index when the run ends", async () => {
    const root = workspace({ "a.ts": LOGIN });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let first = true;
    const embedder: ChunkEmbedder = { kind: "hash-512", embed: async (t) => (first && ((first = false), await gate), bagOfWordsEmbedding(t)) };
    const engine = new RAGEngine({ workspacePath: root, files: diskFiles, backend: new MemoryChunkBackend(), embedder: async () => embedder });
    const run = engine.indexWorkspace();
    await new Promise((r) => setTimeout(r, 20));
    writeFileSync(join(root, "cart.ts"), CART);
    await engine.indexFile(join(root, "cart.ts"));
    release();
    await run;
    expect((await engine.search("addToCart cart items price"))[0]?.filePath).toBe("cart.ts");
  });

  it("stores secrets of a source file hidden and never hands them to the embedder", async () => {
    const root = workspace({ "src/config.ts": "export const config = {\n  apiKey = 'abc',\n  region: 'eu',\n};\n" });
    const embedder = recordingEmbedder();
    const backend = new MemoryChunkBackend();
    const engine = new RAGEngine({ workspacePath: root, files: diskFiles, backend, embedder: async () => embedder });
    await engine.indexWorkspace();
    const [stored] = await backend.load(engine.projectId);
    expect(stored.text).toContain("[REDACTED]");
    expect(stored.text).not.toContain("'abc'");
    expect(embedder.inputs.join("")).not.toContain("'abc'");
  });

  it("keeps the index in IndexedDB for the next page", async () => {
    const root = workspace({ "src/auth/login.ts": LOGIN });
    const first = new RAGEngine({ workspacePath: root, files: diskFiles, backend: new IndexedDbChunkBackend(), embedder: async () => recordingEmbedder() });
    await first.indexWorkspace();
    const second = new RAGEngine({ workspacePath: root, files: diskFiles, backend: new IndexedDbChunkBackend(), embedder: async () => recordingEmbedder() });
    await second.ready;
    expect(second.stats()).toMatchObject({ totalChunks: 1, totalFiles: 1 });
    expect((await second.search("loginUser signInWithPassword"))[0].filePath).toBe("src/auth/login.ts");
    await second.clearIndex();
    const third = new RAGEngine({ workspacePath: root, files: diskFiles, backend: new IndexedDbChunkBackend(), embedder: async () => recordingEmbedder() });
    await third.ready;
    expect(third.stats().totalChunks).toBe(0);
  });
});

describe("one kind of vector per project", () => {
  const modelChunk = (filePath: string): RagChunk => ({
    id: `m_${filePath}`,
    filePath,
    text: "old",
    lineStart: 1,
    lineEnd: 1,
    chunkIdx: 0,
    embedding: new Array(384).fill(1 / Math.sqrt(384)),
    projectId: "p1",
    embeddingKind: "local-ml",
  });

  it("a query of another length scores nothing", async () => {
    const backend = new MemoryChunkBackend();
    await backend.replaceFile("p1", "src/a.ts", [modelChunk("src/a.ts")]);
    const engine = new RAGEngine({ workspacePath: "/w", projectId: "p1", files: diskFiles, backend, embedder: async () => recordingEmbedder() });
    expect(await engine.search("old")).toEqual([]);
  });

  it.each(["indexWorkspace", "indexFile"] as const)("%s rebuilds an index another embedder made", async (how) => {
    const root = workspace({ "src/a.ts": LOGIN, "src/b.ts": CART });
    const backend = new MemoryChunkBackend();
    await backend.replaceFile("p1", "src/a.ts", [modelChunk("src/a.ts")]);
    await backend.replaceFile("p1", "src/gone.ts", [modelChunk("src/gone.ts")]);
    const engine = new RAGEngine({ workspacePath: root, projectId: "p1", files: diskFiles, backend, embedder: async () => recordingEmbedder() });
    if (how === "indexWorkspace") await engine.indexWorkspace();
    else await engine.indexFile(join(root, "src/a.ts"));
    const rows = await backend.load("p1");
    expect(new Set(rows.map((r) => r.embeddingKind))).toEqual(new Set(["hash-512"]));
    expect(rows.map((r) => r.filePath).sort()).toEqual(["src/a.ts", "src/b.ts"]);
    expect((await engine.search("addToCart cart items"))[0].filePath).toBe("src/b.ts");
  });

  it("a file whose embedding fails keeps its old windows and mixes in nothing", async () => {
    const root = workspace({ "src/a.ts": LOGIN, "src/b.ts": CART });
    let failing = false;
    const embedder: ChunkEmbedder = {
      kind: "hash-512",
      embed: async (t) => {
        if (failing && t.includes("src/b.ts")) throw new Error("connection reset");
        return bagOfWordsEmbedding(t);
      },
    };
    const warnings: string[] = [];
    const backend = new MemoryChunkBackend();
    const engine = new RAGEngine({ workspacePath: root, files: diskFiles, backend, embedder: async () => embedder, warn: (m) => warnings.push(m) });
    await engine.indexWorkspace();
    failing = true;
    writeFileSync(join(root, "src/b.ts"), CART.replace("addToCart", "putInBasket"));
    await engine.indexWorkspace();
    expect(warnings).toEqual(["Skipped src/b.ts: connection reset"]);
    const rows = await backend.load(engine.projectId);
    expect(rows.find((r) => r.filePath === "src/b.ts")?.text).toContain("addToCart");
    expect(new Set(rows.map((r) => r.embedding.length))).toEqual(new Set([512]));
  });
});

describe("the agent's bridge", () => {
  beforeEach(() => {
    resetRAGBridgeForTests();
    resetRAGEnginesForTests();
  });

  it.each([
    ["Fix the login button in Header.tsx", ["Header.tsx", "fix", "header", "auth", "login", "signin", "button", "component"]],
    ["Why does the build fail?", ["why", "vite", "package", "config"]],
    ["rename UserService and CartManager", ["userservice", "cartmanager"]],
    ["add an api route for db", ["api", "route", "endpoint"]],
    ["", []],
  ])("hints of %j", (task, hints) => {
    expect(taskHints(task as string)).toEqual(hints);
  });

  it("re-indexes a file the editor saved, once initialised", async () => {
    const root = workspace({ "src/a.ts": LOGIN });
    const embedder = recordingEmbedder();
    const bridge = getRAGBridge({ workspacePath: root, files: diskFiles, backend: new MemoryChunkBackend(), embedder: async () => embedder })!;
    await bridge.indexWorkspace();
    writeFileSync(join(root, "src/a.ts"), "export function renderInvoicePdf(invoice) { return pdf.render(invoice.lines) }\n");
    window.dispatchEvent(new CustomEvent("zemra:file:saved", { detail: { filePath: join(root, "src/a.ts") } }));
    await expect.poll(async () => (await bridge.getContextForTask("renderInvoicePdf invoice lines")).sources).toEqual(["src/a.ts"]);
    // Outside the workspace: nothing happens.
    const before = embedder.inputs.length;
    await bridge.onFileSaved("/elsewhere/x.ts");
    expect(embedder.inputs.length).toBe(before);
  });

  it("is replaced when the workspace changes and is absent without one", () => {
    expect(getRAGBridge({})).toBeNull();
    const a = getRAGBridge({ workspacePath: "/w/a" });
    expect(getRAGBridge({ workspacePath: "/w/a/" })).toBe(a);
    expect(getRAGBridge({ workspacePath: "/w/b" })).not.toBe(a);
  });
});
