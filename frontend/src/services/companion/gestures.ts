// The companion's three modifier gestures — Ctrl double tap (toggle), Ctrl+
// Shift held (push to talk) and Ctrl held with a Shift tap (next agent) —
// turned into named actions and bus events. In the desktop app the native
// keyboard hook already recognises them system-wide and sends its own bus
// events, so here they are only mapped to actions and never broadcast again
// (that would double every gesture); in a browser the page's keys are read.
import { broadcastElvyEvent } from "../../lib/bus";
import { listen as listenNative } from "../../lib/events";
import { isDesktop } from "../../lib/runMode";

export type GestureState = "IDLE" | "CTRL_DOWN" | "CTRL_RELEASED_WAITING_TAP2" | "CTRL_HELD" | "CTRL_SHIFT_DOWN" | "VOICE_ACTIVE" | "CANCELLED";
export type GestureSource = "ctrl_double_tap" | "ctrl_shift_hold" | "shortcut_tap" | "ctrl_shift_release" | "ctrl_shift_single_tap" | "desktop_global";
export interface GesturePayload {
  source: GestureSource;
  [key: string]: unknown;
}

export const GESTURE_CONFIG = Object.freeze({
  lockedHotkey: "Ctrl + Shift",
  isImmutable: true,
  ctrlDoubleTapTimeoutMs: 450,
  voiceHoldThresholdMs: 180,
  pushToTalk: true,
});

export const ACTION_EVENTS: Readonly<Record<string, readonly string[]>> = {
  "chat:toggle": ["elvy:bottom-companion:toggle", "elvy:companion:toggle", "zem:shortcut:chat-toggle"],
  "companion:toggle": ["elvy:bottom-companion:toggle", "elvy:companion:toggle", "zem:shortcut:chat-toggle"],
  "agents:toggle": ["elvy:bot-island:toggle", "elvy:bottom-companion:open", "zem:shortcut:agents-toggle"],
  "agent:cycle": ["elvy:agent:cycle", "zem:shortcut:agent-cycle", "elvy:bottom-companion:open"],
  "voice:start": ["elvy:voice:start", "elvy:hold-it:voice-start"],
  "voice:stop": ["elvy:voice:stop", "elvy:hold-it:voice-stop"],
  "voice:submit": ["elvy:voice:submit", "elvy:hold-it:voice-submit", "elvy:hold-it:release", "zem:shortcut:voice-submit", "elvy:screen:eye:capture"],
  "screen:mark:start": ["elvy:hold-it:mark-screen", "zem:shortcut:mark-screen", "elvy:screen-guide:open", "elvy:screen-guide:toggle"],
  "screen:guide:toggle": ["elvy:hold-it:mark-screen", "zem:shortcut:mark-screen", "elvy:screen-guide:open", "elvy:screen-guide:toggle"],
  "hold-it:mark": ["elvy:hold-it:mark-screen", "zem:shortcut:mark-screen", "elvy:screen-guide:open", "elvy:screen-guide:toggle"],
  "cursor:toggle": ["elvy:cursor:toggle", "zemra:cursor:toggle"],
};

export interface KeyLike {
  key?: string;
  code?: string;
  repeat?: boolean;
}

const CTRL_KEYS = new Set(["Control", "Meta"]);
const CTRL_CODES = new Set(["ControlLeft", "ControlRight", "MetaLeft", "MetaRight"]);
const SHIFT_CODES = new Set(["ShiftLeft", "ShiftRight"]);
export const isCtrl = (e: KeyLike) => CTRL_KEYS.has(e.key ?? "") || CTRL_CODES.has(e.code ?? "");
export const isShift = (e: KeyLike) => e.key === "Shift" || SHIFT_CODES.has(e.code ?? "");

// The native events of the desktop and the action each stands for.
const DESKTOP_EVENTS: ReadonlyArray<[string, string | null]> = [
  ["zem:shortcut:chat-toggle", "chat:toggle"],
  ["zem:shortcut:agents-toggle", "agents:toggle"],
  ["zem:shortcut:agent-cycle", "agent:cycle"],
  ["zem:shortcut:voice-start", "voice:start"],
  ["zem:shortcut:voice-stop", "voice:stop"],
  ["zem:shortcut:voice-submit", null],
  ["elvy:hold-it:release", null],
  ["elvy:hold-it:voice-start", null],
  ["elvy:companion:toggle", "chat:toggle"],
  ["elvy:bottom-companion:toggle", "chat:toggle"],
  ["elvy:hold-it:mark-screen", "screen:mark:start"],
  ["zem:shortcut:mark-screen", "screen:mark:start"],
];

export interface LogEntry {
  timestamp: number;
  timeStr: string;
  type: string;
  state: GestureState;
  isCtrlDown: boolean;
  isShiftDown: boolean;
  voiceActive: boolean;
  details: unknown;
}

export interface GestureDeps {
  desktop: boolean;
  broadcast: (name: string, detail: unknown) => void;
  dispatch: (name: string, detail: unknown) => void;
  listenDesktop: (name: string, handler: (payload: unknown) => void) => Promise<() => void>;
  target: () => Pick<Window, "addEventListener" | "removeEventListener"> | null;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (id: unknown) => void;
}

function defaultDeps(): GestureDeps {
  return {
    desktop: isDesktop,
    broadcast: broadcastElvyEvent,
    dispatch: (name, detail) => {
      try {
        window.dispatchEvent(new CustomEvent(name, { detail }));
      } catch {
        // No window.
      }
    },
    listenDesktop: (name, handler) => listenNative(name, (e) => handler(e.payload)),
    target: () => (typeof window !== "undefined" ? window : null),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  };
}

type ActionListener = (action: string, payload: GesturePayload) => void;
type StateListener = (next: GestureState, prev: GestureState, reason: string) => void;

export class ZemKeyboardGestureManager {
  readonly config = GESTURE_CONFIG;
  private state: GestureState = "IDLE";
  private isCtrlDown = false;
  private isShiftDown = false;
  private voiceActive = false;
  private voiceHoldActive = false;
  private tapTimer: unknown = null;
  private holdTimer: unknown = null;
  private listening = false;
  private readonly actionListeners = new Set<ActionListener>();
  private readonly stateListeners = new Set<StateListener>();
  private logs: LogEntry[] = [];
  private detach: Array<() => void> = [];
  private readonly deps: GestureDeps;

  constructor(deps: Partial<GestureDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  private log(type: string, details: unknown = null) {
    const now = Date.now();
    this.logs = [
      { timestamp: now, timeStr: new Date(now).toISOString(), type, state: this.state, isCtrlDown: this.isCtrlDown, isShiftDown: this.isShiftDown, voiceActive: this.voiceActive, details },
      ...this.logs,
    ].slice(0, 50);
  }

  private go(next: GestureState, reason: string) {
    const prev = this.state;
    if (prev === next) return;
    this.state = next;
    this.log("STATE_CHANGE", { oldState: prev, newState: next, reason });
    for (const l of [...this.stateListeners]) {
      try {
        l(next, prev, reason);
      } catch (error) {
        this.log("LISTENER_ERROR", String(error));
      }
    }
  }

  private emit(action: string, payload: GesturePayload) {
    this.log("ACTION_EMITTED", { action, payload });
    for (const l of [...this.actionListeners]) {
      try {
        l(action, payload);
      } catch (error) {
        this.log("LISTENER_ERROR", String(error));
      }
    }
    this.deps.dispatch("zem:shortcut:action", { action, payload });
    if (payload.source === "desktop_global") return;
    for (const name of ACTION_EVENTS[action] ?? []) this.deps.broadcast(name, payload);
  }

  private clearTimers() {
    if (this.tapTimer !== null) this.deps.clearTimer(this.tapTimer);
    if (this.holdTimer !== null) this.deps.clearTimer(this.holdTimer);
    this.tapTimer = null;
    this.holdTimer = null;
  }

  private readonly onKeyDown = (e: Event) => this.handleKeyDown(e as KeyboardEvent);
  private readonly onKeyUp = (e: Event) => this.handleKeyUp(e as KeyboardEvent);
  private readonly onBlur = () => this.handleBlur();

  handleKeyDown(e: KeyLike): void {
    const ctrl = isCtrl(e);
    const shift = isShift(e);
    if (!ctrl && !shift) {
      if (!this.voiceActive) {
        this.clearTimers();
        this.go("CANCELLED", `Non-modifier key pressed: ${e.key ?? e.code ?? ""}`);
      }
      return;
    }
    if (e.repeat) return;
    if (ctrl) this.isCtrlDown = true;
    if (shift) this.isShiftDown = true;
    if (this.voiceActive) {
      if (this.isCtrlDown && this.isShiftDown) {
        this.voiceActive = false;
        this.voiceHoldActive = false;
        this.clearTimers();
        this.emit("voice:stop", { source: "shortcut_tap" });
        this.go("IDLE", "Chord tapped while voice was active");
      }
      return;
    }
    if (this.state === "CANCELLED") return;
    if (this.isCtrlDown && this.isShiftDown) {
      if (this.state === "CTRL_SHIFT_DOWN") return;
      if (this.tapTimer !== null) this.deps.clearTimer(this.tapTimer);
      this.tapTimer = null;
      this.go("CTRL_SHIFT_DOWN", "Ctrl and Shift down");
      this.holdTimer = this.deps.setTimer(() => {
        this.holdTimer = null;
        if (!this.isCtrlDown || !this.isShiftDown) return;
        this.voiceActive = true;
        this.voiceHoldActive = true;
        this.emit("voice:start", { source: "ctrl_shift_hold" });
        this.go("VOICE_ACTIVE", "Ctrl+Shift held");
      }, this.config.voiceHoldThresholdMs);
      return;
    }
    if (ctrl) {
      if (this.state === "CTRL_RELEASED_WAITING_TAP2") {
        this.clearTimers();
        this.emit("chat:toggle", { source: "ctrl_double_tap" });
        this.go("IDLE", "Ctrl double tap");
      } else {
        this.go("CTRL_DOWN", "Ctrl down");
      }
    }
  }

  handleKeyUp(e: KeyLike): void {
    const ctrl = isCtrl(e);
    const shift = isShift(e);
    if (!ctrl && !shift) return;
    if (ctrl) this.isCtrlDown = false;
    if (shift) this.isShiftDown = false;
    if (this.config.pushToTalk && this.voiceActive && this.voiceHoldActive) {
      this.voiceActive = false;
      this.voiceHoldActive = false;
      this.clearTimers();
      this.emit("voice:submit", { source: "ctrl_shift_release" });
      this.emit("screen:eye:capture", { source: "ctrl_shift_release" });
      this.go("IDLE", "Push to talk released");
      return;
    }
    if (this.voiceActive) return;
    if (this.state === "CANCELLED") {
      if (!this.isCtrlDown && !this.isShiftDown) this.go("IDLE", "All keys released");
      return;
    }
    if (shift && this.isCtrlDown) {
      if (this.holdTimer !== null) this.deps.clearTimer(this.holdTimer);
      this.holdTimer = null;
      this.emit("agent:cycle", { source: "ctrl_shift_single_tap" });
      this.emit("agents:toggle", { source: "ctrl_shift_single_tap" });
      this.go("CTRL_HELD", "Shift tapped with Ctrl held");
      return;
    }
    if (ctrl) {
      if (this.holdTimer !== null) this.deps.clearTimer(this.holdTimer);
      this.holdTimer = null;
      if (this.state === "CTRL_DOWN") {
        this.go("CTRL_RELEASED_WAITING_TAP2", "Ctrl released");
        this.tapTimer = this.deps.setTimer(() => {
          this.tapTimer = null;
          if (this.state === "CTRL_RELEASED_WAITING_TAP2") this.go("IDLE", "Double tap timed out");
        }, this.config.ctrlDoubleTapTimeoutMs);
      } else if (this.state === "CTRL_SHIFT_DOWN") {
        this.go("IDLE", "Released before the hold threshold");
      } else if (!this.isShiftDown && this.state !== "CTRL_RELEASED_WAITING_TAP2") {
        this.go("IDLE", "Ctrl released");
      }
    }
  }

  handleBlur(): void {
    this.clearTimers();
    this.isCtrlDown = false;
    this.isShiftDown = false;
    this.go(this.voiceActive ? "VOICE_ACTIVE" : "IDLE", "Focus lost");
  }

  private fromDesktop(name: string, action: string | null, payload: unknown) {
    const extra = payload && typeof payload === "object" && !Array.isArray(payload) ? (payload as Record<string, unknown>) : {};
    const p: GesturePayload = { ...extra, source: "desktop_global" };
    switch (name) {
      case "zem:shortcut:voice-start":
        this.voiceActive = true;
        break;
      case "zem:shortcut:voice-stop":
        this.voiceActive = false;
        break;
      case "zem:shortcut:voice-submit":
      case "elvy:hold-it:release":
        this.voiceActive = false;
        this.voiceHoldActive = false;
        this.go("IDLE", name);
        return;
      case "elvy:hold-it:voice-start":
        this.voiceActive = true;
        this.voiceHoldActive = true;
        this.go("VOICE_ACTIVE", name);
        return;
    }
    if (action) this.emit(action, p);
  }

  startListening(): void {
    if (this.listening) return;
    this.listening = true;
    this.log("STARTED_LISTENING");
    if (this.deps.desktop) {
      for (const [name, action] of DESKTOP_EVENTS) {
        this.deps
          .listenDesktop(name, (payload) => this.fromDesktop(name, action, payload))
          .then(
            (off) => {
              if (this.listening) this.detach.push(off);
              else off();
              this.log("DESKTOP_EVENT_ATTACHED", name);
            },
            (error) => this.log("DESKTOP_EVENT_FAILED", { name, error: String(error) }),
          );
      }
      return;
    }
    const t = this.deps.target();
    if (!t) return;
    t.addEventListener("keydown", this.onKeyDown, true);
    t.addEventListener("keyup", this.onKeyUp, true);
    t.addEventListener("blur", this.onBlur, true);
    this.detach.push(() => {
      t.removeEventListener("keydown", this.onKeyDown, true);
      t.removeEventListener("keyup", this.onKeyUp, true);
      t.removeEventListener("blur", this.onBlur, true);
    });
  }

  stopListening(): void {
    if (!this.listening) return;
    this.listening = false;
    this.clearTimers();
    for (const off of this.detach.splice(0)) off();
    this.log("STOPPED_LISTENING");
  }

  onAction(cb: ActionListener): () => void {
    this.actionListeners.add(cb);
    return () => this.actionListeners.delete(cb);
  }

  onStateChange(cb: StateListener): () => void {
    this.stateListeners.add(cb);
    return () => this.stateListeners.delete(cb);
  }

  getDiagnostics() {
    return {
      state: this.state,
      isListening: this.listening,
      isCtrlDown: this.isCtrlDown,
      isShiftDown: this.isShiftDown,
      voiceActive: this.voiceActive,
      config: this.config,
      recentLogs: [...this.logs],
    };
  }
}

export const globalGestureManager = new ZemKeyboardGestureManager();
