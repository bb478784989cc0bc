// The focus timer, shared by every window: the state lives in local storage
// (an indexed database when storage refuses), changes travel on a broadcast
// channel, and a window that opens asks the others for the current state.
// A running timer stores its deadline, not a countdown, so every window
// computes the same seconds left from the clock.
import { focusTimer } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { readJson, writeJson } from "../../lib/storage";

export const POMODORO_KEY = "elvy.pomodoro.v1";
export const POMODORO_CHANNEL = "elvy-focus-state";
export const POMODORO_EVENT = "elvy:pomodoro";
export const FOCUS_SECONDS = 1500;

export interface PomodoroState {
  remaining: number;
  running: boolean;
  deadline: number;
  completed: boolean;
}

export const DEFAULT_POMODORO: Readonly<PomodoroState> = Object.freeze({ remaining: FOCUS_SECONDS, running: false, deadline: 0, completed: false });

export function normalisePomodoro(v: unknown): PomodoroState {
  const s = (v && typeof v === "object" ? v : {}) as Partial<PomodoroState>;
  const remaining = typeof s.remaining === "number" && Number.isFinite(s.remaining) && s.remaining >= 0 ? Math.round(s.remaining) : FOCUS_SECONDS;
  const deadline = typeof s.deadline === "number" && Number.isFinite(s.deadline) ? s.deadline : 0;
  const running = s.running === true && deadline > 0;
  return { remaining, running, deadline, completed: s.completed === true };
}

export function secondsLeft(s: PomodoroState, now: number): number {
  if (!s.running) return s.remaining;
  return Math.max(0, Math.ceil((s.deadline - now) / 1000));
}

export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

export function timerLabel(s: PomodoroState, now: number): string {
  return `${s.completed ? "Focus complete" : "Focus"} · ${formatClock(secondsLeft(s, now))}`;
}

export function started(s: PomodoroState, now: number): PomodoroState {
  const seconds = s.remaining > 0 ? s.remaining : FOCUS_SECONDS;
  return { remaining: seconds, running: true, deadline: now + seconds * 1000, completed: false };
}
export function paused(s: PomodoroState, now: number): PomodoroState {
  return { remaining: secondsLeft(s, now), running: false, deadline: 0, completed: false };
}
export function reset(): PomodoroState {
  return { ...DEFAULT_POMODORO };
}
// A running timer that reached zero.
export function finished(s: PomodoroState, now: number): PomodoroState | null {
  if (!s.running || secondsLeft(s, now) > 0) return null;
  return { remaining: 0, running: false, deadline: 0, completed: true };
}

// ---- the indexed-database fallback ---------------------------------------------

function idbRequest<T>(run: (store: IDBObjectStore) => IDBRequest<T>, mode: IDBTransactionMode): Promise<T | null> {
  return new Promise((resolve) => {
    try {
      const open = indexedDB.open("elvy-focus", 1);
      open.onupgradeneeded = () => open.result.createObjectStore("state");
      open.onerror = () => resolve(null);
      open.onsuccess = () => {
        try {
          const tx = open.result.transaction("state", mode);
          const req = run(tx.objectStore("state"));
          req.onsuccess = () => resolve(req.result ?? null);
          req.onerror = () => resolve(null);
          tx.oncomplete = () => open.result.close();
        } catch {
          resolve(null);
        }
      };
    } catch {
      resolve(null);
    }
  });
}

// ---- the shared store ----------------------------------------------------------

type Listener = (s: PomodoroState) => void;

export interface PomodoroDeps {
  now: () => number;
  channel: () => BroadcastChannel | null;
  openTimerWindow: () => Promise<unknown>;
  inTimerWindow: boolean;
  desktop: boolean;
}

export class PomodoroStore {
  private state: PomodoroState;
  private readonly listeners = new Set<Listener>();
  private readonly ch: BroadcastChannel | null;

  constructor(private readonly deps: PomodoroDeps) {
    this.state = normalisePomodoro(readJson<unknown>(POMODORO_KEY, null));
    this.ch = deps.channel();
    if (this.ch) {
      this.ch.onmessage = (e: MessageEvent) => {
        const m = e.data as { request?: boolean; state?: unknown };
        if (m?.request) this.ch?.postMessage({ state: this.state });
        else if (m?.state) this.adopt(normalisePomodoro(m.state));
      };
      this.ch.postMessage({ request: true });
    }
    if (typeof window !== "undefined") {
      window.addEventListener("storage", (e) => {
        if (e.key === POMODORO_KEY) this.adopt(normalisePomodoro(readJson<unknown>(POMODORO_KEY, null)));
      });
    }
  }

  get(): PomodoroState {
    return { ...this.state };
  }

  subscribe(l: Listener): () => void {
    this.listeners.add(l);
    l(this.get());
    return () => this.listeners.delete(l);
  }

  private adopt(s: PomodoroState) {
    this.state = s;
    this.listeners.forEach((l) => l(this.get()));
  }

  set(next: PomodoroState): void {
    this.adopt(next);
    const saved = writeJson(POMODORO_KEY, next);
    if (!saved.ok && typeof indexedDB !== "undefined") void idbRequest((st) => st.put(next, POMODORO_KEY), "readwrite");
    try {
      this.ch?.postMessage({ state: next });
    } catch {
      // A closed channel.
    }
    try {
      window.dispatchEvent(new CustomEvent(POMODORO_EVENT, { detail: next }));
    } catch {
      // No window.
    }
  }

  // Reads the fallback copy when local storage has none (it refused a write).
  async loadFallback(): Promise<void> {
    if (typeof indexedDB === "undefined" || localStorage.getItem(POMODORO_KEY) !== null) return;
    const v = await idbRequest((st) => st.get(POMODORO_KEY), "readonly");
    if (v) this.adopt(normalisePomodoro(v));
  }

  async toggle(): Promise<void> {
    const now = this.deps.now();
    if (this.state.running) {
      this.set(paused(this.state, now));
      return;
    }
    if (this.deps.desktop && !this.deps.inTimerWindow) await this.deps.openTimerWindow().catch(() => {});
    this.set(started(this.state, this.deps.now()));
  }

  reset(): void {
    this.set(reset());
  }

  // A timer of the asked length, started as the Start button starts one.
  async startFor(seconds: number): Promise<void> {
    if (this.deps.desktop && !this.deps.inTimerWindow) await this.deps.openTimerWindow().catch(() => {});
    const now = this.deps.now();
    this.set({ remaining: seconds, running: true, deadline: now + seconds * 1000, completed: false });
  }

  // Called on every refresh of the timer window; answers true once per
  // completion so the alarm sounds once.
  tick(): boolean {
    const done = finished(this.state, this.deps.now());
    if (!done) return false;
    this.set(done);
    return true;
  }
}

let shared: PomodoroStore | null = null;
// The window's timer store, made on first use.
export function getPomodoro(): PomodoroStore {
  shared ??= new PomodoroStore({
    now: () => Date.now(),
    channel: () => {
      try {
        return typeof BroadcastChannel !== "undefined" ? new BroadcastChannel(POMODORO_CHANNEL) : null;
      } catch {
        return null;
      }
    },
    openTimerWindow: () => focusTimer.open(),
    inTimerWindow: typeof location !== "undefined" && new URLSearchParams(location.search).get("panel") === "elvy-timer",
    desktop: isDesktop,
  });
  return shared;
}

export function togglePomodoro(): Promise<void> {
  return getPomodoro().toggle();
}
