// Runs the agent's saved schedules (the ScheduleCron tool's records) while
// the app is open. Each run goes through the agent runner's public entry
// point in "manual" approval mode, so every change it makes waits for the
// user in the approval service; nothing here can approve on its behalf.
import { readJson, writeJson, type WriteResult } from "../../../lib/storage";
import { SCHEDULES_KEY, type ScheduleRecord } from "../../agents/tools/moreTools";

export const AGENT_STATE_KEY = "zem-agent-schedule-state";
export const AGENT_RUN_EVENT = "zem-agent-scheduled-run";
export const AGENT_LOCK_NAME = "zem-agent-schedule-runner";

export interface AgentScheduleState {
  runs: number;
  lastRunAt: number | null;
  lastStatus?: string;
  lastMessage?: string;
}

// What a scheduled run needs of the agent runner.
export interface ScheduledAgentRunner {
  run(prompt: string): Promise<{ status: string; result: string }>;
}

export interface AgentScheduleOptions {
  createRunner: (record: ScheduleRecord) => ScheduledAgentRunner;
  now?: () => number;
  intervalMs?: number;
  acquireLock?: (held: () => Promise<void>) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  onRun?: (entry: { id: string; status: string; message: string; catchUp: boolean }) => void;
}

export function readAgentSchedules(): ScheduleRecord[] {
  const list = readJson<ScheduleRecord[]>(SCHEDULES_KEY, []);
  return Array.isArray(list) ? list.filter((r) => r && typeof r.id === "string" && typeof r.task === "string" && Number(r.intervalMs) > 0) : [];
}

// Stops one scheduled task: the others, as stored now (the agent may have
// added one since they were shown), are kept.
export function removeAgentSchedule(id: string): { list: ScheduleRecord[]; stored: WriteResult } {
  const list = readAgentSchedules().filter((r) => r.id !== id);
  return { list, stored: writeJson(SCHEDULES_KEY, list) };
}

export function agentScheduleState(): Record<string, AgentScheduleState> {
  return readJson<Record<string, AgentScheduleState>>(AGENT_STATE_KEY, {});
}

// Holds the named Web Lock while `held` runs, so one window ticks at a time.
export function lockOf(name: string): (held: () => Promise<void>) => void {
  return (held) => {
    const locks = typeof navigator !== "undefined" ? (navigator as Navigator & { locks?: LockManager }).locks : undefined;
    if (locks?.request) void locks.request(name, { mode: "exclusive" }, held).catch(() => undefined);
    else void held();
  };
}

// Calls `start` once this window holds the lock, and keeps the lock until the
// returned function is called (called before the lock came, `start` never runs).
export function whileLockHeld(acquire: (held: () => Promise<void>) => void, start: () => void): () => void {
  let ended = false;
  let release: (() => void) | null = null;
  acquire(
    () =>
      new Promise<void>((done) => {
        if (ended) return done();
        release = done;
        start();
      }),
  );
  return () => {
    ended = true;
    release?.();
  };
}

export function startAgentScheduleRunner(options: AgentScheduleOptions): { stop: () => void; tick: () => Promise<void> } {
  const now = options.now ?? Date.now;
  const setTimer = options.setTimer ?? ((fn, ms) => setInterval(fn, ms));
  const clearTimer = options.clearTimer ?? ((h) => clearInterval(h as ReturnType<typeof setInterval>));
  const running = new Set<string>();
  let holder = false;
  let stopped = false;
  let timer: unknown = null;

  const tick = async () => {
    if (!holder || stopped) return;
    for (const record of readAgentSchedules()) {
      if (stopped) return;
      if (running.has(record.id)) continue;
      const state = agentScheduleState()[record.id] ?? { runs: 0, lastRunAt: null };
      if (state.runs >= record.maxRuns) continue;
      const since = state.lastRunAt ?? Date.parse(record.createdAt);
      const t = now();
      if (!Number.isFinite(since) || t - since < record.intervalMs) continue;
      // Several intervals passed while the app was closed: one catch-up run,
      // never a burst.
      const catchUp = t - since >= 2 * record.intervalMs;
      // Written before the run, so a reload or another window does not start it again.
      writeJson(AGENT_STATE_KEY, { ...agentScheduleState(), [record.id]: { ...state, runs: state.runs + 1, lastRunAt: t } });
      running.add(record.id);
      let status = "failed";
      let message = "";
      try {
        const result = await options.createRunner(record).run(record.task);
        status = result.status;
        message = String(result.result ?? "").slice(0, 300);
      } catch (e) {
        message = (e instanceof Error ? e.message : String(e)).slice(0, 300);
      } finally {
        running.delete(record.id);
      }
      const latest = agentScheduleState()[record.id] ?? state;
      writeJson(AGENT_STATE_KEY, { ...agentScheduleState(), [record.id]: { ...latest, lastStatus: status, lastMessage: message } });
      const entry = { id: record.id, status, message, catchUp };
      try {
        options.onRun?.(entry);
        window.dispatchEvent(new CustomEvent(AGENT_RUN_EVENT, { detail: entry }));
      } catch {
        // No window, or a listener's failure.
      }
    }
  };

  const letGo = whileLockHeld(options.acquireLock ?? lockOf(AGENT_LOCK_NAME), () => {
    holder = true;
    timer = setTimer(() => void tick(), options.intervalMs ?? 20_000);
    void tick();
  });

  return {
    tick,
    stop: () => {
      stopped = true;
      if (timer !== null) clearTimer(timer);
      letGo();
    },
  };
}
