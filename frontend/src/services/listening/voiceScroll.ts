// The teleprompter's voice scroll: while the speaker talks, the highlighted
// line moves on at the configured words per minute; pauses hold it.
import { microphoneManager, type PcmSource } from "./microphoneManager";

// Microphone level as the voice scroll reads it.
function levelPercent(rms: number): number {
  return Math.min(100, (Math.max(0, rms) / 0.15) * 100);
}
const isSpeech = (rms: number) => rms > 0.035;

export class VoiceScrollTracker {
  private spokenMs = 0;
  private lastAt: number | null = null;

  constructor(private wpm = 130) {}

  setSpeed(wpm: number): void {
    if (Number.isFinite(wpm) && wpm > 0) this.wpm = wpm;
  }

  // One reading; true when the current line has been read out.
  push(level: number, now: number, lineWords: number): boolean {
    const gap = this.lastAt === null ? 0 : Math.min(500, Math.max(0, now - this.lastAt));
    this.lastAt = now;
    if (!isSpeech(level)) return false;
    this.spokenMs += gap;
    const needed = (Math.max(1, lineWords) / this.wpm) * 60_000;
    if (this.spokenMs < needed) return false;
    this.spokenMs = 0;
    return true;
  }

  reset(): void {
    this.spokenMs = 0;
    this.lastAt = null;
  }
}

// Starts following the voice; answers the stop function. `onLevel` gets the
// level in percent for the meter.
export async function followVoice(options: {
  wpm: () => number;
  lineWords: () => number;
  advance: () => void;
  onLevel?: (percent: number) => void;
  source?: PcmSource;
}): Promise<() => void> {
  const tracker = new VoiceScrollTracker(options.wpm());
  return (options.source ?? microphoneManager).subscribePcm((block) => {
    options.onLevel?.(levelPercent(block.level));
    tracker.setSpeed(options.wpm());
    if (tracker.push(block.level, block.at, options.lineWords())) options.advance();
  });
}
