// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import type { ExecutionState } from "../executor";
import { normaliseWorkflow, type WorkflowLibrary } from "../library";
import { CHECKED_KEY, scheduledRunHistory, setScheduledOnThisComputer, startDesktopRudoScheduler, summariseRun, type SchedulerOptions } from "./desktopScheduler";

const flow = (cron: string, id = "daily") =>
  normaliseWorkflow({ workflowId: id, name: id, nodes: [{ id: "n1", typeId: "trigger-schedule", x: 0, y: 0, label: "S", config: { cron, timezone: "UTC" } }], edges: [] } as never);

function state(partial: Partial<ExecutionState> = {}): ExecutionState {
  return { workflowId: "w", runId: "r", trigger: {}, variables: {}, nodeStates: {}, nodeResults: {}, logs: [], halted: false, startedAt: "", ...partial };
}

function harness(lib: WorkflowLibrary, clock: { t: number }, extra: Partial<SchedulerOptions> = {}) {
  const runs: Array<Record<string, unknown>> = [];
  const s = startDesktopRudoScheduler({
    loadLibrary: () => lib,
    runWorkflow: async (_w, body) => (runs.push(body), state()),
    now: () => clock.t,
    acquireLock: (held) => void held(),
    setTimer: () => 0,
    clearTimer: () => undefined,
    emit: () => undefined,
    ...extra,
  });
  return { s, runs };
}

beforeEach(() => localStorage.clear());

describe("desktop flow scheduler", () => {
  it("fires once in its minute, also across a restart and a second window", async () => {
    const lib = { schemaVersion: 1 as const, activeWorkflowId: "daily", workflows: [flow("0 10 * * *")] };
    setScheduledOnThisComputer("daily", true);
    const clock = { t: Date.parse("2026-12-14T10:00:05Z") };
    const first = harness(lib, clock);
    await first.s.tick();
    clock.t += 20_000;
    await first.s.tick();
    expect(first.runs).toHaveLength(1);
    expect(first.runs[0]).toEqual({ trigger: "schedule", scheduledAt: "2026-12-14T10:00:00.000Z" });
    first.s.stop();
    // A reload inside the same minute, and another window.
    const again = harness(lib, clock);
    await again.s.tick();
    const other = harness(lib, clock);
    await other.s.tick();
    expect(again.runs.length + other.runs.length).toBe(0);
  });

  it("catches up the missed hours newest first, and waits for the network to do so", async () => {
    const lib = { schemaVersion: 1 as const, activeWorkflowId: "h", workflows: [flow("0 * * * *", "h")] };
    setScheduledOnThisComputer("h", true);
    localStorage.setItem(CHECKED_KEY, JSON.stringify({ h: Date.parse("2026-12-14T06:00:30Z") }));
    const clock = { t: Date.parse("2026-12-14T19:00:40Z") - 60_000 * 0 + 60_000 * 5 };
    let online = false;
    const { s, runs } = harness(lib, clock, { isOnline: async () => online });
    await s.tick();
    expect(runs).toHaveLength(0);
    expect(JSON.parse(localStorage.getItem(CHECKED_KEY)!).h).toBe(Date.parse("2026-12-14T06:00:30Z"));
    online = true;
    await s.tick();
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject({ catchUp: true, scheduledAt: "2026-12-14T19:00:00.000Z" });
    expect((runs[0].missedTimes as string[]).length).toBe(12);
    expect(scheduledRunHistory("h")[0]).toMatchObject({ catchUp: true, status: "completed", message: "Completed" });
  });

  it("does nothing for a workflow that is not switched on here, and a thrown run is recorded as failed", async () => {
    const lib = { schemaVersion: 1 as const, activeWorkflowId: null, workflows: [flow("* * * * *", "a"), flow("* * * * *", "b")] };
    setScheduledOnThisComputer("b", true);
    const clock = { t: Date.parse("2026-12-14T10:00:05Z") };
    const runs: Array<Record<string, unknown>> = [];
    const { s } = harness(lib, clock, {
      runWorkflow: async (w) => {
        runs.push({ id: w.workflowId });
        throw new Error("x".repeat(400));
      },
    });
    await s.tick();
    expect(runs).toEqual([{ id: "b" }]);
    const [entry] = scheduledRunHistory("b");
    expect(entry.status).toBe("failed");
    expect(entry.message).toHaveLength(300);
  });

  it("a run that waits (an approval) holds back neither another flow nor the next tick", async () => {
    const lib = { schemaVersion: 1 as const, activeWorkflowId: null, workflows: [flow("* * * * *", "waits"), flow("* * * * *", "quick")] };
    setScheduledOnThisComputer("waits", true);
    setScheduledOnThisComputer("quick", true);
    const clock = { t: Date.parse("2026-12-14T10:00:05Z") };
    let release: () => void = () => undefined;
    const runs: string[] = [];
    const { s } = harness(lib, clock, {
      runWorkflow: async (w) => {
        runs.push(w.workflowId);
        if (w.workflowId === "waits") await new Promise<void>((r) => (release = r));
        return state();
      },
    });
    // The start's own tick begins both runs.
    await new Promise((r) => setTimeout(r, 0));
    expect(runs).toEqual(["waits", "quick"]);
    expect(scheduledRunHistory("quick")[0]?.status).toBe("completed");
    clock.t += 60_000;
    await Promise.race([s.tick(), new Promise((_, no) => setTimeout(() => no(new Error("the next tick waited for the held run")), 500))]);
    expect(runs).toEqual(["waits", "quick", "quick"]);
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(scheduledRunHistory("waits")[0]?.status).toBe("completed");
  });

  it("a throttled timer that skips the due minute still runs it once", async () => {
    const lib = { schemaVersion: 1 as const, activeWorkflowId: "t", workflows: [flow("0 10 * * *", "t")] };
    setScheduledOnThisComputer("t", true);
    const clock = { t: Date.parse("2026-12-14T09:59:50Z") };
    const { s, runs } = harness(lib, clock);
    await s.tick();
    clock.t = Date.parse("2026-12-14T10:01:05Z");
    await s.tick();
    clock.t += 20_000;
    await s.tick();
    expect(runs).toEqual([{ trigger: "schedule", catchUp: true, scheduledAt: "2026-12-14T10:00:00.000Z", missedTimes: ["2026-12-14T10:00:00.000Z"] }]);
  });

  it("keeps at most 50 history entries", async () => {
    const lib = { schemaVersion: 1 as const, activeWorkflowId: null, workflows: [flow("* * * * *", "m")] };
    setScheduledOnThisComputer("m", true);
    const clock = { t: Date.parse("2026-12-14T10:00:05Z") };
    const { s } = harness(lib, clock);
    for (let i = 0; i < 60; i++) {
      await s.tick();
      clock.t += 60_000;
    }
    expect(scheduledRunHistory().length).toBe(50);
  });

  it.each([
    [state({ nodeStates: { n2: { status: "Error", error: "boom" } } }), { status: "failed", failedNode: "n2", message: "boom" }],
    [state({ nodeResults: { n3: { output: { ok: false, error: "quota" } }, n4: { output: { ok: false, error: "later" } } } }), { status: "partial", failedNode: "n3,n4", message: "n3: quota | n4: later" }],
    [state({ nodeResults: { n5: { output: { branch: "hold", reason: "Peak at 18:00" }, branch: "hold" } } }), { status: "held", failedNode: null, message: "Peak at 18:00" }],
    [state(), { status: "completed", failedNode: null, message: "Completed" }],
  ])("summarises run %#", (s, expected) => {
    expect(summariseRun(s)).toEqual(expected);
  });
});
