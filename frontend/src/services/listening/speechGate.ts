// Decides, one level reading at a time, where a spoken clip starts and
// ends: a cough or a click is thrown away rather than transcribed.

export interface SpeechGateOptions {
  threshold?: number;
  silenceMs?: number;
  minSpeechMs?: number;
  maxClipMs?: number;
}

export type GateSignal = "idle" | "start" | "continue" | "stop" | "discard";

export class SpeechGate {
  readonly threshold: number;
  readonly silenceMs: number;
  readonly minSpeechMs: number;
  readonly maxClipMs: number;
  speaking = false;
  startedAt = 0;
  lastLoudAt = 0;
  speechMs = 0;
  private lastAt = 0;

  constructor(options: SpeechGateOptions = {}) {
    this.threshold = options.threshold ?? 0.02;
    this.silenceMs = options.silenceMs ?? 1_400;
    this.minSpeechMs = options.minSpeechMs ?? 400;
    this.maxClipMs = options.maxClipMs ?? 15_000;
  }

  push(level: number, now: number): GateSignal {
    const loud = Number.isFinite(level) && level > this.threshold;
    if (!this.speaking) {
      if (!loud) return "idle";
      this.speaking = true;
      this.startedAt = now;
      this.lastLoudAt = now;
      this.lastAt = now;
      this.speechMs = 0;
      return "start";
    }
    if (loud) {
      this.speechMs += Math.max(0, now - this.lastAt);
      this.lastLoudAt = now;
    }
    this.lastAt = now;
    if (now - this.startedAt >= this.maxClipMs || now - this.lastLoudAt >= this.silenceMs) {
      const spoken = Math.max(this.speechMs, this.lastLoudAt - this.startedAt);
      this.reset();
      return spoken >= this.minSpeechMs ? "stop" : "discard";
    }
    return "continue";
  }

  reset(): void {
    this.speaking = false;
    this.startedAt = 0;
    this.lastLoudAt = 0;
    this.speechMs = 0;
    this.lastAt = 0;
  }
}
