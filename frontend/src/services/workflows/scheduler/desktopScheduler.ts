// Runs the workflows switched on with "Run on schedule here" at the minutes
// their schedule trigger names, while the app is open, and catches up on the
// runs missed while the computer slept or was offline.
//
// A minute fires once: each workflow's fired minute is written before its run
// starts, so a reload, a restart or a second window inside the same minute
// skips it. Only one window ticks at a time (a Web Lock), and the others take
// over when it goes away.
import { readJson, writeJson } from "../../../lib/storage";
import type { ExecutionState } from "../executor";
import type { WorkflowLibrary, WorkflowRecord } from "../library";
import { cronMatches, minuteStart, missedRunTimes } from "./cron";

export const ENABLED_KEY = "zem-flow-desktop-schedules";
export const RUNS_KEY = "zem-flow-desktop-schedule-runs";
export const CHECKED_KEY = "zem-flow-desktop-schedule-checked";
export const FIRED_KEY = "zem-flow-desktop-schedule-fired";
export const RUN_EVENT = "zem-flow-scheduled-run";
export const LOCK_NAME = "zem-flow-desktop-scheduler";
const MAX_HISTORY = 50;
// A hidden window's timers may fire a minute or more apart, so any gap that
// spans a matching minute counts as missed, not only gaps over 90 s. The
// floor of the search is exclusive and never before the fired minute, so a
// minute that already ran is never run again.
const MIN_GAP_MS = 0;

export interface ScheduleRun {
  workflowId: string;
  name: string;
  startedAt: string;
  catchUp: boolean;
  status: "completed" | "held" | "partial" | "failed";
  failedNode: string | null;
  message: string;
  finishedAt: string;
}

type Map_ = Record<string, unknown>;

export function scheduleOf(workflow: Pick<WorkflowRecord, "nodes">): { cron: string; timeZone: string } | null {
  const node = (workflow.nodes ?? []).find((n) => n.typeId === "trigger-schedule");
  if (!node) return null;
  return { cron: String(node.config?.cron ?? "").trim(), timeZone: String(node.config?.timezone || "UTC") };
}

export function isScheduledOnThisComputer(id: string): boolean {
  return readJson<Map_>(ENABLED_KEY, {})[id] === true;
}

export function setScheduledOnThisComputer(id: string, on: boolean): void {
  const map = { ...readJson<Map_>(ENABLED_KEY, {}) };
  if (on) map[id] = true;
  else delete map[id];
  writeJson(ENABLED_KEY, map);
}

export function scheduledRunHistory(id?: string): ScheduleRun[] {
  const all = readJson<ScheduleRun[]>(RUNS_KEY, []);
  const list = Array.isArray(all) ? all : [];
  return id ? list.filter((r) => r.workflowId === id) : list;
}

const cut = (text: string) => (text.length > 300 ? text.slice(0, 300) : text);

export function summariseRun(state: ExecutionState): Pick<ScheduleRun, "status" | "failedNode" | "message"> {
  const failed = Object.entries(state.nodeStates).find(([, s]) => s.status === "Error");
  if (failed) return { status: "failed", failedNode: failed[0], message: cut(failed[1].error || "Node failed") };
  const soft = Object.entries(state.nodeResults).filter(([, r]) => {
    const o = r.output as { ok?: boolean } | undefined;
    return o && typeof o === "object" && o.ok === false;
  });
  if (soft.length) {
    return {
      status: "partial",
      failedNode: soft.map(([id]) => id).join(","),
      message: cut(soft.map(([id, r]) => `${id}: ${String((r.output as { error?: string }).error ?? "failed")}`).join(" | ")),
    };
  }
  const held = Object.values(state.nodeResults).find((r) => r.branch === "hold" || (r.output as { branch?: string } | undefined)?.branch === "hold");
  if (held) return { status: "held", failedNode: null, message: cut(String((held.output as { reason?: string } | undefined)?.reason || "Waiting for the next slot")) };
  return { status: "completed", failedNode: null, message: "Completed" };
}

export interface SchedulerOptions {
  loadLibrary: () => WorkflowLibrary;
  runWorkflow: (workflow: WorkflowRecord, trigger: Record<string, unknown>) => Promise<ExecutionState>;
  now?: () => number;
  intervalMs?: number;
  onRun?: (entry: ScheduleRun) => void;
  isOnline?: () => Promise<boolean>;
  // Holds the one-scheduler lock for as long as `held` runs; resolves when
  // this window may tick. Defaults to the Web Locks API when present.
  acquireLock?: (held: () => Promise<void>) => void;
  emit?: (entry: ScheduleRun) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

function defaultLock(held: () => Promise<void>): void {
  const locks = typeof navigator !== "undefined" ? (navigator as Navigator & { locks?: LockManager }).locks : undefined;
  if (locks?.request) void locks.request(LOCK_NAME, { mode: "exclusive" }, held).catch(() => undefined);
  else void held();
}

function defaultEmit(entry: ScheduleRun): void {
  try {
    window.dispatchEvent(new CustomEvent(RUN_EVENT, { detail: entry }));
  } catch {
    // No window: a test or a worker.
  }
}

export function startDesktopRudoScheduler(options: SchedulerOptions): { stop: () => void; tick: () => Promise<void> } {
  const now = options.now ?? Date.now;
  const intervalMs = options.intervalMs ?? 20_000;
  const isOnline = options.isOnline ?? (async () => true);
  const setTimer = options.setTimer ?? ((fn, ms) => setInterval(fn, ms));
  const clearTimer = options.clearTimer ?? ((h) => clearInterval(h as ReturnType<typeof setInterval>));
  const emit = options.emit ?? defaultEmit;
  const running = new Set<string>();
  let stopped = false;
  let holder = false;
  let releaseLock: (() => void) | null = null;
  let timer: unknown = null;
  let ticking: Promise<void> | null = null;

  const record = (entry: ScheduleRun) => {
    writeJson(RUNS_KEY, [entry, ...scheduledRunHistory()].slice(0, MAX_HISTORY));
    try {
      options.onRun?.(entry);
    } catch {
      // The listener's failure is its own.
    }
    emit(entry);
  };

  const runOne = async (workflow: WorkflowRecord, body: Record<string, unknown>, catchUp: boolean) => {
    const startedAt = new Date(now()).toISOString();
    running.add(workflow.workflowId);
    let summary: Pick<ScheduleRun, "status" | "failedNode" | "message">;
    try {
      summary = summariseRun(await options.runWorkflow(workflow, body));
    } catch (e) {
      summary = { status: "failed", failedNode: null, message: cut(e instanceof Error ? e.message : String(e)) };
    } finally {
      running.delete(workflow.workflowId);
    }
    record({ workflowId: workflow.workflowId, name: workflow.name, startedAt, catchUp, ...summary, finishedAt: new Date(now()).toISOString() });
  };

  // Scans the enabled flows and starts the due ones side by side: a run that
  // waits (an approval, a slow service) never holds back another flow or the
  // next tick. Resolves once the runs this tick started have finished.
  const tickOnce = async (started: Promise<void>[]) => {
    if (stopped || !holder) return;
    const enabled = readJson<Map_>(ENABLED_KEY, {});
    const lib = options.loadLibrary();
    for (const workflow of lib.workflows) {
      if (stopped) return;
      // Switched on here, or activated to run on this computer.
      const activeHere = workflow.lifecycle === "active" && workflow.runtime?.target !== "cloud";
      if (enabled[workflow.workflowId] !== true && !activeHere) continue;
      const schedule = scheduleOf(workflow);
      if (!schedule?.cron) continue;
      const t = now();
      const minute = minuteStart(t);
      const checked = readJson<Map_>(CHECKED_KEY, {});
      const fired = readJson<Map_>(FIRED_KEY, {});
      const last = typeof checked[workflow.workflowId] === "number" ? (checked[workflow.workflowId] as number) : null;
      let body: Record<string, unknown> | null = null;
      let catchUp = false;
      if (cronMatches(schedule.cron, new Date(t), schedule.timeZone) && fired[workflow.workflowId] !== minute) {
        body = { trigger: "schedule", scheduledAt: new Date(minute).toISOString() };
      } else if (last !== null && t - last > MIN_GAP_MS && workflow.runtime?.runMissedOnResume !== false) {
        const firedAt = typeof fired[workflow.workflowId] === "number" ? (fired[workflow.workflowId] as number) : 0;
        const missed = missedRunTimes(schedule.cron, schedule.timeZone, Math.max(last, firedAt), t);
        if (missed.length) {
          if (!(await isOnline())) continue; // The catch-up waits for the network; the check time stays.
          body = { trigger: "schedule", catchUp: true, scheduledAt: missed[0], missedTimes: missed };
          catchUp = true;
        }
      }
      writeJson(CHECKED_KEY, { ...readJson<Map_>(CHECKED_KEY, {}), [workflow.workflowId]: t });
      if (!body || running.has(workflow.workflowId)) continue;
      // Written before the run, so nothing else fires this minute again.
      writeJson(FIRED_KEY, { ...readJson<Map_>(FIRED_KEY, {}), [workflow.workflowId]: catchUp ? minuteStart(Date.parse(String(body.scheduledAt))) : minute });
      started.push(runOne(workflow, body, catchUp));
    }
  };

  const tick = async () => {
    if (ticking) return ticking;
    const started: Promise<void>[] = [];
    const scan = tickOnce(started);
    ticking = scan.then(() => undefined).finally(() => (ticking = null));
    await scan;
    await Promise.all(started);
  };

  // A hidden page's timers may be slowed; a page coming back ticks at once,
  // and the catch-up covers any minute a slowed timer skipped.
  const wake = () => void tick();
  const addWake = () => {
    try {
      document.addEventListener("visibilitychange", wake);
      window.addEventListener("focus", wake);
      window.addEventListener("online", wake);
    } catch {
      // No document: a test.
    }
  };
  const removeWake = () => {
    try {
      document.removeEventListener("visibilitychange", wake);
      window.removeEventListener("focus", wake);
      window.removeEventListener("online", wake);
    } catch {
      // No document.
    }
  };

  (options.acquireLock ?? defaultLock)(
    () =>
      new Promise<void>((release) => {
        if (stopped) return release();
        holder = true;
        releaseLock = release;
        timer = setTimer(() => void tick(), intervalMs);
        addWake();
        void tick();
      }),
  );

  return {
    tick,
    stop: () => {
      stopped = true;
      if (timer !== null) clearTimer(timer);
      removeWake();
      releaseLock?.();
    },
  };
}

// The account service's health answer decides whether a catch-up may run.
export function onlineCheck(healthUrl: string | null, fetchImpl: typeof fetch = fetch): () => Promise<boolean> {
  return async () => {
    if (typeof navigator !== "undefined" && navigator.onLine === false) return false;
    if (!healthUrl) return true;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), 6000);
    try {
      const res = await fetchImpl(healthUrl, { cache: "no-store", signal: controller.signal });
      return res.ok;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  };
}
