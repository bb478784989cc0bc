// Audio for the live socket: microphone samples at any rate become 16 kHz
// 16-bit PCM; the model's 24 kHz PCM becomes floats for playback.
import { encodeBase64 } from "../../lib/base64";

// The capture buffer nearest 100 ms at the device's rate (ties go down).
export function captureBufferSize(sampleRate: number): number {
  const target = (Number(sampleRate) || 16_000) * 0.1;
  let best = 256;
  for (const n of [256, 512, 1_024, 2_048, 4_096, 8_192, 16_384]) if (Math.abs(n - target) < Math.abs(best - target)) best = n;
  return best;
}

export function toPcm16(input: Float32Array, sampleRate?: number): Int16Array {
  const ratio = (sampleRate || 16_000) / 16_000;
  const length = ratio === 1 ? input.length : Math.max(1, Math.floor(input.length / ratio));
  const out = new Int16Array(length);
  const last = input.length - 1;
  for (let i = 0; i < length; i++) {
    const pos = i * ratio;
    const a = Math.min(last, Math.floor(pos));
    const b = Math.min(last, a + 1);
    const t = pos - Math.floor(pos);
    const v = Math.max(-1, Math.min(1, (input[a] ?? 0) + ((input[b] ?? 0) - (input[a] ?? 0)) * t));
    out[i] = v < 0 ? Math.round(v * 32_768) : Math.round(v * 32_767);
  }
  return out;
}

export function pcm16ToBase64(pcm: Int16Array): string {
  return encodeBase64(new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength));
}

export function base64ToFloat32(b64: string): Float32Array {
  const bin = atob(b64);
  const n = bin.length >> 1;
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    let v = bin.charCodeAt(2 * i) | (bin.charCodeAt(2 * i + 1) << 8);
    if (v >= 0x8000) v -= 0x10000;
    out[i] = v / 32_768;
  }
  return out;
}

// When the next chunk starts: never before now, never over the one before.
export function scheduleChunk(cursor: number, now: number, duration: number): { start: number; cursor: number } {
  const start = Math.max(now, cursor);
  return { start, cursor: start + duration };
}

export function frameIntervalMs(fps?: number): number {
  const f = Math.min(1, Math.max(0.1, Number.isFinite(fps as number) ? (fps as number) : 1));
  return Math.round(1_000 / f);
}
