// Where things are at a moment of a step: how much of each drawing is drawn,
// and the pose of a slider-crank.
import type { Drawing } from "./types";

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

// The drawn fraction of each drawing at (step, progress): earlier steps are
// complete, later ones hidden, and the k drawings of the current step are
// drawn one after another.
export function revealFractions(drawings: Pick<Drawing, "step">[], step: number, progress: number): number[] {
  const current = drawings.map((d, i) => (d.step === step ? i : -1)).filter((i) => i >= 0);
  const k = current.length;
  return drawings.map((d, i) => {
    if (d.step < step) return 1;
    if (d.step > step) return 0;
    const j = current.indexOf(i);
    return clamp01(progress * k - j);
  });
}

// The crank turns by 2π × progress; the piston sits where the rod of length
// l reaches the axis; the rod is centred between pin and piston.
export function sliderCrankPose(r: number, l: number, progress: number): { angle: number; pin: [number, number]; piston: number; rodCenter: [number, number]; rodAngle: number } {
  const a = 2 * Math.PI * progress;
  const x = r * Math.cos(a);
  const y = r * Math.sin(a);
  const p = x + Math.sqrt(l * l - y * y);
  return { angle: a, pin: [x, y], piston: p - r - l, rodCenter: [(x + p) / 2, y / 2], rodAngle: Math.atan2(-y, p - x) };
}
