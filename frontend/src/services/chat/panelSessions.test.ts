// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ZemSession } from "../session/conversations";
import { searchSessions } from "./history";
import { appendLog, conversationId, PANEL_SESSIONS_KEY, PanelSessionStore, sessionKey, storable, emptySession, type PanelMessage } from "./panelSessions";

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => vi.useRealTimers());

const mirror = () => JSON.parse(sessionStorage.getItem(PANEL_SESSIONS_KEY) ?? "{}");
const msg = (id: string, content: string, role: PanelMessage["role"] = "user"): PanelMessage => ({ id, role, content, mode: "agent" });

describe("session keys", () => {
  it.each([
    ["abc", "/w", "session:abc"],
    ["abc:cli-tab", "/w", "session:abc"],
    [undefined, "/home/u/proj/", "workspace:/home/u/proj"],
    [undefined, "", "workspace:default"],
    ["  ", undefined, "workspace:default"],
  ])("id %j in workspace %j → %s", (id, path, key) => expect(sessionKey(id, path)).toBe(key));

  it.each([
    ["session:abc", undefined, "abc"],
    ["workspace:/home/u/my proj", undefined, "session_ws__home_u_my_proj"],
    ["workspace:/w", "given:suffix", "given"],
  ])("%s is stored as conversation %s", (key, id, stored) => expect(conversationId(key, id)).toBe(stored));
});

describe("the panel's session store", () => {
  it("drops a long attachment preview from session storage but keeps it in memory", () => {
    const store = new PanelSessionStore();
    const key = "workspace:/w";
    const long = "x".repeat(250_000);
    const attachment = { id: "a", name: "big.txt", size: 1, sizeStr: "1B", type: "CODE", icon: "📄", subtype: "text", preview: long };
    store.update(key, (s) => ({ ...s, messages: [{ ...msg("m1", "see file"), attachments: [attachment, { ...attachment, id: "b", preview: "short" }] }] }));
    expect(store.get(key).messages[0].attachments![0].preview).toBe(long);
    const stored = mirror()[key].messages[0].attachments;
    expect(stored[0]).not.toHaveProperty("preview");
    expect(stored[1].preview).toBe("short");
  });

  it("never stores a run as still going", () => {
    expect(storable({ ...emptySession(), isRunning: true, runStartedAt: 5 })).toMatchObject({ isRunning: false, runStartedAt: undefined });
  });

  it("writes at once when idle; while running 400 ms after the last change, at the latest 1,500 ms after the first", () => {
    vi.useFakeTimers();
    const store = new PanelSessionStore();
    store.now = () => Date.now();
    const key = "workspace:/w";
    store.update(key, (s) => ({ ...s, input: "idle" }));
    expect(mirror()[key].input).toBe("idle");
    store.update(key, (s) => ({ ...s, isRunning: true, input: "r0" }));
    for (let i = 1; i <= 5; i++) {
      vi.advanceTimersByTime(300);
      store.update(key, (s) => ({ ...s, input: `r${i}` }));
    }
    // 1,500 ms after the first pending change the write happens though changes keep coming.
    expect(mirror()[key].input).toBe("r4");
    vi.advanceTimersByTime(399);
    expect(mirror()[key].input).toBe("r4");
    vi.advanceTimersByTime(1);
    expect(mirror()[key].input).toBe("r5");
    store.update(key, (s) => ({ ...s, input: "late" }));
    store.flush();
    expect(mirror()[key].input).toBe("late");
  });

  it("saves the conversation when the messages change, not when only the input does", () => {
    const save = vi.fn();
    const store = new PanelSessionStore({ load: () => null, listForProject: () => [], save });
    store.update("workspace:/w", (s) => ({ ...s, input: "typing" }));
    expect(save).not.toHaveBeenCalled();
    store.update("workspace:/w", (s) => ({ ...s, messages: [msg("m1", "hi"), { ...msg("m2", "plan?", "assistant"), proceed: { prompt: "x", state: "waiting", kind: "first-task" } }] }));
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0][0]).toBe("session_ws__w");
    expect(save.mock.calls[0][1]).toMatchObject({ projectPath: "/w", model: "auto", messages: [{ id: "m1", role: "user", content: "hi", mode: "agent" }] });
  });

  it("a conversation reopened from the history keeps its project when it is saved again", () => {
    ZemSession.save("old-1", { messages: [{ id: "a", role: "user", content: "earlier" }], projectPath: "/w" });
    const store = new PanelSessionStore();
    store.update("session:old-1", (s) => ({ ...s, messages: [...s.messages, msg("b", "and more")] }));
    expect(ZemSession.load("old-1")).toMatchObject({ projectPath: "/w", messageCount: 2 });
    expect(ZemSession.listForProject("/w").map((c) => c.id)).toContain("old-1");
  });

  // Every conversation stays in the workspace's History: one started with
  // "New session", and one the user cleared to start over.
  it("a new session and a cleared conversation are both kept in the workspace's History", () => {
    const store = new PanelSessionStore();
    store.update("session:fresh-1", (s) => ({ ...s, projectPath: "/w" }));
    store.update("session:fresh-1", (s) => ({ ...s, messages: [msg("a", "first question")] }));
    store.update("workspace:/w", (s) => ({ ...s, messages: [msg("b", "older talk")] }));
    store.update("workspace:/w", (s) => ({ ...s, messages: [] }));
    store.update("workspace:/w", (s) => ({ ...s, messages: [msg("c", "after the clear")] }));
    const listed = searchSessions(ZemSession.list(), "", "/w").map((c) => c.preview);
    expect(listed.sort()).toEqual(["after the clear", "first question", "older talk"]);
  });

  it("loads the stored conversation of the workspace on first use, the mirror first, and never as running", () => {
    ZemSession.save("session_ws__w", { messages: [{ id: "s1", role: "user", content: "from the store" }], projectPath: "/w", model: "gpt-4o" });
    const a = new PanelSessionStore().get("workspace:/w");
    expect(a.messages.map((m) => m.content)).toEqual(["from the store"]);
    expect(a.selectedModel).toBe("gpt-4o");

    sessionStorage.setItem(PANEL_SESSIONS_KEY, JSON.stringify({ "workspace:/w": { messages: [msg("x", "from the mirror")], isRunning: true } }));
    const b = new PanelSessionStore().get("workspace:/w");
    expect(b.messages.map((m) => m.content)).toEqual(["from the mirror"]);
    expect(b.isRunning).toBe(false);
  });

  it("a session key loads that session's stored conversation", () => {
    ZemSession.save("cli-42", { messages: [{ role: "assistant", content: "shared with the CLI tab" }], todos: [{ id: 1 }] });
    const s = new PanelSessionStore().get("session:cli-42");
    expect(s.messages).toMatchObject([{ role: "assistant", content: "shared with the CLI tab" }]);
    expect(s.todos).toEqual([{ id: 1 }]);
  });

  it("survives a mirror that is not JSON and a session storage that refuses writes", () => {
    sessionStorage.setItem(PANEL_SESSIONS_KEY, "{not json");
    const store = new PanelSessionStore();
    expect(store.get("workspace:/w").messages).toEqual([]);
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    try {
      expect(() => store.update("workspace:/w", (s) => ({ ...s, input: "x" }))).not.toThrow();
      expect(store.get("workspace:/w").input).toBe("x");
    } finally {
      spy.mockRestore();
    }
  });

  it("tells the key's listeners of every change", () => {
    const store = new PanelSessionStore();
    const seen: string[] = [];
    const stop = store.subscribe("workspace:/w", (s) => seen.push(s.input));
    store.update("workspace:/w", (s) => ({ ...s, input: "a" }));
    store.update("workspace:/other", (s) => ({ ...s, input: "b" }));
    stop();
    store.update("workspace:/w", (s) => ({ ...s, input: "c" }));
    expect(seen).toEqual(["a"]);
  });

  it("keeps 201 log entries: the previous 200 and the new one", () => {
    let logs = appendLog([], { level: "info", message: "0", timestamp: 0 });
    for (let i = 1; i < 300; i++) logs = appendLog(logs, { level: "info", message: String(i), timestamp: i });
    expect(logs).toHaveLength(201);
    expect(logs[0].message).toBe("99");
    expect(logs.at(-1)!.message).toBe("299");
  });
});
