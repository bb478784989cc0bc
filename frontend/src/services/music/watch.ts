// Is media playing right now? Asked of the desktop's media sessions at most
// once per 1,500 ms, one question at a time; a command this build or window
// cannot run turns the watch off for good. Live mode sends no microphone
// audio while it answers true.
import { errorText } from "../../lib/invoke";

export interface MediaPlaybackWatch {
  refresh(): Promise<boolean>;
  isPlaying(): boolean;
  start(): void;
  stop(): void;
}

const UNSUPPORTED = /not found|unknown command|not allowed/i;

export function createMediaPlaybackWatch({
  invoke,
  enabled,
  maxAgeMs = 1_500,
  intervalMs = 2_000,
  now = () => Date.now(),
}: {
  invoke: () => Promise<unknown>;
  enabled: boolean;
  maxAgeMs?: number;
  intervalMs?: number;
  now?: () => number;
}): MediaPlaybackWatch {
  let playing = false;
  let checkedAt = -Infinity;
  let unsupported = !enabled;
  let inflight: Promise<boolean> | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  const refresh = (): Promise<boolean> => {
    if (unsupported) return Promise.resolve(false);
    if (now() - checkedAt < maxAgeMs) return Promise.resolve(playing);
    if (inflight) return inflight;
    inflight = invoke()
      .then((v) => {
        playing = v === true || (typeof v === "object" && v !== null && (v as { playing?: unknown }).playing === true);
        return playing;
      })
      .catch((e: unknown) => {
        if (UNSUPPORTED.test(errorText(e))) unsupported = true;
        playing = false;
        return false;
      })
      .finally(() => {
        checkedAt = now();
        inflight = null;
      });
    return inflight;
  };
  return {
    refresh,
    isPlaying: () => !unsupported && playing,
    start() {
      if (timer || unsupported) return;
      void refresh();
      timer = setInterval(() => void refresh(), intervalMs);
    },
    stop() {
      if (timer) clearInterval(timer);
      timer = null;
    },
  };
}
