// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { contextUsage, costNotice, logFromOutside, setControllerDepsForTests, submit } from "./controller";
import { panelSessions } from "./panelSessions";

beforeEach(() => {
  sessionStorage.clear();
  panelSessions.reset();
});

describe("what other panels put in the chat", () => {
  it.each([
    [{ source: "Git", message: "Committed 2 files", level: "success" }, { level: "success", message: "[Git] Committed 2 files" }],
    [{ message: "Renamed a.ts" }, { level: "info", message: "[Explorer] Renamed a.ts" }],
    [{ message: "x", level: "<script>" }, { level: "info", message: "[Explorer] x" }],
  ])("a log line %j", (detail, entry) => {
    logFromOutside("workspace:/w", detail);
    expect(panelSessions.get("workspace:/w").logs.at(-1)).toMatchObject(entry);
  });

  it.each([null, { message: "   " }])("an empty log line %j adds nothing", (detail) => {
    logFromOutside("workspace:/w", detail);
    expect(panelSessions.get("workspace:/w").logs).toEqual([]);
  });

  it.each([
    [1.234, "Session cost $1.23. Switch to local models to save."],
    ["0.7", "Session cost $0.70. Switch to local models to save."],
    [undefined, "Session cost $0.50+. Switch to local models to save."],
    ["lots", "Session cost $0.50+. Switch to local models to save."],
  ])("the cost %j reads %j", (cost, text) => expect(costNotice(cost)).toBe(text));

  it.each([
    [[], 0],
    [[{ content: "x".repeat(4000) }], 0.8],
    [Array.from({ length: 10 }, () => ({ content: "x".repeat(51_196) })), 100],
  ])("the context gauge of %# reads %d%%", (messages, percent) =>
    expect(contextUsage({ messages, selectedModel: "auto" } as unknown as Parameters<typeof contextUsage>[0]).usedPercent).toBe(percent));
});

describe("live questions in the chat tab", () => {
  const grounding = "Live web search results (…):\n1. A";
  it.each([
    ["results are put in front of the question", { grounding, useSearchModel: false }, [{ provider: "groq", status: "active" }], "auto", undefined, true],
    ["nothing searched: the searching model where the user has it", { grounding: "", useSearchModel: true }, [{ provider: "groq", status: "active" }], "auto", "groq/compound", false],
    ["nothing searched, no such provider: the router decides", { grounding: "", useSearchModel: true }, [{ provider: "openai", status: "active" }], "auto", undefined, false],
    ["nothing searched, a model the user picked stays", { grounding: "", useSearchModel: true }, [{ provider: "groq", status: "active" }], "gpt-4o", "gpt-4o", false],
  ])("%s", async (_n, live, accounts, selected, model, grounded) => {
    const seen: Array<{ prompt: string; model?: string }> = [];
    setControllerDepsForTests({
      live: async () => live,
      context: async () => ({ text: "", sources: [], memories: 0 }),
      caller: () => ({
        getAll: () => accounts,
        call: async (prompt: string, opts: { model?: string }) => {
          seen.push({ prompt, model: opts.model });
          return { result: "It is sunny." };
        },
      }),
    });
    panelSessions.update("workspace:/w", (s) => ({ ...s, selectedModel: selected }));
    await submit({ key: "workspace:/w", tab: "chat", text: "weather today", attachments: [], workspacePath: "" });
    expect(seen).toHaveLength(1);
    expect(seen[0].model).toBe(model);
    expect(seen[0].prompt.includes(grounding)).toBe(grounded);
    expect(panelSessions.get("workspace:/w").messages.at(-1)).toMatchObject({ role: "assistant", content: "It is sunny." });
  });

  it("a failed search is logged and the question still answered", async () => {
    setControllerDepsForTests({
      live: async () => ({ grounding: "", useSearchModel: true, error: "Brave 429" }),
      context: async () => ({ text: "", sources: [], memories: 0 }),
      caller: () => ({ call: async () => ({ result: "ok" }) }),
    });
    await submit({ key: "workspace:/w", tab: "chat", text: "latest news", attachments: [], workspacePath: "" });
    expect(panelSessions.get("workspace:/w").logs.map((l) => l.message)).toContain("Web search failed: Brave 429");
    expect(panelSessions.get("workspace:/w").messages.at(-1)).toMatchObject({ content: "ok" });
  });
});
