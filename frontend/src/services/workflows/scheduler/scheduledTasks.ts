// Named prompts with a frequency and a time for the agent workspace: the
// list, when each is next due, and the runner that starts each one at its
// next run time while the app is open.
import { readJson, writeJson } from "../../../lib/storage";
import { lockOf, whileLockHeld } from "./agentSchedules";

export const TASKS_KEY = "zemra.scheduled_tasks.v1";
export const SEEDED_KEY = "zemra.scheduled_tasks.initialized.v1";
export const CHANGED_EVENT = "zemra:scheduled-tasks-changed";
export const TRIGGERED_EVENT = "zemra:scheduled-task-triggered";
export const ROUTINE_EVENT = "zemra:autonomous-routine-triggered";
export const TASK_LOCK_NAME = "zemra-scheduled-task-runner";

export type Frequency = "Hourly" | "Daily" | "Weekly" | "Weekdays" | "Monthly";

export interface ScheduledTask {
  id: string;
  name: string;
  projectPath: string;
  projectName: string;
  frequency: Frequency;
  time: string;
  prompt: string;
  model: string;
  enabled: boolean;
  createdAt: string;
  lastRunAt: string | null;
  nextRunAt: string | null;
  actionType?: string;
  // The last run's outcome: "running" while it runs, then the agent's
  // status ("done", "failed", …) and the start of its answer or error.
  lastStatus?: string;
  lastMessage?: string;
}

// "H:MM" with an optional AM/PM. Without a suffix it is a 24-hour time
// ("12:30" is half past noon, "0:30" just after midnight); only a time that
// cannot be read at all falls back to 9:00.
export function parseTaskTime(time: string): { hour: number; minute: number } {
  const m = /^\s*(\d{1,2})(?::(\d{2}))?\s*(AM|PM)?\s*$/i.exec(String(time ?? ""));
  if (!m) return { hour: 9, minute: 0 };
  let hour = Number(m[1]);
  const minute = m[2] === undefined ? 0 : Number(m[2]);
  const suffix = m[3]?.toUpperCase();
  if (minute > 59) return { hour: 9, minute: 0 };
  if (suffix) {
    if (hour < 1 || hour > 12) return { hour: 9, minute: 0 };
    if (suffix === "PM" && hour < 12) hour += 12;
    if (suffix === "AM" && hour === 12) hour = 0;
  } else if (hour > 23) return { hour: 9, minute: 0 };
  return { hour, minute };
}

// Calendar arithmetic in local time, so a day is a calendar day across a
// daylight-saving change and a month never spills into the next one.
function addMonthsClamped(d: Date, months: number): Date {
  const day = d.getDate();
  const out = new Date(d.getFullYear(), d.getMonth() + months, 1, d.getHours(), d.getMinutes(), 0, 0);
  const last = new Date(out.getFullYear(), out.getMonth() + 1, 0).getDate();
  out.setDate(Math.min(day, last));
  return out;
}

function addDays(d: Date, days: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, d.getHours(), d.getMinutes(), 0, 0);
}

export function computeNextRun(frequency: string, time: string, now: Date = new Date()): string {
  if (frequency === "Hourly") return new Date(now.getTime() + 3_600_000).toISOString();
  const { hour, minute } = parseTaskTime(time);
  let next = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hour, minute, 0, 0);
  if (next.getTime() <= now.getTime()) {
    if (frequency === "Weekly") next = addDays(next, 7);
    else if (frequency === "Monthly") next = addMonthsClamped(next, 1);
    else if (frequency === "Weekdays") {
      do next = addDays(next, 1);
      while (next.getDay() === 0 || next.getDay() === 6);
    } else next = addDays(next, 1);
  } else if (frequency === "Weekdays") {
    while (next.getDay() === 0 || next.getDay() === 6) next = addDays(next, 1);
  }
  return next.toISOString();
}

function newId(): string {
  try {
    return `task_${crypto.randomUUID()}`;
  } catch {
    return `task_${Date.now()}_${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;
  }
}

function dispatch(name: string, detail: unknown): void {
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // No window.
  }
}

export class ScheduledTaskManager {
  private readonly listeners = new Set<(tasks: ScheduledTask[]) => void>();
  constructor(private readonly now: () => Date = () => new Date()) {}

  private read(): ScheduledTask[] {
    const v = readJson<ScheduledTask[]>(TASKS_KEY, []);
    return Array.isArray(v) ? v : [];
  }

  private write(tasks: ScheduledTask[]): void {
    const stored = writeJson(TASKS_KEY, tasks);
    if (!stored.ok) throw new Error(`The scheduled tasks were not saved: ${stored.error}`);
    dispatch(CHANGED_EVENT, { tasks });
    for (const l of this.listeners) {
      try {
        l(tasks);
      } catch {
        // A listener's failure is its own.
      }
    }
  }

  list(): ScheduledTask[] {
    const tasks = this.read();
    if (!tasks.length && readJson<unknown>(SEEDED_KEY, null) === null) {
      writeJson(SEEDED_KEY, true);
      const seeded: ScheduledTask = {
        id: "sched_daily_audit",
        name: "Daily Codebase Audit & Security Scan",
        projectPath: "core",
        projectName: "core",
        frequency: "Daily",
        time: "9:00 AM",
        prompt: "Analyze recent commits, run lint and type checks, and highlight any critical security risks.",
        model: "flash",
        enabled: true,
        createdAt: this.now().toISOString(),
        lastRunAt: null,
        nextRunAt: computeNextRun("Daily", "9:00 AM", this.now()),
      };
      this.write([seeded]);
      return [seeded];
    }
    return tasks;
  }

  get(id: string): ScheduledTask | undefined {
    return this.list().find((t) => t.id === id);
  }

  create(input: { name: string; projectPath?: string; projectName?: string; frequency?: Frequency; time?: string; prompt?: string; model?: string; actionType?: string }): ScheduledTask {
    const name = String(input.name ?? "").trim();
    if (!name) throw new Error("Task name is required");
    const frequency = input.frequency ?? "Daily";
    const time = input.time ?? "9:00 AM";
    const task: ScheduledTask = {
      id: newId(),
      name,
      projectPath: input.projectPath || "core",
      projectName: input.projectName || "core",
      frequency,
      time,
      prompt: String(input.prompt ?? ""),
      model: input.model || "flash",
      enabled: true,
      createdAt: this.now().toISOString(),
      lastRunAt: null,
      nextRunAt: computeNextRun(frequency, time, this.now()),
      ...(input.actionType ? { actionType: input.actionType } : {}),
    };
    this.write([task, ...this.list()]);
    return task;
  }

  update(id: string, changes: Partial<ScheduledTask>): ScheduledTask | undefined {
    let out: ScheduledTask | undefined;
    const tasks = this.list().map((t) => {
      if (t.id !== id) return t;
      const next = { ...t, ...changes, id: t.id };
      if ((changes.frequency && changes.frequency !== t.frequency) || (changes.time && changes.time !== t.time)) next.nextRunAt = computeNextRun(next.frequency, next.time, this.now());
      out = next;
      return next;
    });
    if (out) this.write(tasks);
    return out;
  }

  toggle(id: string): ScheduledTask | undefined {
    const t = this.get(id);
    if (!t) return undefined;
    return this.update(id, { enabled: !t.enabled, ...(!t.enabled ? { nextRunAt: computeNextRun(t.frequency, t.time, this.now()) } : {}) });
  }

  delete(id: string): void {
    writeJson(SEEDED_KEY, true);
    this.write(this.list().filter((t) => t.id !== id));
  }

  async runNow(id: string, onTrigger?: (task: ScheduledTask) => unknown): Promise<ScheduledTask | undefined> {
    const t = this.get(id);
    if (!t) return undefined;
    // The prompt goes to the chat: an earlier scheduled run's outcome is no
    // longer this run's.
    const task = this.update(id, { lastRunAt: this.now().toISOString(), nextRunAt: computeNextRun(t.frequency, t.time, this.now()), lastStatus: undefined, lastMessage: undefined })!;
    try {
      await onTrigger?.(task);
    } catch (e) {
      console.error("Scheduled task failed to start:", e instanceof Error ? e.message : String(e));
    }
    dispatch(TRIGGERED_EVENT, { task });
    if (task.actionType === "rudo_instagram_routine" || /instagram/i.test(task.name)) dispatch(ROUTINE_EVENT, { task, platform: "instagram", routine: "daily_business_post" });
    return task;
  }

  subscribe(listener: (tasks: ScheduledTask[]) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

// What a task run needs of the agent.
export interface TaskRun {
  status: string;
  result: string;
}

export interface TaskRunnerOptions {
  manager: ScheduledTaskManager;
  runTask: (task: ScheduledTask) => Promise<TaskRun>;
  now?: () => number;
  // The longest wait between two looks at the list (a task added in another
  // window is seen within it).
  intervalMs?: number;
  acquireLock?: (held: () => Promise<void>) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

const clip = (text: string) => (text.length > 300 ? text.slice(0, 300) : text);

// Starts each enabled task when its next run time comes. A run is marked on
// the task (last run, next run, "running") before it starts, so a reload or
// a second window does not start it again; a task whose time passed while
// the app was closed runs once, never once per missed time. Runs go side by
// side: one that waits for the user's approval holds back no other task.
export const NO_TASK_FOLDER = "No folder is open, so this task had nothing to work on: open the project it should check, and it runs again at its next time.";

// The folder a task runs in: its own when it names one, otherwise the
// folder open now (the seeded task and tasks made before a folder was open
// name none).
export function taskFolder(projectPath: string, open: string): string {
  if (projectPath.startsWith("/")) return projectPath;
  if (open) return open;
  throw new Error(NO_TASK_FOLDER);
}

export function startScheduledTaskRunner(options: TaskRunnerOptions): { stop: () => void; tick: () => Promise<void> } {
  const now = options.now ?? Date.now;
  const intervalMs = options.intervalMs ?? 20_000;
  const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const { manager } = options;
  const running = new Set<string>();
  let stopped = false;
  let holder = false;
  let timer: unknown = null;

  const runOne = async (task: ScheduledTask) => {
    running.add(task.id);
    let outcome: { lastStatus: string; lastMessage: string };
    try {
      const r = await options.runTask(task);
      outcome = { lastStatus: r.status, lastMessage: clip(String(r.result ?? "")) };
    } catch (e) {
      outcome = { lastStatus: "failed", lastMessage: clip(e instanceof Error ? e.message : String(e)) };
    } finally {
      running.delete(task.id);
    }
    try {
      manager.update(task.id, outcome);
    } catch (e) {
      console.error("A scheduled task's outcome was not saved:", e instanceof Error ? e.message : String(e));
    }
  };

  // Waits until the earliest next run, at most `intervalMs`.
  const plan = () => {
    if (stopped || !holder) return;
    if (timer !== null) clearTimer(timer);
    const t = now();
    let wait = intervalMs;
    for (const task of manager.list()) {
      if (!task.enabled || !task.nextRunAt || running.has(task.id)) continue;
      const due = Date.parse(task.nextRunAt);
      if (Number.isFinite(due)) wait = Math.min(wait, Math.max(0, due - t));
    }
    timer = setTimer(() => {
      timer = null;
      void tick();
    }, wait);
  };

  const tick = async () => {
    if (stopped || !holder) return;
    const t = now();
    const batch: Promise<void>[] = [];
    for (const task of manager.list()) {
      if (!task.enabled || !task.nextRunAt || running.has(task.id)) continue;
      const due = Date.parse(task.nextRunAt);
      if (!Number.isFinite(due) || due > t) continue;
      let marked: ScheduledTask | undefined;
      try {
        marked = manager.update(task.id, { lastRunAt: new Date(t).toISOString(), nextRunAt: computeNextRun(task.frequency, task.time, new Date(t)), lastStatus: "running", lastMessage: "" });
      } catch (e) {
        // Unmarked, it would start again on every look: it waits until the
        // list can be written.
        console.error("A scheduled task was not started:", e instanceof Error ? e.message : String(e));
        continue;
      }
      if (!marked) continue;
      dispatch(TRIGGERED_EVENT, { task: marked });
      batch.push(runOne(marked));
    }
    plan();
    await Promise.all(batch);
  };

  const onChange = () => plan();
  const letGo = whileLockHeld(options.acquireLock ?? lockOf(TASK_LOCK_NAME), () => {
    holder = true;
    try {
      window.addEventListener(CHANGED_EVENT, onChange);
    } catch {
      // No window: a test.
    }
    void tick();
  });

  return {
    tick,
    stop: () => {
      stopped = true;
      if (timer !== null) clearTimer(timer);
      try {
        window.removeEventListener(CHANGED_EVENT, onChange);
      } catch {
        // No window.
      }
      letGo();
    },
  };
}
