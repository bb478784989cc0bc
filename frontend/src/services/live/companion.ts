// Live mode as the companion runs it: one live session for the page, its
// heard and spoken words shown a turn at a time in the companion's chat and
// the user's words kept in the conversation memory. When live mode cannot
// start, or a dropped connection cannot be brought back, the companion's
// ordinary dictation takes over again.
import { loadElvyConfig } from "../settings/elvyConfig";
import { appendTurns, type Turn } from "../companion/memory";
import type { LiveMode, LiveOwner } from "./liveMode";

export interface LiveTurn {
  heard: string;
  reply: string;
}

export interface CompanionLiveHooks {
  // A finished turn, for the chat display.
  onTurn(turn: LiveTurn): void;
  onError(message: string): void;
  // Starts the ordinary listening path again.
  fallBack(): void;
}

export interface CompanionLive {
  start(hooks: CompanionLiveHooks): Promise<boolean>;
  stop(): void;
  isRunning(): boolean;
}

// `create` builds the live mode around the owner (the seam for tests).
export function companionLive(create: (owner: LiveOwner) => LiveMode, now: () => number = Date.now): CompanionLive {
  let hooks: CompanionLiveHooks | null = null;
  let mode: LiveMode | null = null;
  let starting = false;
  let heard: string[] = [];
  let said: string[] = [];
  let lastError = "";

  const flush = () => {
    const turn = { heard: heard.join(" ").trim(), reply: said.join("").trim() };
    heard = [];
    said = [];
    if (turn.heard || turn.reply) hooks?.onTurn(turn);
  };

  const owner: LiveOwner = {
    setState(state) {
      if (state === "listening") flush();
      // A reconnect that failed: the ordinary path carries on. A failed
      // first start is answered by `start` itself.
      if (state === "error" && !starting && hooks) {
        hooks.onError(lastError);
        hooks.fallBack();
      }
    },
    setLastError(text) {
      lastError = text;
    },
    transcript(text, of) {
      const t = String(text ?? "");
      if (!t.trim()) return;
      if (of === "user") {
        heard.push(t.trim());
        appendTurns([{ role: "user", content: t.trim(), at: now(), source: "live" } as Turn]);
      } else said.push(t);
    },
    reply(text) {
      if (String(text ?? "").trim()) said.push(String(text));
    },
    // The brain starts either live mode or its clip dictation, never both,
    // so there is no dictation running here to stop.
    stopOrdinaryListening() {},
    liveModeOn: () => loadElvyConfig().liveMode,
    personaPrompt: () => null,
    voice: () => loadElvyConfig().liveVoice || "Puck",
    watchScreen: () => loadElvyConfig().liveWatchScreen,
  };

  return {
    async start(h) {
      hooks = h;
      mode ??= create(owner);
      if (mode.isRunning()) return true;
      starting = true;
      lastError = "";
      try {
        const ok = await mode.start();
        if (!ok) h.onError(lastError);
        return ok;
      } finally {
        starting = false;
      }
    },
    stop() {
      hooks = null;
      heard = [];
      said = [];
      mode?.stop();
    },
    isRunning: () => !!mode?.isRunning(),
  };
}
