// The companion's own pointer on the overlay: it trails the real pointer,
// flies to what the screen guide points at, and gets dizzy when poked.

export const TRAIL_OFFSET = { x: 35, y: 25 } as const;
export const EASE = 0.35;
export const SPEECH_HOLD_MS = 2_500;
export const DIZZY_CLICKS = 3;
export const DIZZY_WINDOW_MS = 1_200;
export const DIZZY_MS = 2_800;
export const BUBBLES = ["Right here!", "Click this!", "Over here!", "Found it!", "This one!", "Here it is!"] as const;

export interface Point {
  x: number;
  y: number;
}

// One frame of trailing: 35 % of the remaining distance.
export function trailStep(at: Point, pointer: Point): Point {
  const tx = pointer.x + TRAIL_OFFSET.x;
  const ty = pointer.y + TRAIL_OFFSET.y;
  return { x: at.x + (tx - at.x) * EASE, y: at.y + (ty - at.y) * EASE };
}

// The native move event: physical screen pixels to this window's CSS pixels.
export function fromNativeMove(payload: unknown, devicePixelRatio: number, screenX: number, screenY: number): Point | null {
  let v = payload;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  const p = v as Point | null;
  if (!p || !Number.isFinite(p.x) || !Number.isFinite(p.y)) return null;
  const ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { x: p.x / ratio - screenX, y: p.y / ratio - screenY };
}

export interface Flight {
  from: Point;
  to: Point;
  c1: Point;
  c2: Point;
  durationMs: number;
}

export function planFlight(from: Point, target: Point): Flight {
  const to = { x: target.x + TRAIL_OFFSET.x, y: target.y + TRAIL_OFFSET.y };
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const distance = Math.hypot(dx, dy);
  const lift = Math.min(130, 0.28 * distance);
  const top = Math.min(from.y, to.y) - lift;
  return {
    from,
    to,
    c1: { x: from.x + dx * 0.25, y: top },
    c2: { x: from.x + dx * 0.75, y: top },
    durationMs: Math.min(1_500, Math.max(550, distance / 0.45)),
  };
}

const easeInOutCubic = (t: number) => (t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2);

export function flightPoint(f: Flight, elapsedMs: number): Point {
  const t = easeInOutCubic(Math.min(1, Math.max(0, elapsedMs / f.durationMs)));
  const u = 1 - t;
  const b = (a: number, c1: number, c2: number, d: number) => u * u * u * a + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * d;
  return { x: b(f.from.x, f.c1.x, f.c2.x, f.to.x), y: b(f.from.y, f.c1.y, f.c2.y, f.to.y) };
}

// Three clicks within 1.2 s: dizzy until the returned time, else null.
export class DizzyMeter {
  private clicks: number[] = [];
  click(now: number): number | null {
    this.clicks = [...this.clicks.filter((t) => now - t <= DIZZY_WINDOW_MS), now];
    if (this.clicks.length < DIZZY_CLICKS) return null;
    this.clicks = [];
    return now + DIZZY_MS;
  }
}
