import { captureBufferSize } from "./audio";

// Where live mode's microphone audio comes from. The companion's microphone
// owner can stand in here; until it does, the page opens the microphone
// itself.
export interface PcmSource {
  start(): Promise<void>;
  stop(): void;
  onPcm(handler: (samples: Float32Array, sampleRate: number) => void): void;
}

export const NO_MICROPHONE = "This device has no microphone ELVY can use.";

export function userMediaPcmSource(): PcmSource {
  let handler: ((s: Float32Array, rate: number) => void) | null = null;
  let stream: MediaStream | null = null;
  let ctx: AudioContext | null = null;
  let node: ScriptProcessorNode | null = null;
  let source: MediaStreamAudioSourceNode | null = null;
  let silent: GainNode | null = null;
  return {
    onPcm(h) {
      handler = h;
    },
    async start() {
      if (stream) return;
      if (typeof navigator === "undefined" || !navigator.mediaDevices?.getUserMedia) throw new Error(NO_MICROPHONE);
      try {
        stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1 } });
      } catch {
        throw new Error(NO_MICROPHONE);
      }
      ctx = new AudioContext();
      const rate = ctx.sampleRate;
      node = ctx.createScriptProcessor(captureBufferSize(rate), 1, 1);
      source = ctx.createMediaStreamSource(stream);
      // A silent end so the microphone is never heard back.
      silent = ctx.createGain();
      silent.gain.value = 0;
      node.onaudioprocess = (e) => handler?.(new Float32Array(e.inputBuffer.getChannelData(0)), rate);
      source.connect(node);
      node.connect(silent);
      silent.connect(ctx.destination);
    },
    stop() {
      for (const step of [
        () => source?.disconnect(),
        () => node?.disconnect(),
        () => silent?.disconnect(),
        () => stream?.getTracks().forEach((t) => t.stop()),
        () => void ctx?.close(),
      ]) {
        try {
          step();
        } catch {
          // Each part is let go on its own.
        }
      }
      stream = null;
      ctx = null;
      node = null;
      source = null;
      silent = null;
    },
  };
}
