// "Where should I click": a fresh screen frame, a short teaching plan from
// the vision model with a box per step, and the plan shown step by step on
// the screen guide's overlay. The plan only points. Doing a step still goes
// through the guide's "Do it" and its approval, and a model-made step can
// click but never type.
import { errorText } from "../../lib/invoke";
import { modelJsonObject } from "../../lib/modelJson";
import type { GuideTarget } from "../companion/screenGuide";
import { locatorBox } from "../vision/geometry";

export const MAX_PLAN_STEPS = 6;
export const CLICK_PLAN_FAILED = "I could not work out where to click on this screen. Please ask again with the window in front.";

export function clickPlanPrompt(question: string): string {
  return [
    "You are teaching the user where to click on the screenshot to do what they ask.",
    `The user asks: ${question.slice(0, 500)}`,
    `Reply with strict JSON only: {"title": "<short goal>", "steps": [{"label": "<what to click, at most 8 words>", "hint": "<one short sentence>", "box_2d": [ymin, xmin, ymax, xmax], "action": "click" | "double_click"}]}.`,
    `Boxes are on a 0-1000 scale of the screenshot. At most ${MAX_PLAN_STEPS} steps, in order. Only elements that are visible now; no steps for typing.`,
    'When nothing on the screen fits, reply {"title": "", "steps": []}.',
  ].join("\n");
}

const oneLine = (v: unknown, max: number) =>
  String(v ?? "")
    .replace(/[\u0000-\u001f\u007f]+/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, max);

// The model's plan as guide steps in overlay pixels; null when it has none.
export function parseClickPlan(raw: string, viewport: { width: number; height: number }): { title: string; steps: GuideTarget[] } | null {
  const plan = modelJsonObject(raw);
  if (!plan || !Array.isArray(plan.steps)) return null;
  const steps: GuideTarget[] = [];
  for (const s of plan.steps as unknown[]) {
    if (steps.length === MAX_PLAN_STEPS) break;
    const step = (s ?? {}) as Record<string, unknown>;
    const label = oneLine(step.label, 80);
    const box = locatorBox(step.box_2d, viewport);
    if (!label || !box) continue;
    const hint = oneLine(step.hint, 200);
    steps.push({
      x: Math.round(box.x),
      y: Math.round(box.y),
      width: Math.round(box.width),
      height: Math.round(box.height),
      label,
      step: steps.length + 1,
      ...(hint ? { englishHint: hint } : {}),
      action: step.action === "double_click" ? "double_click" : "click",
    });
  }
  return steps.length ? { title: oneLine(plan.title, 80) || "Where to click", steps } : null;
}

export interface ClickPlanDeps {
  frame(): Promise<{ base64: string; mimeType: string }>;
  ask(req: { imageBase64: string; mimeType: string; question: string }): Promise<string>;
  viewport(): Promise<{ width: number; height: number }>;
  // Shows the plan; a text says why it could not be shown.
  run(steps: GuideTarget[], title: string): void | Promise<string | null>;
}

// The overlay's size in CSS pixels, which model boxes are scaled to.
export async function overlayViewport(): Promise<{ width: number; height: number }> {
  const [{ screenEye }, { screenGeometry }] = await Promise.all([import("../../lib/nativeCommands"), import("../vision/geometry")]);
  return screenGeometry(await screenEye.displayInfo<{ width?: number; height?: number; scaleFactor?: number } | null>().catch(() => null), typeof screen !== "undefined" ? screen : null);
}

// Opens the overlay and shows the steps on it; the reason when the overlay
// could not open (then nothing is shown, and nothing may be claimed).
export async function showOnGuide(steps: GuideTarget[], title: string): Promise<string | null> {
  const { getScreenGuide } = await import("../companion/screenGuide");
  const guide = getScreenGuide();
  guide.startWorkflow(steps, title);
  // Queued behind the open the workflow asked for: it answers whether the
  // overlay is up.
  if (await guide.openOverlay({ visual: true })) return null;
  const why = guide.getSnapshot().error || "The screen guide could not open.";
  guide.stop();
  return why;
}

export async function defaultClickPlanDeps(): Promise<ClickPlanDeps> {
  const vision = await import("../vision");
  return {
    frame: async () => {
      const shot = await vision.captureTransientFrame({ force: true });
      if (!shot.ok || !vision.isUsableFrame(shot.frame)) throw new Error(shot.reason || "I could not capture the screen.");
      return { base64: shot.frame.base64, mimeType: shot.frame.mimeType ?? "image/jpeg" };
    },
    ask: (req) => vision.visionAsk(req),
    viewport: overlayViewport,
    run: showOnGuide,
  };
}

// Shows the plan and says its first step; the reason when there is none.
export async function showWhereToClick(question: string, deps: ClickPlanDeps): Promise<{ ok: boolean; reply: string }> {
  try {
    const frame = await deps.frame();
    const [raw, viewport] = await Promise.all([deps.ask({ imageBase64: frame.base64, mimeType: frame.mimeType, question: clickPlanPrompt(question) }), deps.viewport()]);
    const plan = parseClickPlan(raw, viewport);
    if (!plan) return { ok: false, reply: CLICK_PLAN_FAILED };
    const notShown = await deps.run(plan.steps, plan.title);
    if (notShown) return { ok: false, reply: `${plan.title}: the steps could not be shown on the screen: ${notShown}` };
    const first = plan.steps[0];
    const more = plan.steps.length > 1 ? ` (step 1 of ${plan.steps.length})` : "";
    return { ok: true, reply: `${plan.title}: look at the marked spot${more}, ${first.label}.${first.englishHint ? ` ${first.englishHint}` : ""}` };
  } catch (error) {
    return { ok: false, reply: errorText(error) || CLICK_PLAN_FAILED };
  }
}
