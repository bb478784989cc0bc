// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { SCHEDULES_KEY } from "../../agents/tools/moreTools";
import { agentScheduleState, readAgentSchedules, removeAgentSchedule, startAgentScheduleRunner } from "./agentSchedules";

const T0 = Date.parse("2026-12-14T10:00:00Z");
const seed = (records: unknown[]) => localStorage.setItem(SCHEDULES_KEY, JSON.stringify(records));
const rec = (id: string, intervalMs: number, maxRuns = 10) => ({ id, task: `task ${id}`, intervalMs, maxRuns, createdAt: new Date(T0).toISOString(), workspacePath: "/w" });

function start(clock: { t: number }, prompts: string[], fail = false) {
  return startAgentScheduleRunner({
    createRunner: () => ({
      run: async (prompt) => {
        prompts.push(prompt);
        if (fail) throw new Error("runner broke");
        return { status: "done", result: "ok" };
      },
    }),
    now: () => clock.t,
    acquireLock: (held) => void held(),
    setTimer: () => 0,
    clearTimer: () => undefined,
  });
}

beforeEach(() => localStorage.clear());

describe("scheduled agent tasks", () => {
  // Stopping one task keeps every other as stored at that moment, the ones
  // added after the list was shown among them.
  it("stops one task and keeps the rest as stored now", () => {
    seed([rec("a", 60_000), rec("b", 60_000)]);
    const shown = readAgentSchedules();
    seed([rec("c", 60_000), ...shown]);
    const { list, stored } = removeAgentSchedule("a");
    expect(stored.ok).toBe(true);
    expect(list.map((r) => r.id)).toEqual(["c", "b"]);
    expect(readAgentSchedules().map((r) => r.id)).toEqual(["c", "b"]);
  });

  it("runs a due task once per interval, up to its run limit, once across a reload", async () => {
    seed([rec("a", 60_000, 2)]);
    const clock = { t: T0 + 30_000 };
    const prompts: string[] = [];
    const s = start(clock, prompts);
    await s.tick();
    expect(prompts).toEqual([]);
    clock.t = T0 + 61_000;
    await s.tick();
    s.stop();
    const again = start(clock, prompts);
    await again.tick();
    expect(prompts).toEqual(["task a"]);
    clock.t += 61_000;
    await again.tick();
    clock.t += 61_000;
    await again.tick();
    expect(prompts).toEqual(["task a", "task a"]);
    expect(agentScheduleState().a).toMatchObject({ runs: 2, lastStatus: "done" });
  });

  it("after a long closure runs one catch-up, not one per missed interval; a failure is recorded", async () => {
    seed([rec("b", 60_000)]);
    const clock = { t: T0 + 3_600_000 };
    const prompts: string[] = [];
    const s = start(clock, prompts, true);
    await s.tick();
    await s.tick();
    expect(prompts).toEqual(["task b"]);
    expect(agentScheduleState().b).toMatchObject({ runs: 1, lastStatus: "failed", lastMessage: "runner broke" });
  });
});
