// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { ghostFrom, SUGGEST_DELAY_MS, suggestionPrompt, ZemPromptSuggestion, type Timers } from "./promptSuggestion";
import { ACTIVITY_KEY, AWAY_MS, hoursAgo, lastActivity, shouldWelcomeBack, SUMMARY_KEY, welcomeBackLine, ZemAwaySummary } from "./away";

function manualTimers() {
  const pending: Array<{ fn: () => void; ms: number; live: boolean }> = [];
  const timers: Timers = {
    set: (fn, ms) => {
      const t = { fn, ms, live: true };
      pending.push(t);
      return t;
    },
    clear: (h) => void ((h as { live: boolean }).live = false),
  };
  const fire = () => pending.splice(0).forEach((t) => t.live && t.fn());
  return { timers, pending, fire };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("ghost text", () => {
  it.each([
    ["fix the", "fix the login bug", "fix the login bug"],
    ["fix the", '"fix the login bug"\nsecond line', "fix the login bug"],
    ["fix the", "Fix the login bug", ""],
    ["fix the", "fix the", ""],
    ["fix the", "", ""],
  ])("%j with the reply %j shows %j", (input, reply, ghost) => expect(ghostFrom(input, reply)).toBe(ghost));

  it("asks after the pause with the last six messages cut to 120 characters, by the economy route", async () => {
    const asked: Array<{ prompt: string; opts: unknown }> = [];
    const t = manualTimers();
    const s = new ZemPromptSuggestion(() => ({ call: async (prompt, opts) => (asked.push({ prompt, opts }), { result: "add a test for the parser" }) }), t.timers);
    const seen: string[] = [];
    const recent = Array.from({ length: 8 }, (_, i) => ({ role: "user", content: `m${i} ${"x".repeat(200)}` }));
    s.suggest("add a test", recent, (g) => seen.push(g));
    expect(t.pending[0].ms).toBe(SUGGEST_DELAY_MS);
    expect(asked).toHaveLength(0);
    t.fire();
    await flush();
    expect(seen).toEqual(["add a test for the parser"]);
    expect(asked[0].opts).toMatchObject({ routeOptions: { routingPreference: "auto-economy" } });
    expect(asked[0].prompt).toBe(suggestionPrompt("add a test", recent));
    expect(asked[0].prompt).not.toContain("m1 ");
    expect(asked[0].prompt).toContain(`USER: m7 ${"x".repeat(117)}\n`);
    expect(s.accept()).toBe("add a test for the parser");
    expect(s.accept()).toBe("");
  });

  it("a newer keystroke discards the answer to the older input", async () => {
    let answer: (v: { result: string }) => void = () => undefined;
    const t = manualTimers();
    const s = new ZemPromptSuggestion(() => ({ call: () => new Promise((ok) => (answer = ok)) }), t.timers);
    const seen: string[] = [];
    s.suggest("write a", [], (g) => seen.push(g));
    t.fire();
    s.suggest("write a p", [], (g) => seen.push(g));
    answer({ result: "write a poem" });
    await flush();
    expect(seen).toEqual([]);
  });

  it.each([
    ["shorter than five characters", "fix"],
    ["in an Indic script", "నాకు సహాయం చేయి"],
  ])("an input %s asks nothing", (_n, input) => {
    const t = manualTimers();
    const s = new ZemPromptSuggestion(() => ({ call: async () => ({ result: "" }) }), t.timers);
    s.suggest(input, [], () => undefined);
    expect(t.pending).toHaveLength(0);
  });
});

describe("coming back", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [31 * 60_000, "a while ago"],
    [3_600_000, "1 hour ago"],
    [5 * 3_600_000 + 59 * 60_000, "5 hours ago"],
  ])("away %d ms reads %j", (ms, text) => expect(hoursAgo(ms)).toBe(text));

  it.each([
    [45 * 60_000, 3_200, "Away for 45 minutes · 3.2k tokens in context"],
    [2 * 3_600_000, 800, "Away for 2 hours · 800 tokens in context"],
  ])("the dialog line for %d ms and %d tokens", (ms, tokens, text) => expect(welcomeBackLine(ms, tokens)).toBe(text));

  it.each([
    [null, 6, false],
    [0, 6, true],
    [0, 5, false],
    [AWAY_MS, 6, false],
  ])("last activity %j with %d messages asks: %j", (lastAgo, count, want) => {
    const now = 10_000_000_000;
    expect(shouldWelcomeBack(lastAgo === null ? null : now - AWAY_MS - 1 + (lastAgo as number), now, count)).toBe(want);
  });

  it("the summary is asked only after 30 minutes away with a conversation, and starts Welcome back!", async () => {
    let now = 1_000_000_000;
    const asked: Array<{ prompt: string; opts: unknown }> = [];
    const a = new ZemAwaySummary(() => ({ call: async (prompt, opts) => (asked.push({ prompt, opts }), { result: "You were fixing the parser." }) }), () => now);
    const messages = [{ role: "user", content: "fix the parser" }];
    expect(await a.checkAndGenerate(messages, "/w")).toBeNull();
    now += 10 * 60_000;
    expect(await a.checkAndGenerate(messages, "/w")).toBeNull();
    now += 2 * 3_600_000;
    const got = await a.checkAndGenerate(messages, "/w");
    expect(got).toEqual({ summary: "Welcome back! You were fixing the parser.", awayMs: 2 * 3_600_000, timeStr: "2 hours ago", showUntil: now + 30_000 });
    expect(asked).toHaveLength(1);
    expect(asked[0].opts).toMatchObject({ maxTokens: 150, routeOptions: { routingPreference: "auto-economy" } });
    expect(localStorage.getItem(SUMMARY_KEY)).toBe(String(now));
    now += 2 * 3_600_000;
    expect(await a.checkAndGenerate([], "/w")).toBeNull();
  });

  it("a stored activity stamp that is not a number counts as none", () => {
    localStorage.setItem(ACTIVITY_KEY, "soon");
    expect(lastActivity()).toBeNull();
  });
});
