// Where each part of a lesson's 3D scene is at a moment: which parts show
// at a step, how far each moves when the assembly is pulled apart, and the
// pose its motion gives it. Pure numbers, so the board and the tests agree.
import { sliderCrankPose } from "./motion";
import type { Lesson, Part, Vec3 } from "./types";

export const EXPLODE_MS = 480;
const GOLDEN_ANGLE = 2.399963;

// Parts shown at a step: those whose step has come; with a presentation
// every part, and arrows only in their own step.
export function visibleParts(lesson: Lesson, step: number): Part[] {
  const parts = lesson.scene3d?.parts ?? [];
  if (lesson.presentation) return parts.filter((p) => p.shape !== "arrow" || p.step === step);
  return parts.filter((p) => p.step <= step);
}

// The radius of a ball around the part's own shape.
export function boundingRadius(p: Part): number {
  if (p.points.length) {
    return Math.max(1, ...p.points.map((q) => Math.hypot(q[0] - p.position[0], q[1] - p.position[1], q[2] - p.position[2])));
  }
  if (p.vertices?.length) return Math.max(1, ...p.vertices.map((v) => Math.hypot(v[0], v[1], v[2])));
  return Math.max(1, Math.hypot(p.size[0], p.size[1], p.size[2]) / 2);
}

// Each part's offset at full explode: its presentation offset, or a
// golden-angle spiral, never more than 45 % of the assembly's size.
export function explodeOffsets(lesson: Lesson): Map<string, Vec3> {
  const parts = lesson.scene3d?.parts ?? [];
  const rows = new Map((lesson.presentation?.parts ?? []).map((r) => [r.id, r]));
  let lo: Vec3 = [Infinity, Infinity, Infinity];
  let hi: Vec3 = [-Infinity, -Infinity, -Infinity];
  for (const p of parts) {
    const r = boundingRadius(p);
    lo = lo.map((v, i) => Math.min(v, p.position[i] - r)) as Vec3;
    hi = hi.map((v, i) => Math.max(v, p.position[i] + r)) as Vec3;
  }
  const size = parts.length ? Math.max(...hi.map((v, i) => v - lo[i])) : 0;
  const cap = 0.45 * size;
  const out = new Map<string, Vec3>();
  parts.forEach((p, i) => {
    let v: Vec3 = rows.get(p.id)?.explode ?? (() => {
      const angle = i * GOLDEN_ANGLE;
      const radius = Math.max(25, 1.8 * boundingRadius(p));
      return [Math.cos(angle) * radius, 0, Math.sin(angle) * radius] as Vec3;
    })();
    const length = Math.hypot(v[0], v[1], v[2]);
    if (length > cap && length > 0) v = v.map((c) => (c * cap) / length) as Vec3;
    out.set(p.id, v);
  });
  return out;
}

// Cubic ease-out of the 480 ms explode animation.
export function explodeEase(elapsedMs: number): number {
  const t = Math.min(1, Math.max(0, elapsedMs / EXPLODE_MS));
  return 1 - (1 - t) ** 3;
}

const axisIndex = (a: "x" | "y" | "z") => (a === "x" ? 0 : a === "y" ? 1 : 2);

function keyframePose(p: Part, t: number): { position: Vec3; rotation: Vec3 } {
  const frames = p.keyframes;
  const at = (f: (typeof frames)[number], k: "position" | "rotation"): Vec3 => f[k] ?? p[k];
  if (t <= frames[0].at) return { position: at(frames[0], "position"), rotation: at(frames[0], "rotation") };
  const last = frames[frames.length - 1];
  if (t >= last.at) return { position: at(last, "position"), rotation: at(last, "rotation") };
  const j = frames.findIndex((f) => f.at > t);
  const a = frames[j - 1];
  const b = frames[j];
  const u = (t - a.at) / (b.at - a.at);
  const mix = (x: Vec3, y: Vec3) => x.map((v, i) => v + (y[i] - v) * u) as Vec3;
  return { position: mix(at(a, "position"), at(b, "position")), rotation: mix(at(a, "rotation"), at(b, "rotation")) };
}

// A part's pose at (step, progress) and the clock: its motion runs in its
// own step; earlier steps show where the motion ends.
export function partPose(p: Part, step: number, progress: number, seconds: number, presented: boolean): { position: Vec3; rotation: Vec3 } {
  const position: Vec3 = [...p.position];
  const rotation: Vec3 = [...p.rotation];
  const current = p.step === step;
  if (p.step > step) return { position, rotation };
  const u = current ? Math.min(1, Math.max(0, progress)) : 1;
  if (p.keyframes.length) return keyframePose(p, u);
  const m = p.motion;
  if (!m) return { position, rotation };
  if (m.kind === "slider-crank") {
    const pose = sliderCrankPose(m.radius, m.rodLength, u);
    const i = axisIndex(p.axis);
    if (m.role === "crank") rotation[2] += pose.angle;
    else if (m.role === "piston") position[i] += pose.piston;
    else {
      position[0] += pose.rodCenter[0];
      position[1] += pose.rodCenter[1];
      rotation[2] += pose.rodAngle;
    }
    return { position, rotation };
  }
  const phase = (presented || !current ? u : seconds / m.period) * 2 * Math.PI;
  const i = axisIndex(m.axis);
  if (m.kind === "rotate") rotation[i] += phase * m.amount;
  else position[i] += Math.sin(phase) * m.amount;
  return { position, rotation };
}
