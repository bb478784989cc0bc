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

  it.each([
    // [case, from, target (before the offset), control points]
    ["a short flight lifts by 0.28 × its length", { x: 0, y: 100 }, { x: 65, y: 75 }, [{ x: 25, y: 100 - 28 }, { x: 75, y: 100 - 28 }]],
    ["a long one by 130 at most, above the higher end", { x: 0, y: 600 }, { x: 765, y: 175 }, [{ x: 200, y: 200 - 130 }, { x: 600, y: 200 - 130 }]],
    ["flying left", { x: 800, y: 300 }, { x: 365, y: 275 }, [{ x: 700, y: 300 - 112 }, { x: 500, y: 300 - 112 }]],
  ])("arcs: %s", (_what, from, target, [c1, c2]) => {
    const f = planFlight(from, target);
    expect(f.c1.x).toBeCloseTo(c1.x, 5);
    expect(f.c1.y).toBeCloseTo(c1.y, 5);
    expect(f.c2.x).toBeCloseTo(c2.x, 5);
    expect(f.c2.y).toBeCloseTo(c2.y, 5);
  });

  it("eases in and out: slow at both ends, fast in the middle", () => {
    const f = planFlight({ x: 0, y: 0 }, { x: 965, y: -25 });
    const x = (ms: number) => flightPoint(f, ms).x;
    const step = f.durationMs / 20;
    expect(x(step) - x(0)).toBeLessThan(x(f.durationMs / 2 + step / 2) - x(f.durationMs / 2 - step / 2));
    expect(x(f.durationMs) - x(f.durationMs - step)).toBeLessThan(x(f.durationMs / 2 + step / 2) - x(f.durationMs / 2 - step / 2));
    expect(flightPoint(f, f.durationMs * 2)).toEqual(flightPoint(f, f.durationMs));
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
