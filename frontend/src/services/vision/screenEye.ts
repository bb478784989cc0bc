// The screen eye: the transient frame the companion answers from, the
// automatic capture on the push-to-talk gestures, and the crop of a marked
// area. Frames live in memory only and are replaced by each capture.
import { errorText } from "../../lib/invoke";
import { screenEye } from "../../lib/nativeCommands";
import { cropRect, screenGeometry, type BBox, type CaptureRecord } from "./geometry";
import { gatedCapture, gateDeps } from "./gate";
import type { ActiveWindow } from "./privacy";

export interface TransientFrameResult {
  ok: boolean;
  isSensitive: boolean;
  frame: CaptureRecord | null;
  activeWindow: ActiveWindow | null;
  timestamp: number;
  reason?: string;
}

const state: { frame: CaptureRecord | null; at: number; listening: boolean } = { frame: null, at: 0, listening: false };

export function resetScreenEyeForTests(): void {
  state.frame = null;
  state.at = 0;
  state.listening = false;
}

export async function captureTransientFrame({ force = false, monitorIndex = null }: { force?: boolean; monitorIndex?: number | null } = {}): Promise<TransientFrameResult> {
  const r = await gatedCapture({ force, which: monitorIndex, threshold: 0.012 });
  const timestamp = Date.now();
  if (!r.ok) {
    state.frame = null;
    state.at = 0;
    return { ok: false, isSensitive: true, frame: null, activeWindow: r.activeWindow, timestamp, reason: r.reason };
  }
  if (r.frame) {
    state.frame = r.frame;
    state.at = timestamp;
    window.dispatchEvent(new CustomEvent("elvy:screen:eye:ready", { detail: r.frame }));
  }
  // Change-gated: an unchanged screen keeps the frame taken before.
  return { ok: !!state.frame, isSensitive: false, frame: state.frame, activeWindow: r.activeWindow, timestamp };
}

// Installed once: the push-to-talk release takes a fresh frame so that the
// question that follows is answered from what the user is looking at.
export function initScreenEyeAutoCapture(): void {
  if (state.listening || typeof window === "undefined") return;
  state.listening = true;
  const take = () => void captureTransientFrame({ force: true }).catch(() => undefined);
  window.addEventListener("elvy:screen:eye:capture", take);
  window.addEventListener("zem:shortcut:voice-submit", take);
}

function withTimeout<T>(p: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(message)), ms);
    p.then(
      (v) => (clearTimeout(t), resolve(v)),
      (e) => (clearTimeout(t), reject(e)),
    );
  });
}

async function cropJpeg(frame: CaptureRecord, rect: { x: number; y: number; width: number; height: number }): Promise<string | null> {
  const img = new Image();
  img.src = `data:${frame.mimeType || "image/jpeg"};base64,${frame.base64}`;
  await img.decode();
  const canvas = document.createElement("canvas");
  canvas.width = rect.width;
  canvas.height = rect.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.drawImage(img, rect.x, rect.y, rect.width, rect.height, 0, 0, rect.width, rect.height);
  const url = canvas.toDataURL("image/jpeg", 0.88);
  const comma = url.indexOf(",");
  return comma > 0 ? url.slice(comma + 1) : null;
}

// The marked area of the display as base64 JPEG, or null (no desktop, a
// blocked window, no capture or nothing left of the box). It is cut from
// the picture the user marked on: over an uncomposited desktop that is the
// screen guide's still picture, not the screen as it is by now.
export async function captureMarkedScreen(box: BBox, opts: { activeWindow?: (w: ActiveWindow | null) => void; blocked?: (reason: string) => void } = {}): Promise<string | null> {
  if (!gateDeps().desktop) return null;
  try {
    const r = await withTimeout(gatedCapture({ force: true, marked: true }), 8_000, "The screen capture took too long.");
    opts.activeWindow?.(r.activeWindow);
    if (!r.ok) opts.blocked?.(r.reason);
    if (!r.ok || !r.frame) return null;
    const info = await screenEye.displayInfo<{ width?: number; height?: number; scaleFactor?: number } | null>().catch(() => null);
    const image = { width: Number(r.frame.width) || 0, height: Number(r.frame.height) || 0 };
    const rect = cropRect(box, image, screenGeometry(info, typeof screen !== "undefined" ? screen : null));
    if (!rect) return null;
    return await cropJpeg(r.frame, rect);
  } catch (e) {
    gateDeps().log(errorText(e));
    return null;
  }
}
