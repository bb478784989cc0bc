// Live mode on the companion's one shared microphone: the capture opens
// with the first listener and closes after the last, so live mode never
// holds a second device beside dictation or the clap detector. The shared
// blocks are cut into 100 ms pieces of the device's rate, the size the
// live service expects per message.
import type { PcmSource as SharedPcm } from "../listening/microphoneManager";
import { captureBufferSize } from "./audio";
import type { PcmSource } from "./pcmSource";

export function sharedMicrophoneSource(shared: SharedPcm): PcmSource {
  let handler: ((samples: Float32Array, rate: number) => void) | null = null;
  let unsubscribe: (() => void) | null = null;
  let pending: Float32Array = new Float32Array(0);
  let pendingRate = 0;
  return {
    onPcm(h) {
      handler = h;
    },
    async start() {
      if (unsubscribe) return;
      pending = new Float32Array(0);
      unsubscribe = await shared.subscribePcm(({ samples, sampleRate }) => {
        if (sampleRate !== pendingRate) {
          pending = new Float32Array(0);
          pendingRate = sampleRate;
        }
        const size = captureBufferSize(sampleRate);
        const joined = new Float32Array(pending.length + samples.length);
        joined.set(pending);
        joined.set(samples, pending.length);
        let at = 0;
        for (; at + size <= joined.length; at += size) handler?.(joined.slice(at, at + size), sampleRate);
        pending = joined.slice(at);
      });
    },
    stop() {
      const off = unsubscribe;
      unsubscribe = null;
      pending = new Float32Array(0);
      off?.();
    },
  };
}
