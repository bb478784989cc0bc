// The screen eye wired to this program: the capture gate, the provider
// accounts, the command-line agent and the main window's bridge.
import { broadcastElvyEvent, requestElvyEvent, type ActionOutcome } from "../../lib/bus";
import { isDesktop } from "../../lib/runMode";
import { askMainWindowVision, asksMainWindowVision } from "../../lib/visionBridge";
import { zemAuth } from "../auth";
import { getAuthStatus, runTurn } from "../cli/codex";
import { accountManager } from "../providers/AccountManager";
import { explainSpatialRegion, type ExplainDeps, type ExplainOptions, type RegionResult, type VisionKeys } from "./explain";
import { locateScreenElement, type ElementLocation, type LocatedTarget, type LocatorDeps } from "./locator";
import { captureMarkedScreen, captureTransientFrame, initScreenEyeAutoCapture } from "./screenEye";
import { getVisionProvider, setVisionProvider, visionAsk } from "./provider";

export const SIGN_IN_CODEX = "Sign in to Codex in the command-line agents panel to use it for vision.";

async function userKeys(): Promise<VisionKeys> {
  const m = accountManager();
  await m.whenReady().catch(() => undefined);
  const keyFor = (providers: string[]) => {
    for (const a of m.getAll()) {
      if (!providers.includes(a.provider)) continue;
      const key = m.keyOf(a.id);
      if (key) return key;
    }
    return null;
  };
  const gemini = keyFor(["gemini"]);
  return { gemini, cloudVision: gemini, openai: keyFor(["chatgpt"]), anthropic: keyFor(["claude"]), relayToken: zemAuth.token };
}

function withLimit<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error("The command-line agent took too long.")), ms);
    p.then(
      (v) => (clearTimeout(t), resolve(v)),
      (e) => (clearTimeout(t), reject(e)),
    );
  });
}

export function defaultExplainDeps(): ExplainDeps {
  return {
    desktop: isDesktop,
    crop: async (box) => {
      let activeWindow = null as Awaited<ReturnType<ExplainDeps["crop"]>>["activeWindow"];
      let blocked: string | undefined;
      const image = await captureMarkedScreen(box, { activeWindow: (w) => (activeWindow = w), blocked: (r) => (blocked = r) });
      return { image, activeWindow, blocked };
    },
    provider: getVisionProvider,
    // Answers only in the companion's own windows; elsewhere it refuses at once.
    mainBridge: (req) => askMainWindowVision(req),
    cli: async ({ prompt, imageBase64, timeoutMs, signal }) => {
      const auth = await getAuthStatus().catch(() => null);
      if (!auth?.authed) throw new Error(SIGN_IN_CODEX);
      // Isolated and read-only, with no workspace: screen text stays out of
      // the user's projects.
      return withLimit(runTurn({ prompt, cwd: null, imageBase64, isolated: true, signal }), timeoutMs);
    },
    routed: async ({ prompt, maxTokens, signal }) => (await accountManager().call(prompt, { maxTokens, signal })).result,
    agentModel: async ({ prompt, maxTokens, signal }) => (await accountManager().makeRequest({ messages: [{ role: "user", content: prompt }], maxTokens, signal })).text,
    keys: userKeys,
    fetcher: (...a) => fetch(...a),
    dispatch: (detail) => requestElvyEvent<ActionOutcome>("zemra:spatial-agent-request", detail),
  };
}

export function explainRegion(options: ExplainOptions, deps: Partial<ExplainDeps> = {}): Promise<RegionResult> {
  return explainSpatialRegion(options, { ...defaultExplainDeps(), ...deps });
}

// The locator on this page and the registered vision provider; the caller
// says how a found element is shown.
export function locateOnScreen(
  query: string,
  options: { guide: (target: LocatedTarget) => void; viewport?: { width: number; height: number }; language?: "te" | "en"; isCurrent?: () => boolean },
): Promise<ElementLocation> {
  const deps: LocatorDeps = {
    document: typeof document !== "undefined" ? document : null,
    origin: () => ({ x: Number(window.screenX) || 0, y: Number(window.screenY) || 0 }),
    frame: (o) => captureTransientFrame(o),
    ask: (req) => visionAsk(req),
    guide: options.guide,
    announce: broadcastElvyEvent,
    log: (message) => console.warn(`[screen eye] ${message}`),
  };
  return locateScreenElement(query, { viewport: options.viewport, language: options.language, isCurrent: options.isCurrent, deps });
}

// The companion's eyes answer through the user's own accounts: the main
// window's account manager, reached from the companion's windows through the
// main-window bridge (they hold no accounts of their own).
export function registerCompanionVision(): void {
  setVisionProvider({
    visionAsk: (req) => (asksMainWindowVision() ? askMainWindowVision(req) : accountManager().visionAsk(req)),
  });
  initScreenEyeAutoCapture();
}

export { captureTransientFrame, captureMarkedScreen } from "./screenEye";
export { isUsableFrame } from "./geometry";
export { visionAsk } from "./provider";
export { visionPrompt } from "./questions";
export type { RegionResult } from "./explain";
export type { ElementLocation, LocatedTarget } from "./locator";
