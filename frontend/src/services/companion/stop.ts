// The spoken "stop": recognising it, and the bus that stops every live
// companion action at once.
import { broadcastElvyEvent } from "../../lib/bus";

export const STOP_PHRASES: readonly string[] = [
  "stop", "wait", "cancel", "halt", "abort", "no", "nope", "enough", "never mind", "nevermind", "hold on", "forget it",
  "leave it", "shut up", "be quiet", "quiet", "silence", "pause", "stop speaking", "stop talking", "hush", "stop it",
  "stop now", "please stop", "stop please", "ok stop", "okay stop", "cancel it", "cancel that", "stop that", "that's enough",
  "thats enough", "not now", "later", "skip", "skip it", "end", "end it", "finish", "quit",
  // romanised Telugu
  "aagu", "agu", "aapu", "apu", "aapey", "aapeyi", "vaddu", "vaddhu", "chalu", "chaalu", "aagandi", "aapandi", "inka chalu",
  "aapu ra", "aagu ra",
  // Telugu
  "ఆగు", "ఆపు", "ఆపండి", "ఆగండి", "వద్దు", "చాలు", "ఇంక చాలు",
  // Hindi
  "ruko", "bas", "band karo", "रुको", "बस",
];

const NAMES = /^(?:(?:hey|hi|ok|okay)\s+)?(?:elvy|elvi|elvie|jarvis|buddy|ఎల్వీ)[\s,.!]*/iu;

export function normaliseUtterance(text: string): string {
  return String(text ?? "")
    .toLowerCase()
    .replace(/[^\p{L}\p{M}\p{N}'\s]/gu, " ")
    .replace(/\s+/g, " ")
    .trim();
}

export function isStopUtterance(text: string): boolean {
  const t = normaliseUtterance(String(text ?? "").replace(NAMES, ""));
  if (!t) return false;
  const words = t.split(" ");
  if (words.length > 3) return false;
  if (STOP_PHRASES.includes(t)) return true;
  // One phrase said again: "stop stop", "wait wait wait".
  return words.every((w) => w === words[0]) && STOP_PHRASES.includes(words[0]);
}

export const ACTIVITY_EVENT = "elvy:activity";

export interface ActionHandle {
  readonly signal: AbortSignal;
  readonly stale: () => boolean;
  done(): void;
}

export class ElvyActionBus {
  private live = new Map<string, { label: string; controller: AbortController }>();
  private generation = 0;
  private seq = 0;
  private listeners = new Set<(e: { reason: string; stopped: string[] }) => void>();

  // Every window's status line shows what really runs: each change of the
  // live actions is announced.
  constructor(private readonly announce: (name: string, detail: unknown) => void = broadcastElvyEvent) {}

  running(): string[] {
    return [...this.live.values()].map((a) => a.label);
  }

  private changed(): void {
    this.announce(ACTIVITY_EVENT, { running: this.running() });
  }

  begin(label: string): ActionHandle {
    const id = `action-${++this.seq}`;
    const controller = new AbortController();
    const born = this.generation;
    this.live.set(id, { label, controller });
    this.changed();
    return {
      signal: controller.signal,
      stale: () => born !== this.generation,
      done: () => {
        if (this.live.delete(id)) this.changed();
      },
    };
  }

  onStop(listener: (e: { reason: string; stopped: string[] }) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  stopAll(reason = "user"): string {
    const stopped = [...this.live.values()].map((a) => {
      a.controller.abort(new Error("Stopped."));
      return a.label;
    });
    this.live.clear();
    this.generation++;
    if (stopped.length) this.changed();
    for (const l of [...this.listeners]) {
      try {
        l({ reason, stopped });
      } catch (error) {
        console.warn("[Companion] A stop listener failed:", error);
      }
    }
    return stopped.length ? `Stopped: ${stopped.join(", ")}.` : "Nothing was running.";
  }
}

export const elvyActions = new ElvyActionBus();
