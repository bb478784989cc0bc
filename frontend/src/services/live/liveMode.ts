// The companion's live mode: at most one live session, its key kept in the
// secure store or this page's memory (never in settings), audio going up
// only while no media plays, and a reconnect 1,200 ms after a dropped
// connection while live mode stays switched on.
import { readJson } from "../../lib/storage";
import { secretName, setElvySecret } from "../settings/elvyConfig";
import { secureGet, secureSet } from "../secureStore";
import { createMediaPlaybackWatch, type MediaPlaybackWatch } from "../music/watch";
import { isUsableKey } from "./key";
import { ElvyLiveSession, type LiveEvent, type LiveSessionOptions } from "./session";

// The companion's own Gemini key, the one its settings keep sealed.
export const LIVE_KEY_SECRET = secretName("geminiKey");
export const RECONNECT_MS = 1_200;

export interface LiveOwner {
  // The companion's own parts; each may be left out.
  setState(state: "listening" | "error" | "idle"): void;
  setLastError(text: string): void;
  transcript(text: string, of: "user" | "model"): void;
  reply(text: string): void;
  stopOrdinaryListening(): void;
  liveModeOn(): boolean;
  personaPrompt(): string | null;
  voice(): string;
  watchScreen(): boolean;
}

export interface LiveDeps {
  desktop: boolean;
  owner: LiveOwner;
  // Candidates for the key, first usable wins: the secure store, the
  // provider accounts, the account service.
  accountKey(): Promise<string | null>;
  serviceKey(): Promise<string | null>;
  secretGet(name: string): Promise<string | null>;
  secretSet(name: string, value: string): Promise<void>;
  mediaPlaying(): Promise<unknown>;
  resetMotion(): Promise<unknown>;
  grabFrame(): Promise<{ base64?: string | null; mimeType?: string; width?: number; height?: number } | null>;
  session(options: LiveSessionOptions): Pick<ElvyLiveSession, "start" | "listen" | "watchScreen" | "stop" | "isRunning">;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export function livePrompt(persona: string | null): string {
  return [
    persona || "You are ELVY, a spoken assistant inside Zemora.",
    "You are speaking aloud, so keep replies to a sentence or two.",
    "The user may speak Telugu, English, or both in one sentence; answer in whichever they used.",
    "If they say stop, agu, or aapu, stop talking immediately.",
    "Never offer to delete anything.",
  ].join(" ");
}

function legacyGeminiKey(): string | null {
  const list = readJson<Array<{ provider?: string; apiKey?: string }>>("zemra_accounts_v1", []);
  if (!Array.isArray(list)) return null;
  const hit = list.find((a) => (a?.provider === "gemini" || a?.provider === "gemini-cli") && typeof a.apiKey === "string" && a.apiKey);
  return hit?.apiKey ?? null;
}

export class LiveMode {
  private session: ReturnType<LiveDeps["session"]> | null = null;
  private watch: MediaPlaybackWatch | null = null;
  private key: string | null = null;
  private stopping = false;
  private reconnect: unknown = null;
  // Only a session that was up is brought back; one that never started
  // leaves the ordinary listening in charge.
  private established = false;

  constructor(private readonly d: LiveDeps) {}

  isRunning(): boolean {
    return !!this.session?.isRunning();
  }

  private async resolveKey(): Promise<string> {
    if (this.key) return this.key;
    const stored = await this.d.secretGet(LIVE_KEY_SECRET).catch(() => null);
    if (stored) return (this.key = stored);
    for (const source of [() => this.d.accountKey(), () => this.d.serviceKey()]) {
      const k = await source().catch(() => null);
      if (k) {
        // Kept where secrets belong; memory if the store refuses.
        await this.d.secretSet(LIVE_KEY_SECRET, k).catch(() => undefined);
        return (this.key = k);
      }
    }
    const legacy = legacyGeminiKey();
    return (this.key = legacy ?? "");
  }

  async start(): Promise<boolean> {
    if (this.isRunning()) return true;
    const o = this.d.owner;
    const key = await this.resolveKey();
    const check = isUsableKey(key);
    if (!check.ok) {
      this.key = null;
      o.setLastError(check.reason);
      return false;
    }
    const watch = createMediaPlaybackWatch({ invoke: () => this.d.mediaPlaying(), enabled: this.d.desktop });
    this.watch = watch;
    const screen = o.watchScreen();
    const session = this.d.session({
      apiKey: key,
      voice: o.voice(),
      systemInstruction: livePrompt(o.personaPrompt()),
      onEvent: (ev) => this.onEvent(ev),
      framesPerSecond: 1,
      grabFrame: screen
        ? async () => {
            const f = await this.d.grabFrame();
            if (!f?.base64 || f.base64.length < 1_024) return null;
            if (f.width != null && f.height != null && !(f.width > 8 && f.height > 8)) return null;
            return f;
          }
        : undefined,
      shouldSendAudio: () => !watch.isPlaying(),
    });
    this.session = session;
    try {
      watch.start();
      await session.start();
      await session.listen();
      if (screen) {
        await this.d.resetMotion().catch(() => undefined);
        session.watchScreen();
      }
      o.stopOrdinaryListening();
      o.setState("listening");
      this.established = true;
      return true;
    } catch (e) {
      this.established = false;
      this.session = null;
      try {
        session.stop();
      } catch {
        // Already gone.
      }
      watch.stop();
      this.watch = null;
      o.setLastError(e instanceof Error ? e.message : String(e));
      o.setState("error");
      return false;
    }
  }

  stop(): void {
    this.stopping = true;
    try {
      if (this.reconnect !== null) this.d.clearTimer(this.reconnect);
      this.reconnect = null;
      this.established = false;
      this.session?.stop();
      this.session = null;
      this.watch?.stop();
      this.watch = null;
    } finally {
      this.stopping = false;
    }
  }

  private onEvent(ev: LiveEvent) {
    const o = this.d.owner;
    if (ev.type === "transcript") o.transcript(ev.text, ev.of);
    else if (ev.type === "text") o.reply(ev.text);
    else if (ev.type === "turn-complete") o.setState("listening");
    else if (ev.type === "closed") {
      this.watch?.stop();
      if (this.stopping || !this.established || !o.liveModeOn() || this.reconnect !== null) return;
      this.established = false;
      const dropped = this.session;
      this.session = null;
      try {
        dropped?.stop();
      } catch {
        // Already closed.
      }
      this.reconnect = this.d.setTimer(() => {
        this.reconnect = null;
        if (o.liveModeOn()) void this.start();
      }, RECONNECT_MS);
    }
  }
}

export const defaultSecrets = {
  get: secureGet,
  // The companion's key goes back with its "set" flag, as its settings write it.
  set: (name: string, value: string) => (name === LIVE_KEY_SECRET ? setElvySecret("geminiKey", value) : secureSet(name, value)),
};
