// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { TEACHING_ACTIVE_KEY, VISUAL_TOKEN_KEY } from "./classify";
import { HoldItMarking, MARKING_FAILED, type MarkingDeps } from "./marking";

beforeEach(() => localStorage.clear());

function overlay(opts: { opens?: boolean } = {}) {
  const events: Array<[string, unknown]> = [];
  const sounds: string[] = [];
  const order: string[] = [];
  let open = false;
  const deps: MarkingDeps = {
    openOverlay: async () => {
      open = opts.opens ?? true;
      return open;
    },
    closeOverlay: async () => {
      await Promise.resolve();
      open = false;
      order.push("closed");
    },
    announce: (n, d) => {
      events.push([n, d]);
      order.push(n);
    },
    readFlag: (k) => localStorage.getItem(k),
    writeFlag: (k, v) => localStorage.setItem(k, v),
    sound: (s) => void sounds.push(s),
    redraw: () => {},
  };
  return { m: new HoldItMarking(deps), events, sounds, order, isOpen: () => open };
}

const circle = (m: HoldItMarking, size: number, samples = 40) => {
  m.begin(100, 100, true);
  const pts: Array<[number, number]> = [];
  for (let i = 0; i < samples; i++) pts.push([100 + size * Math.cos((i / samples) * 2 * Math.PI), 100 + size * Math.sin((i / samples) * 2 * Math.PI)]);
  m.extend(pts);
};

const of = (events: Array<[string, unknown]>, name: string) => events.filter(([n]) => n === name).map(([, d]) => d);

describe("marking during a hold", () => {
  it("hands a circled area to the session after the overlay closed, then finalises on release", async () => {
    const { m, events, order, sounds, isOpen } = overlay();
    await m.start(7);
    expect(isOpen()).toBe(true);
    circle(m, 50);
    await m.end();
    expect(isOpen()).toBe(false);
    const [region] = of(events, "elvy:hold-it:marked-region") as Array<{ sessionId: number; bbox: { width: number } }>;
    expect(region.sessionId).toBe(7);
    expect(region.bbox.width).toBeGreaterThan(90);
    expect(order.indexOf("closed")).toBeLessThan(order.indexOf("elvy:hold-it:marked-region"));
    await m.release(7);
    expect(of(events, "elvy:hold-it:mark-finalized")).toEqual([{ sessionId: 7, bbox: region.bbox }]);
    expect(sounds).toEqual(["whoosh", "snap"]);
  });

  it.each([
    ["a one-point lasso", 0, 1],
    ["a lasso 5 pixels high", 2.5, 40],
  ])("%s marks nothing: the release finalises with no area", async (_what, size, samples) => {
    const { m, events } = overlay();
    await m.start(3);
    circle(m, size, samples);
    await m.end();
    await m.release(3);
    expect(of(events, "elvy:hold-it:marked-region")).toEqual([]);
    expect(of(events, "elvy:hold-it:mark-finalized")).toEqual([{ sessionId: 3, bbox: null }]);
  });

  it("a release in the middle of a valid lasso finishes it first", async () => {
    const { m, order } = overlay();
    await m.start(4);
    circle(m, 30);
    await m.release(4);
    expect(order.filter((n) => n.startsWith("elvy:hold-it"))).toEqual(["elvy:hold-it:marked-region", "elvy:hold-it:mark-finalized"]);
  });

  it("keeps 10,000 samples bounded with the same bounds", async () => {
    const { m, events } = overlay();
    await m.start(5);
    m.begin(10, 10, true);
    m.extend(Array.from({ length: 10_000 }, (_, i) => [10 + (i % 200), 10 + ((i * 7) % 120)] as [number, number]));
    expect(m.path!.points.length).toBeLessThan(4_096);
    await m.end();
    expect((of(events, "elvy:hold-it:marked-region")[0] as { bbox: object }).bbox).toMatchObject({ x: 10, y: 10, width: 199, height: 119 });
  });

  it("ignores a non-integer session, other sessions' releases and non-primary buttons", async () => {
    const { m, events, isOpen } = overlay();
    await m.start("7");
    expect(isOpen()).toBe(false);
    await m.start(8);
    expect(m.begin(1, 1, false)).toBe(false);
    await m.release(9);
    await m.clear(9);
    expect(m.isMarking()).toBe(true);
    expect(of(events, "elvy:hold-it:mark-finalized")).toEqual([]);
  });

  it("pauses a drawn lesson, cancels visual requests and clears on close-marking", async () => {
    localStorage.setItem(TEACHING_ACTIVE_KEY, "true");
    localStorage.setItem(VISUAL_TOKEN_KEY, "old-token");
    const { m, events, sounds, isOpen } = overlay();
    await m.start(11);
    expect(of(events, "elvy:teaching:pause").length).toBe(1);
    expect(localStorage.getItem(TEACHING_ACTIVE_KEY)).toBe("false");
    expect(localStorage.getItem(VISUAL_TOKEN_KEY)).not.toBe("old-token");
    expect(of(events, "elvy:cursor:summon").length).toBe(1);
    await m.clear(11);
    expect(isOpen()).toBe(false);
    expect(m.isMarking()).toBe(false);
    expect(sounds.at(-1)).toBe("click");
  });

  it("says when the overlay cannot open", async () => {
    const { m, events } = overlay({ opens: false });
    await m.start(2);
    expect(of(events, "elvy:screen-guide:error")).toEqual([{ message: MARKING_FAILED("") }]);
    expect(MARKING_FAILED("")).toBe("Screen marking could not start: Desktop composition is unavailable.");
  });
});
