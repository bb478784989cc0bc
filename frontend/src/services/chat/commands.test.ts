// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import {
  buildExecutionPlan, exportConversation, filterCommands, isActionableTask, parseSlash, preparePrompt, PROMPT_HISTORY_KEY, pushPromptHistory, readPromptHistory, runFailureText,
  slashCommands, slashQuery, withHistory,
} from "./commands";

beforeEach(() => localStorage.clear());

describe("which tasks need the go-ahead", () => {
  it.each([
    ["fix login", true],
    ["hello there", false],
    ["please look at the thing in the corner of the screen", true],
    ["what does it do", false],
    ["look at #App", true],
    ["what is in src/main.ts", true],
    ["explain config.json", true],
    ["set up eslint", true],
    ["please clean up", true],
    ["setup", false],
    ["refactoring ideas?", false],
    ["", false],
  ])("%j → %s", (text, actionable) => expect(isActionableTask(text)).toBe(actionable));
});

describe("slash commands", () => {
  it("lists the built-ins first, then skills and agents, dropping ids that repeat in another case", () => {
    const list = slashCommands([{ name: "review" }, { name: "CLEAR" }, { name: "Review" }], [{ identifier: "docs-bot" }, { identifier: "review" }]);
    const ids = list.map((c) => c.id);
    expect(ids.slice(0, 3)).toEqual(["clear", "compact", "compress"]);
    expect(ids.filter((i) => i.toLowerCase() === "clear")).toEqual(["clear"]);
    expect(ids.filter((i) => i.toLowerCase() === "review")).toEqual(["review"]);
    expect(list.find((c) => c.id === "review")?.kind).toBe("skill");
    expect(ids.at(-1)).toBe("docs-bot");
  });

  it.each([
    ["/", ""],
    ["/re", "re"],
    ["/rewind 12", null],
    ["hello /re", null],
    ["", null],
  ])("the menu query of %j is %j", (input, query) => expect(slashQuery(input)).toBe(query));

  it.each([
    ["rew", ["rewind"]],
    ["reviewer", ["multi", "multiagent"]],
    ["snapshot", ["rewind"]],
    ["ZEMDEEP", ["zemDeepPlan"]],
    // "/compact" describes itself as compressing; the command typed in full comes first.
    ["compress", ["compress", "compact"]],
    ["multi", ["multi", "multiagent"]],
  ])("filtering by %j matches id or description", (q, ids) => {
    expect(filterCommands(slashCommands(), q).map((c) => c.id)).toEqual(ids);
  });

  it.each([
    ["/rewind 1712_abc", { id: "rewind", args: "1712_abc" }],
    ["  /plan  ", { id: "plan", args: "" }],
    ["/compress aggressive\nmore", { id: "compress", args: "aggressive\nmore" }],
    ["/multi build a CLI", { id: "multi", args: "build a CLI" }],
    ["/ nothing", null],
    ["/etc/passwd is readable?", null],
    ["not a command", null],
  ])("%j parses as %j", (text, parsed) => expect(parseSlash(text)).toEqual(parsed));
});

describe("plans", () => {
  it("reads the mentioned files first, else discovers them", () => {
    expect(buildExecutionPlan("fix #src/a.ts and #b.css")).toContain("- Read mentioned files first: #src/a.ts #b.css");
    const plain = buildExecutionPlan("fix the login");
    expect(plain).toContain("Task: fix the login");
    expect(plain).toContain("- Discover the relevant files with Glob/Grep before editing.");
    expect(plain.split("\n").filter((l) => /^\d\. /.test(l))).toHaveLength(5);
  });
});

describe("the prompt as sent", () => {
  it.each([
    ["default", "do it"],
    ["concise", "[CONCISE MODE: Be concise. Keep the answer direct.]\ndo it"],
    ["json", "[JSON MODE: Return structured JSON where possible.]\ndo it"],
  ] as const)("the %s style", (style, text) => expect(preparePrompt("do it", { style })).toBe(text));

  it("names the active file and at most 8 open files", () => {
    const open = Array.from({ length: 10 }, (_, i) => `f${i}.ts`);
    const p = preparePrompt("x", { activeFile: "a.ts", openFiles: open, attachmentText: "## File: n.txt" });
    expect(p).toContain("Active file: #a.ts");
    expect(p).toContain("Open files: #f0.ts #f1.ts #f2.ts #f3.ts #f4.ts #f5.ts #f6.ts #f7.ts\n");
    expect(p).not.toContain("#f8.ts");
    expect(p.endsWith("## Attached Files\n## File: n.txt")).toBe(true);
  });

  it("prefixes the conversation so far, leaving error messages out", () => {
    expect(withHistory([], "now")).toBe("now");
    expect(withHistory([{ role: "user", content: "a" }, { role: "error", content: "boom" }, { role: "assistant", content: "b" }], "now")).toBe(
      "## Conversation History\nUSER: a\n\nASSISTANT: b\n\n## Current Request\nnow",
    );
  });
});

describe("prompt history", () => {
  it("keeps the last 50 distinct prompts, newest first", () => {
    for (let i = 0; i < 55; i++) pushPromptHistory(`p${i}`);
    pushPromptHistory("p10");
    pushPromptHistory("   ");
    const list = readPromptHistory();
    expect(list).toHaveLength(50);
    expect(list[0]).toBe("p10");
    expect(list.filter((p) => p === "p10")).toHaveLength(1);
    expect(list).not.toContain("p4");
  });

  it("survives a stored value that is not a list", () => {
    localStorage.setItem(PROMPT_HISTORY_KEY, '{"a":1}');
    expect(readPromptHistory()).toEqual([]);
    expect(pushPromptHistory("x")).toEqual(["x"]);
  });
});

describe("what a failed run says", () => {
  it.each([
    ["Stopped by user", null],
    ["Aborted by user", null],
    ["[Agent] Rate limit reached for requests (429)", "Rate limit reached - switched to next provider. Add more API keys in Accounts if this keeps happening."],
    ["Incorrect API key provided", "Incorrect API key provided"],
    ["TypeError: Failed to fetch", "Network error - check your connection and try again."],
    ["No active accounts. Add accounts in the Accounts panel.", "All providers unavailable. Add an API key in Accounts or try again shortly."],
    ["Something odd", "Something odd"],
  ])("%j → %j", (message, shown) => expect(runFailureText(message)).toBe(shown));
});

describe("exporting the conversation", () => {
  const messages = [
    { role: "user", content: "hi" },
    { role: "assistant", content: "hello\n---\nthere" },
  ];
  it.each([
    ["md", "zemora-conversation.md", "## user\n\nhi\n\n---\n\n## assistant\n\nhello\n---\nthere"],
    ["txt", "zemora-conversation.txt", "USER:\nhi\n\n---\n\nASSISTANT:\nhello\n---\nthere"],
  ] as const)("as %s", (format, name, text) => expect(exportConversation(messages, format)).toMatchObject({ name, text }));

  it("as JSON keeps only role and content", () => {
    const out = exportConversation([{ role: "user", content: "a", secret: "x" } as { role: string; content: string }], "json");
    expect(JSON.parse(out.text)).toEqual([{ role: "user", content: "a" }]);
  });
});
