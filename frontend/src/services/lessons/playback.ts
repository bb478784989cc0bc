// Narrated playback: each step is spoken while its drawings are revealed in
// time with the voice. A newer play or a stop ends an older loop at its next
// check; pause and resume act on the step being spoken.
import type { Lesson } from "./types";

export interface SpeechHandle {
  readonly duration: number;
  readonly currentTime: number;
  // Resolves when the speech has ended (or was stopped).
  play(): Promise<void>;
  pause(): void;
  resume(): void;
  stop(): void;
}

export type PlaybackState = "idle" | "buffering" | "playing" | "paused" | "finished" | "error";

export interface PlaybackOptions {
  speak: (text: string, language: Lesson["language"]) => Promise<SpeechHandle>;
  onFrame: (step: number, progress: number) => void;
  onState: (state: PlaybackState, detail?: string) => void;
  frame?: (cb: () => void) => number;
  cancelFrame?: (id: number) => void;
}

// What a voice reads: no Markdown, links or code marks, and numbers as words
// the voice can say ("3.5" stays, "1,200" loses its separator).
export function speechText(step: string): string {
  return String(step ?? "")
    .replace(/```[\s\S]*?```/g, " ")
    .replace(/`([^`]*)`/g, "$1")
    .replace(/!\[[^\]]*\]\([^)]*\)/g, " ")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/https?:\/\/\S+/g, " ")
    .replace(/(\d),(?=\d{3}\b)/g, "$1")
    .replace(/[*_~#>|]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

export class TeachingPlayback {
  private generation = 0;
  private current: SpeechHandle | null = null;
  private readonly opts: Required<PlaybackOptions>;

  constructor(opts: PlaybackOptions) {
    this.opts = {
      frame: (cb) => requestAnimationFrame(cb),
      cancelFrame: (id) => cancelAnimationFrame(id),
      ...opts,
    };
  }

  async play(lesson: Lesson, index = 0): Promise<void> {
    const gen = ++this.generation;
    this.current?.stop();
    this.current = null;
    const live = () => gen === this.generation;
    for (let i = Math.max(0, index); i < lesson.steps.length; i++) {
      const step = i + 1;
      this.opts.onFrame(step, 0);
      this.opts.onState("buffering");
      let audio: SpeechHandle;
      try {
        audio = await this.opts.speak(speechText(lesson.steps[i]), lesson.language);
      } catch (e) {
        if (!live()) return;
        this.opts.onFrame(step, 1);
        this.opts.onState("error", e instanceof Error ? e.message : String(e));
        return;
      }
      if (!live()) {
        audio.stop();
        return;
      }
      this.current = audio;
      this.opts.onState("playing");
      let raf = 0;
      const tick = () => {
        if (!live()) return;
        const d = audio.duration;
        this.opts.onFrame(step, d > 0 ? Math.min(1, audio.currentTime / d) : 0);
        raf = this.opts.frame(tick);
      };
      raf = this.opts.frame(tick);
      try {
        await audio.play();
      } catch (e) {
        this.opts.cancelFrame(raf);
        if (!live()) return;
        this.opts.onFrame(step, 1);
        this.opts.onState("error", e instanceof Error ? e.message : String(e));
        return;
      }
      this.opts.cancelFrame(raf);
      if (!live()) return;
      this.opts.onFrame(step, 1);
    }
    this.current = null;
    if (live()) this.opts.onState("finished");
  }

  pause(): void {
    if (!this.current) return;
    this.current.pause();
    this.opts.onState("paused");
  }

  resume(): void {
    if (!this.current) return;
    this.current.resume();
    this.opts.onState("playing");
  }

  stop(): void {
    this.generation += 1;
    this.current?.stop();
    this.current = null;
    this.opts.onState("idle");
  }
}
