// How loud a mix sounds, and one gain that brings it to the level social
// video plays at. Loudness is the gated, K-weighted measure broadcasters
// use (LUFS): each channel passes a high shelf (the head's effect) and a
// high-pass (the ear's low-frequency roll-off), 400 ms blocks overlapping by
// 75 % are measured, blocks below -70 LUFS are dropped, then blocks more
// than 10 LU below the loudness of what is left.

export interface Biquad {
  b0: number;
  b1: number;
  b2: number;
  a1: number;
  a2: number;
}

// The two K-weighting stages for a sample rate, from their analogue
// prototypes by the bilinear transform.
export function kWeighting(sampleRate: number): [Biquad, Biquad] {
  const shelfK = Math.tan((Math.PI * 1681.974450955533) / sampleRate);
  const shelfQ = 0.7071752369554196;
  const vh = 10 ** (3.999843853973347 / 20);
  const vb = vh ** 0.4996667741545416;
  const s0 = 1 + shelfK / shelfQ + shelfK * shelfK;
  const shelf: Biquad = {
    b0: (vh + (vb * shelfK) / shelfQ + shelfK * shelfK) / s0,
    b1: (2 * (shelfK * shelfK - vh)) / s0,
    b2: (vh - (vb * shelfK) / shelfQ + shelfK * shelfK) / s0,
    a1: (2 * (shelfK * shelfK - 1)) / s0,
    a2: (1 - shelfK / shelfQ + shelfK * shelfK) / s0,
  };
  const hpK = Math.tan((Math.PI * 38.13547087602444) / sampleRate);
  const hpQ = 0.5003270373238773;
  const h0 = 1 + hpK / hpQ + hpK * hpK;
  const highPass: Biquad = { b0: 1, b1: -2, b2: 1, a1: (2 * (hpK * hpK - 1)) / h0, a2: (1 - hpK / hpQ + hpK * hpK) / h0 };
  return [shelf, highPass];
}

function filter(input: Float32Array, f: Biquad): Float64Array {
  const out = new Float64Array(input.length);
  let x1 = 0;
  let x2 = 0;
  let y1 = 0;
  let y2 = 0;
  for (let n = 0; n < input.length; n++) {
    const x = input[n]!;
    const y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    out[n] = y;
  }
  return out;
}

function weighted(channel: Float32Array, sampleRate: number): Float64Array {
  const [shelf, highPass] = kWeighting(sampleRate);
  return filter(Float32Array.from(filter(channel, shelf)), highPass);
}

const toLufs = (power: number) => -0.691 + 10 * Math.log10(power);

// Integrated loudness in LUFS; -Infinity when every block is gated away
// (silence, or a mix shorter than one block).
export function integratedLoudness(channels: Float32Array[], sampleRate: number): number {
  if (!channels.length || !(sampleRate > 0)) return -Infinity;
  const block = Math.round(0.4 * sampleRate);
  const step = Math.round(0.1 * sampleRate);
  const length = Math.min(...channels.map((c) => c.length));
  if (length < block) return -Infinity;
  // Running sums of the weighted squares make every block one subtraction.
  const sums = channels.map((c) => {
    const w = weighted(c.subarray(0, length), sampleRate);
    const acc = new Float64Array(length + 1);
    for (let n = 0; n < length; n++) acc[n + 1] = acc[n]! + w[n]! * w[n]!;
    return acc;
  });
  const powers: number[] = [];
  for (let at = 0; at + block <= length; at += step) {
    let p = 0;
    for (const acc of sums) p += (acc[at + block]! - acc[at]!) / block;
    powers.push(p);
  }
  const loud = powers.filter((p) => p > 0 && toLufs(p) > -70);
  if (!loud.length) return -Infinity;
  const relative = toLufs(loud.reduce((a, b) => a + b, 0) / loud.length) - 10;
  const kept = loud.filter((p) => toLufs(p) > relative);
  return toLufs(kept.reduce((a, b) => a + b, 0) / kept.length);
}

// The highest value between samples too, from a four-times oversampled
// copy (a windowed-sinc interpolator); linear, not in dB.
export function truePeak(channels: Float32Array[]): number {
  const taps = 12;
  const phases = [1, 2, 3].map((k) => {
    const frac = k / 4;
    const h: number[] = [];
    for (let j = -taps + 1; j <= taps; j++) {
      const x = j - frac;
      const sinc = Math.sin(Math.PI * x) / (Math.PI * x);
      const window = 0.5 + 0.5 * Math.cos((Math.PI * x) / (taps + 0.5));
      h.push(sinc * window);
    }
    return h;
  });
  let peak = 0;
  for (const c of channels) {
    for (let n = 0; n < c.length; n++) {
      const a = Math.abs(c[n]!);
      if (a > peak) peak = a;
      // Only around loud samples can the wave swing higher between them.
      if (a < peak * 0.5) continue;
      for (const h of phases) {
        let v = 0;
        for (let j = -taps + 1, k = 0; j <= taps; j++, k++) {
          const i = n + j;
          if (i >= 0 && i < c.length) v += c[i]! * h[k]!;
        }
        if (Math.abs(v) > peak) peak = Math.abs(v);
      }
    }
  }
  return peak;
}

export const dbToGain = (db: number) => 10 ** (db / 20);

// Brings every sample at or under `ceiling` (linear) by a gain that reaches
// its low point over `attack` samples ahead of a peak and recovers with the
// release coefficient; the gain never goes above 1.
export function limit(channels: Float32Array[], ceiling: number, sampleRate: number): void {
  const length = Math.min(...channels.map((c) => c.length));
  if (!length) return;
  const attack = Math.max(1, Math.round(0.002 * sampleRate));
  const release = 1 - Math.exp(-1 / (0.08 * sampleRate));
  const need = new Float32Array(length);
  for (let n = 0; n < length; n++) {
    let a = 0;
    for (const c of channels) a = Math.max(a, Math.abs(c[n]!));
    need[n] = a > ceiling ? ceiling / a : 1;
  }
  // Backwards: the gain slides down to each peak's level before it arrives.
  for (let n = length - 2; n >= 0; n--) need[n] = Math.min(need[n]!, need[n + 1]! + 1 / attack);
  let g = 1;
  for (let n = 0; n < length; n++) {
    g = Math.min(need[n]!, g + (1 - g) * release);
    if (g < 1) for (const c of channels) c[n] = c[n]! * g;
  }
}

export interface LoudnessResult {
  before: number;
  after: number;
  gainDb: number;
  truePeak: number;
}

// Social video plays at -16 to -14 LUFS; aim at the middle and keep true
// peaks at or under -1.5 dBTP so the encoder's overshoot stays under -1.
export const TARGET_LUFS = -15;
export const PEAK_CEILING_DB = -1.5;

// One gain to the target loudness, then a limiter for the peaks that gain
// lifts too far; when limiting cost loudness the gain is raised once more.
// Silence is left alone. The channels are changed in place.
export function normaliseLoudness(channels: Float32Array[], sampleRate: number, target = TARGET_LUFS, ceilingDb = PEAK_CEILING_DB): LoudnessResult {
  const before = integratedLoudness(channels, sampleRate);
  if (!Number.isFinite(before)) return { before, after: before, gainDb: 0, truePeak: truePeak(channels) };
  const original = channels.map((c) => Float32Array.from(c));
  // A little under the ceiling: the wave may swing above its samples.
  const ceiling = dbToGain(ceilingDb - 0.5);
  let gainDb = target - before;
  let after = before;
  for (let pass = 0; pass < 3; pass++) {
    const g = dbToGain(gainDb);
    channels.forEach((c, i) => {
      const src = original[i]!;
      for (let n = 0; n < c.length; n++) c[n] = src[n]! * g;
    });
    limit(channels, ceiling, sampleRate);
    after = integratedLoudness(channels, sampleRate);
    if (Math.abs(after - target) < 0.2) break;
    gainDb += target - after;
  }
  let peak = truePeak(channels);
  const most = dbToGain(ceilingDb);
  if (peak > most) {
    const trim = most / peak;
    for (const c of channels) for (let n = 0; n < c.length; n++) c[n] = c[n]! * trim;
    peak = most;
    after = integratedLoudness(channels, sampleRate);
  }
  return { before, after, gainDb, truePeak: peak };
}
