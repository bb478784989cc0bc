import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterPaint } from "./afterPaint";

// A window's frames by hand: each queued frame callback runs when the test
// paints.
let frames: Array<() => void> = [];
const paint = () => {
  const due = frames;
  frames = [];
  due.forEach((f) => f());
};

beforeEach(() => {
  vi.useFakeTimers();
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (f: () => void) => frames.push(f));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => {
    frames[id - 1] = () => {};
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("work after the first paint", () => {
  it.each([
    // [case, wait after the paint, what the window does, ms until it runs (null: never)]
    ["a painting window, right after its frame", 0, "paints", 0],
    ["a painting window, the wait counted from its frame", 500, "paints", 500],
    ["a window that paints no frame, after the short wait", 0, "none", 250],
    ["a window that paints no frame, the wait counted from the short one", 500, "none", 750],
  ] as const)("runs in %s", async (_case, wait, window, after) => {
    const run = vi.fn();
    afterPaint(run, wait);
    await vi.advanceTimersByTimeAsync(100);
    if (window === "paints") paint();
    const start = window === "paints" ? 100 : 0;
    await vi.advanceTimersByTimeAsync(Math.max(0, start + after - 100 - 1));
    expect(run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2);
    expect(run).toHaveBeenCalledTimes(1);
    // A frame after the fallback, or the fallback after the frame, runs nothing again.
    paint();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["before the frame", () => {}],
    ["after the frame, during the wait", paint],
  ])("runs nothing when cancelled %s", async (_case, before) => {
    const run = vi.fn();
    const cancel = afterPaint(run, 500);
    before();
    await vi.advanceTimersByTimeAsync(1);
    cancel();
    paint();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(run).not.toHaveBeenCalled();
  });
});
