// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { summarizeFile } from "../../lib/fileSummary";
import { detectProjectType, MemoryRetriever, ProjectMemory, type WorkspaceAdapter } from "./projectMemory";
import { diceSimilarity, sanitizeMemory, unifiedMemory } from "./unifiedMemory";
import { VectorMemory } from "./vectorMemory";
import type { EmbeddingProvider } from "./embeddings";

beforeEach(() => localStorage.clear());

describe("summarizeFile", () => {
  it("outlines a source file", () => {
    const s = summarizeFile(
      "src/server.ts",
      [
        "import express from 'express';",
        "import './polyfills';",
        "export const app = express();",
        "export default function Header() {}",
        "const load = async (id) => fetch('/api/items/' + id);",
        "app.get('/health', (req, res) => res.send('ok'));",
        "router.post(\"/items\", handler);",
        "fetch('https://example.test/v1');",
        "const key = process.env.API_BASE ?? import.meta.env.VITE_MODE;",
        "// TODO: paginate",
      ].join("\n"),
    );
    expect(s.imports).toEqual(["express", "./polyfills"]);
    expect(s.exports).toEqual(["app", "Header"]);
    expect(s.functions).toEqual(["Header", "load"]);
    expect(s.components).toEqual(["Header"]);
    expect(s.routes).toEqual([{ method: "GET", path: "/health" }, { method: "POST", path: "/items" }]);
    expect(s.endpoints.map((e) => e.method)).toEqual(["GET", "POST", "FETCH", "FETCH"]);
    expect(s.summary).toBe("code file with 2 imports, 2 exports, 2 functions, 1 components, 4 endpoints, 1 todos. Env keys: API_BASE, VITE_MODE.");
    expect(s.keywords.slice(0, 2)).toEqual(["ts", "code"]);
  });

  it.each([
    ["README.md", "markdown"],
    ["a.css", "style"],
    ["package.json", "json"],
    ["Cargo.toml", "rust-desktop"],
    ["a.tsx", "code"],
  ])("%s is %s", (path, kind) => {
    expect(summarizeFile(path, "x").kind).toBe(kind);
  });
});

describe("ProjectMemory", () => {
  const tree: Record<string, string> = {
    "/w/package.json": '{"name":"shop"}',
    "/w/src/App.tsx": "export default function App() { return null }",
    "/w/src/auth/login.ts": "export function loginUser(email) { return signIn(email) }",
    "/w/.env": "API_KEY=abcdef",
    "/w/node_modules/x/index.js": "export const hidden = 1",
    "/w/logo.bin": "\u0001\u0002binary",
    "/w/src/empty.ts": "   ",
  };
  const adapter: WorkspaceAdapter = { listFiles: async () => Object.keys(tree), readFile: async (p) => tree[p] };

  it("indexes the project's files, never .env, and records its type", async () => {
    const memory = new ProjectMemory({ projectId: "shop" });
    const out = await memory.indexProject({ rootPath: "/w", adapters: { workspaceAdapter: adapter } });
    expect(out).toEqual({ indexed: 3, projectType: "react" });
    expect(memory.list("file_summary").map((r) => r.filePath).sort()).toEqual(["package.json", "src/App.tsx", "src/auth/login.ts"]);
    expect(memory.getFileSummary(".env")).toBeNull();
    expect(JSON.stringify(localStorage)).not.toContain("abcdef");
    expect(memory.listDecisions()[0]).toMatchObject({ title: "Detected project type", summary: "react" });
    // Re-indexing a file replaces its summary.
    memory.indexFile("src/App.tsx", "export function App() {}\nexport function Footer() {}");
    expect(memory.list("file_summary").filter((r) => r.filePath === "src/App.tsx")).toHaveLength(1);
    expect(memory.getFileSummary("src/App.tsx")?.summary).toContain("2 exports");
    const found = memory.searchMemory("loginUser");
    expect(found[0].filePath).toBe("src/auth/login.ts");
  });

  it.each([
    [["src/main.rs", "Cargo.toml"], "desktop-react"],
    [["package.json", "src/App.jsx"], "react"],
    [["server/index.js"], "node-api"],
    [["lib.rs"], "rust"],
    [["notes.txt"], "unknown"],
  ])("project type of %j is %s", (paths, type) => {
    expect(detectProjectType(paths)).toBe(type);
  });

  it("supersedes a decision of the same title, and only refreshes a near copy", () => {
    const memory = new ProjectMemory({ projectId: "p" });
    memory.saveDecision({ title: "State library", summary: "We use zustand for global state in the front end." });
    memory.saveDecision({ title: "State library", summary: "We use zustand for global state in the front end!" });
    let decisions = unifiedMemory.listDecisions("p");
    expect(decisions).toHaveLength(1);
    memory.saveDecision({ title: "state library", summary: "Moved to signals; zustand is gone." });
    decisions = unifiedMemory.listDecisions("p");
    expect(decisions.map((d) => d.content)).toEqual(["Moved to signals; zustand is gone."]);
    const old = unifiedMemory.all().find((r) => r.status === "superseded")!;
    expect(old.provenance.supersededBy).toBe(decisions[0].id);
  });

  it("builds the retriever's context block", async () => {
    const memory = new ProjectMemory({ projectId: "p" });
    memory.saveBugNote({ title: "Cart total off by one", summary: "Rounding happens before tax.", filePath: "src/cart.ts" });
    const retriever = new MemoryRetriever({ projectMemory: memory });
    const found = await retriever.retrieve("cart total rounding tax");
    expect(retriever.buildContextBlock(found)).toBe("Relevant project memory:\n1. [bug_note] Cart total off by one (src/cart.ts): Rounding happens before tax.");
    expect(retriever.buildContextBlock([])).toBe("");
  });
});

describe("VectorMemory", () => {
  it("ranks by similarity, recency and importance, and compares only vectors of one kind", async () => {
    const model: EmbeddingProvider = {
      type: "test",
      dimensions: 3,
      embed: async () => [1, 0, 0],
      embedWithKind: async () => ({ vector: [1, 0, 0], kind: "test-3" }),
    };
    const v = new VectorMemory({ projectId: "p", embedding: model });
    v.upsertMemorySync({ id: "a", content: "deploy with make deploy on the build server", metadata: { type: "decision", importance: 0.9 } });
    v.upsertMemorySync({ id: "b", content: "deploy with make deploy", metadata: { type: "weird", importance: 0.1 } });
    await v.upsertMemory({ id: "c", content: "anything", metadata: { type: "bug_note" } });
    const hits = await v.search("make deploy");
    expect(hits.map((h) => h.record.id)).toEqual(["c", "b", "a"]);
    expect(hits[0].similarity).toBeCloseTo(1);
    for (const h of hits) expect(h.rank).toBeCloseTo(0.7 * h.similarity + 0.15 * 1 + 0.15 * h.record.metadata.importance, 3);
    expect(v.list().find((r) => r.id === "b")?.metadata.type).toBe("run_summary");
    expect(v.searchSync("make deploy").map((h) => h.record.id)).not.toContain("c");
    v.clear();
    expect(v.list()).toEqual([]);
  });
});

describe("unified memory", () => {
  it.each([
    ["a b c", "a b c", 1],
    ["alpha beta", "gamma delta", 0],
    ["alpha beta gamma delta", "alpha beta", 2 * 2 / 6],
  ])("Dice of %j and %j", (a, b, d) => {
    expect(diceSimilarity(a, b)).toBeCloseTo(d);
  });

  it("hides secrets and bearer tokens", () => {
    expect(sanitizeMemory("Authorization header: bearer abcdefghijklmnopqrstuvwxyz")).not.toContain("abcdefghijklmnop");
    expect(sanitizeMemory("x".repeat(20_000))).toHaveLength(10_000);
  });

  it("assembles context in its blocks within the budget", () => {
    unifiedMemory.saveDecision({ title: "Router", content: "Routes live in src/routes with one file per page.", projectId: "p" });
    unifiedMemory.rememberFact("The user prefers pnpm over npm for routes tooling.", { projectId: "p" });
    unifiedMemory.setWorkingMemory("task-1", "add the settings route");
    const { context, tokenEstimate } = unifiedMemory.assembleContext({ query: "routes", projectId: "p" });
    expect(context.indexOf("### Active Execution Tasks:")).toBe(0);
    expect(context.indexOf("### Confirmed Architectural Decisions:")).toBeLessThan(context.indexOf("### Known Facts & Preferences:"));
    expect(tokenEstimate).toBe(Math.ceil(context.length / 4));
    const small = unifiedMemory.assembleContext({ query: "routes", projectId: "p", maxCharacters: 40 });
    expect(small.context.endsWith("\n...[truncated to context budget]")).toBe(true);
    unifiedMemory.clearWorkingMemory("task-1");
    expect(unifiedMemory.clearAll("p")).toBe(2);
    expect(unifiedMemory.listFacts("p")).toEqual([]);
  });
});

describe("the knowledge graph in unified search", () => {
  it("lifts a record naming an entity related to the active file", async () => {
    const { knowledgeGraph } = await import("./unifiedMemory");
    const header = knowledgeGraph.addEntity({ projectId: "g", type: "component", name: "Header", filePath: "src/Header.tsx" });
    const theme = knowledgeGraph.addEntity({ projectId: "g", type: "module", name: "ThemeTokens" });
    expect(header.id).toBe("g:component:Header");
    expect(knowledgeGraph.addRelation(header.id, "imports", theme.id).id).toBe("g:component:Header→imports→g:module:ThemeTokens");
    unifiedMemory.saveProjectNote({ title: "Colours", content: "ThemeTokens holds every colour of the app.", projectId: "g" });
    unifiedMemory.saveProjectNote({ title: "Fonts", content: "Fonts load from the asset table.", projectId: "g" });
    expect(knowledgeGraph.relatedNames("g", "", "src/Header.tsx")).toEqual(["ThemeTokens"]);
    const withFile = unifiedMemory.search({ query: "colour", projectId: "g", activeFile: "src/Header.tsx", threshold: 0 });
    const without = unifiedMemory.search({ query: "colour", projectId: "g", threshold: 0 });
    const score = (hits: typeof withFile) => hits.find((h) => h.record.title === "Colours")!.score;
    expect(score(withFile) - score(without)).toBeCloseTo(0.05);
    expect(unifiedMemory.assembleContext({ query: "colour", projectId: "g", activeFile: "src/Header.tsx" }).context).toContain("### Connected Components:\n- ThemeTokens");
  });
});

describe("procedures", () => {
  it("come from runs with two successful steps, repeat as one, and are found by their words", async () => {
    const { procedureFromRun } = await import("./unifiedMemory");
    expect(procedureFromRun({ title: "x", steps: [{ tool: "Read", ok: true }, { tool: "Edit", ok: false }] })).toBeNull();
    const p = procedureFromRun({ title: "Add a settings route", projectId: "w", steps: [{ tool: "Read", ok: true }, { tool: "Write", ok: true }, { tool: "Read", ok: true }] })!;
    expect(p).toMatchObject({ triggerDescription: "Execute workflow for: Add a settings route", toolsRequired: ["Read", "Write"], successCount: 1, failureCount: 0 });
    unifiedMemory.saveWorkflow(p);
    const again = unifiedMemory.saveWorkflow(procedureFromRun({ title: "add a settings route", projectId: "w", steps: [{ tool: "Read", ok: true }, { tool: "Edit", ok: true }] })!);
    expect(again.successCount).toBe(2);
    expect(unifiedMemory.listWorkflows("w")).toHaveLength(1);
    expect(unifiedMemory.findMatchingWorkflow("settings route please", "w")?.id).toBe(p.id);
    expect(unifiedMemory.findMatchingWorkflow("deploy", "w")).toBeNull();
    expect(unifiedMemory.assembleContext({ query: "add settings route", projectId: "w" }).context).toContain(
      "### Standard Procedural Workflows:\n- Execute workflow for: Add a settings route: Read → Edit",
    );
  });
});
