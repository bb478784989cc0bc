// 100,000 output lines into a run view's buffer, against appending the same
// lines to a plain array, in the same run. Lines arrive in bursts of 1,000
// between two frames (a flood from a chatty process); each frame folds the
// queue into the kept 2,001 lines.
import { bench, describe } from "vitest";
import { OutputBuffer } from "../src/services/devrunner/outputBuffer";

const LINES = Array.from({ length: 100_000 }, (_, i) => (i % 10 === 0 ? `\x1b[32m✓\x1b[39m test ${i} passed` : `line ${i} of the build output`));
const BURST = 1000;

describe("100k output lines", () => {
  bench("run buffer: escape filter, per-frame fold, 2,001-line cap", () => {
    const frames: Array<() => void> = [];
    const b = new OutputBuffer(() => undefined, (f) => frames.push(f));
    for (let i = 0; i < LINES.length; i++) {
      b.push("stdout", LINES[i]);
      if ((i + 1) % BURST === 0) frames.splice(0).forEach((f) => f());
    }
    frames.splice(0).forEach((f) => f());
    if (b.lines.length !== 2001) throw new Error("cap broken");
  });

  bench("plain array append", () => {
    const a: Array<{ stream: string; text: string }> = [];
    for (let i = 0; i < LINES.length; i++) a.push({ stream: "stdout", text: LINES[i] });
    if (a.length !== LINES.length) throw new Error("lost lines");
  });
});
