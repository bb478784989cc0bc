// The agent squad: its five specialists, how much they may do without
// asking, and a compound goal handed to the orchestrator, which splits it
// among them and reports what came of each part.
import { useState } from "react";
import { errorText } from "../../../lib/invoke";
import { getActiveWorkspace } from "../../../services/workspace/workspaceState";
import { SQUAD, zemAgentSquad, type SquadMode } from "../../../services/orchestration/squad";
import { unifiedAgentOrchestrator } from "../../../services/orchestration/unified";
import { AgentModal } from "./AgentModals";

const MODES: ReadonlyArray<readonly [SquadMode, string]> = [
  ["confirm_risky", "Ask before risky steps"],
  ["manual", "Ask before every change"],
  ["auto_edit", "Edit files without asking"],
];

export function SquadModal({ onClose }: { onClose: () => void }) {
  const [hud, setHud] = useState(() => zemAgentSquad.getHUDState());
  const [goal, setGoal] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const titles = new Map(SQUAD.map((s) => [s.id, s]));

  const run = async () => {
    const text = goal.trim();
    if (!text) return setResult({ ok: false, text: "Describe the goal for the squad first." });
    setBusy(true);
    setResult(null);
    try {
      // "architect" sends the goal to the squad rather than to one engine.
      const task = await unifiedAgentOrchestrator.execute(text, { agent: "architect", source: "agent", workspaceRoot: getActiveWorkspace() });
      setResult({ ok: task.status === "completed", text: task.outputSummary || task.output || task.status });
    } catch (error) {
      setResult({ ok: false, text: errorText(error) });
    } finally {
      setBusy(false);
      setHud(zemAgentSquad.getHUDState());
    }
  };

  return (
    <AgentModal label="Agent Squad" onClose={onClose}>
      <ul aria-label="Squad members">
        {hud.members.map((m) => (
          <li key={m.id} data-squad-member={m.role}>
            <strong>{m.name}</strong> — {titles.get(m.id)?.title} <span className="zem-muted">({m.mood})</span>
            <div className="zem-muted">Tools: {titles.get(m.id)?.tools.join(", ")}</div>
          </li>
        ))}
      </ul>
      <label>
        Approvals{" "}
        <select
          aria-label="Squad approvals"
          value={hud.mode}
          onChange={(e) => {
            zemAgentSquad.setApprovalMode(e.target.value as SquadMode);
            setHud(zemAgentSquad.getHUDState());
          }}
        >
          {MODES.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <p className="zem-muted">Commands, social posts and connector calls always ask, whatever is chosen here.</p>
      <textarea aria-label="Squad goal" rows={3} placeholder="A goal for the whole squad" value={goal} onChange={(e) => setGoal(e.target.value)} />
      <button type="button" className="zem-primary-btn" disabled={busy} onClick={() => void run()}>
        {busy ? "The squad is working…" : "Run with the squad"}
      </button>
      {result && (
        <p role={result.ok ? "status" : "alert"} data-squad-result={result.ok ? "completed" : "failed"}>
          {result.text}
        </p>
      )}
    </AgentModal>
  );
}
