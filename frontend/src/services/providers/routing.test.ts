import { describe, expect, it } from "vitest";
import { FREE_ONLY_ERROR, chooseModel, classifyTier, orderFreeTierAccounts, planRoute, type PlanContext } from "./routing";
import type { Account } from "./types";

function acct(id: string, provider: string, extra: Partial<Account> = {}): Account {
  return { id, provider, label: extra.label ?? id, model: extra.model, status: "active", requests: 0, attempts: 0, errors: 0, limitHits: 0, _streak: 0, tokensIn: 0, tokensOut: 0, costUsd: 0, apiKey: "k", ...extra };
}

function ctx(accounts: Account[], extra: Partial<PlanContext> = {}): PlanContext {
  return { accounts, health: () => undefined, providerMode: "free-first", ...extra };
}

describe("classifyTier", () => {
  it.each([
    ["plan the migration of our database", {}, "high", "high"],
    ["fix a typo in the title", {}, "low", "low"],
    ["add a settings page", {}, "medium", "medium"],
    ["x".repeat(6000), {}, "high", "high"],
    ["build a budget dashboard", { stage: "generate_plan" }, "high", "medium"],
    ["why is this slow", { stage: "fix_errors" }, "medium", "medium"],
    ["vite build failed", { stage: "fix_errors" }, "high", "medium"],
    ["why is this slow", { stage: "fix_errors", retryCount: 1 }, "high", "medium"],
    ["change the button text to Save", { currentProject: { path: "/p" } }, "low", "medium"],
    ["build a new full app with a button label", { currentProject: { path: "/p" } }, "medium", "medium"],
    ["plan the migration", { routingPreference: "auto-economy" }, "low", "high"],
  ] as const)("%j %j → %s (base %s)", (text, opts, tier, base) => {
    expect(classifyTier(text, opts)).toEqual({ tier, baseTier: base });
  });
});

describe("planRoute", () => {
  it("has the template route when nothing is ready", () => {
    const r = planRoute("hi", {}, ctx([]));
    expect(r).toMatchObject({ account: null, provider: "template", accountLabel: "Local template intelligence", reason: "no-ready-accounts", useLocalTemplate: true, local: true });
  });

  it("blocks free-only mode with only a paid account", () => {
    const r = planRoute("hi", {}, ctx([acct("c", "chatgpt", { model: "gpt-4o" })], { providerMode: "free-only" }));
    expect(r).toMatchObject({ account: null, provider: "none", accountLabel: "Free Only Mode Blocked", reason: "no-free-eligible-accounts", error: FREE_ONLY_ERROR });
  });

  it.each([
    // Zero-cost first under free-first.
    [[acct("c", "chatgpt", { model: "gpt-4o" }), acct("n", "nvidia", { model: "nvidia/nemotron-3-super-120b-a12b" })], {}, "free-first", "n"],
    // Best fit first otherwise.
    [[acct("c", "chatgpt", { model: "auto-smart" }), acct("n", "nvidia", { model: "x-model" })], {}, "best-available", "c"],
    // Errors push an account down.
    [[acct("a", "groq", { model: "auto", errors: 3 }), acct("b", "groq", { model: "auto" })], {}, "free-first", "b"],
    // Without a workspace the command-line accounts are left out.
    [[acct("cli", "codex-cli", { model: "codex" }), acct("g", "groq", { model: "auto" })], {}, "free-first", "g"],
    // ...and used when they are the only ones.
    [[acct("cli", "codex-cli", { model: "codex" })], {}, "free-first", "cli"],
    // Excluded accounts are never chosen.
    [[acct("a", "groq", { model: "auto" }), acct("b", "mistral", { model: "auto" })], { excludeAccountIds: ["a"] }, "free-first", "b"],
    // Local-first prefers a local provider.
    [[acct("o", "ollama", { model: "auto" }), acct("g", "groq", { model: "auto" })], { routingPreference: "local-first" }, "best-available", "o"],
  ] as const)("case %#", (accounts, opts, mode, chosen) => {
    expect(planRoute("write a function", opts, ctx([...accounts], { providerMode: mode })).accountId).toBe(chosen);
  });

  it("keeps a locked account with a model it lists, and finds another one for a model it does not", () => {
    const accounts = [acct("c", "chatgpt", { model: "gpt-4o" }), acct("d", "deepseek", { model: "deepseek-chat" })];
    expect(planRoute("x", { lockedAccountId: "c", lockedModel: "gpt-4.1" }, ctx(accounts))).toMatchObject({ accountId: "c", model: "gpt-4.1", routingMode: "manual" });
    expect(planRoute("x", { lockedAccountId: "c", lockedModel: "deepseek-reasoner" }, ctx(accounts))).toMatchObject({ accountId: "d", model: "deepseek-reasoner" });
  });

  it.each([
    ["copilot", "gpt-4.1", "medium", "gpt-4o"],
    ["copilot", "auto-smart", "high", "gpt-4o"],
    ["copilot", "auto-smart", "low", "gpt-4o-mini"],
    ["claude", "auto-smart", "high", "claude-opus-4-7"],
    ["groq", "auto", "low", "openai/gpt-oss-20b"],
    ["deepseek", "deepseek-chat", "high", "deepseek-chat"],
  ] as const)("%s with %s at %s uses %s", (provider, model, tier, out) => {
    expect(chooseModel(acct("a", provider, { model }), tier)).toBe(out);
  });
});

describe("free-tier headroom", () => {
  const now = Date.parse("2026-03-01T12:00:00Z");
  it("orders measured accounts by headroom, skips the nearly spent and the unusable, and forgets yesterday", () => {
    const list = [
      acct("spent", "groq", { dayStart: "2026-03-01", dayRequests: 14_200 }),
      acct("half", "groq", { dayStart: "2026-03-01", dayRequests: 7_200 }),
      acct("yesterday", "groq", { dayStart: "2026-02-28", dayRequests: 14_400 }),
      acct("bad", "groq", { status: "invalid-key" }),
      acct("paid", "chatgpt"),
    ];
    expect(orderFreeTierAccounts(list, now).map((a) => a.id)).toEqual(["yesterday", "half"]);
  });
});
