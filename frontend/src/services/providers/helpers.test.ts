// @vitest-environment jsdom
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
// @ts-expect-error -- the test server is plain JavaScript
import { startFakeProvider } from "../../../e2e/fakeProvider.mjs";
import { callAgentModel, AUTH_REQUIRED } from "./agentModel";
import { resolveProviderCapabilities } from "./capabilities";
import { fitToContextWindow, getContextLimit, stripLeakedReasoning } from "./context";
import { CostTracker, costText } from "./costTracker";
import { classifyFreeTier } from "./freeTier";
import { extractJson, parseStructured } from "./jsonReply";
import { buildAccountManagerFallback, classifyMessage, routeAndCall } from "./layerRouter";
import { ModelRouter } from "./modelRouter";
import { TokenOptimizer, autoLevel, truncateToolOutput } from "./tokenOptimizer";
import type { Account } from "./types";

let fake: { url: string; requests: any[]; clear(): void; close(): Promise<void> };
beforeAll(async () => (fake = await startFakeProvider()));
afterAll(() => fake.close());
beforeEach(() => {
  localStorage.clear();
  fake.clear();
});

describe("context windows", () => {
  it.each([
    ["gpt-4o-mini", 128_000],
    ["claude-sonnet-4-6", 200_000],
    ["deepseek-chat", 8_192],
    ["qwen2.5-coder", 32_768],
    ["gemini-flash-latest", 1_000_000],
  ])("%s has %i tokens", (model, limit) => expect(getContextLimit(model)).toBe(limit));

  it("keeps the system messages and the newest messages that fit, and always the newest", () => {
    const msgs = [{ role: "system", content: "rules" }, ...Array.from({ length: 30 }, (_, i) => ({ role: i % 2 ? "assistant" : "user", content: `${i} ${"w".repeat(4000)}` }))];
    const out = fitToContextWindow(msgs, { model: "llama3" });
    expect(out.budget).toBe(Math.floor((8192 - 2048) * 0.9));
    expect(out.messages[0].content).toBe("rules");
    expect(out.messages.at(-1)!.content.startsWith("29 ")).toBe(true);
    expect(out.messages.length).toBe(6);
    expect(out.droppedCount).toBe(25);
    const huge = fitToContextWindow([{ role: "user", content: "x".repeat(100_000) }], { model: "llama3" });
    expect(huge.messages).toHaveLength(1);
    expect(huge.fits).toBe(false);
  });

  it.each([
    ["<think>plan</think>Answer", "Answer"],
    ["**Thinking:** Answer here", "Answer here"],
    ["Reasoning... the result", "the result"],
    ["<think>only</think>", "<think>only</think>"],
    ["Analysis of the data shows", "Analysis of the data shows"],
  ])("strips %j to %j", (text, out) => expect(stripLeakedReasoning(text)).toBe(out));
});

describe("structured replies", () => {
  const schema = { type: "object", required: ["name", "tags"], properties: { name: { type: "string" }, tags: { type: "array", items: { type: "string" } } } } as const;
  it.each([
    ['Sure! ```json\n{"name":"a","tags":["x"]}\n``` done', { ok: true }],
    ['prefix {"name":"a}b","tags":["\\"]"]} suffix', { ok: true }],
    ["no json here", { ok: false, error: "No JSON found in model output" }],
    ['{"name": "a", "tags": [', { ok: false, error: "Unterminated JSON in model output" }],
    ['{"name": "a", "tags": [1]}', { ok: false, error: "Output does not match schema", issues: [{ path: "$.tags[0]", message: "expected string, got number" }] }],
    ['{"name": 1}', { ok: false, error: "Output does not match schema" }],
  ])("%j", (text, expected) => expect(parseStructured(text, schema as any)).toMatchObject(expected));

  it("reports invalid JSON with its reason", () => {
    expect(extractJson("{'a': 1}")).toMatchObject({ ok: false, error: expect.stringMatching(/^Invalid JSON: /) });
  });

  it("goes down the provider cascade and reports the last failure", async () => {
    const manager = { getAll: () => [{ id: "g1", provider: "groq", label: "G", model: "gone", status: "active", baseUrl: `${fake.url}/v1` }] as any, keyOf: () => "gsk-real-key-123456789" };
    // The groq account answers 404; the other providers have no key and no
    // sign-in, so each fails before any request.
    await expect(callAgentModel("list tags", null, { accountManager: manager })).rejects.toThrow(AUTH_REQUIRED);
    expect(fake.requests.map((r) => r.body.model)).toEqual(["gone"]);
  });
});

describe("agent calls", () => {
  it("retries with the rejection prompt until the reply matches the schema", async () => {
    const manager = { getAll: () => [{ id: "g1", provider: "groq", label: "G", model: "fake-model", status: "active", baseUrl: `${fake.url}/v1` }] as any, keyOf: () => "gsk-real-key-123456789" };
    const out = await callAgentModel("tags please", null, { accountManager: manager, schema: { type: "object", required: ["tags"] } });
    expect(out.validation).toMatchObject({ ok: false, error: "No JSON found in model output", attempts: 2 });
    const second = fake.requests.at(-1).body.messages.at(-1).content;
    expect(second).toBe("tags please\n\nYour previous reply was rejected: No JSON found in model output.\nReply again with ONLY valid JSON that matches the schema. No prose.");
  });

  it("needs a sign-in for the relay when no provider has a key", async () => {
    await expect(callAgentModel("hi", null, { accountManager: { getAll: () => [], keyOf: () => undefined } })).rejects.toThrow(AUTH_REQUIRED);
  });
});

describe("the layer router", () => {
  it("fails with Not authenticated and then uses the account-manager fallback", async () => {
    await expect(routeAndCall("hello", [])).rejects.toThrow("Not authenticated");
    const calls: string[] = [];
    const fallback = buildAccountManagerFallback({ call: async (p: string) => (calls.push(p), { result: "from accounts" }) });
    const out = await routeAndCall("hello", [{ role: "system", content: "s" }, { role: "user", content: "hello" }], { fallbackToAccountManager: fallback });
    expect(out).toMatchObject({ text: "from accounts", fallback: "account-manager", layer: 1 });
    expect(calls).toEqual(["SYSTEM:\ns\n\nUSER:\nhello"]);
  });

  it.each([
    ["read the config", [{ name: "ReadFile" }], 0, 3, "file_ops"],
    ["do it", [{ function: { name: "Search" } }], 0, 3, "agent_run"],
    ["fix the bug in the parser", [], 10, 3, "code_debug"],
    ["hi there", [], 10, 1, "greeting"],
    ["x".repeat(10), [], 5000, 3, "data_analysis"],
  ])("%j with tools %j", (msg, tools, ctx, layer, type) => expect(classifyMessage(msg, tools as any, ctx)).toMatchObject({ layer, type }));
});

describe("request complexity", () => {
  it.each([
    ["hi", [], "free"],
    ["Explain why, step by step, and compare the trade-offs of ```const a = 1; function f() { return a }``` versus `let` and `var` — analyze the reason", [], "cheap"],
    ["hi", Array.from({ length: 6 }, () => ({})), "cheap"],
  ])("%j with %i tools → %s", (text, tools, tier) => expect(classifyFreeTier(text, { tools }).recommendedTier).toBe(tier));
});

describe("the model router", () => {
  it.each([
    ["generate an image of a cat", "image-generation"],
    ["write a function that parses dates", "coding"],
    ["look at this screenshot", "vision"],
    ["what's up", "chat"],
  ])("%j is a %s task", (text, task) => expect(new ModelRouter().route({ text }).task).toBe(task));

  it("fails plainly when no provider can make 3D", () => {
    expect(() => new ModelRouter().route({ text: "image to 3d of this mug" })).toThrow('NO_CAPABLE_PROVIDER: No active provider supports capability "image-to-3d"');
  });

  it("caches by the whole request: the same ending never shares a decision", () => {
    const r = new ModelRouter();
    const tail = " ".repeat(300) + "thanks";
    const a = r.route({ text: `generate an image of a dog${tail}` });
    const b = r.route({ text: `write a function for the api${tail}` });
    expect(a.task).toBe("image-generation");
    expect(b.task).toBe("coding");
    r.route({ text: `write a function for the api${tail}` });
    expect(r.hits).toBe(1);
  });
});

describe("capabilities", () => {
  const acct = (id: string, provider: string, extra: Partial<Account> = {}) => ({ id, provider, label: id, status: "active", ...extra }) as Omit<Account, "apiKey">;
  const manager = (list: Array<Omit<Account, "apiKey">>, prio = "free-first") => ({ getAll: () => list, keyOf: (id: string) => (id === "nokey" ? "short" : `key-for-${id}-0123456789`), getFallbackPriority: () => prio });
  it("orders by cost by the stored priority and drops unusable accounts", () => {
    const list = [acct("paid", "chatgpt"), acct("free", "nvidia"), acct("nokey", "chatgpt"), acct("off", "chatgpt", { status: "disabled" }), acct("text", "groq")];
    expect(resolveProviderCapabilities(manager(list), "image_generation").map((c) => c.accountId)).toEqual(["free", "paid"]);
    expect(resolveProviderCapabilities(manager(list, "paid-first"), "image-generation").map((c) => c.accountId)).toEqual(["paid", "free"]);
    expect(resolveProviderCapabilities(manager(list), "image-generation", { provider: "chatgpt", model: "gpt-image-1" })[0]).toMatchObject({ accountId: "paid", model: "gpt-image-1" });
    expect(resolveProviderCapabilities(manager(list), "image-generation")[0].model).toBe("flux.2-klein-4b");
  });
});

describe("token optimiser", () => {
  it.each([
    [950 * 4, "none"],
    [2500 * 4, "light"],
    [5000 * 4, "medium"],
    [9000 * 4, "aggressive"],
  ])("%i characters → %s", (chars, level) => expect(autoLevel(Math.ceil(chars / 4))).toBe(level));

  it("leaves a small prompt alone and applies only the light passes to a mid-sized one", () => {
    const t = new TokenOptimizer();
    const small = "Please could you fix this.";
    expect(t.optimizePrompt(small)).toBe(small);
    const code = "```ts\n// comment\nconst a = 1;\n```";
    const para = "Please fix the parser. " + "word ".repeat(950);
    const out = t.optimizePrompt(`${para}\n\n${para}\n\n${code}`);
    expect(out).not.toMatch(/^Please/);
    expect(out.split("fix the parser").length - 1).toBe(1);
    expect(out).toContain("// comment");
  });

  it("cuts tool output around a marker", () => {
    const out = truncateToolOutput("a".repeat(1000) + "b".repeat(1000), 100);
    expect(out).toBe(`${"a".repeat(50)}\n... [1900 chars truncated by Zemora] ...\n${"b".repeat(50)}`);
  });
});

describe("cost tracker", () => {
  it("counts local use apart from cloud requests and formats the cost", () => {
    const c = new CostTracker();
    c.addUsage({ provider: "ollama", input: 10, output: 5, cost: 0 });
    expect(c.getStats()).toMatchObject({ tokens: 15, requests: 1, cloudRequests: 0, isLocal: true, costText: "₹0.00" });
    c.addUsage({ provider: "chatgpt", input: 100, output: 100, cost: 0.0004 });
    expect(c.getStats()).toMatchObject({ cloudRequests: 1, isLocal: false, costText: "$0.0004" });
    c.addFileEdit("abcd", "abcdefg");
    expect(c.getStats().fileEditChars).toBe(7);
    expect(costText(0)).toBe("₹0.00");
  });
});
