import { describe, expect, it } from "vitest";
import { integratedLoudness, kWeighting, limit, normaliseLoudness, truePeak, type Biquad } from "./loudness";

const RATE = 48_000;

function sine(hz: number, amplitude: number, seconds: number, rate = RATE, phase = 0): Float32Array {
  const out = new Float32Array(Math.round(seconds * rate));
  for (let n = 0; n < out.length; n++) out[n] = amplitude * Math.sin((2 * Math.PI * hz * n) / rate + phase);
  return out;
}

const join = (...parts: Float32Array[]) => {
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) (out.set(p, at), (at += p.length));
  return out;
};

// |H(e^jw)|² of one stage, straight from its coefficients.
function power(f: Biquad, hz: number, rate: number): number {
  const w = (2 * Math.PI * hz) / rate;
  const re = (b0: number, b1: number, b2: number) => b0 + b1 * Math.cos(w) + b2 * Math.cos(2 * w);
  const im = (b1: number, b2: number) => -(b1 * Math.sin(w) + b2 * Math.sin(2 * w));
  const num = re(f.b0, f.b1, f.b2) ** 2 + im(f.b1, f.b2) ** 2;
  const den = re(1, f.a1, f.a2) ** 2 + im(f.a1, f.a2) ** 2;
  return num / den;
}

// A steady sine's loudness: -0.691 + 10 log10(sum over channels of the mean
// square after weighting), the mean square of a sine being A²/2.
const steady = (hz: number, amplitudes: number[], rate = RATE) => {
  const [shelf, hp] = kWeighting(rate);
  const w = power(shelf, hz, rate) * power(hp, hz, rate);
  return -0.691 + 10 * Math.log10(amplitudes.reduce((s, a) => s + (a * a * w) / 2, 0));
};

describe("K-weighting", () => {
  it("at 48 kHz gives the published coefficients of both stages", () => {
    const [shelf, hp] = kWeighting(48_000);
    const near = (got: Biquad, want: number[]) => [got.b0, got.b1, got.b2, got.a1, got.a2].forEach((v, i) => expect(v).toBeCloseTo(want[i]!, 8));
    near(shelf, [1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585]);
    near(hp, [1, -2, 1, -1.99004745483398, 0.99007225036621]);
  });
});

describe("integrated loudness", () => {
  it.each([
    // A full-scale 1 kHz sine on one channel of two reads -3.01 LUFS.
    ["1 kHz full scale, one channel", [sine(1000, 1, 5), new Float32Array(5 * RATE)], RATE, -3.01],
    ["1 kHz at 0.1 on both channels", [sine(1000, 0.1, 5), sine(1000, 0.1, 5)], RATE, steady(1000, [0.1, 0.1])],
    ["100 Hz at 0.5, mono", [sine(100, 0.5, 5)], RATE, steady(100, [0.5])],
    ["10 kHz at 0.05, mono", [sine(10_000, 0.05, 5)], RATE, steady(10_000, [0.05])],
    ["1 kHz at 0.2 at 44.1 kHz", [sine(1000, 0.2, 5, 44_100)], 44_100, steady(1000, [0.2], 44_100)],
  ])("%s", (_, channels, rate, lufs) => {
    expect(integratedLoudness(channels, rate)).toBeCloseTo(lufs, 1);
  });

  // 2 s of sound, then 8 s of either nothing or a sine 60 dB down (above the
  // absolute gate, below the relative one). Of the 20 blocks that touch the
  // sound, 17 are full and three hold 3/4, 1/2 and 1/4 of it: the mean power
  // is 18.5/20 of the full blocks'.
  it.each([
    ["silence after it", new Float32Array(8 * RATE)],
    ["a faint tail after it", sine(1000, 0.001, 8, RATE, (2 * Math.PI * 1000 * 2 * RATE) / RATE)],
  ])("gates %s", (_, tail) => {
    const expected = steady(1000, [0.5]) + 10 * Math.log10(18.5 / 20);
    expect(integratedLoudness([join(sine(1000, 0.5, 2), tail)], RATE)).toBeCloseTo(expected, 1);
  });

  it.each([
    ["silence", [new Float32Array(RATE * 3)]],
    ["shorter than one block", [sine(1000, 0.5, 0.3)]],
    ["no channels", []],
  ])("%s has no loudness", (_, channels) => expect(integratedLoudness(channels as Float32Array[], RATE)).toBe(-Infinity));
});

describe("peaks", () => {
  it("finds the peak between samples: a quarter-rate sine sampled at ±45°", () => {
    const c = sine(RATE / 4, 0.8, 0.05, RATE, Math.PI / 4);
    expect(Math.max(...c.map(Math.abs))).toBeCloseTo(0.8 * Math.SQRT1_2, 3);
    expect(truePeak([c])).toBeGreaterThan(0.78);
    expect(truePeak([c])).toBeLessThan(0.82);
  });

  it("the limiter holds every sample at the ceiling and leaves quiet parts alone", () => {
    const c = join(sine(200, 0.1, 1), sine(200, 0.9, 0.5), sine(200, 0.1, 1));
    const quietBefore = c.slice(0, RATE / 2);
    limit([c], 0.5, RATE);
    expect(Math.max(...c.map(Math.abs))).toBeLessThanOrEqual(0.5 + 1e-6);
    expect(Array.from(c.slice(0, RATE / 2))).toEqual(Array.from(quietBefore));
  });
});

describe("normalising a mix", () => {
  it.each([
    ["a quiet bed", [sine(220, 0.01, 6), sine(330, 0.01, 6)]],
    ["a loud, spiky mix", [join(sine(150, 0.3, 3), sine(150, 0.99, 0.05), sine(150, 0.3, 3))]],
    ["a mix already at the target", [sine(1000, dbToLinear(-15 + 3.01), 4)]],
  ])("%s lands at -15 LUFS with peaks at or under -1.5 dBTP", (_, channels) => {
    const r = normaliseLoudness(channels, RATE);
    expect(integratedLoudness(channels, RATE)).toBeCloseTo(-15, 0);
    expect(Math.abs(r.after + 15)).toBeLessThan(0.5);
    expect(truePeak(channels)).toBeLessThanOrEqual(10 ** (-1.5 / 20) + 1e-6);
  });

  it("leaves silence silent", () => {
    const c = new Float32Array(RATE * 2);
    expect(normaliseLoudness([c], RATE)).toMatchObject({ before: -Infinity, gainDb: 0 });
    expect(c.every((v) => v === 0)).toBe(true);
  });
});

function dbToLinear(db: number) {
  return 10 ** (db / 20);
}
