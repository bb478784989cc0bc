// Output lines of a run, kept for a view. A chatty process can print
// thousands of lines a second; each line is queued and the queue is folded
// into the kept list once per frame, so a flood costs one render a frame,
// not one a line. The list keeps the newest MAX_OUTPUT_LINES.
import { cleanLine } from "./testOutput";

export type OutputStream = "stdout" | "stderr" | "meta";

export interface OutputLine {
  stream: OutputStream;
  text: string;
}

// The 2,000 before the newest line, and the newest one.
export const MAX_OUTPUT_LINES = 2001;

export type FrameScheduler = (flush: () => void) => void;

const nextFrame: FrameScheduler = (flush) => {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => flush());
  else setTimeout(flush, 16);
};

export class OutputBuffer {
  private kept: OutputLine[] = [];
  private queue: OutputLine[] = [];
  private scheduled = false;

  constructor(
    private readonly onChange: (lines: OutputLine[]) => void,
    private readonly schedule: FrameScheduler = nextFrame,
  ) {}

  get lines(): OutputLine[] {
    return this.kept;
  }

  push(stream: OutputStream, text: string): void {
    this.pushLines(stream, [text]);
  }

  // Lines of one stream at once (a batch of a run's output). Only the newest
  // MAX_OUTPUT_LINES can be kept, so a batch or a frame's queue longer than
  // that is cut before its lines are cleaned and folded in.
  pushLines(stream: OutputStream, texts: string[]): void {
    if (!texts.length) return;
    for (let i = Math.max(0, texts.length - MAX_OUTPUT_LINES); i < texts.length; i++) this.queue.push({ stream, text: cleanLine(texts[i]) });
    if (this.queue.length > 2 * MAX_OUTPUT_LINES) this.queue = this.queue.slice(-MAX_OUTPUT_LINES);
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => this.flush());
  }

  // Folds the queue in now (also what the frame does).
  flush(): void {
    this.scheduled = false;
    if (!this.queue.length) return;
    const all = this.kept.concat(this.queue);
    this.queue = [];
    this.kept = all.length > MAX_OUTPUT_LINES ? all.slice(all.length - MAX_OUTPUT_LINES) : all;
    this.onChange(this.kept);
  }

  reset(lines: OutputLine[] = []): void {
    this.queue = [];
    this.kept = lines.slice(-MAX_OUTPUT_LINES);
    this.onChange(this.kept);
  }
}
