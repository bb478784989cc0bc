// The agent workspace's modals: the history of the project's sessions, the
// agent's scheduled tasks, and the companion's hub and weekly recap (the
// shell opens the same hub and recap for its shortcuts and window events).
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { sessionsMatching, ZemSession, SESSIONS_EVENT } from "../../../services/session/conversations";
import { agentScheduleState, readAgentSchedules, removeAgentSchedule } from "../../../services/workflows/scheduler/agentSchedules";
import { CHANGED_EVENT, ScheduledTaskManager, type Frequency, type ScheduledTask } from "../../../services/workflows/scheduler/scheduledTasks";
import { useShell } from "../../../store/shellStore";
import { getActiveWorkspace } from "../../../services/workspace/workspaceState";
import { SCHEDULES_KEY, type ScheduleRecord } from "../../../services/agents/tools/moreTools";
import { listTraces } from "../../../services/agents/traces";
import { loadProjects } from "../../../services/engineer/session";
import { companionJobs } from "../../../services/companion/companionJobs";
import { broadcastElvyEvent } from "../../../lib/bus";
import { BotsPanel } from "../../ELVY/BotsPanel";
import { weeklyRecap } from "../../../services/agents/weeklyRecap";

export function AgentModal({ label, onClose, children }: { label: string; onClose: () => void; children: ReactNode }) {
  return (
    <div className="zem-overlay-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className="zem-palette"
        role="dialog"
        aria-modal="true"
        aria-label={label}
        style={{ padding: 12, maxHeight: "80vh", overflow: "auto" }}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            onClose();
          }
        }}
      >
        <h2>{label}</h2>
        {children}
        <div style={{ display: "flex", justifyContent: "flex-end", marginTop: 8 }}>
          <button type="button" className="zem-secondary-btn" autoFocus onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

function useSessions(root: string) {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const on = () => setTick((t) => t + 1);
    window.addEventListener(SESSIONS_EVENT, on);
    return () => window.removeEventListener(SESSIONS_EVENT, on);
  }, []);
  return useMemo(() => (root ? sessionsMatching(ZemSession.listForProject(root)) : []), [root, tick]);
}

export function HistoryModal({ root, onOpen, onClose }: { root: string; onOpen: (id: string) => void; onClose: () => void }) {
  const sessions = useSessions(root);
  const [query, setQuery] = useState("");
  const shown = sessionsMatching(sessions, query);
  return (
    <AgentModal label="Session history" onClose={onClose}>
      {!root && <p>Open a folder to see its sessions.</p>}
      <input aria-label="Search history" placeholder="Search" value={query} onChange={(e) => setQuery(e.target.value)} />
      {root && shown.length === 0 && <p className="zem-muted">{sessions.length ? "No session matches." : "No sessions in this project yet."}</p>}
      <ul>
        {shown.map((c) => (
          <li key={c.id}>
            <button
              type="button"
              onClick={() => {
                onOpen(c.id);
                onClose();
              }}
            >
              {c.name || c.id}
            </button>{" "}
            <span className="zem-muted">
              {new Date(c.ts).toLocaleString()} · {c.messageCount} messages
            </span>
          </li>
        ))}
      </ul>
    </AgentModal>
  );
}

const every = (ms: number) => (ms % 3_600_000 === 0 ? `${ms / 3_600_000} h` : ms % 60_000 === 0 ? `${ms / 60_000} min` : `${Math.round(ms / 1000)} s`);

const FREQUENCIES: Frequency[] = ["Hourly", "Daily", "Weekly", "Weekdays", "Monthly"];
const namedTasks = new ScheduledTaskManager();

// Named prompts with a frequency and a time. An enabled task starts by itself
// at its next run time while the app is open (the agent asks before every
// change it makes); "Run now" hands the prompt to the agent's chat, where it
// runs when the user sends it.
function NamedTasks({ onRun }: { onRun: () => void }) {
  const [tasks, setTasks] = useState<ScheduledTask[]>(() => namedTasks.list());
  const [form, setForm] = useState({ name: "", frequency: "Daily" as Frequency, time: "9:00 AM", prompt: "" });
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const refresh = () => setTasks(namedTasks.list());
    window.addEventListener(CHANGED_EVENT, refresh);
    return () => window.removeEventListener(CHANGED_EVENT, refresh);
  }, []);
  const attempt = (fn: () => void) => {
    try {
      fn();
      setError(null);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  const runNow = (task: ScheduledTask) =>
    void namedTasks
      .runNow(task.id, (t) => useShell.getState().activateMode("agent", t.prompt))
      .then(onRun)
      .catch((e) => setError(e instanceof Error ? e.message : String(e)));
  return (
    <section aria-label="Named tasks">
      <h3>Named tasks</h3>
      <ul>
        {tasks.map((t) => (
          <li key={t.id} data-named-task={t.id}>
            <strong>{t.name}</strong> — {t.frequency} at {t.time}
            {t.projectPath.startsWith("/") ? ` in ${t.projectPath}` : ", in the folder open then"}
            {t.enabled && t.nextRunAt ? `, next ${new Date(t.nextRunAt).toLocaleString()}` : ""}
            {t.lastRunAt ? `, last run ${new Date(t.lastRunAt).toLocaleString()}` : ""}
            {t.lastStatus ? (
              <span className="zem-muted" data-last-status={t.lastStatus}>
                {" "}
                ({t.lastStatus}
                {t.lastMessage ? `: ${t.lastMessage}` : ""})
              </span>
            ) : null}{" "}
            <label>
              <input type="checkbox" checked={t.enabled} onChange={() => attempt(() => namedTasks.toggle(t.id))} /> Enabled
            </label>{" "}
            <button type="button" onClick={() => runNow(t)}>
              Run now
            </button>{" "}
            <button type="button" onClick={() => attempt(() => namedTasks.delete(t.id))}>
              Delete
            </button>
          </li>
        ))}
      </ul>
      <form
        aria-label="New named task"
        onSubmit={(e) => {
          e.preventDefault();
          attempt(() => {
            const open = getActiveWorkspace();
            namedTasks.create(open ? { ...form, projectPath: open, projectName: open.split("/").filter(Boolean).pop() } : form);
            setForm({ name: "", frequency: "Daily", time: "9:00 AM", prompt: "" });
          });
        }}
        style={{ display: "grid", gap: 4 }}
      >
        <input aria-label="Task name" placeholder="Task name" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
        <select aria-label="Frequency" value={form.frequency} onChange={(e) => setForm({ ...form, frequency: e.target.value as Frequency })}>
          {FREQUENCIES.map((f) => (
            <option key={f} value={f}>
              {f}
            </option>
          ))}
        </select>
        <input aria-label="Time" placeholder="9:00 AM" value={form.time} onChange={(e) => setForm({ ...form, time: e.target.value })} />
        <textarea aria-label="Task prompt" placeholder="What the agent should do" rows={2} value={form.prompt} onChange={(e) => setForm({ ...form, prompt: e.target.value })} />
        <button type="submit">Add task</button>
      </form>
      {error && <p role="alert">{error}</p>}
    </section>
  );
}

export function ScheduledTasksModal({ onClose }: { onClose: () => void }) {
  const [list, setList] = useState<ScheduleRecord[]>(() => readAgentSchedules());
  const [error, setError] = useState<string | null>(null);
  const state = agentScheduleState();
  const remove = (id: string) => {
    const { list: next, stored } = removeAgentSchedule(id);
    if (!stored.ok) return setError(stored.error);
    setError(null);
    setList(next);
  };
  return (
    <AgentModal label="Scheduled tasks" onClose={onClose}>
      <p className="zem-muted">Tasks the agent scheduled run while the app is open; every change they make waits for your approval.</p>
      {list.length === 0 && <p>No scheduled tasks. Ask the agent to schedule one ("every hour, check the build").</p>}
      <ul>
        {list.map((r) => {
          const s = state[r.id];
          return (
            <li key={r.id} data-schedule={r.id}>
              <strong>{r.task}</strong> — every {every(r.intervalMs)}, {s?.runs ?? 0} of {r.maxRuns} runs
              {s?.lastRunAt ? `, last ${new Date(s.lastRunAt).toLocaleString()} (${s.lastStatus ?? "?"})` : ""}{" "}
              <span className="zem-muted">{r.workspacePath}</span>{" "}
              <button type="button" onClick={() => remove(r.id)}>
                Remove
              </button>
            </li>
          );
        })}
      </ul>
      {error && <p role="alert">{error}</p>}
      <NamedTasks onRun={onClose} />
    </AgentModal>
  );
}

// The companion's commands in one place, and its bots and jobs.
export function CompanionHub() {
  const open = (event: string) => broadcastElvyEvent(event, {});
  return (
    <div data-companion-hub>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
        <button type="button" onClick={() => open("elvy:open")}>
          Open the companion
        </button>
        <button type="button" onClick={() => open("elvy:screen-guide:open")}>
          Mark the screen
        </button>
        <button type="button" onClick={() => open("prompter:open")}>
          Teleprompter
        </button>
        <button type="button" onClick={() => open("zemra:open-mascot-studio")}>
          Mascot studio
        </button>
      </div>
      <BotsPanel />
    </div>
  );
}

export function WeeklyRecap({ now = Date.now() }: { now?: number }) {
  const recap = useMemo(
    () =>
      weeklyRecap(
        {
          sessions: ZemSession.list(),
          traces: listTraces(),
          projects: loadProjects(),
          jobs: companionJobs.snapshot().jobs,
        },
        now,
      ),
    [now],
  );
  const empty = !recap.sessions && !recap.agentRuns && !recap.projectsBuilt.length && !recap.projectsUpdated.length && !recap.jobsCompleted;
  return (
    <div data-weekly-recap>
      <p className="zem-muted">
        {new Date(recap.from).toLocaleDateString()} – {new Date(recap.to).toLocaleDateString()}
      </p>
      {empty ? (
        <p>Nothing recorded in the last seven days yet.</p>
      ) : (
        <ul>
          <li>
            {recap.sessions} chat sessions, {recap.messages} messages{recap.projectsTouched.length ? ` (${recap.projectsTouched.join(", ")})` : ""}
          </li>
          <li>
            {recap.agentRuns} agent runs: {recap.agentRunsCompleted} completed, {recap.agentRunsFailed} failed
          </li>
          {recap.topTools.length > 0 && <li>Most used tools: {recap.topTools.map((t) => `${t.name} (${t.count})`).join(", ")}</li>}
          <li>
            Engineer: {recap.projectsBuilt.length} built{recap.projectsBuilt.length ? ` (${recap.projectsBuilt.join(", ")})` : ""}, {recap.projectsUpdated.length} updated
          </li>
          <li>
            Companion jobs: {recap.jobsCompleted} completed, {recap.jobsOpen} still open
          </li>
          {recap.busiestDay && <li>Busiest day: {recap.busiestDay}</li>}
        </ul>
      )}
    </div>
  );
}
