import { describe, expect, it } from "vitest";
import { detectThinking, fileTreeSummary, formatBudget, parseTokenBudget, zemraProjectMemory } from "./runContext";
import { computeContextUsage, contextReport } from "./contextUsage";
import { ZemContextManager } from "./context";

describe("thinking modes", () => {
  it.each([
    ["ultrathink about the cache", undefined, "ultrathink", 16_000, "Ultrathink mode - deep analysis (16k tokens)"],
    ["Think hard before you change the parser", undefined, "extended", 8_000, "Extended thinking - careful analysis (8k tokens)"],
    ["think carefully", undefined, "extended", 8_000, "Extended thinking - careful analysis (8k tokens)"],
    ["think through the edge cases", undefined, "normal", 2_000, "Thinking mode enabled (2k tokens)"],
    ["think about naming", true, "normal", 2_000, "Thinking mode enabled (2k tokens)"],
    ["fix the bug", true, "extended", 8_000, "Extended thinking - careful analysis (8k tokens)"],
  ])("%j (caller %j) is %s with %i budget tokens", (prompt, requested, mode, budget, label) => {
    const t = detectThinking(prompt, requested);
    expect(t).toMatchObject({ mode, budgetTokens: budget, label, config: { type: "enabled", budgetTokens: budget } });
  });
  it.each(["fix the bug", "I think this is wrong", "rethink nothing"])("%j asks for no thinking", (prompt) => expect(detectThinking(prompt)).toBeNull());
});

describe("the token budget", () => {
  it.each([
    ["refactor the store +500k", 500_000, "500k"],
    ["+2m go", 2_000_000, "2m"],
    ["+1b", 1_000_000_000, "1b"],
    ["use 300k tokens on this", 300_000, "300k"],
    ["spend 1.5m tokens", 1_500_000, "1.5m"],
    ["a+500k in an expression", null, ""],
    ["add 5 items", null, ""],
  ])("%j is %j", (prompt, tokens, shown) => {
    expect(parseTokenBudget(prompt)).toBe(tokens);
    if (tokens) expect(formatBudget(tokens)).toBe(shown);
  });
});

const entry = (path: string, dir = false) => ({ path, name: path.split("/").at(-1)!, is_dir: dir, isDirectory: dir }) as never;

describe("the file tree", () => {
  it("walks depth first, skips build and tool folders, and shows the first 80 of at most 120 files", async () => {
    const tree: Record<string, unknown[]> = {
      "/w": [entry("/w/src", true), entry("/w/node_modules", true), entry("/w/.git", true), entry("/w/dist", true), entry("/w/README.md")],
      "/w/src": Array.from({ length: 130 }, (_, i) => entry(`/w/src/f${i}.ts`)),
      "/w/node_modules": [entry("/w/node_modules/x.js")],
    };
    const text = await fileTreeSummary("/w", { readDir: async (p) => (tree[p] ?? []) as never });
    const lines = text.split("\n");
    expect(lines[0]).toBe("src/f0.ts");
    expect(lines).toHaveLength(81);
    expect(lines.at(-1)).toBe("… and 40+ more");
    expect(text).not.toMatch(/node_modules|README/);
  });
});

describe("the project's .zemra records", () => {
  it("names the last three prompts and engineer entries and the preview", async () => {
    const files: Record<string, string> = {
      "/w/.zemra/prompts.json": JSON.stringify([{ prompt: "one" }, { prompt: "two" }, { prompt: "three" }, { prompt: "four" }]),
      "/w/.zemra/engineer-history.json": JSON.stringify([{ summary: "built the API" }]),
      "/w/.zemra/preview.json": JSON.stringify({ url: "http://127.0.0.1:5173", connection: "connected" }),
    };
    const text = await zemraProjectMemory("/w", { readFile: async (p) => { if (!(p in files)) throw new Error("missing"); return files[p]; } });
    expect(text).toBe("Recent prompts:\n- two\n- three\n- four\nRecent engineer history:\n- built the API\nPreview: http://127.0.0.1:5173 (connected)");
    expect(await zemraProjectMemory("/w", { readFile: async () => "not json" })).toBe("");
  });
});

describe("context usage", () => {
  const snapshot = { systemPromptTokens: 2_000, systemToolTokens: 3_000, mcpToolTokens: 500, skillTokens: 0, memoryFiles: [{ label: "Session memory", tokens: 100 }], compactAt: 0.8 };
  it.each([
    ["nothing yet", { messages: [] }, { limit: 128_000, used: 0, usedPercent: 0, free: 102_400, nearCompaction: false, overLimit: false }],
    ["messages count their estimate plus 4", { messages: [{ content: "x".repeat(396) }] }, { used: 103, usedPercent: 0.1 }],
    ["the snapshot's costs add up", { messages: [{ content: "abcd" }], snapshot }, { used: 5 + 2_000 + 3_000 + 500 + 100, usedPercent: 4.4 }],
    ["without a snapshot, 120 tokens a tool", { messages: [], toolCount: 10, systemPrompt: "y".repeat(400) }, { used: 1_300 }],
    ["a picked model's own window", { messages: [], model: "gpt-4o" }, { limit: 128_000 }],
    ["near compaction once used and the buffer pass the limit", { messages: [{ content: "z".repeat(420_000) }] }, { nearCompaction: true, overLimit: false, free: 0 }],
    ["an earlier compaction point keeps more room", { messages: [{ content: "z".repeat(40_000) }], snapshot: { compactAt: 0.5 } }, { free: 128_000 - 10_004 - 64_000 }],
  ])("%s", (_name, input, expected) => expect(computeContextUsage(input as never)).toMatchObject(expected));

  it("the /context view has 50 cells, the share used and, above 75%, what /compact saves", () => {
    const u = computeContextUsage({ messages: [{ content: "z".repeat(400_000) }] });
    const text = contextReport(u, [{ content: "a" }]);
    const cells = text.split("\n")[2];
    expect([...cells]).toHaveLength(50);
    expect(text).toContain("78.1% used (100k / 128k tokens)");
    expect(text).toContain("/compact saves about 60k tokens");
    expect(contextReport(computeContextUsage({ messages: [] }))).not.toContain("/compact saves");
  });
});

describe("the compact command", () => {
  const filled = (n: number) => {
    const ctx = new ZemContextManager();
    ctx.add("system", "you are the agent");
    for (let i = 0; i < n; i++) ctx.add(i % 2 ? "assistant" : "user", `message ${i} ${"w".repeat(600)}`);
    return ctx;
  };
  it("summarises all but the last two messages through the model", async () => {
    const ctx = filled(6);
    const prompts: string[] = [];
    const done = await ctx.compact(async (p) => (prompts.push(p), "They fixed the parser."), "keep the file names");
    expect(done.ok).toBe(true);
    expect(done.message).toMatch(/^Compacted \d+ chars to \d+ chars\.$/);
    expect(ctx.messages.map((m) => m.content.slice(0, 30))).toEqual([
      "you are the agent",
      "[Conversation summary]\nThey fi",
      "Understood. Continuing from su",
      `message 4 ${"w".repeat(20)}`,
      `message 5 ${"w".repeat(20)}`,
    ]);
    expect(prompts[0]).toContain("Focus: keep the file names");
    expect(prompts[0].endsWith(`assistant: message 3 ${"w".repeat(490)}`)).toBe(true);
    expect(prompts[0]).not.toContain("message 4");
  });
  it.each([
    ["fewer than 4 messages", 3, async () => "x", { ok: false, message: "Nothing to compact yet." }, 4],
    ["no summary, few messages: nothing changes", 6, async () => "", { ok: false }, 7],
    ["a failed call on a long conversation truncates", 14, async () => { throw new Error("down"); }, { ok: false, message: "Context truncated." }, 10],
  ])("%s", async (_n, count, caller, expected, left) => {
    const ctx = filled(count);
    expect(await ctx.compact(caller)).toMatchObject(expected);
    expect(ctx.messages).toHaveLength(left);
  });
});
