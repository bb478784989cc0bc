// The background agents' view: a pause that stops them all until resumed,
// each agent switched on or off and allowed or not to ask the model about
// its findings, and the findings with their reviews. Switches and the pause
// are kept with the agents, so they hold after a restart and in every window.
import { useEffect, useReducer, useState } from "react";
import { backgroundAgentManager, type BackgroundAgent, type BackgroundAgentManager, type BackgroundFinding } from "../../services/orchestration/background";
import "./orchestration.css";

const STATUS_WORDS: Record<BackgroundAgent["status"], string> = { idle: "idle", paused: "paused", disabled: "off", finding_ready: "finding ready" };

type Note = { text: string; error: boolean } | null;

function FindingItem({ f, manager, onNote }: { f: BackgroundFinding; manager: BackgroundAgentManager; onNote: (n: Note) => void }) {
  const reviewing = manager.isReviewing(f.id);
  return (
    <li>
      <span data-finding={f.type} data-severity={f.severity}>
        {f.severity} · {f.agentName}: {f.message}
      </span>{" "}
      {!reviewing && (
        <button
          type="button"
          onClick={() => {
            const refused = manager.reviewFinding(f.id);
            onNote(refused ? { text: refused, error: true } : null);
          }}
        >
          {f.review ? `Ask ${f.agentName} again` : `Ask ${f.agentName} to review`}
        </button>
      )}
      {reviewing ? (
        <p data-finding-review="running" className="zem-muted">
          {f.agentName} is reviewing this finding…
        </p>
      ) : (
        f.review && (
          <p data-finding-review={f.review.status}>
            {f.review.status === "done" ? `${f.agentName}'s review: ` : ""}
            {f.review.text}
          </p>
        )
      )}
    </li>
  );
}

export function FindingsPanel({ manager = backgroundAgentManager }: { manager?: BackgroundAgentManager }) {
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  const [note, setNote] = useState<Note>(null);
  useEffect(() => {
    const offFindings = manager.subscribe(refresh);
    const offChanges = manager.onChange(refresh);
    return () => {
      offFindings();
      offChanges();
    };
  }, [manager]);
  const agents = manager.listAgents();
  const findings = manager.listFindings({ limit: 50 });
  const paused = manager.isPaused;
  const togglePause = () => {
    if (paused) {
      const stored = manager.resume();
      setNote(manager.isPaused ? { text: "The agents are still paused: the stored pause could not be changed.", error: true } : stored ? null : { text: "Resumed here, but the change could not be stored.", error: true });
    } else {
      const stored = manager.pause();
      setNote(stored ? null : { text: "Paused in this window only: the pause could not be stored.", error: true });
    }
  };
  const saved = (ok: boolean) => setNote(ok ? null : { text: "The change was not stored.", error: true });
  return (
    <section className="zem-job-panel" aria-label="Findings">
      <h2>Background agents</h2>
      <p className="zem-muted" data-bg-state={paused ? "paused" : manager.isRunning ? "running" : "stopped"}>
        {paused
          ? "Paused: the agents ignore file, git, run and test events and ask the model nothing until you resume them."
          : manager.isRunning
            ? "The background agents watch the open workspace."
            : "The background agents run while a workspace is open."}{" "}
        Findings only suggest; a fix is applied only after you approve it.
      </p>
      <div>
        <button type="button" className="zem-primary-btn" onClick={togglePause}>
          {paused ? "Resume background agents" : "Pause background agents"}
        </button>
      </div>
      {note && <p role={note.error ? "alert" : "status"}>{note.text}</p>}
      <ul aria-label="Agents">
        {agents.map((a) => (
          <li key={a.id} data-bg-agent={a.id} data-status={a.status}>
            <strong>{a.name}</strong> · {a.enabled ? STATUS_WORDS[a.status] : "off"}
            {a.lastRun ? ` · last finding ${new Date(a.lastRun).toLocaleString()}` : ""}{" "}
            <label>
              <input type="checkbox" aria-label={`${a.name} on`} checked={a.enabled} onChange={(e) => saved(manager.setEnabled(a.id, e.target.checked))} /> On
            </label>{" "}
            <label>
              <input type="checkbox" aria-label={`${a.name} asks the model to review each finding`} checked={a.autoReview === true} onChange={(e) => saved(manager.setAutoReview(a.id, e.target.checked))} /> Ask the model to review each finding
            </label>
            <span className="zem-muted"> · watches {a.triggers.join(", ")}</span>
          </li>
        ))}
      </ul>
      <h3>Findings</h3>
      {findings.length ? (
        <ul>
          {findings.map((f) => (
            <FindingItem key={f.id} f={f} manager={manager} onNote={setNote} />
          ))}
        </ul>
      ) : (
        <p>No findings yet.</p>
      )}
    </section>
  );
}
