import { describe, expect, it } from "vitest";
import { DizzyMeter, flightPoint, fromNativeMove, planFlight, trailStep } from "./aiCursor";

describe("the AI cursor", () => {
  it("trails the pointer at its offset, 35 % per frame", () => {
    expect(trailStep({ x: 0, y: 0 }, { x: 65, y: 75 })).toEqual({ x: 35, y: 35 });
  });

  it.each([
    ["a short hop", { x: 0, y: 0 }, { x: 10, y: 0 }, 550],
    ["a medium flight", { x: 0, y: 0 }, { x: 400, y: 0 }, 400 / 0.45],
    ["across the screen", { x: 0, y: 0 }, { x: 2_000, y: 900 }, 1_500],
  ])("times %s", (_what, from, target, ms) => {
    const to = { x: target.x - 35, y: target.y - 25 };
    expect(planFlight(from, to).durationMs).toBeCloseTo(ms as number, 5);
  });

  it("lands on the target plus the offset and arcs above the higher end", () => {
    const f = planFlight({ x: 0, y: 500 }, { x: 600, y: 400 });
    expect(flightPoint(f, f.durationMs)).toEqual({ x: 635, y: 425 });
    expect(flightPoint(f, 0)).toEqual({ x: 0, y: 500 });
    expect(flightPoint(f, f.durationMs / 2).y).toBeLessThan(425);
    expect(f.c1.y).toBe(425 - 130);
  });

  it("reads the native move event in physical pixels", () => {
    expect(fromNativeMove('{"x":300,"y":200}', 2, 100, 0)).toEqual({ x: 50, y: 100 });
    expect(fromNativeMove("not json", 1, 0, 0)).toBeNull();
  });

  it("gets dizzy on three clicks within 1.2 s", () => {
    const d = new DizzyMeter();
    expect([d.click(0), d.click(500), d.click(1_300)]).toEqual([null, null, null]);
    expect(d.click(1_400)).toBe(1_400 + 2_800);
  });
});
