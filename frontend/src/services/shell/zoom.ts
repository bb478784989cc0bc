// Page zoom with Ctrl and the mouse wheel: steps of 0.1 within 0.5 to 2.
export const ZOOM_KEY = "zem.appZoom";
export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 2;

export function clampZoom(value: number): number {
  if (!Number.isFinite(value)) return 1;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round(value * 10) / 10));
}

// Wheel up (negative deltaY) enlarges.
export function zoomAfterWheel(current: number, deltaY: number): number {
  return clampZoom(current + (deltaY < 0 ? 0.1 : -0.1));
}

export function parseStoredZoom(text: string | null): number {
  const value = Number(text);
  return text == null || !Number.isFinite(value) || value <= 0 ? 1 : clampZoom(value);
}
