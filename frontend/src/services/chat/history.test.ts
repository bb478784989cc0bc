import { describe, expect, it } from "vitest";
import type { Conversation } from "../session/conversations";
import { searchSessions, sessionRow } from "./history";

const conv = (id: string, over: Partial<Conversation> = {}): Conversation => ({
  id,
  ts: Number(id.replace(/\D/g, "")) || 1,
  name: id,
  projectPath: "/w",
  model: "auto",
  messageCount: 2,
  preview: `preview ${id}`,
  messages: [{ id: "1", role: "user", content: `text of ${id}` }],
  todos: [],
  pinned: false,
  archived: false,
  unread: false,
  ...over,
});

describe("history search", () => {
  const list = [
    conv("s1", { preview: "Fix the login form" }),
    conv("s2", { messages: [{ id: "1", role: "assistant", content: "The PARSER now keeps comments" }] }),
    conv("s3", { provider: "codex", preview: "login in codex" }),
    conv("s4", { projectPath: "/other", preview: "login elsewhere" }),
    conv("s5", { archived: true, preview: "login archived" }),
  ];
  it.each([
    ["login", ["s1"]],
    ["parser", ["s2"]],
    ["", ["s2", "s1"]],
    ["nothing like it", []],
  ])("%j finds %j", (q, ids) => expect(searchSessions(list, q, "/w/").map((c) => c.id)).toEqual(ids));

  it("shows at most ten, newest first", () => {
    const many = Array.from({ length: 14 }, (_, i) => conv(`s${i + 1}`));
    expect(searchSessions(many, "", "/w").map((c) => c.id)).toEqual(["s14", "s13", "s12", "s11", "s10", "s9", "s8", "s7", "s6", "s5"]);
  });

  it("a row names the provider, preview and count", () => {
    expect(sessionRow(conv("s7", { preview: "p", messageCount: 4 }))).toMatchObject({ tag: "[chat]", preview: "p", count: "4 messages" });
  });
});
