// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { submit } from "./controller";
import { panelSessions } from "./panelSessions";
import { BUILDER_STOPPED, BUILDER_UNAVAILABLE, setTemplateBuilderForTests, type BuilderTurn, type TemplateBuilder } from "./templateBuilder";

const KEY = "workspace:/w";
const turn = (input: { key?: string; text: string; tab?: "chat" | "agent" }) =>
  submit({ key: input.key ?? KEY, tab: input.tab ?? "agent", text: input.text, attachments: [], workspacePath: "/w" });

// A scripted builder: each answer gets the next turn; "boom" fails.
function fakeBuilder(turns: BuilderTurn[]) {
  const heard: string[] = [];
  let active = false;
  const b: TemplateBuilder = {
    startTemplateBuilder(d) {
      heard.push(`start:${d}`);
      active = true;
      return turns.shift()!;
    },
    async continueTemplateBuilder(a) {
      heard.push(a);
      if (a === "boom") throw new Error("The node registry has no type trigger-x.");
      const t = turns.shift()!;
      if (t.phase === "done" || t.phase === "handoff") active = false;
      return t;
    },
    cancelTemplateBuilder() {
      heard.push("cancel");
      active = false;
    },
    isBuilderActive: () => active,
  };
  return { b, heard };
}

const messages = () => panelSessions.get(KEY).messages.map((m) => ({ role: m.role, content: m.content, choices: m.builderChoices, answered: m.builderAnswered }));

beforeEach(() => {
  sessionStorage.clear();
  panelSessions.reset();
});
afterEach(() => setTemplateBuilderForTests("installed"));

describe("the template builder in the chat", () => {
  it("without a builder the command says so and nothing else listens", async () => {
    setTemplateBuilderForTests(null);
    await turn({ text: "/create-flow-template post my reels" });
    expect(messages().at(-1)).toMatchObject({ role: "assistant", content: BUILDER_UNAVAILABLE });
  });

  it("answers go to the builder, a saved turn is logged and the finished conversation lets go of the chat", async () => {
    const { b, heard } = fakeBuilder([
      { message: "What starts it?", choices: ["On a schedule (daily / weekly)", "Something else…"], phase: "interview" },
      { message: "Save it?", choices: ["Save it", "Change something"], phase: "confirm" },
      { message: "Saved.", choices: ["Open it in Rudo", "Not now"], phase: "saved", template: { name: "Daily reels" } },
      { message: "Done.", choices: [], phase: "done" },
    ]);
    setTemplateBuilderForTests(b);
    await turn({ text: "/create-flow-template post my reels" });
    expect(messages().at(-1)).toEqual({ role: "assistant", content: "What starts it?", choices: ["On a schedule (daily / weekly)", "Something else…"], answered: undefined });
    await turn({ text: "On a schedule (daily / weekly)", tab: "chat" });
    await turn({ text: "Save it" });
    expect(panelSessions.get(KEY).logs.at(-1)).toMatchObject({ level: "success", message: "Rudo template saved: Daily reels" });
    await turn({ text: "Not now" });
    expect(heard).toEqual(["start:post my reels", "On a schedule (daily / weekly)", "Save it", "Not now"]);
    // Earlier questions lose their buttons; the last turn offers none.
    expect(messages().filter((m) => m.choices?.length).every((m) => m.answered)).toBe(true);
    expect(messages().at(-1)).toMatchObject({ content: "Done.", choices: [] });
  });

  it.each(["/stop", "/cancel", "/EXIT"])("%s ends an open conversation without saving", async (word) => {
    const { b, heard } = fakeBuilder([{ message: "What starts it?", choices: [], phase: "interview" }]);
    setTemplateBuilderForTests(b);
    await turn({ text: "/create-flow-template" });
    await turn({ text: word });
    expect(heard.at(-1)).toBe("cancel");
    expect(messages().at(-1)).toMatchObject({ role: "assistant", content: BUILDER_STOPPED });
    expect(b.isBuilderActive()).toBe(false);
  });

  it("a failing turn ends the conversation and shows the failure", async () => {
    const { b, heard } = fakeBuilder([{ message: "What starts it?", choices: [], phase: "interview" }]);
    setTemplateBuilderForTests(b);
    await turn({ text: "/create-flow-template" });
    await turn({ text: "boom" });
    expect(messages().at(-1)).toMatchObject({ role: "error", content: "The node registry has no type trigger-x." });
    expect(heard.at(-1)).toBe("cancel");
    expect(panelSessions.get(KEY).isRunning).toBe(false);
  });
});
