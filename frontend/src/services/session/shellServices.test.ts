// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SESSIONS_EVENT, SESSIONS_KEY, ZemSession, sessionsMatching, type Conversation } from "./conversations";
import { CHAT_MODE_EVENT, detectFromMessage, modeManager } from "./modeManager";
import { createIdleManager } from "./idleManager";
import { CONSENT_TEXT, USAGE_LOG_KEY, usageLog } from "./usageLog";
import { clientRateLimit } from "./rateLimit";

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("conversations", () => {
  it("a 61st conversation drops the oldest; flags survive a save", () => {
    for (let i = 1; i <= 61; i++) ZemSession.save(`s${i}`, { messages: [{ role: "user", content: `hello ${i}` }] });
    const ids = ZemSession.list().map((c) => c.id);
    expect(ids).toHaveLength(60);
    expect(ids[0]).toBe("s61");
    expect(ids).not.toContain("s1");
    ZemSession.pin("s5");
    ZemSession.save("s5", { messages: [{ role: "user", content: "again" }] });
    expect(ZemSession.load("s5")).toMatchObject({ pinned: true, name: "hello 5", preview: "again" });
    expect(ZemSession.list()[0].id).toBe("s5");
  });

  it("repairs older records once and writes them back", () => {
    localStorage.setItem(SESSIONS_KEY, JSON.stringify([{ id: "workspace:my app", projectPath: "" }, { id: "b", projectPath: "C:\\w\\p\\:agentws" }]));
    expect(ZemSession.list().map((c) => [c.id, c.projectPath])).toEqual([
      ["session_ws_my_app", "my app"],
      ["b", "C:/w/p"],
    ]);
    expect(localStorage.getItem(SESSIONS_KEY)).toContain("session_ws_my_app");
  });

  it("announces deletes and copies under a new name", () => {
    const seen: unknown[] = [];
    window.addEventListener(SESSIONS_EVENT, (e) => seen.push((e as CustomEvent).detail.deletedId));
    ZemSession.save("a", { name: "Plan", projectPath: "/w/shop/" });
    const copy = ZemSession.copy("a")!;
    expect(ZemSession.load(copy)?.name).toBe("Plan (Copy)");
    expect(ZemSession.listForProject("/w/shop").map((c) => c.id).sort()).toEqual(["a", copy].sort());
    ZemSession.delete("a");
    expect(seen).toContain("a");
    expect(ZemSession.load("a")).toBeNull();
  });
});

// A history's list: newest first, by name or preview, case and blanks aside.
describe("sessions matching a search", () => {
  const list = [
    { id: "old", ts: 1, name: "Checkout bug", preview: "the cart total is wrong" },
    { id: "new", ts: 3, name: "Landing page", preview: "hero image" },
    { id: "mid", ts: 2, name: "Refactor", preview: "split the Cart module" },
  ] as Conversation[];
  it.each([
    ["", ["new", "mid", "old"]],
    ["   ", ["new", "mid", "old"]],
    [" CART ", ["mid", "old"]],
    ["landing", ["new"]],
    ["nothing like it", []],
  ])("%j gives %j", (query, ids) => {
    expect(sessionsMatching(list, query).map((c) => c.id)).toEqual(ids);
  });
});

describe("mode", () => {
  it.each([
    ["build me a todo app", "engineer"],
    ["Create a full inventory system", "engineer"],
    ["scaffold", "engineer"],
    ["please fix the parse function", "agent"],
    ["show me the file", "agent"],
    ["npm ls", "agent"],
    ["hello!", "chat"],
  ])("%s → %s", (text, mode) => {
    expect(detectFromMessage(text, "chat")).toBe(mode);
  });

  it("stores known modes, ignores unknown ones and announces changes", () => {
    const seen: string[] = [];
    window.addEventListener(CHAT_MODE_EVENT, (e) => seen.push((e as CustomEvent).detail.mode));
    modeManager.set("engineer");
    modeManager.set("wizard");
    expect(modeManager.current()).toBe("engineer");
    expect(modeManager.getLabel()).toBe("Engineer");
    expect(seen).toEqual(["engineer"]);
    expect(detectFromMessage("hi there")).toBe("engineer");
  });
});

describe("idle", () => {
  it("calls idle once after ten quiet minutes and active on the next key", () => {
    vi.useFakeTimers();
    const idle = createIdleManager(window);
    const events: string[] = [];
    idle.onIdle(() => events.push("idle"));
    idle.onActive(() => events.push("active"));
    vi.advanceTimersByTime(599_000);
    window.dispatchEvent(new KeyboardEvent("keydown"));
    vi.advanceTimersByTime(599_000);
    expect(events).toEqual([]);
    vi.advanceTimersByTime(2_000 + 600_000);
    window.dispatchEvent(new MouseEvent("mousedown"));
    expect(events).toEqual(["idle", "active"]);
    idle.stop();
  });
});

describe("usage log", () => {
  it("records nothing before consent and only metadata after", () => {
    expect(usageLog.recordEvent("tool", { tool: "write_file" })).toBe(false);
    expect(usageLog.hasBeenAsked()).toBe(false);
    let asked = "";
    expect(usageLog.requestConsent((text) => ((asked = text), true))).toBe(true);
    expect(asked).toBe(CONSENT_TEXT);
    usageLog.recordEvent("tool", { tool: "write_file", outcome: "accepted", path: "src/a.ts", content: "SECRET CODE", prompt: "p" } as never);
    const raw = localStorage.getItem(USAGE_LOG_KEY)!;
    expect(raw).not.toContain("SECRET");
    expect(usageLog.entries()[0]).toMatchObject({ kind: "tool", tool: "write_file", outcome: "accepted", ext: "ts" });
    usageLog.requestConsent(() => false);
    expect(usageLog.recordEvent("tool", {})).toBe(false);
  });
});

describe("rate limit", () => {
  it("refuses the 31st call within a minute and allows the next minute's first", () => {
    const t = 60_000 * 1000;
    const answers = Array.from({ length: 31 }, (_, i) => clientRateLimit("k", 30, t + i));
    expect(answers.slice(0, 30).every(Boolean)).toBe(true);
    expect(answers[30]).toBe(false);
    expect(clientRateLimit("k", 30, t + 60_000)).toBe(true);
  });
});

describe("diagnostic status", () => {
  it.each([
    [[], undefined, "Not tested"],
    [[], "online", "Connected"],
    [[{ outcome: "passed", at: 2 }, { outcome: "failed", at: 1 }], undefined, "Verified"],
    [[{ outcome: "passed", at: 2, reported: true }], undefined, "Connected"],
    [[{ outcome: "failed", at: 2 }, { outcome: "progress", at: 3 }], "online", "Degraded"],
    [[{ outcome: "passed", at: 2 }], "offline", "Offline"],
  ])("%j with %s → %s", async (records, connection, label) => {
    const { diagnosticStatus } = await import("./diagnostics");
    expect(diagnosticStatus(records, connection)).toBe(label);
  });
});
