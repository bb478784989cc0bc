// The built-in tools that reach beyond the workspace: the catalogue scraper
// service of the integrations hub, and the companion's screen guide. The
// scraper only ever gets a public http(s) address; a desktop action is
// shown to the user with exactly what it will do and runs only once the
// user approved it in the approval prompt, and only if the guide's step is
// still the one that was shown.
import { agentContribution } from "../contributions";
import type { ScreenGuideTarget } from "../contributions";

const str = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));

export const NO_SCRAPER = "furniture_scraper cannot run: this page has no scraper service installed.";
export const NO_SCREEN_GUIDE = "The screen guide is not available on this page.";
export const NO_TARGET = "There is no screen-guide step to perform: set one with screen_guide first.";
export const STEP_CHANGED = "The step changed before it ran; nothing was sent.";

async function scraper() {
  const s = await agentContribution("scraper");
  if (!s) throw new Error(NO_SCRAPER);
  return s;
}

async function guide() {
  const g = await agentContribution("screenGuide");
  if (!g) throw new Error(NO_SCREEN_GUIDE);
  return g;
}

export async function furnitureScraperTool(args: Record<string, unknown>, context: { openUrl?: (url: string) => void }): Promise<unknown> {
  const action = str(args.action).trim() || (str(args.url).trim() ? "scrape" : "status");
  const s = await scraper();
  switch (action) {
    case "open_ui":
    case "open": {
      const url = s.uiUrl();
      if (context.openUrl) context.openUrl(url);
      else window.open(url, "_blank", "noopener,noreferrer");
      return { action, opened: true, url };
    }
    case "status":
      return { action, ...(await s.status()) };
    case "check":
      return { action, ...(await s.check(str(args.url))) };
    case "scrape":
      return {
        action,
        ...(await s.scrape({
          url: str(args.url),
          ...(str(args.brand).trim() ? { brand: str(args.brand).trim() } : {}),
          limit: args.limit === undefined || args.limit === null || args.limit === "" ? 20 : (args.limit as number | string),
          default_category: str(args.default_category ?? args.category),
        })),
      };
    default:
      return { action, error: `Unknown action: ${action}` };
  }
}

function number(v: unknown, name: string): number {
  const n = Number(v);
  if (!Number.isFinite(n) || n < 0 || n > 100_000) throw new Error(`screen_guide target.${name} must be a number of screen pixels.`);
  return Math.round(n);
}

// A target as the model gives it: a box on the screen, a label, and what to do there.
export function readTarget(raw: unknown): ScreenGuideTarget {
  const t = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const action = str(t.action) || "click";
  if (action !== "click" && action !== "double_click" && action !== "type") throw new Error(`Unknown desktop action: ${action}. Use click, double_click or type.`);
  const label = str(t.label).trim().slice(0, 120);
  if (!label) throw new Error("screen_guide target.label is required: say what the step is.");
  return {
    x: number(t.x, "x"),
    y: number(t.y, "y"),
    width: Math.max(1, number(t.width ?? 40, "width")),
    height: Math.max(1, number(t.height ?? 40, "height")),
    label,
    step: 1,
    action,
    ...(action === "type" ? { text: str(t.text).slice(0, 2000) } : {}),
  };
}

export async function screenGuideTool(args: Record<string, unknown>): Promise<unknown> {
  const g = await guide();
  const target = args.target === undefined ? null : readTarget(args.target);
  await g.open();
  g.setTarget(target);
  return { opened: true, target };
}

// What the user is shown before anything reaches the desktop.
export function describeDesktopAction(t: ScreenGuideTarget): string {
  const x = Math.round(t.x + t.width / 2);
  const y = Math.round(t.y + t.height / 2);
  if (t.action === "type") return `Type into the active window:\n${t.text ?? ""}`;
  return `${t.action === "double_click" ? "Double-click" : "Click"} “${t.label}” at ${x}, ${y}`;
}

const same = (a: ScreenGuideTarget, b: ScreenGuideTarget) =>
  a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.label === b.label && (a.action ?? "click") === (b.action ?? "click") && (a.text ?? "") === (b.text ?? "");

export async function executeDesktopActionTool(args: Record<string, unknown>, context: { approval: { approved: boolean } }): Promise<unknown> {
  const g = await guide();
  const target = g.target();
  if (!target) throw new Error(NO_TARGET);
  const action = target.action ?? "click";
  if (!context.approval.approved) {
    const text = describeDesktopAction(target);
    return { status: "approval_required", reason: `Execute Desktop Action: ${text}`, preview: { type: "desktop", action, text, target } };
  }
  // The approval covers the step that was shown, not whatever the guide holds now.
  const shown = args.shown as ScreenGuideTarget | undefined;
  if (shown && !same(shown, target)) throw new Error(STEP_CHANGED);
  const done = await g.execute();
  if (!done.ok) throw new Error(done.message);
  return { executed: true, action, message: done.message };
}
