// Where the user gives the coding agent a task in the open workspace: the
// run's messages as they stream in, each tool call and its outcome, the
// agent's questions and plans (answered only here), the files it changed
// with their diff and an undo for each, and an abort that also stops the
// model call and a running command. What asks for approval follows the
// approval mode shared with the chat. Everything the model or a tool gave
// back is shown as text.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../../lib/invoke";
import { accountManager } from "../../../services/providers/AccountManager";
import { AGENT_SURFACE } from "../../../services/agents/tools/approvalModes";
import { PLAN_APPROVED_NOTE, ZemraAgentRunner, type FileChange, type RunResult, type ToolUse, type UserQuestion } from "../../../services/agents/loop/ZemraAgentRunner";
import { ApprovalModePicker, useApprovalMode } from "../../chat/ApprovalModePicker";
import { DiffView, PlanAnswer, QuestionView } from "../../chat/AgentTurnParts";
import { getActiveWorkspace } from "../../../services/workspace/workspaceState";
import { relativeTo } from "../../../services/agents/tools/coreTools";
import { computeContextUsage, type ContextUsage } from "../../../services/agents/loop/contextUsage";
import { useShell } from "../../../store/shellStore";

interface Entry {
  kind: "message" | "tool" | "log" | "question" | "plan";
  id: string;
  text: string;
  tool?: ToolUse;
  streamId?: string;
  streaming?: boolean;
  question?: UserQuestion & { state: "waiting" | "answered" | "expired"; answer?: string };
  plan?: { plan: string; state: "waiting" | "approved" | "declined" | "replaced" };
}

let entrySeq = 0;
const entryId = (p: string) => `${p}${++entrySeq}`;

interface Undo {
  change: FileChange;
  state: "ready" | "restoring" | "restored" | "failed";
  note?: string;
}

export function CodingAgentPanel() {
  const [task, setTask] = useState("");
  const [mode] = useApprovalMode();
  const [running, setRunning] = useState(false);
  const [entries, setEntries] = useState<Entry[]>([]);
  const [undos, setUndos] = useState<Undo[]>([]);
  const [result, setResult] = useState<RunResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const runner = useRef<ZemraAgentRunner | null>(null);
  const answers = useRef(new Map<string, (answer: string) => void>());
  const root = getActiveWorkspace();
  // The file open in the editor goes with the task as "Currently open file:".
  const activeTab = useShell((s) => s.activeTab);
  const [usage, setUsage] = useState<ContextUsage | null>(null);

  // Closing the panel mid-run stops the run and its command.
  useEffect(() => () => runner.current?.abort(), []);

  const patch = (id: string, change: Partial<Entry>) => setEntries((list) => list.map((e) => (e.id === id ? { ...e, ...change } : e)));

  const ask = (q: UserQuestion, signal: AbortSignal) =>
    new Promise<string>((resolve) => {
      const id = entryId("q");
      answers.current.set(id, resolve);
      setEntries((list) => [...list, { kind: "question", id, text: q.question, question: { ...q, options: q.options.filter((o) => o.trim()), state: "waiting" } }]);
      signal.addEventListener("abort", () => answers.current.delete(id) && patch(id, { question: { ...q, state: "expired" } }), { once: true });
    });

  const answer = (e: Entry, text: string) => {
    const resolve = answers.current.get(e.id);
    const given = text.trim() || e.question?.default || "";
    if (!resolve || !e.question || !given) return;
    answers.current.delete(e.id);
    patch(e.id, { question: { ...e.question, state: "answered", answer: given } });
    resolve(given);
  };

  const onMessage = (m: { content: string; streamId?: string; plan?: string }) =>
    setEntries((list) => {
      const streamed = m.streamId ? list.find((e) => e.streamId === m.streamId) : undefined;
      if (streamed) return m.content ? list.map((e) => (e === streamed ? { ...e, text: m.content, streaming: false } : e)) : list.filter((e) => e !== streamed);
      if (!m.content) return list;
      if (m.plan !== undefined) {
        const older = list.map((e) => (e.plan?.state === "waiting" ? { ...e, plan: { ...e.plan, state: "replaced" as const } } : e));
        return [...older, { kind: "plan", id: entryId("p"), text: m.content, plan: { plan: m.plan, state: "waiting" } }];
      }
      return [...list, { kind: "message", id: entryId("m"), text: m.content, streamId: m.streamId }];
    });

  const onToken = (_delta: string, st: { id: string; text: string }) =>
    setEntries((list) => {
      const at = list.findIndex((e) => e.streamId === st.id);
      if (at >= 0) return list.map((e, i) => (i === at ? { ...e, text: st.text } : e));
      return st.text ? [...list, { kind: "message", id: entryId("m"), text: st.text, streamId: st.id, streaming: true }] : list;
    });

  // Only this click leaves plan mode: a run still going carries on, a
  // finished one is started again to carry the plan out.
  const answerPlan = (e: Entry, approve: boolean) => {
    if (!e.plan || e.plan.state !== "waiting") return;
    patch(e.id, { plan: { ...e.plan, state: approve ? "approved" : "declined" } });
    if (!approve) return runner.current?.rejectPlan();
    if (running && runner.current) return runner.current.approvePlan();
    void start(`${PLAN_APPROVED_NOTE}\n\n${e.plan.plan}`, true);
  };

  const start = async (prompt = task, planApproved = false) => {
    const workspacePath = getActiveWorkspace();
    setError(null);
    setResult(null);
    if (!planApproved) setEntries([]);
    if (!workspacePath) {
      setError("Workspace required: open a folder before using Agent tools.");
      return;
    }
    setRunning(true);
    const r = new ZemraAgentRunner({
      workspacePath,
      accountManager: accountManager(),
      surface: AGENT_SURFACE,
      approvalMode: mode,
      planApproved,
      sessionId: runner.current?.sessionId,
      onMessage,
      onToken,
      onAskUser: ask,
      // This panel shows plans with an Approve, so ExitPlanMode asks here.
      onPlanMode: () => undefined,
      onToolUse: (u) =>
        setEntries((list) => {
          const at = list.findIndex((e) => e.kind === "tool" && e.tool?.id === u.id);
          const entry: Entry = { kind: "tool", id: u.id, text: u.status, tool: u };
          return at >= 0 ? list.map((e, i) => (i === at ? entry : e)) : [...list, entry];
        }),
      onLog: (l) => {
        if (l.level !== "info") setEntries((list) => [...list, { kind: "log", id: entryId("l"), text: l.message }]);
      },
      onFileChange: (change) => setUndos((list) => [{ change, state: "ready" }, ...list]),
      // The gauge counts what this run sends: its messages and what its
      // system prompt, tools and memories cost.
      onTokenUpdate: () => setUsage(computeContextUsage({ messages: r.context.messages.filter((m) => m.role !== "system"), snapshot: r.contextSnapshot })),
    });
    runner.current = r;
    try {
      setResult(await r.run(prompt, activeTab ? { activeFile: relativeTo(workspacePath, activeTab) } : {}));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
      setEntries((list) => list.map((e) => (e.streaming ? { ...e, streaming: false } : e)));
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
        <ApprovalModePicker disabled={running} />
        <div style={{ display: "flex", gap: 8 }}>
          <button type="submit" disabled={running || !task.trim() || !root}>
            {running ? "Working…" : "Start task"}
          </button>
          <button type="button" onClick={() => runner.current?.abort()} disabled={!running}>
            Abort
          </button>
          {usage && (
            <span data-coding-agent-context title="Share of the model's context window this run fills">
              {usage.usedPercent}% ctx
            </span>
          )}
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
          ) : e.kind === "question" && e.question ? (
            <li key={e.id} data-agent-entry="question">
              <p>{e.text}</p>
              <QuestionView question={e.question} onAnswer={(a) => answer(e, a)} />
            </li>
          ) : e.kind === "plan" && e.plan ? (
            <li key={e.id} data-agent-entry="plan" data-agent-plan={e.plan.state}>
              <pre style={{ whiteSpace: "pre-wrap" }}>{e.text}</pre>
              <PlanAnswer state={e.plan.state} onAnswer={(yes) => answerPlan(e, yes)} />
            </li>
          ) : (
            <li key={e.id} data-agent-entry={e.kind} data-agent-streaming={e.streaming ? "yes" : undefined}>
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
                {u.change.diff && <DiffView diff={u.change.diff} />}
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
