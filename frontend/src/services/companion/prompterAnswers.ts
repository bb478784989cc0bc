// The interview copilot's written answers: a context built from the
// session (role, company, the prepared questions) and one of three ways of
// answering, sent to the signed-in model accounts. The answer is kept as
// plain text on its question; the view shows it as text only.
import { errorText } from "../../lib/invoke";
import { accountManager } from "../providers/AccountManager";
import type { PrompterSessionStore, PrompterState } from "./prompter";

export type AnswerStyle = "answer" | "star" | "coding";
export type ModelAsk = (messages: Array<{ role: string; content: string }>, opts: { maxTokens: number; signal?: AbortSignal }) => Promise<string>;

export const ANSWER_STYLES: ReadonlyArray<{ id: AnswerStyle; label: string }> = [
  { id: "answer", label: "Write an answer" },
  { id: "star", label: "STAR answer" },
  { id: "coding", label: "Coding solution" },
];

const ANSWER_TOKENS = 900;

export function interviewContext(s: PrompterState, question: string): string {
  const lines = ["The speaker is in a job interview and reads your answer aloud from a teleprompter."];
  if (s.interview.role) lines.push(`Role: ${s.interview.role}`);
  if (s.interview.company) lines.push(`Company: ${s.interview.company}`);
  const others = s.interview.questions.map((q) => q.question).filter((q) => q !== question);
  if (others.length) lines.push(`Other prepared questions: ${others.slice(0, 12).join(" | ")}`);
  return lines.join("\n");
}

const STYLE_RULES: Record<AnswerStyle, string> = {
  answer: "Answer in the first person, in 90 to 140 words of plain spoken English, in short sentences that are easy to read aloud. No headings, no lists, no Markdown.",
  star: "Answer in the first person in the STAR format: four short paragraphs starting with \"Situation:\", \"Task:\", \"Action:\" and \"Result:\", 120 to 180 words in all, with one concrete number in the result. No Markdown.",
  coding: "Give a coding solution the speaker can explain: one line on the approach, the code, then its time and space complexity. Write the code in {language} unless the question names another language. Plain text, the code indented by four spaces, no Markdown fences.",
};

export function answerMessages(s: PrompterState, question: string, style: AnswerStyle, language = "Python") {
  return [
    { role: "system", content: `${interviewContext(s, question)}\n${STYLE_RULES[style].replace("{language}", language)}` },
    { role: "user", content: `Interview question: ${question}` },
  ];
}

export function defaultModelAsk(): ModelAsk {
  return async (messages, { maxTokens, signal }) => (await accountManager().makeRequest({ messages, max_tokens: maxTokens, signal })).text;
}

// Writes an answer for the active question. Answers "" when the answer is
// on its question, else the reason it is not.
export async function writeActiveAnswer(store: PrompterSessionStore, style: AnswerStyle, ask: ModelAsk = defaultModelAsk(), signal?: AbortSignal): Promise<string> {
  const s = store.getState();
  if (s.isLoadingAnswer) return "An answer is already being written.";
  const q = s.interview.questions[s.interview.activeQuestionIndex];
  if (!q) return "There is no question to answer.";
  store.setLoadingAnswer(true);
  try {
    const text = String((await ask(answerMessages(s, q.question, style), { maxTokens: ANSWER_TOKENS, signal })) ?? "").trim();
    if (!text) return "The model returned an empty answer.";
    return store.setQuestionAnswer(q.question, text) ? "" : "The question was removed while its answer was written.";
  } catch (e) {
    return `The answer could not be written: ${errorText(e)}`;
  } finally {
    store.setLoadingAnswer(false);
  }
}
