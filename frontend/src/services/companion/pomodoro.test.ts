// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { PomodoroStore, normalisePomodoro, secondsLeft, timerLabel, type PomodoroState } from "./pomodoro";

beforeEach(() => localStorage.clear());

// Broadcast messages arrive on a later turn; a busy machine may take a while.
async function until(check: () => boolean) {
  for (let i = 0; i < 300 && !check(); i += 1) await new Promise((r) => setTimeout(r, 10));
}

describe("the focus timer's arithmetic", () => {
  it.each<[PomodoroState, number, number]>([
    [{ remaining: 1500, running: false, deadline: 0, completed: false }, 0, 1500],
    [{ remaining: 0, running: true, deadline: 10_000, completed: false }, 8_001, 2],
    [{ remaining: 0, running: true, deadline: 10_000, completed: false }, 8_000, 2],
    [{ remaining: 0, running: true, deadline: 10_000, completed: false }, 12_000, 0],
  ])("seconds left of %j at %d", (s, now, left) => {
    expect(secondsLeft(s, now)).toBe(left);
  });

  it.each([
    [null, { remaining: 1500, running: false, deadline: 0, completed: false }],
    [{ remaining: -5, running: true }, { remaining: 1500, running: false, deadline: 0, completed: false }],
    [{ remaining: 61.4, completed: true }, { remaining: 61, running: false, deadline: 0, completed: true }],
  ])("reads %j", (stored, state) => {
    expect(normalisePomodoro(stored)).toEqual(state);
  });

  it("labels the time left", () => {
    expect(timerLabel({ remaining: 1500, running: false, deadline: 0, completed: false }, 0)).toBe("Focus · 25:00");
    expect(timerLabel({ remaining: 0, running: false, deadline: 0, completed: true }, 0)).toBe("Focus complete · 00:00");
  });
});

describe("two windows sharing the timer", () => {
  it("a timer started in one window and paused in the other shows the same seconds in both", async () => {
    let now = 1_000_000;
    const opened: string[] = [];
    const main = new PomodoroStore({
      now: () => now,
      channel: () => new BroadcastChannel("elvy-focus-state"),
      openTimerWindow: async () => opened.push("elvy_timer_open"),
      inTimerWindow: false,
      desktop: true,
    });
    const timer = new PomodoroStore({
      now: () => now,
      channel: () => new BroadcastChannel("elvy-focus-state"),
      openTimerWindow: async () => opened.push("wrong window"),
      inTimerWindow: true,
      desktop: true,
    });
    await main.toggle();
    expect(opened).toEqual(["elvy_timer_open"]);
    await until(() => timer.get().running);
    now += 61_500;
    expect(secondsLeft(timer.get(), now)).toBe(1439);
    await timer.toggle();
    await until(() => !main.get().running);
    now += 30_000;
    expect(main.get()).toEqual({ remaining: 1439, running: false, deadline: 0, completed: false });
    expect(secondsLeft(main.get(), now)).toBe(secondsLeft(timer.get(), now));
    expect(opened).toEqual(["elvy_timer_open"]);
  });

  it("a window that opens later asks for the state and gets it", async () => {
    const now = 5_000;
    const a = new PomodoroStore({ now: () => now, channel: () => new BroadcastChannel("elvy-focus-state"), openTimerWindow: async () => {}, inTimerWindow: true, desktop: false });
    await a.toggle();
    localStorage.clear();
    const b = new PomodoroStore({ now: () => now, channel: () => new BroadcastChannel("elvy-focus-state"), openTimerWindow: async () => {}, inTimerWindow: true, desktop: false });
    await until(() => b.get().running);
    expect(b.get().running).toBe(true);
  });

  it("the alarm is due once per completion", async () => {
    let now = 0;
    const t = new PomodoroStore({ now: () => now, channel: () => null, openTimerWindow: async () => {}, inTimerWindow: true, desktop: true });
    await t.toggle();
    now = 1_500_000;
    expect([t.tick(), t.tick()]).toEqual([true, false]);
    expect(t.get().completed).toBe(true);
  });
});
