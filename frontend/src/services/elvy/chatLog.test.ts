// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { ZemSession } from "../session/conversations";
import { CHAT_RECENT_KEY, CHAT_SESSION_KEY, CHAT_SYNCED_EVENT, addAssistantMessage, addUserMessage, chatMessages, resetChatForTests } from "./chatLog";

beforeEach(() => {
  localStorage.clear();
  resetChatForTests();
});

describe("the popup chat's log", () => {
  it("keeps one chat session in the history, under the same id, and announces each change", () => {
    const synced: Array<{ sessionId: string; messages: Array<{ role: string; content: string }> }> = [];
    const on = (e: Event) => synced.push((e as CustomEvent).detail);
    window.addEventListener(CHAT_SYNCED_EVENT, on);
    addUserMessage("what is a closure");
    addAssistantMessage("A closure keeps its scope.");
    window.removeEventListener(CHAT_SYNCED_EVENT, on);
    const id = localStorage.getItem(CHAT_SESSION_KEY);
    expect(id).toBeTruthy();
    expect(synced.map((s) => s.sessionId)).toEqual([id, id]);
    const saved = ZemSession.load(id!);
    expect(saved?.provider).toBe("zem-studio");
    expect(saved?.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "what is a closure"],
      ["assistant", "A closure keeps its scope."],
    ]);
  });

  it.each([
    ["the same task", "hold:1", false, 1],
    ["the same text among the last four", undefined, false, 1],
    ["a repeat the caller allows", "hold:1", true, 2],
  ])("skips a reply for %s unless allowed", (_what, taskId, allowRepeat, count) => {
    addAssistantMessage("Done.", "hold:1");
    addAssistantMessage("Done.", taskId, allowRepeat);
    expect(chatMessages().filter((m) => m.text === "Done.")).toHaveLength(count);
  });

  it("collapses consecutive identical replies when loading", () => {
    localStorage.setItem(CHAT_RECENT_KEY, JSON.stringify([1, 2, 3].map((n) => ({ id: `a${n}`, role: "assistant", text: "Same", time: "" }))));
    expect(chatMessages().map((m) => m.text)).toEqual([expect.stringMatching(/^Zemora Studio active/), "Same"]);
  });
});
