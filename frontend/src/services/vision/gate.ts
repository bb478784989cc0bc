// The one door every screen frame passes before it leaves this program: the
// transient frame, a marked-area crop, a vision answer, a live-mode frame and
// the command-line agent's screenshot all ask here first. A focused window
// that the block list names stops the frame, whichever road it was taking.
import { errorText } from "../../lib/invoke";
import { screenEye } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { blockedWord, privacyReason, type ActiveWindow } from "./privacy";
import type { CaptureRecord } from "./geometry";

export interface GateDeps {
  desktop: boolean;
  activeWindow(): Promise<ActiveWindow | null>;
  // `marked`: the picture the user marked on (the screen guide's still
  // picture, when the latest marking was made on one).
  capture(args: { which?: number | null; marked?: boolean }): Promise<CaptureRecord | null>;
  captureIfChanged(args: { which?: number | null; threshold?: number }): Promise<CaptureRecord | null>;
  // Told when a window was refused.
  onBlocked(detail: { sensitivity: string; activeWindow: ActiveWindow }): void;
  log(message: string): void;
}

export type GateCheck = { ok: true; activeWindow: ActiveWindow | null } | { ok: false; activeWindow: ActiveWindow; word: string; reason: string };

export type GatedCapture =
  | { ok: true; frame: CaptureRecord | null; activeWindow: ActiveWindow | null }
  | { ok: false; frame: null; activeWindow: ActiveWindow; word: string; reason: string };

export const defaultGateDeps: GateDeps = {
  desktop: isDesktop,
  activeWindow: async () => (await screenEye.activeWindowInfo<ActiveWindow | null>()) ?? null,
  capture: (args) => screenEye.capture<CaptureRecord | null>(args),
  captureIfChanged: (args) => screenEye.captureIfChanged<CaptureRecord | null>(args),
  onBlocked: (detail) => window.dispatchEvent(new CustomEvent("elvy:screen:eye:privacy-blocked", { detail })),
  log: (message) => console.warn(`[screen eye] ${message}`),
};

let deps: GateDeps = defaultGateDeps;

export function setGateDepsForTests(next: Partial<GateDeps> | null): void {
  deps = next ? { ...defaultGateDeps, ...next } : defaultGateDeps;
}

export function gateDeps(): GateDeps {
  return deps;
}

// Reads the focused window and decides. A window that cannot be read is
// not known to be sensitive; outside the desktop there is no screen to send.
export async function checkScreen(): Promise<GateCheck> {
  if (!deps.desktop) return { ok: true, activeWindow: null };
  let win: ActiveWindow | null = null;
  try {
    win = await deps.activeWindow();
  } catch (e) {
    deps.log(`the focused window could not be read: ${errorText(e)}`);
  }
  const word = blockedWord(win);
  if (word && win) {
    deps.onBlocked({ sensitivity: word, activeWindow: win });
    return { ok: false, activeWindow: win, word, reason: privacyReason(word, String(win.title ?? "")) };
  }
  return { ok: true, activeWindow: win };
}

// Throws the privacy sentence when the screen may not be sent now.
export async function assertScreenMaySend(): Promise<ActiveWindow | null> {
  const check = await checkScreen();
  if (!check.ok) throw new Error(check.reason);
  return check.activeWindow;
}

// A capture behind the gate. Capture failures are logged and read as "no
// frame"; only the block list's refusal is an answer of its own.
export async function gatedCapture(opts: { force: boolean; which?: number | null; threshold?: number; marked?: boolean }): Promise<GatedCapture> {
  const check = await checkScreen();
  if (!check.ok) return { ...check, frame: null };
  if (!deps.desktop) return { ok: true, frame: null, activeWindow: null };
  let frame: CaptureRecord | null = null;
  try {
    frame = opts.force
      ? await deps.capture({ which: opts.which ?? null, ...(opts.marked ? { marked: true } : {}) })
      : await deps.captureIfChanged({ which: opts.which ?? null, threshold: opts.threshold ?? 0.012 });
  } catch (e) {
    deps.log(errorText(e));
    frame = null;
  }
  return { ok: true, frame: frame && typeof frame.base64 === "string" && frame.base64 ? frame : null, activeWindow: check.activeWindow };
}
