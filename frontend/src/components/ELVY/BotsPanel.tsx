// The companion's bots and agent jobs: run a saved bot, give a goal to an
// agent profile, and answer what a job waits for.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import { readText } from "../../lib/storage";
import { approvalAnswers } from "../../services/approvals";
import { holdItBotCore, type HoldItBot } from "../../services/companion/bots";
import { companionJobs } from "../../services/companion/companionJobs";
import type { JobSnapshot } from "../../services/companion/jobs";
import { ROOT_KEY } from "../../services/workspace/workspaceState";

// The user's answer to the permission a job waits for, given through the
// approval service like every other approval.
export function answerJobPermission(approvalId: string, approved: boolean) {
  const r = approved ? approvalAnswers.approve(approvalId) : approvalAnswers.deny(approvalId, "Denied by user.");
  if (!r.ok) companionJobs.answerPermission(approvalId, false);
  return r;
}

export function BotsPanel() {
  const [bots, setBots] = useState<HoldItBot[]>([]);
  const [jobs, setJobs] = useState<JobSnapshot>(() => companionJobs.snapshot());
  const [idea, setIdea] = useState("");
  const [goal, setGoal] = useState("");
  const [agentId, setAgentId] = useState(() => companionJobs.snapshot().agents[0]?.id ?? "");
  const [kind, setKind] = useState<"answer" | "action">("answer");
  const [message, setMessage] = useState("");
  useEffect(() => holdItBotCore.subscribe(setBots), []);
  useEffect(() => companionJobs.subscribe(setJobs), []);
  const guard = async (fn: () => unknown) => {
    setMessage("");
    try {
      await fn();
    } catch (e) {
      setMessage(errorText(e));
    }
  };
  const run = (b: HoldItBot) =>
    guard(async () => {
      const r = await holdItBotCore.runBot(b.id);
      setMessage(r.status === "waiting_approval" ? `${b.name} waits for your approval.` : r.ok ? `${b.name} finished.` : `${b.name}: ${r.output || r.status}`);
    });
  return (
    <div data-bots-panel>
      <h4 style={{ margin: "6px 0" }}>Bots</h4>
      {bots.map((b) => (
        <div key={b.id} className="elvy-row" data-bot={b.id} style={{ justifyContent: "space-between", padding: "3px 0" }}>
          <span>
            {b.name} <span className="elvy-muted">{b.scheduleSummary || b.description}</span>
          </span>
          <span className="elvy-row">
            <span className="elvy-muted" data-bot-status>{b.lastStatus || "idle"}</span>
            <button type="button" className="elvy-btn" disabled={!b.enabled} onClick={() => void run(b)}>
              Run
            </button>
            <button type="button" className="elvy-btn" aria-pressed={b.enabled} onClick={() => holdItBotCore.toggleBot(b.id)}>
              {b.enabled ? "Disable" : "Enable"}
            </button>
          </span>
        </div>
      ))}
      <form
        className="elvy-row"
        onSubmit={(e) => {
          e.preventDefault();
          void guard(() => {
            holdItBotCore.createAgentFromPrompt(idea);
            setIdea("");
          });
        }}
      >
        <input aria-label="New bot" placeholder="Describe a new bot…" value={idea} onChange={(e) => setIdea(e.target.value)} style={{ flex: 1 }} />
        <button type="submit" className="elvy-btn">
          Add bot
        </button>
      </form>

      <h4 style={{ margin: "12px 0 6px" }}>Agent jobs</h4>
      <form
        className="elvy-row"
        onSubmit={(e) => {
          e.preventDefault();
          void guard(() => {
            companionJobs.assign({ agentId, prompt: goal, kind, workspace: readText(ROOT_KEY) ?? "" });
            setGoal("");
          });
        }}
      >
        <select aria-label="Agent" value={agentId} onChange={(e) => setAgentId(e.target.value)}>
          {jobs.agents.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name} ({a.access})
            </option>
          ))}
        </select>
        <select aria-label="Job kind" value={kind} onChange={(e) => setKind(e.target.value as "answer" | "action")}>
          <option value="answer">Answer</option>
          <option value="action">Action</option>
        </select>
        <input aria-label="Goal" placeholder="Goal" value={goal} onChange={(e) => setGoal(e.target.value)} style={{ flex: 1 }} />
        <button type="submit" className="elvy-btn">
          Assign
        </button>
      </form>
      {jobs.jobs.slice(0, 8).map((j) => (
        <div key={j.id} className="elvy-tile" data-job={j.id} data-job-status={j.status} style={{ marginTop: 6 }}>
          <div className="elvy-row" style={{ justifyContent: "space-between" }}>
            <span>{j.prompt.slice(0, 120)}</span>
            <span className="elvy-muted">{j.status}</span>
          </div>
          {j.error && <div className="elvy-error">{j.error}</div>}
          {j.output && <div style={{ whiteSpace: "pre-wrap", maxHeight: 160, overflow: "auto" }}>{j.output}</div>}
          {j.approval && (
            <div className="elvy-row">
              <span>{j.approval.summary}</span>
              <button type="button" className="elvy-btn" onClick={() => answerJobPermission(j.approval!.id, true)}>
                Allow
              </button>
              <button type="button" className="elvy-btn" onClick={() => answerJobPermission(j.approval!.id, false)}>
                Deny
              </button>
            </div>
          )}
          <div className="elvy-row">
            {["queued", "blocked", "interrupted", "failed"].includes(j.status) && (
              <button type="button" className="elvy-btn" onClick={() => void guard(() => companionJobs.run(j.id))}>
                Run
              </button>
            )}
            {!["completed", "failed", "cancelled", "blocked", "interrupted"].includes(j.status) && (
              <button type="button" className="elvy-btn" onClick={() => companionJobs.cancel(j.id)}>
                Cancel
              </button>
            )}
            {["failed", "cancelled", "blocked", "interrupted"].includes(j.status) && (
              <button type="button" className="elvy-btn" onClick={() => void guard(() => companionJobs.retry(j.id))}>
                Retry
              </button>
            )}
          </div>
        </div>
      ))}
      {message && <div role="status" data-bots-message>{message}</div>}
    </div>
  );
}
