// The hands-free conversation over clip dictation. Pressing Talk opens a
// command window; every utterance keeps it open for another 45 s. Once it
// has lapsed only a wake word reopens it ("elvy:wake"), so an open
// microphone does not act on the room's talk for ever. A stop word barges
// in: it silences the companion and runs nothing. Exchanges are kept in
// "zemra.voice.history", newest first.
import { readJson, writeJson } from "../../lib/storage";
import { defaultWakePhrases, normaliseWake, scoreWake, type Sensitivity } from "./wake";

export const COMMAND_WINDOW_MS = 45_000;
export const VOICE_HISTORY_KEY = "zemra.voice.history";
export const MAX_VOICE_HISTORY = 100;
const SPOKEN_MAX = 250;
const SPOKEN_CUT = 240;

const BARGE_IN = /^(?:(?:elvy|ఎల్వీ)\s+)?(?:stop|wait|cancel|quiet|shut up|aagu|aapu|aapandi|ఆగు|ఆపు|ఆపండి|చాలు)(?:\s|[.!,]|$)/iu;

export type Heard = { kind: "barge-in" } | { kind: "ignored" } | { kind: "woke"; wakeWord: string } | { kind: "command"; text: string };

export interface ConversationDeps {
  now: () => number;
  phrases: () => readonly string[];
  sensitivity: Sensitivity;
  announce: (name: string, detail: unknown) => void;
}

export interface VoiceExchange {
  heard: string;
  reply: string;
  at: number;
}

// A spoken answer longer than 250 characters is cut to 240 and "...".
export function spokenAnswer(text: string): string {
  const t = String(text ?? "");
  return t.length > SPOKEN_MAX ? `${t.slice(0, SPOKEN_CUT)}...` : t;
}

export class ConversationMode {
  private until = 0;
  private readonly deps: ConversationDeps;

  constructor(deps: Partial<ConversationDeps> = {}) {
    this.deps = { now: Date.now, phrases: () => defaultWakePhrases(), sensitivity: "medium", announce: () => {}, ...deps };
  }

  open(): void {
    this.until = this.deps.now() + COMMAND_WINDOW_MS;
  }

  close(): void {
    this.until = 0;
  }

  isOpen(): boolean {
    return this.deps.now() < this.until;
  }

  hear(text: string): Heard {
    const t = String(text ?? "").trim();
    if (!normaliseWake(t)) return { kind: "ignored" };
    if (BARGE_IN.test(t)) return { kind: "barge-in" };
    if (this.isOpen()) {
      this.open();
      return { kind: "command", text: t };
    }
    // A wake word among the first three words; the rest is the command.
    const words = t.split(/\s+/);
    for (let n = Math.min(3, words.length); n >= 1; n--) {
      const hit = scoreWake(words.slice(0, n).join(" "), this.deps.phrases(), this.deps.sensitivity);
      if (!hit) continue;
      this.open();
      this.deps.announce("elvy:wake", { wakeWord: hit.phrase });
      const rest = words.slice(n).join(" ").replace(/^[\s,.!]+/, "");
      return normaliseWake(rest).length >= 2 ? { kind: "command", text: rest } : { kind: "woke", wakeWord: hit.phrase };
    }
    return { kind: "ignored" };
  }

  record(heard: string, reply: string): void {
    const list = readJson<unknown>(VOICE_HISTORY_KEY, []);
    const old = Array.isArray(list) ? (list as VoiceExchange[]) : [];
    writeJson(VOICE_HISTORY_KEY, [{ heard, reply, at: this.deps.now() }, ...old].slice(0, MAX_VOICE_HISTORY));
  }
}
