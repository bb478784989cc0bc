// The screen guide of one window: opens and closes the full-screen overlay,
// walks the user through a plan of steps, and on "do it" performs the
// current step on the desktop. Overlay commands run one after another on a
// single promise chain; every open bumps a request number, and a step of an
// older request does nothing, so a close that overtakes a slow open leaves
// nothing behind. On a desktop that cannot draw the overlay see-through the
// native side shows it opaque over a still picture of the screen taken just
// before; the service fetches that picture so the overlay can paint it.
// Actions on the desktop pass the approval service first, and typing never
// goes into a terminal.
import type { ScreenGuideTarget } from "../agents/contributions";
import { broadcastElvyEvent } from "../../lib/bus";
import { lazyInstance } from "./lazy";
import { errorText } from "../../lib/invoke";
import { companionPopup, screenGuide as guideCommands } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { awaitApproval } from "../approvals";
import { SCREEN_GUIDE_CHANNEL } from "./screenGuideConfig";

export type GuideState = "idle" | "observing" | "guiding" | "paused" | "executing" | "completed";
export type GuideAction = NonNullable<ScreenGuideTarget["action"]>;

// A step is the box the agents' tools set, with its hints for the user.
export interface GuideTarget extends ScreenGuideTarget {
  englishHint?: string;
  teluguHint?: string;
}

export interface GuideSnapshot {
  state: GuideState;
  target: GuideTarget | null;
  plan: GuideTarget[];
  stepIndex: number;
  isOverlayOpen: boolean;
  title?: string;
  error?: string;
}

export interface OverlayOptions {
  visual?: boolean;
  holdSession?: boolean;
  anchor?: { x: number; y: number } | null;
  marking?: boolean;
}

// The still picture the overlay shows over an uncomposited desktop.
export interface FrozenFrame {
  base64: string;
  mimeType: string;
  width: number;
  height: number;
}

export interface GuideCommands {
  overlayOpen(): Promise<unknown>;
  frozenFrame(): Promise<unknown>;
  overlayClose(): Promise<unknown>;
  setIgnoreCursor(args: { ignore: boolean }): Promise<unknown>;
  setVisualBounds(args: { visual: boolean; holdSession: boolean; anchor?: unknown }): Promise<unknown>;
  popupOpen(): Promise<unknown>;
  popupClose(): Promise<unknown>;
  popupToggle(): Promise<unknown>;
  popupSetSizeAndPosition(args: { width: number; height: number; y: number }): Promise<unknown>;
  mouseMove(args: { x: number; y: number }): Promise<unknown>;
  mouseClick(args: { x: number; y: number; button: string; doubleClick?: boolean }): Promise<unknown>;
  keySequence(args: { text: string }): Promise<unknown>;
  captureIfChanged(args: { threshold: number }): Promise<unknown>;
  activeWindowInfo(): Promise<unknown>;
}

export interface GuideDeps {
  commands: GuideCommands;
  desktop: boolean;
  approve: (target: GuideTarget) => Promise<{ approved: boolean; reason: string }>;
  wait: (ms: number) => Promise<void>;
  channel: () => BroadcastChannel | null;
}

export const DESTRUCTIVE_REFUSAL = "Action refused: Destructive operation not permitted.";
export const TERMINAL_REFUSAL = "Action refused: the companion does not type into a terminal.";
const DESTRUCTIVE = /\b(?:delete|remove|erase|wipe|format|uninstall|destroy|drop\s+table|shut\s*down|rm\s+-|mkfs|dd\s+if=|kill)\b/i;

export function isDestructive(target: Pick<GuideTarget, "label" | "text">): boolean {
  return DESTRUCTIVE.test(target.label ?? "") || DESTRUCTIVE.test(target.text ?? "");
}

function defaultDeps(): GuideDeps {
  return {
    commands: {
      ...(guideCommands as unknown as GuideCommands),
      activeWindowInfo: () => companionPopup.activeWindowInfo(),
    },
    desktop: isDesktop,
    approve: async (t) => {
      const typing = t.action === "type";
      const r = await awaitApproval({
        surface: "companion",
        tool: typing ? "type_text" : "desktop_click",
        action: typing ? "type_text" : "desktop_click",
        preview: typing ? `Type into the active window:\n${t.text ?? ""}` : `${t.action === "double_click" ? "Double-click" : "Click"} “${t.label}” at ${Math.round(t.x + t.width / 2)}, ${Math.round(t.y + t.height / 2)}`,
        reason: `Screen guide step ${t.step}: ${t.label}`,
        args: { action: t.action ?? "click", x: t.x, y: t.y, width: t.width, height: t.height, text: t.text ?? "" },
        ask: typing,
      });
      return { approved: r.approved, reason: r.reason };
    },
    wait: (ms) => new Promise((r) => setTimeout(r, ms)),
    channel: () => {
      try {
        return typeof BroadcastChannel !== "undefined" ? new BroadcastChannel(SCREEN_GUIDE_CHANNEL) : null;
      } catch {
        return null;
      }
    },
  };
}

type Listener = (s: GuideSnapshot) => void;

function asFrozenFrame(value: unknown): FrozenFrame | null {
  if (!value || typeof value !== "object") return null;
  const f = value as Partial<FrozenFrame>;
  if (typeof f.base64 !== "string" || !f.base64) return null;
  return { base64: f.base64, mimeType: typeof f.mimeType === "string" && f.mimeType ? f.mimeType : "image/jpeg", width: Number(f.width) || 0, height: Number(f.height) || 0 };
}

export class ElvyScreenGuideService {
  private snap: GuideSnapshot = { state: "idle", target: null, plan: [], stepIndex: 0, isOverlayOpen: false };
  private readonly listeners = new Set<Listener>();
  // Kept apart from the snapshot, which every window receives.
  private frozen: FrozenFrame | null = null;
  private readonly frozenListeners = new Set<(f: FrozenFrame | null) => void>();
  private chain: Promise<unknown> = Promise.resolve();
  private request = 0;
  private wanted = false;
  private completeTimer: ReturnType<typeof setTimeout> | null = null;
  private channel: BroadcastChannel | null = null;
  private readonly deps: GuideDeps;

  constructor(deps: Partial<GuideDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
    this.channel = this.deps.channel();
    if (this.channel) {
      this.channel.onmessage = (e: MessageEvent) => {
        const m = e.data as { type?: string; snapshot?: GuideSnapshot };
        if (m?.type === "state_sync" && m.snapshot) {
          this.snap = { ...m.snapshot };
          this.listeners.forEach((l) => this.safe(l));
        }
      };
    }
  }

  private safe(l: Listener) {
    try {
      l(this.getSnapshot());
    } catch {
      // One listener's fault is its own.
    }
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    this.safe(listener);
    return () => this.listeners.delete(listener);
  }

  // The picture the overlay paints under everything it draws; null when
  // the desktop shows through.
  getFrozenFrame(): FrozenFrame | null {
    return this.frozen;
  }

  onFrozenFrame(listener: (f: FrozenFrame | null) => void): () => void {
    this.frozenListeners.add(listener);
    return () => this.frozenListeners.delete(listener);
  }

  private setFrozen(frame: FrozenFrame | null) {
    if (frame?.base64 === this.frozen?.base64) return;
    this.frozen = frame;
    this.frozenListeners.forEach((l) => {
      try {
        l(frame);
      } catch {
        // One listener's fault is its own.
      }
    });
  }

  getSnapshot(): GuideSnapshot {
    return { ...this.snap, plan: [...this.snap.plan] };
  }

  private set(patch: Partial<GuideSnapshot>) {
    this.snap = { ...this.snap, ...patch };
    const snapshot = this.getSnapshot();
    this.listeners.forEach((l) => this.safe(l));
    try {
      window.dispatchEvent(new CustomEvent("elvy:screen-guide:state-change", { detail: snapshot }));
    } catch {
      // No window.
    }
    try {
      this.channel?.postMessage({ type: "state_sync", snapshot });
    } catch {
      // A closed channel.
    }
  }

  private queue<T>(step: () => Promise<T>): Promise<T> {
    const next = this.chain.then(step, step);
    this.chain = next.catch(() => undefined);
    return next;
  }

  // ---- overlay -------------------------------------------------------------------

  openOverlay(options: OverlayOptions = {}): Promise<boolean> {
    const id = ++this.request;
    this.wanted = true;
    this.set({ isOverlayOpen: true });
    if (!this.deps.desktop) return Promise.resolve(true);
    const visual = !!options.visual;
    const marking = options.marking ?? true;
    const live = () => this.wanted && id === this.request;
    const c = this.deps.commands;
    return this.queue(async () => {
      try {
        if (!live()) return false;
        await c.overlayOpen();
        if (!live()) return false;
        this.setFrozen(asFrozenFrame(await c.frozenFrame()));
        if (!live()) return false;
        const bounds: { visual: boolean; holdSession: boolean; anchor?: unknown } = { visual, holdSession: !!options.holdSession };
        if (visual && options.anchor) bounds.anchor = options.anchor;
        await c.setVisualBounds(bounds);
        if (!live()) return false;
        await c.setIgnoreCursor({ ignore: visual || !marking });
        return true;
      } catch (error) {
        const message = `Screen marking could not start: ${errorText(error)}`;
        if (id === this.request) {
          this.wanted = false;
          this.set({ isOverlayOpen: false, error: message });
        }
        await c.setIgnoreCursor({ ignore: true }).catch(() => {});
        await c.overlayClose().catch(() => {});
        broadcastElvyEvent("elvy:screen-guide:error", { message });
        return false;
      }
    });
  }

  closeOverlay(): Promise<void> {
    this.request += 1;
    this.wanted = false;
    this.set({ isOverlayOpen: false });
    if (!this.deps.desktop) return Promise.resolve();
    const c = this.deps.commands;
    return this.queue(async () => {
      await c.setIgnoreCursor({ ignore: true }).catch(() => {});
      await c.overlayClose().catch(() => {});
    });
  }

  setIgnoreCursor(ignore: boolean): Promise<boolean> {
    const id = this.request;
    if (!ignore && !this.wanted) return Promise.resolve(false);
    if (!this.deps.desktop) return Promise.resolve(true);
    return this.queue(async () => {
      if (id !== this.request) return false;
      await this.deps.commands.setIgnoreCursor({ ignore }).catch(() => {});
      return true;
    });
  }

  toggle(options?: OverlayOptions): Promise<unknown> {
    return this.wanted ? this.closeOverlay() : this.openOverlay(options);
  }

  // ---- the popup -----------------------------------------------------------------

  private popup(run: () => Promise<unknown>, event: string): Promise<void> {
    try {
      window.dispatchEvent(new CustomEvent(event));
    } catch {
      // No window.
    }
    if (!this.deps.desktop) return Promise.resolve();
    return run().then(
      () => undefined,
      () => undefined,
    );
  }
  openPopup() {
    return this.popup(() => this.deps.commands.popupOpen(), "elvy:bottom-companion:open");
  }
  closePopup() {
    return this.popup(() => this.deps.commands.popupClose(), "elvy:bottom-companion:close");
  }
  togglePopup() {
    return this.popup(() => this.deps.commands.popupToggle(), "elvy:bottom-companion:toggle");
  }
  setPopupBounds(width: number, height: number, y = 0): Promise<void> {
    if (!this.deps.desktop) return Promise.resolve();
    return this.deps.commands.popupSetSizeAndPosition({ width, height, y }).then(
      () => undefined,
      () => undefined,
    );
  }

  // ---- guided workflow -----------------------------------------------------------

  setTarget(target: GuideTarget | null) {
    this.set({ target });
  }

  startWorkflow(steps: GuideTarget[], title = "Guide"): void {
    if (!Array.isArray(steps) || steps.length === 0) return;
    const plan = steps.map((s, i) => ({ ...s, step: i + 1 }));
    this.clearCompleteTimer();
    this.set({ plan, stepIndex: 0, target: plan[0], state: "guiding", title, error: undefined });
    void this.openOverlay({ visual: true });
  }

  guide(_id: string, title: string, steps: GuideTarget[]): void {
    this.startWorkflow(steps, title);
  }

  nextStep(): void {
    const i = this.snap.stepIndex + 1;
    if (i >= this.snap.plan.length) {
      this.complete();
      return;
    }
    this.set({ stepIndex: i, target: this.snap.plan[i], state: "guiding" });
  }

  prevStep(): void {
    const i = Math.max(0, this.snap.stepIndex - 1);
    if (!this.snap.plan.length) return;
    this.set({ stepIndex: i, target: this.snap.plan[i], state: "guiding" });
  }

  repeatStep(): void {
    if (this.snap.target) this.set({ target: { ...this.snap.target } });
  }

  pause(): void {
    if (this.snap.state === "guiding" || this.snap.state === "observing") this.set({ state: "paused" });
  }

  resume(): void {
    if (this.snap.state === "paused") this.set({ state: "guiding" });
  }

  private clearCompleteTimer() {
    if (this.completeTimer) clearTimeout(this.completeTimer);
    this.completeTimer = null;
  }

  complete(): void {
    this.set({ state: "completed" });
    this.clearCompleteTimer();
    this.completeTimer = setTimeout(() => {
      if (this.snap.state === "completed") this.stop();
    }, 4000);
  }

  completeWorkflow(message?: string): void {
    if (message) broadcastElvyEvent("elvy:reply", { text: message, source: "screen_guide" });
    this.complete();
  }

  stop(): void {
    this.clearCompleteTimer();
    this.set({ state: "idle", target: null, plan: [], stepIndex: 0 });
    void this.closeOverlay();
  }

  clear(): void {
    this.set({ target: null, error: undefined });
  }

  explainScreen(prompt = "Explain what is on the screen and how to use it"): void {
    this.set({ state: "observing" });
    try {
      window.dispatchEvent(new CustomEvent("elvy:explain-screen", { detail: { prompt, timestamp: Date.now() } }));
    } catch {
      // No window.
    }
    void this.openOverlay({ visual: true });
    const width = typeof window !== "undefined" ? window.innerWidth : 1280;
    const heading = typeof document !== "undefined" ? document.querySelector("h1,h2")?.textContent?.trim() : "";
    const label = heading ? `This view: ${heading}` : "The active view";
    this.set({ target: { x: Math.max(20, width / 2 - 190), y: 120, width: 380, height: 84, label, step: 1 } });
    this.clearCompleteTimer();
    this.completeTimer = setTimeout(() => {
      if (this.snap.state === "observing" || this.snap.state === "guiding") this.complete();
    }, 10_000);
  }

  // Performs the current step on the desktop. The returned text says what
  // happened; the state goes back to guiding on any refusal or failure.
  async executeCurrentTarget(): Promise<{ ok: boolean; message: string }> {
    const target = this.snap.target;
    if (!target) return { ok: false, message: "There is no step to perform." };
    if (this.snap.state === "paused") return { ok: false, message: "The guide is paused." };
    if (isDestructive(target)) {
      this.set({ state: "guiding", error: DESTRUCTIVE_REFUSAL });
      return { ok: false, message: DESTRUCTIVE_REFUSAL };
    }
    const request = this.request;
    const stepIndex = this.snap.stepIndex;
    this.set({ state: "executing", error: undefined });
    const back = (message: string) => {
      if (this.snap.state === "executing") this.set({ state: "guiding", error: message });
      return { ok: false, message };
    };
    if (!this.deps.desktop) return back("Acting on the desktop needs the desktop app.");
    const c = this.deps.commands;
    try {
      const action = target.action ?? "click";
      if (action === "type") {
        const info = (await c.activeWindowInfo().catch(() => null)) as { is_terminal?: boolean } | null;
        if (!info || info.is_terminal !== false) return back(info ? TERMINAL_REFUSAL : "Action refused: the active window could not be checked.");
      }
      const answer = await this.deps.approve(target);
      if (!answer.approved) return back(answer.reason || "Action denied.");
      // A stop or another step while the approval was open makes this one stale.
      if (request !== this.request || stepIndex !== this.snap.stepIndex || this.snap.state !== "executing") {
        return { ok: false, message: "The step changed before it ran; nothing was sent." };
      }
      const x = Math.round(target.x + target.width / 2);
      const y = Math.round(target.y + target.height / 2);
      await c.mouseMove({ x, y });
      await this.deps.wait(120);
      if (request !== this.request || stepIndex !== this.snap.stepIndex || this.snap.state !== "executing") {
        return { ok: false, message: "The step changed before it ran; nothing was sent." };
      }
      if (action === "type") await c.keySequence({ text: target.text ?? "" });
      else await c.mouseClick({ x, y, button: "left", ...(action === "double_click" ? { doubleClick: true } : {}) });
      await c.captureIfChanged({ threshold: 0.015 }).catch(() => null);
      this.set({ state: "guiding" });
      this.nextStep();
      return { ok: true, message: `Done: ${target.label}` };
    } catch (error) {
      return back(errorText(error));
    }
  }

  executeAction() {
    return this.executeCurrentTarget();
  }
}

let instance: ElvyScreenGuideService | null = null;
export function getScreenGuide(): ElvyScreenGuideService {
  instance ??= new ElvyScreenGuideService();
  return instance;
}

// One per window, made on first use.
export const elvyScreenGuide = lazyInstance(getScreenGuide);

const GUIDE_EVENTS: Array<[string, (g: ElvyScreenGuideService) => unknown]> = [
  ["elvy:screen-guide:pause", (g) => g.pause()],
  ["elvy:screen-guide:resume", (g) => g.resume()],
  ["elvy:screen-guide:stop", (g) => g.stop()],
  ["elvy:screen-guide:next", (g) => g.nextStep()],
  ["elvy:screen-guide:prev", (g) => g.prevStep()],
  ["elvy:screen-guide:repeat", (g) => g.repeatStep()],
  ["elvy:screen-guide:do-it", (g) => g.executeCurrentTarget()],
];

export function attachGuideEvents(target: Window = window): () => void {
  const offs = GUIDE_EVENTS.map(([name, run]) => {
    const h = () => void run(getScreenGuide());
    target.addEventListener(name, h);
    return () => target.removeEventListener(name, h);
  });
  return () => offs.forEach((o) => o());
}

