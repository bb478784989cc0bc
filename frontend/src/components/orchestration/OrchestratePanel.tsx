// "/orchestrate": the five-step run over the rule agents. A step whose
// calls need approval pauses the run; the user's answers in the approval
// prompt resume it, or a rejection cancels it. Pause and Resume here do
// what "/pause" and "/resume" do in the companion and the coding chat.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import "./orchestration.css";
import { workspaceContext } from "../../lib/workspaceContext";
import { defaultOrchestrator, type OrchestrationState } from "../../services/orchestration/orchestrator";
import { runOrchestrationCommand } from "../../services/orchestration/control";

export function OrchestratePanel() {
  const [state, setState] = useState<OrchestrationState | null>(() => defaultOrchestrator.getState());
  const [input, setInput] = useState("/orchestrate ");
  const [draft, setDraft] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [said, setSaid] = useState("");
  useEffect(() => defaultOrchestrator.subscribe(setState), []);
  const root = workspaceContext().activePath();

  const run = async () => {
    setError(null);
    const root = workspaceContext().activePath();
    const text = input.replace(/^\/orchestrate\b\s*/i, "").trim();
    if (!text) return setError("Say what to orchestrate after /orchestrate.");
    if (!root) return setError("Open a workspace folder first.");
    setBusy(true);
    try {
      await defaultOrchestrator.runOrchestrationTask({ input: text, context: { rootPath: root, workspaceRoot: root, draft } });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const control = async (command: "pause" | "resume") => {
    setError(null);
    try {
      setSaid(await runOrchestrationCommand(command, "", { workspaceRoot: workspaceContext().activePath() }));
    } catch (e) {
      setError(errorText(e));
    }
  };
  const live = !!state && (state.status === "running" || state.status === "paused");

  return (
    <section className="zem-orchestrate zem-job-panel" aria-label="Orchestrator">
      <h2>Orchestrator</h2>
      <p className="zem-muted">Plan, implement, review, test and summarise in five steps. Steps that change files or run commands pause until you answer.</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void run();
        }}
      >
        <label>
          Orchestration request <input value={input} onChange={(e) => setInput(e.target.value)} />
        </label>
        <label>
          Draft content <textarea value={draft} onChange={(e) => setDraft(e.target.value)} rows={2} />
        </label>
        <button type="submit" className="zem-primary-btn" disabled={busy}>
          Orchestrate
        </button>
        {live && (
          <>
            {state.pauseRequested ? (
              <button type="button" onClick={() => void control("resume")}>
                Resume
              </button>
            ) : (
              <button type="button" onClick={() => void control("pause")}>
                Pause
              </button>
            )}
            <button type="button" onClick={() => defaultOrchestrator.cancel()}>
              Cancel run
            </button>
          </>
        )}
      </form>
      {error && <p role="alert">{error}</p>}
      {said && <p data-orch-said>{said}</p>}
      {state && (
        <div data-orch-status={state.status} data-orch-id={state.orchestrationId} data-orch-pause-requested={state.pauseRequested ? "yes" : "no"}>
          <p>
            Run {state.orchestrationId}: <strong>{state.status}</strong>
            {state.pauseRequested && live ? " · pause requested: it stops before its next step until resumed" : ""}
          </p>
          <ol>
            {state.plan.map((p, i) => {
              const s = state.steps[i];
              return (
                <li key={p.id} data-orch-step={p.id} data-status={s?.status ?? "pending"}>
                  {p.title} ({p.agentId}): {s?.status ?? "pending"}
                </li>
              );
            })}
          </ol>
          {state.approvals.length > 0 && (
            <ul>
              {state.approvals.map((a) => (
                <li key={a.approvalId} data-orch-approval={a.toolName} data-status={a.status ?? "waiting"}>
                  {a.stepId} · {a.toolName}: {a.status ?? "waiting for your answer"}
                </li>
              ))}
            </ul>
          )}
          {state.errors.map((e, i) => (
            <p key={i} data-orch-error={e.stepId}>
              {e.stepId}: {e.error}
            </p>
          ))}
          {state.finalSummary && <p data-orch-summary>{state.finalSummary}</p>}
          {state.storageWarning && <p role="status">{state.storageWarning}</p>}
        </div>
      )}
    </section>
  );
}
