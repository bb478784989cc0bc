// Sample arithmetic for the one microphone capture: levels, resampling to
// the 16 kHz mono clips the transcription service takes, and the WAV
// container. The web view records no compressed container on this
// platform, so every clip leaves as 16-bit PCM WAV.

export const CLIP_RATE = 16_000;
export const CLIP_MIME = "audio/wav";

// Root mean square of float samples in -1..1.
export function rms(frame: ArrayLike<number>): number {
  const n = frame.length;
  if (!n) return 0;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += frame[i] * frame[i];
  return Math.sqrt(sum / n);
}

// Linear-interpolating resampler. Going down in rate it first averages the
// input over each output step, so a 48 kHz capture does not alias into the
// speech band of the 16 kHz clip.
export function resample(input: Float32Array, fromRate: number, toRate: number): Float32Array {
  if (!(fromRate > 0) || !(toRate > 0)) throw new Error("Sample rates must be positive.");
  if (fromRate === toRate || input.length === 0) return input.slice();
  const ratio = fromRate / toRate;
  const length = Math.max(1, Math.round(input.length / ratio));
  const out = new Float32Array(length);
  if (ratio > 1) {
    for (let i = 0; i < length; i++) {
      const start = i * ratio;
      const end = Math.min(input.length, start + ratio);
      let sum = 0;
      let weight = 0;
      for (let j = Math.floor(start); j < end; j++) {
        const w = Math.min(j + 1, end) - Math.max(j, start);
        if (w > 0) {
          sum += input[j] * w;
          weight += w;
        }
      }
      out[i] = weight > 0 ? sum / weight : input[Math.min(input.length - 1, Math.floor(start))];
    }
    return out;
  }
  for (let i = 0; i < length; i++) {
    const pos = i * ratio;
    const j = Math.floor(pos);
    const frac = pos - j;
    const a = input[Math.min(j, input.length - 1)];
    const b = input[Math.min(j + 1, input.length - 1)];
    out[i] = a + (b - a) * frac;
  }
  return out;
}

// 16-bit little-endian PCM, mono, in a RIFF/WAVE container.
export function encodeWav(samples: Float32Array, sampleRate = CLIP_RATE): Uint8Array<ArrayBuffer> {
  const dataBytes = samples.length * 2;
  const buffer = new ArrayBuffer(44 + dataBytes);
  const view = new DataView(buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + dataBytes, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, dataBytes, true);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    view.setInt16(44 + i * 2, s < 0 ? Math.round(s * 0x8000) : Math.round(s * 0x7fff), true);
  }
  return new Uint8Array(buffer);
}

// Joins captured blocks into one buffer.
export function concatSamples(blocks: readonly Float32Array[]): Float32Array {
  let total = 0;
  for (const b of blocks) total += b.length;
  const out = new Float32Array(total);
  let at = 0;
  for (const b of blocks) {
    out.set(b, at);
    at += b.length;
  }
  return out;
}

// A recorded clip ready for transcription.
export function wavBlob(blocks: readonly Float32Array[], captureRate: number): Blob {
  const bytes = encodeWav(resample(concatSamples(blocks), captureRate, CLIP_RATE), CLIP_RATE);
  return new Blob([bytes], { type: CLIP_MIME });
}
