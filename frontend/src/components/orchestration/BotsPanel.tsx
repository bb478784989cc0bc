// Bots the user defines and runs. Every write and command a bot makes waits
// for the user in the approval prompt, whatever its policy; this panel
// shows each run's steps, evidence and state as they are. A bot asked to
// build an app runs the project builder: its plan shows here, its files
// wait for one approval, and its check reads them back from disk.
import { useEffect, useState } from "react";
import { workspaceContext } from "../../lib/workspaceContext";
import { errorText } from "../../lib/invoke";
import { autonomousBotEngine, isBuildRequest, type ApprovalPolicy, type TaskRun } from "../../services/bots/engine";
import "./orchestration.css";

type Action = "write" | "command" | "build";

export const BUILD_WORDS_NEEDED = 'Say what to make, for example "build a todo app".';
// Where a bot acts: this computer's workspace, or the account's remote
// sandbox (files are uploaded there, commands run there).
type Target = "desktop" | "cloud";

export function BotsPanel() {
  const [runs, setRuns] = useState<TaskRun[]>(() => autonomousBotEngine.listTaskRuns());
  const [name, setName] = useState("Note writer");
  const [policy, setPolicy] = useState<ApprovalPolicy>("confirm_risky");
  const [action, setAction] = useState<Action>("write");
  const [target, setTarget] = useState<Target>("desktop");
  const [path, setPath] = useState("notes/bot-note.md");
  const [content, setContent] = useState("Written by a Zemora bot.\n");
  const [command, setCommand] = useState("");
  const [request, setRequest] = useState("build a todo app");
  const [error, setError] = useState<string | null>(null);
  useEffect(() => autonomousBotEngine.subscribe(setRuns), []);
  const root = workspaceContext().activePath();

  const start = () => {
    setError(null);
    const root = workspaceContext().activePath();
    try {
      if (!root) throw new Error("Open a workspace folder first: bots act only inside the active workspace.");
      if (action === "build" && !isBuildRequest(request)) throw new Error(BUILD_WORDS_NEEDED);
      const bot = autonomousBotEngine.createBot({
        name: name.trim() || "Bot",
        approvalPolicy: policy,
        allowedTools: action === "command" ? ["shell_exec"] : ["write_file", "read_file"],
        runtimeTarget: target,
      });
      // The builder's project goes in its own folder under the workspace.
      if (action === "build") {
        autonomousBotEngine.runTask({ botId: bot.id, prompt: request.trim() });
        return;
      }
      autonomousBotEngine.runTask({
        botId: bot.id,
        prompt: action === "write" ? `Write ${path}` : `Run ${command}`,
        context: action === "write" ? { rootPath: root, filePath: path, content } : { rootPath: root, command },
      });
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <section className="zem-bots zem-job-panel" aria-label="Bots">
      <h2>Bots</h2>
      <p className="zem-muted">
        A bot plans, acts and then checks its own work. Writes and commands always wait for your answer in the approval prompt, under every policy.
        {root ? ` Workspace: ${root}` : " Open a workspace folder to run bots."}
      </p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          start();
        }}
      >
        <label>
          Bot name <input value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label>
          Approval policy
          <select value={policy} onChange={(e) => setPolicy(e.target.value as ApprovalPolicy)}>
            <option value="confirm_risky">Confirm risky actions</option>
            <option value="manual">Ask before everything</option>
            <option value="auto">Automatic (writes and commands still ask)</option>
          </select>
        </label>
        <label>
          Runs on
          <select value={target} onChange={(e) => setTarget(e.target.value as Target)}>
            <option value="desktop">This computer</option>
            <option value="cloud">Cloud runner (signed-in account)</option>
          </select>
        </label>
        <label>
          Bot action
          <select value={action} onChange={(e) => setAction(e.target.value as Action)}>
            <option value="write">Write a file</option>
            <option value="command">Run a command</option>
            <option value="build">Build an app</option>
          </select>
        </label>
        {action === "build" ? (
          <label>
            What to build <input value={request} onChange={(e) => setRequest(e.target.value)} placeholder="build a todo app" />
          </label>
        ) : action === "write" ? (
          <>
            <label>
              File path <input value={path} onChange={(e) => setPath(e.target.value)} />
            </label>
            <label>
              File content <textarea value={content} onChange={(e) => setContent(e.target.value)} rows={3} />
            </label>
          </>
        ) : (
          <label>
            Bot command <input value={command} onChange={(e) => setCommand(e.target.value)} placeholder="touch marker.txt" />
          </label>
        )}
        <button type="submit" className="zem-primary-btn">
          Run bot
        </button>
      </form>
      {error && <p role="alert">{error}</p>}
      <ul className="zem-bot-runs">
        {runs.map((run) => (
          <li key={run.id} data-bot-run={run.id} data-bot-status={run.status}>
            <strong>{autonomousBotEngine.getBot(run.botId)?.name ?? run.botId}</strong> — <span data-bot-status-text>{run.status}</span>
            <span className="zem-muted"> · {run.userRequest}</span>
            {run.project && (
              <div data-bot-project={run.project.templateId}>
                <p>
                  Project: <strong>{run.project.title}</strong> ({run.project.template}) in {run.context.rootPath}
                </p>
                <p className="zem-muted">Stages: {run.project.stages.join(" → ")}</p>
                {run.project.files && (
                  <ul data-bot-files>
                    {run.project.files.map((f) => (
                      <li key={f} data-written={run.writtenFiles.includes(f) ? "yes" : "no"}>
                        {f}
                        {run.writtenFiles.includes(f) ? " — written" : ""}
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            )}
            <ol>
              {run.plan.map((step) => (
                <li key={step.id} data-bot-step={step.id} data-status={step.status}>
                  {step.title}: {step.status}
                </li>
              ))}
            </ol>
            {run.pendingApprovals.map((p) => (
              <p key={p.approvalId} data-bot-waiting={p.tool}>
                Waiting for your approval of {p.tool}: {p.reason}
              </p>
            ))}
            {run.evidence.length > 0 && (
              <ul data-bot-evidence>
                {run.evidence.map((e, i) => (
                  <li key={i} data-verified={e.verified ? "yes" : "no"}>
                    {e.verified ? "✓" : "✗"} {e.summary}
                  </li>
                ))}
              </ul>
            )}
            {run.error && <p data-bot-error>{run.error}</p>}
            {run.finalSummary && !run.error && <p data-bot-summary>{run.finalSummary}</p>}
            <div className="zem-bot-actions">
              {(run.status === "running" || run.status === "verifying") && (
                <button type="button" onClick={() => autonomousBotEngine.pauseTask(run.id)}>
                  Pause
                </button>
              )}
              {run.status === "paused" && (
                <button type="button" onClick={() => autonomousBotEngine.resumeTask(run.id)}>
                  Resume
                </button>
              )}
              {!["completed", "failed", "cancelled"].includes(run.status) && (
                <button type="button" onClick={() => autonomousBotEngine.cancelTask(run.id)}>
                  Cancel
                </button>
              )}
              {["completed", "failed", "cancelled"].includes(run.status) && (
                <button type="button" onClick={() => autonomousBotEngine.retryTask(run.id)}>
                  Retry
                </button>
              )}
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}
