// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { NOTCH_RECIPES, NotchSoundEngine, STUDIO_SAMPLES, StudioSoundPlayer, playGuideEffect } from "./sounds";
import { saveScreenGuideConfig } from "./screenGuideConfig";

// A recording stand-in for the page's audio graph: counts started sources
// and remembers their frequencies and peak gains.
function fakeAudio(decodes = true) {
  const started: Array<{ kind: string; freq?: number }> = [];
  const peaks: number[] = [];
  const param = (onRamp?: (v: number) => void) => ({
    value: 0,
    setValueAtTime() {},
    exponentialRampToValueAtTime(v: number) {
      onRamp?.(v);
    },
    linearRampToValueAtTime() {},
  });
  const node = () => ({ connect: (n: unknown) => n });
  const ctx = {
    currentTime: 0,
    sampleRate: 8000,
    state: "running",
    destination: node(),
    resume: async () => {},
    suspend: async () => {},
    createGain: () => ({ ...node(), gain: param((v) => v > 0.001 && peaks.push(v)) }),
    createDynamicsCompressor: () => ({ ...node(), threshold: param() }),
    createConvolver: () => ({ ...node(), buffer: null }),
    createBiquadFilter: () => ({ ...node(), type: "", frequency: param(), Q: param() }),
    createBuffer: (_c: number, len: number) => ({ getChannelData: () => new Float32Array(len) }),
    createOscillator: () => {
      const o = { ...node(), type: "", frequency: { ...param(), setValueAtTime: (v: number) => (o.f = v) }, f: 0, start: () => started.push({ kind: "osc", freq: o.f }), stop() {} };
      return o;
    },
    createBufferSource: () => ({ ...node(), buffer: null as unknown, start: () => started.push({ kind: "buffer" }), stop() {} }),
    decodeAudioData: async (b: ArrayBuffer) => {
      if (!decodes) throw new Error("bad data");
      return { length: b.byteLength };
    },
  };
  return { ctx: ctx as unknown as AudioContext, started, peaks };
}

beforeEach(() => localStorage.clear());

describe("the notch engine", () => {
  it("has every named sound and plays nothing for an unknown name", () => {
    expect(Object.keys(NOTCH_RECIPES)).toHaveLength(29);
    const a = fakeAudio();
    const e = new NotchSoundEngine(() => a.ctx);
    expect(e.play("no-such-sound")).toBe(false);
    expect(a.started.filter((s) => s.kind === "osc")).toEqual([]);
    expect(e.play("greeting")).toBe(true);
    expect(e.play("rotary")).toBe(true);
  });

  it("plays the peek recipe: 1320 Hz then 1760 Hz", () => {
    const a = fakeAudio();
    new NotchSoundEngine(() => a.ctx).play("peek");
    expect(a.started.filter((s) => s.kind === "osc").map((s) => s.freq)).toEqual([1320, 1760]);
  });

  it("is silent when switched off", () => {
    const a = fakeAudio();
    const e = new NotchSoundEngine(() => a.ctx);
    e.enabled = false;
    expect(e.play("open")).toBe(false);
  });
});

describe("the studio player", () => {
  it("a sample that fails to load plays its synthesised fallback; a loaded one plays as a sample", async () => {
    const a = fakeAudio();
    const p = new StudioSoundPlayer(() => a.ctx, async (name) => (name === "pop" ? new ArrayBuffer(4) : null));
    await p.preload();
    expect(p.play("blip")).toBe("synth");
    expect(a.started.at(-1)).toEqual({ kind: "osc", freq: 880 });
    expect(p.play("pop")).toBe("sample");
    expect(p.play("not-a-sample")).toBeNull();
    expect(STUDIO_SAMPLES).toHaveLength(34);
  });

  it("an undecodable sample falls back too", async () => {
    const a = fakeAudio(false);
    const p = new StudioSoundPlayer(() => a.ctx, async () => new ArrayBuffer(4));
    await p.preload();
    expect(p.play("open")).toBe("synth");
  });
});

describe("screen-guide effects", () => {
  it("follow the guide's sound switch and volume", () => {
    const a = fakeAudio();
    expect(playGuideEffect("click", () => a.ctx)).toBe(true);
    expect(a.peaks.at(-1)).toBeCloseTo(0.18 * 0.75);
    saveScreenGuideConfig({ soundVolume: 9 });
    playGuideEffect("snap", () => a.ctx);
    expect(a.peaks.at(-1)).toBeCloseTo(0.14 * 1.5);
    saveScreenGuideConfig({ soundEffectsEnabled: false });
    const before = a.started.length;
    expect(["click", "snap", "whoosh"].map((n) => playGuideEffect(n as "click", () => a.ctx))).toEqual([false, false, false]);
    expect(a.started.length).toBe(before);
    const b = fakeAudio();
    expect(new NotchSoundEngine(() => b.ctx).play("open")).toBe(true);
  });
});
