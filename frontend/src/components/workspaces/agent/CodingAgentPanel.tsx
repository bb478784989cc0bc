// Where the user gives the coding agent a task in the open workspace: the
// run's messages, each tool call and its outcome, the files it changed
// with an undo for each, and an abort that also stops a running command.
// Edits and commands wait in the approval prompt, which shows the diff or
// the command line. Everything the model or a tool gave back is shown as
// text.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../../lib/invoke";
import { accountManager } from "../../../services/providers/AccountManager";
import { APPROVAL_MODES, getApprovalMode, setApprovalMode, type ApprovalMode } from "../../../services/agents/tools/approvalModes";
import { ZemraAgentRunner, type FileChange, type RunResult, type ToolUse } from "../../../services/agents/loop/ZemraAgentRunner";
import { getActiveWorkspace } from "../../../services/workspace/workspaceState";
import { relativeTo } from "../../../services/agents/tools/coreTools";

const SURFACE = "workspace";

interface Entry {
  kind: "message" | "tool" | "log";
  id: string;
  text: string;
  tool?: ToolUse;
}

interface Undo {
  change: FileChange;
  state: "ready" | "restoring" | "restored" | "failed";
  note?: string;
}

export function CodingAgentPanel() {
  const [task, setTask] = useState("");
  const [mode, setMode] = useState<ApprovalMode>(() => getApprovalMode(SURFACE));
  const [running, setRunning] = useState(false);
  const [entries, setEntries] = useState<Entry[]>([]);
  const [undos, setUndos] = useState<Undo[]>([]);
  const [result, setResult] = useState<RunResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const runner = useRef<ZemraAgentRunner | null>(null);
  const root = getActiveWorkspace();

  // Closing the panel mid-run stops the run and its command.
  useEffect(() => () => runner.current?.abort(), []);

  const chooseMode = (next: ApprovalMode) => {
    const stored = setApprovalMode(SURFACE, next);
    if (!stored.ok) setError(stored.error);
    setMode(next);
  };

  const start = async () => {
    const workspacePath = getActiveWorkspace();
    setError(null);
    setResult(null);
    setEntries([]);
    if (!workspacePath) {
      setError("Workspace required: open a folder before using Agent tools.");
      return;
    }
    setRunning(true);
    const r = new ZemraAgentRunner({
      workspacePath,
      accountManager: accountManager(),
      surface: SURFACE,
      approvalMode: mode,
      sessionId: runner.current?.sessionId,
      onMessage: (m) => setEntries((list) => [...list, { kind: "message", id: `m${list.length}`, text: m.content }]),
      onToolUse: (u) =>
        setEntries((list) => {
          const at = list.findIndex((e) => e.kind === "tool" && e.tool?.id === u.id);
          const entry: Entry = { kind: "tool", id: u.id, text: u.status, tool: u };
          return at >= 0 ? list.map((e, i) => (i === at ? entry : e)) : [...list, entry];
        }),
      onLog: (l) => {
        if (l.level !== "info") setEntries((list) => [...list, { kind: "log", id: `l${list.length}`, text: l.message }]);
      },
      onFileChange: (change) => setUndos((list) => [{ change, state: "ready" }, ...list]),
    });
    runner.current = r;
    try {
      setResult(await r.run(task));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  const undo = async (item: Undo) => {
    const id = item.change.snapshotId;
    if (!id || !runner.current) return;
    const mark = (state: Undo["state"], note?: string) =>
      setUndos((list) => list.map((u) => (u.change === item.change ? { ...u, state, note } : u)));
    mark("restoring");
    try {
      const done = await runner.current.undo(id);
      mark("restored", done.removed ? "Removed the file the agent created." : "Restored the copy from before the agent's write.");
    } catch (e) {
      mark("failed", errorText(e));
    }
  };

  return (
    <section className="zem-coding-agent" aria-label="Coding agent" data-coding-agent style={{ display: "grid", gap: 8, maxWidth: 900 }}>
      <h3>Coding agent</h3>
      <p data-coding-agent-root>{root ? `Workspace: ${root}` : "Open a folder to give the agent a task."}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (task.trim() && !running) void start();
        }}
        style={{ display: "grid", gap: 8 }}
      >
        <label>
          Coding task
          <textarea aria-label="Coding task" value={task} onChange={(e) => setTask(e.target.value)} rows={3} placeholder="Fix the failing test in src/math.js" />
        </label>
        <label>
          Approval mode
          <select aria-label="Approval mode" value={mode} onChange={(e) => chooseMode(e.target.value as ApprovalMode)} disabled={running}>
            {APPROVAL_MODES.map((m) => (
              <option key={m.id} value={m.id} title={m.description}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
        <p className="zem-muted">{APPROVAL_MODES.find((m) => m.id === mode)?.description}. Edits and commands are always shown for approval first.</p>
        <div style={{ display: "flex", gap: 8 }}>
          <button type="submit" disabled={running || !task.trim() || !root}>
            {running ? "Working…" : "Start task"}
          </button>
          <button type="button" onClick={() => runner.current?.abort()} disabled={!running}>
            Abort
          </button>
        </div>
      </form>
      {error && (
        <p role="alert" data-coding-agent-error>
          {error}
        </p>
      )}
      <ol aria-label="Agent run" aria-live="polite" data-coding-agent-log style={{ display: "grid", gap: 4 }}>
        {entries.map((e) =>
          e.kind === "tool" && e.tool ? (
            <li key={e.id} data-agent-tool={e.tool.tool} data-agent-tool-status={e.tool.status} data-agent-tool-proposal={e.tool.proposal ? "yes" : "no"}>
              <strong>{e.tool.tool}</strong> {e.tool.status}
              {e.tool.proposal ? " (proposed in the reply's text)" : ""}
              {(e.tool.result || e.tool.error) && <pre className="zem-agent-tool-output">{e.tool.error ?? e.tool.result}</pre>}
            </li>
          ) : (
            <li key={e.id} data-agent-entry={e.kind}>
              <pre style={{ whiteSpace: "pre-wrap" }}>{e.text}</pre>
            </li>
          ),
        )}
      </ol>
      {result && (
        <p data-coding-agent-status={result.status}>
          {result.status === "done" ? "Finished" : result.status === "aborted" ? "Stopped by you" : result.status === "stopped" ? "Stopped" : result.status === "failed" ? "Failed" : "Stopped at the iteration limit"}
          {`: ${result.result.slice(0, 300)}`}
        </p>
      )}
      {undos.length > 0 && (
        <section aria-label="Files changed">
          <h4>Files changed</h4>
          <ul>
            {undos.map((u) => (
              <li key={`${u.change.path}-${u.change.at}`} data-changed-file={relativeTo(root, u.change.path)} data-undo-state={u.state}>
                <code>{relativeTo(root, u.change.path)}</code>{" "}
                {u.change.snapshotId ? (
                  <button type="button" onClick={() => void undo(u)} disabled={u.state === "restoring" || u.state === "restored"}>
                    Undo
                  </button>
                ) : (
                  <span>no copy was kept, so this cannot be undone here</span>
                )}
                {u.note && <span data-undo-note> {u.note}</span>}
              </li>
            ))}
          </ul>
        </section>
      )}
    </section>
  );
}
