// Pieces of an agent turn that the chat and the coding panel both show: a
// change's diff, the agent's question with its options, and the Approve of
// a plan it presented.
import { useState } from "react";
import type { PanelMessage } from "../../services/chat/panelSessions";

export function DiffView({ diff }: { diff: string }) {
  return (
    <details data-file-change-diff>
      <summary>Diff</summary>
      <pre style={{ whiteSpace: "pre-wrap", margin: 0 }}>{diff}</pre>
    </details>
  );
}

// The agent's question: its options as buttons and a field for an answer
// of the user's own. Only these controls answer it.
export function QuestionView({ question: q, onAnswer }: { question: NonNullable<PanelMessage["question"]>; onAnswer: (answer: string) => void }) {
  const [own, setOwn] = useState("");
  if (q.state !== "waiting") {
    return (
      <p className="zem-muted" data-agent-question={q.state}>
        {q.state === "answered" ? `Answered: ${q.answer ?? ""}` : "No longer waiting for an answer."}
      </p>
    );
  }
  return (
    <div role="group" aria-label="Agent question" data-agent-question="waiting">
      {q.options.map((o) => (
        <button key={o} type="button" onClick={() => onAnswer(o)}>
          {o}
        </button>
      ))}{" "}
      <input aria-label="Your answer" value={own} placeholder={q.default ? `Default: ${q.default}` : "Your answer"} onChange={(e) => setOwn(e.target.value)} onKeyDown={(e) => e.key === "Enter" && (own.trim() || q.default) && onAnswer(own)} />{" "}
      <button type="button" disabled={!own.trim() && !q.default} onClick={() => onAnswer(own)}>
        Answer
      </button>
    </div>
  );
}

// Only these buttons approve a plan: the user's click, never the model.
export function PlanAnswer({ state, onAnswer }: { state: "waiting" | "approved" | "declined" | "replaced"; onAnswer: (approve: boolean) => void }) {
  if (state !== "waiting") {
    return <span className="zem-muted">{state === "approved" ? "Plan approved" : state === "declined" ? "Plan declined" : "Replaced by a newer plan"}</span>;
  }
  return (
    <>
      <button type="button" onClick={() => onAnswer(true)}>
        Approve plan
      </button>{" "}
      <button type="button" onClick={() => onAnswer(false)}>
        Decline
      </button>
    </>
  );
}
