// Live mode wired to this program. The companion brain passes itself as the
// owner; the microphone is the companion's shared capture.
import { screenEye, systemWidgets } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { zemAuth } from "../auth";
import { accountManager } from "../providers/AccountManager";
import { gatedCapture } from "../vision/gate";
import { defaultSecrets, LiveMode, type LiveOwner } from "./liveMode";
import { microphoneManager } from "../listening/microphoneManager";
import { companionLive, type CompanionLive } from "./companion";
import { sharedMicrophoneSource } from "./micSource";
import { ElvyLiveSession } from "./session";
import type { PcmSource } from "./pcmSource";

async function accountKey(): Promise<string | null> {
  const m = accountManager();
  await m.whenReady().catch(() => undefined);
  for (const a of m.getAll()) if (a.provider === "gemini" || a.provider === "gemini-cli") {
    const k = m.keyOf(a.id);
    if (k) return k;
  }
  return null;
}

async function serviceKey(): Promise<string | null> {
  const keys = (zemAuth.profile?.apiKeys ?? {}) as Record<string, unknown>;
  for (const name of ["gemini", "gemini-cli"]) if (typeof keys[name] === "string" && keys[name]) return keys[name] as string;
  return null;
}

export function createLiveMode(owner: LiveOwner, pcmSource: PcmSource = sharedMicrophoneSource(microphoneManager)): LiveMode {
  return new LiveMode({
    desktop: isDesktop,
    owner,
    accountKey,
    serviceKey,
    secretGet: defaultSecrets.get,
    secretSet: defaultSecrets.set,
    mediaPlaying: () => systemWidgets.mediaPlaying(),
    resetMotion: () => screenEye.resetMotion(),
    // Behind the capture gate like every other frame: a blocked window
    // sends nothing.
    grabFrame: async () => {
      const r = await gatedCapture({ force: false });
      return r.ok ? r.frame : null;
    },
    session: (o) => new ElvyLiveSession({ ...o, pcmSource }),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
}

let shared: CompanionLive | null = null;
// The page's one live mode, as the companion brain starts it.
export function companionLiveMode(): CompanionLive {
  shared ??= companionLive((owner) => createLiveMode(owner));
  return shared;
}

export { isUsableKey } from "./key";
export type { PcmSource } from "./pcmSource";
export type { LiveOwner } from "./liveMode";
