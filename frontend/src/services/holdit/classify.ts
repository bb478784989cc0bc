// What a held question asks for, the lasso's bounds, and the token that
// lets a late visual result know it was superseded.
import { readText, writeText } from "../../lib/storage";

export const VISUAL_TOKEN_KEY = "zem.holdit.visual.request";
export const TEACHING_ACTIVE_KEY = "zem.holdit.teaching.active";

const LITERAL = /^(?:please\s+)?(?:dictate|type this|paste this|ఇది టైప్ చెయ్యి|ఇది టైప్ చేయి|idi type cheyyi)\s*:?\s*([\s\S]+)$/iu;

export function literalDictation(text: string): string | null {
  const m = String(text ?? "").trim().match(LITERAL);
  return m && m[1].trim() ? m[1].trim() : null;
}

export function isPromptPaste(text: string): boolean {
  const t = String(text ?? "").trim().toLowerCase();
  if (!/\b(prompt|promt)\b|ప్రాంప్ట్/u.test(t)) return false;
  if (!/\b(paste|type)\b|పేస్ట్|టైప్/u.test(t)) return false;
  return /\b(cheyyi|cheyi|cheyandi|please)\b|చేయండి|చెయ్యి/u.test(t) || /^(paste|type)\b/.test(t) || /\band (paste|type)\b/.test(t);
}

const SCREEN_REF = /\b(on (my )?screen|marked (area|region)|this (area|part|button|image|screen)|screen lo|ee screen|idi enti)\b|స్క్రీన్|మార్క్ చేసిన/u;
export function refersToScreen(text: string): boolean {
  return SCREEN_REF.test(String(text ?? "").toLowerCase());
}

const LESSON = /\b(whiteboard|visual lesson|visually explain|visual explain|draw (a |the )?diagram|3d view|2d view|show in 3d)\b|వైట్‌బోర్డ్|బొమ్మ గీసి/u;
export function wantsLesson(text: string): boolean {
  return LESSON.test(String(text ?? "").toLowerCase());
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
  centerX: number;
  centerY: number;
}

export const MAX_LASSO_POINTS = 4_096;

// The lasso's points, bounded: at the cap the path becomes its first point,
// the bounding box's corners and its last point, so the bounds stay as they
// were while memory stays small.
export class LassoPath {
  points: Array<[number, number]> = [];

  add(x: number, y: number): void {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    this.points.push([x, y]);
    if (this.points.length >= MAX_LASSO_POINTS) {
      const b = rawBox(this.points);
      const first = this.points[0];
      const last = this.points[this.points.length - 1];
      this.points = [first, [b.minX, b.minY], [b.maxX, b.minY], [b.maxX, b.maxY], [b.minX, b.maxY], last];
    }
  }

  bounds(): Bounds | null {
    return lassoBounds(this.points);
  }
}

function rawBox(points: Array<[number, number]>) {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const [x, y] of points) {
    minX = Math.min(minX, x);
    minY = Math.min(minY, y);
    maxX = Math.max(maxX, x);
    maxY = Math.max(maxY, y);
  }
  return { minX, minY, maxX, maxY };
}

export function lassoBounds(points: Array<[number, number]>): Bounds | null {
  const finite = points.filter(([x, y]) => Number.isFinite(x) && Number.isFinite(y));
  if (finite.length < 2) return null;
  const b = rawBox(finite);
  const width = b.maxX - b.minX;
  const height = b.maxY - b.minY;
  if (width < 8 || height < 8) return null;
  return { x: b.minX, y: b.minY, width, height, centerX: Math.round(b.minX + width / 2), centerY: Math.round(b.minY + height / 2) };
}

export function isValidBounds(b: unknown): b is Bounds {
  const v = b as Bounds | null;
  return !!v && [v.x, v.y, v.width, v.height].every(Number.isFinite) && v.width >= 8 && v.height >= 8;
}

function newToken(): string {
  const c = globalThis.crypto;
  return c?.randomUUID ? c.randomUUID() : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export function beginVisualRequest(): string {
  const token = newToken();
  writeText(VISUAL_TOKEN_KEY, token);
  return token;
}
export function cancelVisualRequests(): void {
  writeText(VISUAL_TOKEN_KEY, newToken());
}
export function isCurrentVisualRequest(token: string): boolean {
  return !!token && readText(VISUAL_TOKEN_KEY) === token;
}

// The mark centre in screen pixels for a region drawn on the overlay.
export function markCenter(b: Bounds, display: { x?: number; y?: number; scaleFactor?: number }): [number, number] {
  const scale = Number(display.scaleFactor) > 0 ? Number(display.scaleFactor) : 1;
  return [Math.round((Number(display.x) || 0) + b.centerX * scale), Math.round((Number(display.y) || 0) + b.centerY * scale)];
}
