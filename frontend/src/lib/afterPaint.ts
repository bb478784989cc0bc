// Work a window's first screen does not need: run once the next frame has
// painted (or after a short wait in a window that paints no frames, hidden or
// minimised), then after `thenWaitMs` more. Returns the cancel.
const NO_FRAME_MS = 250;

export function afterPaint(run: () => void, thenWaitMs = 0): () => void {
  let waiting = true;
  const timers: Array<ReturnType<typeof setTimeout>> = [];
  let frame: number | null = null;
  const painted = () => {
    if (!waiting) return;
    waiting = false;
    timers.push(setTimeout(run, thenWaitMs));
  };
  // The frame callback runs before that frame paints; the task after it runs
  // once it has.
  if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(() => timers.push(setTimeout(painted, 0)));
  timers.push(setTimeout(painted, NO_FRAME_MS));
  return () => {
    waiting = false;
    timers.forEach(clearTimeout);
    if (frame !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
  };
}
