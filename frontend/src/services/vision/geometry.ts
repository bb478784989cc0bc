// The arithmetic between the overlay (CSS pixels), the display (physical
// pixels) and the capture (the native side scales a capture down to at most
// 1600 pixels on its longer side).

export interface CaptureRecord {
  base64: string;
  mimeType?: string;
  width?: number;
  height?: number;
  source?: string;
}

export interface BBox {
  x: number;
  y: number;
  width: number;
  height: number;
  centerX: number;
  centerY: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const MIN_FRAME_CHARS = 1_024;

// A frame worth sending: enough base64 to be an image and, when it carries
// a size, larger than a few pixels each way.
export function isUsableFrame(frame: unknown): frame is CaptureRecord {
  if (!frame || typeof frame !== "object") return false;
  const f = frame as Partial<CaptureRecord>;
  if (typeof f.base64 !== "string" || f.base64.length < MIN_FRAME_CHARS) return false;
  if (f.width != null && !(Number(f.width) > 8)) return false;
  if (f.height != null && !(Number(f.height) > 8)) return false;
  return true;
}

export function bbox(x: number, y: number, width: number, height: number): BBox {
  return { x, y, width, height, centerX: x + width / 2, centerY: y + height / 2 };
}

export type Point = { x: number; y: number };

// The box around a path drawn to ask about an area; a path of a few points
// or a sliver is no mark.
export function lassoBox(points: Point[]): BBox | null {
  if (points.length <= 5) return null;
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  const w = Math.max(...xs) - x;
  const h = Math.max(...ys) - y;
  if (w < 12 || h < 12) return null;
  return bbox(Math.round(x), Math.round(y), Math.round(w), Math.round(h));
}

// The overlay's size in CSS pixels: the display's physical size divided by
// its scale factor, else the browser's idea of the screen, else 1920 × 1080.
export function screenGeometry(
  info: { width?: unknown; height?: unknown; scaleFactor?: unknown } | null | undefined,
  fallback?: { width?: number; height?: number } | null,
): { width: number; height: number } {
  const w = Number(info?.width);
  const h = Number(info?.height);
  const s = Number(info?.scaleFactor) > 0 ? Number(info?.scaleFactor) : 1;
  if (w > 0 && h > 0) return { width: w / s, height: h / s };
  const fw = Number(fallback?.width);
  const fh = Number(fallback?.height);
  if (fw > 0 && fh > 0) return { width: fw, height: fh };
  return { width: 1920, height: 1080 };
}

// Where a box marked on the overlay lies in the captured image; null when
// nothing of it is left.
export function cropRect(box: Rect, image: { width: number; height: number }, geometry: { width: number; height: number }): Rect | null {
  if (!(image.width > 0 && image.height > 0 && geometry.width > 0 && geometry.height > 0)) return null;
  const sx = image.width / geometry.width;
  const sy = image.height / geometry.height;
  const x = Math.max(0, Math.floor(box.x * sx));
  const y = Math.max(0, Math.floor(box.y * sy));
  const width = Math.min(image.width - x, Math.floor(box.width * sx));
  const height = Math.min(image.height - y, Math.floor(box.height * sy));
  if (!(width > 0 && height > 0)) return null;
  return { x, y, width, height };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// A model's [ymin, xmin, ymax, xmax] on a 0–1000 scale as a viewport box,
// never smaller than 16 × 16 so that the cursor has something to point at.
export function locatorBox(box2d: unknown, viewport: { width: number; height: number } = { width: 1920, height: 1080 }): BBox | null {
  if (!Array.isArray(box2d) || box2d.length !== 4 || !box2d.every((n) => Number.isFinite(Number(n)))) return null;
  const [ymin, xmin, ymax, xmax] = box2d.map((n) => clamp(Number(n), 0, 1000));
  const x = (Math.min(xmin, xmax) / 1000) * viewport.width;
  const y = (Math.min(ymin, ymax) / 1000) * viewport.height;
  const width = Math.max(16, (Math.abs(xmax - xmin) / 1000) * viewport.width);
  const height = Math.max(16, (Math.abs(ymax - ymin) / 1000) * viewport.height);
  return bbox(x, y, width, height);
}
