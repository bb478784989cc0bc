// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { PrompterSessionStore } from "./prompter";
import { answerMessages, writeActiveAnswer, type ModelAsk } from "./prompterAnswers";

beforeEach(() => localStorage.clear());

function store() {
  return new PrompterSessionStore({ channel: () => null, setStealth: async () => false, emit: () => {} });
}

describe("written answers", () => {
  it.each([
    ["answer", /90 to 140 words/],
    ["star", /"Situation:", "Task:", "Action:" and "Result:"/],
    ["coding", /in Python unless the question names another language/],
  ] as const)("%s asks in its own way, with the interview's context", (style, rule) => {
    const s = store();
    s.updateInterviewProfile({ role: "Backend engineer", company: "Acme" });
    const [system, user] = answerMessages(s.getState(), "Tell me about yourself.", style);
    expect(system.content).toMatch(rule);
    expect(system.content).toContain("Role: Backend engineer");
    expect(system.content).toContain("Company: Acme");
    expect(system.content).not.toContain("Other prepared questions: Tell me about yourself.");
    expect(user).toEqual({ role: "user", content: "Interview question: Tell me about yourself." });
  });

  it("an answer lands on the question it was asked for, even when the user moved on, and stays as plain text", async () => {
    const s = store();
    let release!: (t: string) => void;
    const ask: ModelAsk = () => new Promise((r) => (release = r));
    const pending = writeActiveAnswer(s, "answer", ask);
    expect(s.getState().isLoadingAnswer).toBe(true);
    expect(await writeActiveAnswer(s, "star", ask)).toBe("An answer is already being written.");
    s.nextQuestion();
    release("  <b>I build</b> payment systems.  ");
    expect(await pending).toBe("");
    const st = s.getState();
    expect(st.isLoadingAnswer).toBe(false);
    expect(st.interview.questions[0].answer).toBe("<b>I build</b> payment systems.");
    expect(st.interview.questions[1].answer).toBe("");
    expect(st.isAnswerRevealed).toBe(false);
    // Kept across a restart.
    expect(store().getState().interview.questions[0].answer).toBe("<b>I build</b> payment systems.");
  });

  it.each([
    ["a failing model", () => Promise.reject(new Error("No active accounts")), "The answer could not be written: No active accounts"],
    ["an empty reply", () => Promise.resolve("   "), "The model returned an empty answer."],
  ])("%s leaves the question unanswered and says why", async (_what, ask, message) => {
    const s = store();
    expect(await writeActiveAnswer(s, "answer", ask as ModelAsk)).toBe(message);
    expect(s.getState().interview.questions[0].answer).toBe("");
    expect(s.getState().isLoadingAnswer).toBe(false);
  });

  it("a question the user adds becomes the active one", async () => {
    const s = store();
    expect(s.addQuestion("   ")).toBe(false);
    expect(s.addQuestion("Why Rust?")).toBe(true);
    const st = s.getState();
    expect(st.interview.questions.at(-1)?.question).toBe("Why Rust?");
    expect(st.interview.activeQuestionIndex).toBe(st.interview.questions.length - 1);
    expect(await writeActiveAnswer(s, "coding", async () => "Use ownership.")).toBe("");
    expect(s.getState().interview.questions.at(-1)?.answer).toBe("Use ownership.");
    expect(s.getState().isAnswerRevealed).toBe(true);
  });
});
