// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";

// Calendar arithmetic is checked in a zone with a daylight-saving change.
process.env.TZ = "America/New_York";

const { computeNextRun, NO_TASK_FOLDER, parseTaskTime, ScheduledTaskManager, startScheduledTaskRunner, taskFolder, TASKS_KEY } = await import("./scheduledTasks");

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const show = (iso: string) => {
  const d = new Date(iso);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")} ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

describe("task times", () => {
  it.each([
    ["12:30", { hour: 12, minute: 30 }],
    ["0:30", { hour: 0, minute: 30 }],
    ["9:75", { hour: 9, minute: 0 }],
    ["12:00 AM", { hour: 0, minute: 0 }],
    ["12:15 PM", { hour: 12, minute: 15 }],
    ["7:05 pm", { hour: 19, minute: 5 }],
    ["17:45", { hour: 17, minute: 45 }],
    ["25:00", { hour: 9, minute: 0 }],
    ["soon", { hour: 9, minute: 0 }],
    ["13:00 PM", { hour: 9, minute: 0 }],
  ])("%s reads as %j", (t, expected) => expect(parseTaskTime(t)).toEqual(expected));
});

describe("computeNextRun", () => {
  it.each([
    ["Daily", "12:30", local(2026, 12, 14, 8), "2026-12-14 12:30"],
    ["Daily", "0:30", local(2026, 12, 14, 8), "2026-12-15 00:30"],
    ["Daily", "9:75", local(2026, 12, 14, 8), "2026-12-14 09:00"],
    ["Monthly", "9:00 AM", local(2026, 1, 31, 10), "2026-02-28 09:00"],
    ["Monthly", "9:00 AM", local(2028, 1, 31, 10), "2028-02-29 09:00"],
    ["Weekly", "9:00 AM", local(2026, 12, 14, 10), "2026-12-21 09:00"],
    ["Weekdays", "9:00 AM", local(2026, 12, 18, 10), "2026-12-21 09:00"],
    ["Weekdays", "9:00 AM", local(2026, 12, 19, 7), "2026-12-21 09:00"],
    ["Weekdays", "9:00 AM", local(2026, 12, 15, 10), "2026-12-16 09:00"],
    // Across the spring change a day is a calendar day, not 24 hours.
    ["Daily", "9:00 AM", local(2026, 3, 7, 10), "2026-03-08 09:00"],
    ["Daily", "9:00 AM", local(2026, 10, 31, 10), "2026-11-01 09:00"],
  ])("%s at %s from %s is %s", (freq, time, now, expected) => {
    expect(show(computeNextRun(freq, time, now))).toBe(expected);
  });

  it("hourly is one hour from now", () => {
    const now = local(2026, 12, 14, 8, 17);
    expect(Date.parse(computeNextRun("Hourly", "9:00 AM", now)) - now.getTime()).toBe(3_600_000);
  });
});

describe("scheduled task manager", () => {
  beforeEach(() => localStorage.clear());

  it("seeds one task once; a deletion is remembered", () => {
    const m = new ScheduledTaskManager(() => local(2026, 12, 14, 8));
    expect(m.list().map((t) => t.id)).toEqual(["sched_daily_audit"]);
    m.delete("sched_daily_audit");
    expect(m.list()).toEqual([]);
  });

  it("creates first, refuses a blank name, recomputes only when the timing changes", async () => {
    const m = new ScheduledTaskManager(() => local(2026, 12, 14, 8));
    expect(() => m.create({ name: "  " })).toThrow("Task name is required");
    const t = m.create({ name: "Post to Instagram", frequency: "Daily", time: "10:00 AM", prompt: "p" });
    expect(m.list()[0].id).toBe(t.id);
    const same = m.update(t.id, { prompt: "q", nextRunAt: "kept" });
    expect(same?.nextRunAt).toBe("kept");
    expect(show(m.update(t.id, { time: "11:00 AM" })!.nextRunAt!)).toBe("2026-12-14 11:00");
    const seen: string[] = [];
    window.addEventListener("zemra:autonomous-routine-triggered", (e) => seen.push((e as CustomEvent).detail.platform));
    const triggered: string[] = [];
    await m.runNow(t.id, (task) => void triggered.push(task.id));
    expect(triggered).toEqual([t.id]);
    expect(seen).toEqual(["instagram"]);
    expect(JSON.parse(localStorage.getItem(TASKS_KEY)!)[0].lastRunAt).toBeTruthy();
  });
});

describe("the named task runner", () => {
  const held = (run: () => Promise<void>) => void run();
  const manual = { setTimer: () => 1, clearTimer: () => undefined, acquireLock: held };

  beforeEach(() => localStorage.clear());

  it("starts a due task once, keeps its outcome and moves its next run; a task waiting for approval holds back no other", async () => {
    let t = local(2026, 12, 14, 9, 0).getTime();
    const manager = new ScheduledTaskManager(() => new Date(t));
    const waiting = manager.create({ name: "Needs approval", frequency: "Daily", time: "9:05 AM", prompt: "edit" });
    manager.create({ name: "Quick", frequency: "Daily", time: "9:05 AM", prompt: "answer" });
    manager.update("sched_daily_audit", { enabled: false });
    const calls: string[] = [];
    const runner = startScheduledTaskRunner({
      manager,
      now: () => t,
      ...manual,
      runTask: (task) => {
        calls.push(task.name);
        return task.id === waiting.id ? new Promise(() => undefined) : Promise.resolve({ status: "done", result: "All clear." });
      },
    });
    await runner.tick();
    expect(calls).toEqual([]);

    t = local(2026, 12, 14, 9, 5).getTime();
    void runner.tick();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.sort()).toEqual(["Needs approval", "Quick"]);
    const after = Object.fromEntries(manager.list().map((x) => [x.name, x]));
    expect([after.Quick.lastStatus, after.Quick.lastMessage, show(after.Quick.nextRunAt!)]).toEqual(["done", "All clear.", "2026-12-15 09:05"]);
    expect(after["Needs approval"].lastStatus).toBe("running");

    // Looked at again in the same minute: neither starts a second time.
    await runner.tick();
    expect(calls).toHaveLength(2);
    runner.stop();
  });

  it("records a run that throws as failed, and leaves a disabled task alone", async () => {
    const t = local(2026, 12, 14, 10).getTime();
    const manager = new ScheduledTaskManager(() => new Date(t - 3_600_000));
    const broken = manager.create({ name: "Broken", frequency: "Hourly", prompt: "x" });
    const off = manager.create({ name: "Off", frequency: "Hourly", prompt: "y" });
    manager.toggle(off.id);
    manager.update("sched_daily_audit", { enabled: false });
    const calls: string[] = [];
    const runner = startScheduledTaskRunner({ manager, now: () => t, ...manual, runTask: async (task) => (calls.push(task.name), Promise.reject(new Error("No account can answer"))) });
    // The runner looks once as it starts.
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual(["Broken"]);
    expect(manager.get(broken.id)).toMatchObject({ lastStatus: "failed", lastMessage: "No account can answer" });
    runner.stop();
  });
});

describe("the folder a task runs in", () => {
  it.each([
    ["/home/me/shop", "/home/me/other", "/home/me/shop"],
    ["core", "/home/me/other", "/home/me/other"],
    ["", "/home/me/other", "/home/me/other"],
  ])("a task naming %j with %j open runs in %j", (named, open, folder) => {
    expect(taskFolder(named, open)).toBe(folder);
  });
  it("with no folder of its own and none open it fails, saying what to do", () => {
    expect(() => taskFolder("core", "")).toThrow(NO_TASK_FOLDER);
  });
});
