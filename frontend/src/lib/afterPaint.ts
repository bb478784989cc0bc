// Work a window's first screen does not need: run once the next frame has
// painted, or after a short wait in a window that paints no frames (hidden or
// minimised). Returns the cancel.
const NO_FRAME_MS = 250;

export function afterPaint(run: () => void): () => void {
  let done = false;
  const timers: Array<ReturnType<typeof setTimeout>> = [];
  let frame: number | null = null;
  const go = () => {
    if (done) return;
    done = true;
    cancel();
    run();
  };
  const cancel = () => {
    timers.forEach(clearTimeout);
    if (frame !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
  };
  // The frame callback runs before that frame paints; the task after it runs
  // once it has.
  if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(() => timers.push(setTimeout(go, 0)));
  timers.push(setTimeout(go, NO_FRAME_MS));
  return () => {
    done = true;
    cancel();
  };
}
