// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { controlRegions } from "../../components/ELVY/lesson/inputRegions";
import type { RegionResult } from "../vision/explain";
import { clearTeachingContext, readTeachingContext } from "./context";
import { openVisualLesson, type OpenDeps } from "./open";
import { TeachingPlayback, type SpeechHandle } from "./playback";
import { parseTeachingLesson } from "./parse";

const LESSON = JSON.stringify({ title: "Levers", language: "en-IN", steps: ["one", "two"], drawings: [{ type: "line", points: [[0, 0], [9, 9]] }] });

function deps(over: Partial<OpenDeps> = {}): OpenDeps & { events: Array<[string, unknown]>; opened: string[]; stored: Record<string, unknown> } {
  const out = {
    events: [] as Array<[string, unknown]>,
    opened: [] as string[],
    stored: {} as Record<string, unknown>,
    desktop: false,
    explain: async (): Promise<RegionResult> => ({ type: "region_explained", text: LESSON, bbox: null }),
    broadcast: (n: string, d: unknown) => out.events.push([n, d]),
    openOverlay: async () => true,
    openWindow: (u: string) => out.opened.push(u),
    store: (k: string, v: unknown) => ((out.stored[k] = v), true),
    owner: () => "u@example.com",
    now: () => 1_700_000_000_000,
    ...over,
  };
  return out;
}

beforeEach(() => {
  localStorage.clear();
  clearTeachingContext();
});

describe("opening a lesson", () => {
  it("in a browser stores the lesson and opens the lesson window on it", async () => {
    const d = deps();
    await openVisualLesson("explain levers", null, {}, d);
    expect(d.opened).toEqual(["?panel=visual-lesson&id=visual-1700000000000"]);
    expect((d.stored["visual-1700000000000"] as { result: { title: string } }).result.title).toBe("Levers");
    expect(readTeachingContext("u@example.com")?.question).toBe("explain levers");
  });
  it("on the desktop opens the overlay and hands it the lesson", async () => {
    const d = deps({ desktop: true });
    const lesson = await openVisualLesson("explain levers", null, {}, d);
    expect(lesson?.title).toBe("Levers");
    expect(d.events.map(([n]) => n)).toEqual(["elvy:teaching:request-start", "elvy:visual:overlay"]);
  });
  it("a request overtaken by a newer one delivers nothing", async () => {
    let release!: () => void;
    const slow = deps({ desktop: true, explain: () => new Promise((r) => (release = () => r({ type: "region_explained", text: LESSON, bbox: null }))) });
    const first = openVisualLesson("first", null, {}, slow);
    const fast = deps({ desktop: true });
    await openVisualLesson("second", null, {}, fast);
    release();
    expect(await first).toBeUndefined();
    expect(slow.events.map(([n]) => n)).toEqual(["elvy:teaching:request-start"]);
  });
  it("an unavailable answer is the error", async () => {
    const d = deps({ explain: async () => ({ type: "vision_unavailable", text: "No vision provider responded.", bbox: null }) });
    await expect(openVisualLesson("x", null, {}, d)).rejects.toThrow("No vision provider responded.");
  });
  it("another user's context is not read", async () => {
    await openVisualLesson("explain levers", null, {}, deps());
    expect(readTeachingContext("someone-else")).toBeNull();
  });
});

function fakeSpeech(log: string[]) {
  return async (text: string): Promise<SpeechHandle> => {
    let t = 0;
    let end!: () => void;
    return {
      duration: 2,
      get currentTime() {
        return t;
      },
      play: () => new Promise<void>((r) => ((end = r), log.push(`play ${text}`), (t = 1), queueMicrotask(() => ((t = 2), end())))),
      pause: () => log.push("pause"),
      resume: () => log.push("resume"),
      stop: () => (log.push("stop"), end?.()),
    };
  };
}

describe("narrated playback", () => {
  it("shows each step from 0 to complete and finishes", async () => {
    const log: string[] = [];
    const frames: string[] = [];
    const states: string[] = [];
    const ticks: Array<() => void> = [];
    const p = new TeachingPlayback({
      speak: fakeSpeech(log),
      onFrame: (s, pr) => frames.push(`${s}:${pr}`),
      onState: (s) => states.push(s),
      frame: (cb) => (ticks.push(cb), ticks.length),
      cancelFrame: () => undefined,
    });
    await p.play(parseTeachingLesson(LESSON));
    expect(log).toEqual(["play one", "play two"]);
    expect(frames.filter((f) => f.endsWith(":0") || f.endsWith(":1"))).toEqual(["1:0", "1:1", "2:0", "2:1"]);
    expect(states.at(-1)).toBe("finished");
  });
  it("a failing voice shows the step complete and reports the error", async () => {
    const frames: string[] = [];
    const states: string[] = [];
    const p = new TeachingPlayback({ speak: async () => Promise.reject(new Error("The selected voice could not play.")), onFrame: (s, pr) => frames.push(`${s}:${pr}`), onState: (s) => states.push(s) });
    await p.play(parseTeachingLesson(LESSON));
    expect(frames).toEqual(["1:0", "1:1"]);
    expect(states.at(-1)).toBe("error");
  });
});

describe("the overlay's input regions", () => {
  it("grows each control by 4 pixels, keeps it at least 8 × 8 and sends at most 128", () => {
    document.body.innerHTML = Array.from({ length: 130 }, (_, i) => `<button id="b${i}">x</button>`).join("");
    const rects: Record<string, DOMRect> = { b0: new DOMRect(100, 50, 40, 20), b1: new DOMRect(10, 10, 1, 1) };
    for (const el of Array.from(document.querySelectorAll("button"))) el.getBoundingClientRect = () => rects[el.id] ?? new DOMRect(0, 0, 10, 10);
    const r = controlRegions(document.body);
    expect(r).toHaveLength(128);
    expect(r[0]).toEqual({ x: 96, y: 46, width: 48, height: 28 });
    expect(r[1]).toEqual({ x: 6, y: 6, width: 9, height: 9 });
  });
});
