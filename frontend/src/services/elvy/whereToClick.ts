// "Where should I click": the locator points at the control the user
// names; when it finds none, the coordinate teaching plan is tried. The
// reply names a control only once one was found and shown, and says so
// plainly when nothing was.
import { errorText } from "../../lib/invoke";
import type { GuideTarget } from "../companion/screenGuide";
import { beginVisualRequest, isCurrentVisualRequest } from "../holdit/classify";
import type { ElementLocation, LocatedTarget } from "../vision";
import { defaultClickPlanDeps, overlayViewport, showOnGuide, showWhereToClick } from "./clickPlan";

export const NOTHING_POINTED = "I could not find where to click, so nothing is pointed at on the screen.";
export const POINTING_CANCELLED = "The pointing was cancelled; nothing is shown.";

// `notShown`: the control was found but the screen guide could not show it.
export type ShownLocation = ElementLocation & { notShown?: string };

export interface WhereToClickDeps {
  locate(query: string, o: { isCurrent: () => boolean; language: "te" | "en" }): Promise<ShownLocation>;
  plan(question: string): Promise<{ ok: boolean; reply: string }>;
  // The visual request token: a newer request or a cancel makes this one stale.
  begin(): string;
  isCurrent(token: string): boolean;
  language(): "te" | "en";
}

const ASK = /^.*?\b(?:where (?:should|do|can) i click|guide me where to click|show me where to click|which button(?: do i (?:click|press))?|coordinates(?: of)?)\b\s*(?:(?:in order )?to|for|on|of)?\s*/i;

// What the user wants to find: the words after the asking phrase, without
// the question mark; the whole question when nothing follows it.
export function locatorQuery(question: string): string {
  const q = String(question ?? "").trim();
  const rest = q.replace(ASK, "").replace(/[?!.\s]+$/u, "").trim();
  return rest || q.replace(/[?!.\s]+$/u, "").trim();
}

export function locatedReply(location: ElementLocation, language: "te" | "en"): string {
  const label = location.label || location.query;
  return language === "en" ? `Right here! Click '${label}' to proceed.` : `ఇక్కడే! ముందుకు వెళ్ళడానికి '${label}' క్లిక్ చేయండి.`;
}

export async function pointWhereToClick(question: string, deps: WhereToClickDeps): Promise<{ ok: boolean; reply: string }> {
  const token = deps.begin();
  const current = () => deps.isCurrent(token);
  const language = deps.language();
  let location: ShownLocation | null = null;
  try {
    location = await deps.locate(locatorQuery(question), { isCurrent: current, language });
  } catch (error) {
    console.warn(`[companion] the locator failed: ${errorText(error)}`);
  }
  if (!current()) return { ok: false, reply: POINTING_CANCELLED };
  if (location?.found && location.bbox) {
    if (location.notShown) return { ok: false, reply: `I found '${location.label || location.query}' but could not show it on the screen: ${location.notShown}` };
    return { ok: true, reply: locatedReply(location, language) };
  }
  const plan = await deps.plan(question);
  if (!current()) return { ok: false, reply: POINTING_CANCELLED };
  if (plan.ok) return plan;
  return { ok: false, reply: plan.reply ? `${NOTHING_POINTED} ${plan.reply}` : NOTHING_POINTED };
}

// A located control as the screen guide's one step.
export function guideStep(target: LocatedTarget): GuideTarget {
  const b = target.bbox;
  return {
    x: Math.round(b.x),
    y: Math.round(b.y),
    width: Math.round(b.width),
    height: Math.round(b.height),
    label: target.label,
    step: 1,
    action: "click",
    englishHint: target.englishHint,
    teluguHint: target.teluguHint,
  };
}

export function defaultWhereToClickDeps(language: () => "te" | "en"): WhereToClickDeps {
  return {
    locate: async (query, o) => {
      const [vision, viewport] = await Promise.all([import("../vision"), overlayViewport()]);
      const shown: { problem: Promise<string | null> | null } = { problem: null };
      const location = await vision.locateOnScreen(query, {
        viewport,
        language: o.language,
        isCurrent: o.isCurrent,
        guide: (target) => void (shown.problem = showOnGuide([guideStep(target)], target.label)),
      });
      const notShown = shown.problem ? await shown.problem : null;
      return notShown ? { ...location, notShown } : location;
    },
    plan: async (question) => showWhereToClick(question, await defaultClickPlanDeps()),
    begin: beginVisualRequest,
    isCurrent: isCurrentVisualRequest,
    language,
  };
}
