// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { installServiceContributions } from "../shell/contributions";
import { answerProceed, setControllerDepsForTests, submit } from "./controller";
import { panelSessions } from "./panelSessions";

installServiceContributions();

const KEY = "workspace:/w";

function fakeRunner() {
  const calls: Array<["run" | "runSkill", string, unknown]> = [];
  setControllerDepsForTests({
    caller: () => ({ call: async () => ({ result: "" }), getAll: () => [{ id: "a", provider: "chatgpt", status: "active" }] }),
    context: async () => ({ text: "", sources: [], memories: 0 }),
    makeRunner: () => ({
      run: async (prompt: string, o?: unknown) => (calls.push(["run", prompt, o]), { status: "done", result: "ran", iterations: 1, filesChanged: [], toolsUsed: [] }),
      runSkill: async (name: string, args = "") =>
        (calls.push(["runSkill", name, args]), name === "vim" ? { status: "done", result: "Vim keys note" } : { status: "done", result: "ran", iterations: 1, filesChanged: [], toolsUsed: [] }),
      abort: () => undefined,
    }) as never,
  });
  return calls;
}

beforeEach(() => {
  sessionStorage.clear();
  panelSessions.reset();
});

const say = (text: string, accepted = true) => submit({ key: KEY, tab: "agent", text, attachments: [], workspacePath: "/w", accepted });

describe("slash commands that name a skill", () => {
  it.each([
    // typed, what the runner was asked
    ["/release-check the login change", ["runSkill", "release-check", "the login change"]],
    ["/Debug", ["runSkill", "debug", ""]],
    ["/loop 5m run the linter", ["runSkill", "loop", "5m run the linter"]],
    ["/meal-plan for a week", ["runSkill", "meal-plan", "for a week"]],
    // A rule agents' skill the app's skills do not have goes as a task.
    ["/fix the crash", ["run", /^\[Skill: Bug Fix\] Finds the cause of a bug and fixes it\.\n\nthe crash/, undefined]],
    // Not a skill at all: the text is the task.
    ["/nosuchthing please", ["run", /^\/nosuchthing please/, undefined]],
  ])("%s", async (typed, [method, name, args]) => {
    const calls = fakeRunner();
    await say(typed);
    expect(calls).toHaveLength(1);
    expect(calls[0][0]).toBe(method);
    if (name instanceof RegExp) expect(calls[0][1]).toMatch(name);
    else expect(calls[0].slice(1)).toEqual([name, args]);
  });

  it("asks for the session's go-ahead first, then runs the skill itself", async () => {
    const calls = fakeRunner();
    await say("/release-check v2", false);
    expect(calls).toEqual([]);
    const ask = panelSessions.get(KEY).messages.find((m) => m.proceed?.state === "waiting")!;
    await answerProceed({ key: KEY, tab: "agent", workspacePath: "/w" }, ask.id, true);
    expect(calls).toEqual([["runSkill", "release-check", "v2"]]);
  });

  it("a skill that answers without a model run needs no go-ahead, and its answer is shown", async () => {
    const calls = fakeRunner();
    await say("/vim", false);
    expect(calls).toEqual([["runSkill", "vim", ""]]);
    expect(panelSessions.get(KEY).messages.at(-1)).toMatchObject({ role: "assistant", content: "Vim keys note" });
  });
});
