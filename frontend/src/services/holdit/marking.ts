// The overlay's side of a hold: while Ctrl+Shift is held the user may
// circle an area; the bounds go to the popup's session once the overlay
// has closed, and the release says the mark is final. One marking at a
// time; a close, a new session or Escape clears it.
import { cancelVisualRequests, LassoPath, TEACHING_ACTIVE_KEY, type Bounds } from "./classify";

export interface MarkingDeps {
  openOverlay: (options: { marking: true; holdSession: boolean }) => Promise<boolean>;
  closeOverlay: () => Promise<void>;
  announce: (name: string, detail: unknown) => void;
  readFlag: (key: string) => string | null;
  writeFlag: (key: string, value: string) => void;
  sound: (name: "whoosh" | "click" | "snap") => void;
  // Tells the view to draw (or clear) the lasso.
  redraw: () => void;
}

export const MARKING_FAILED = (m: string) => `Screen marking could not start: ${m || "Desktop composition is unavailable."}`;

export class HoldItMarking {
  session: { sessionId: number; bbox: Bounds | null } | null = null;
  path: LassoPath | null = null;
  private open = false;
  private ending: Promise<void> | null = null;

  constructor(private readonly deps: MarkingDeps) {}

  isMarking(): boolean {
    return this.open && !!this.session;
  }

  async start(sessionId: unknown): Promise<void> {
    if (!Number.isInteger(sessionId)) return;
    if (this.session?.sessionId === sessionId) return;
    this.session = { sessionId: sessionId as number, bbox: null };
    this.path = null;
    if (this.deps.readFlag(TEACHING_ACTIVE_KEY) === "true") this.deps.announce("elvy:teaching:pause", {});
    cancelVisualRequests();
    this.deps.writeFlag(TEACHING_ACTIVE_KEY, "false");
    this.open = true;
    this.deps.redraw();
    this.deps.sound("whoosh");
    this.deps.announce("elvy:cursor:summon", {});
    let ok = false;
    let message = "";
    try {
      ok = await this.deps.openOverlay({ marking: true, holdSession: true });
    } catch (error) {
      message = error instanceof Error ? error.message : String(error);
    }
    if (!ok && this.session?.sessionId === sessionId) {
      this.open = false;
      this.deps.announce("elvy:screen-guide:error", { message: MARKING_FAILED(message) });
      this.deps.redraw();
    }
  }

  begin(x: number, y: number, primary: boolean): boolean {
    if (!this.isMarking() || !primary) return false;
    this.path = new LassoPath();
    this.path.add(x, y);
    this.deps.redraw();
    return true;
  }

  extend(points: Array<[number, number]>): void {
    if (!this.path) return;
    for (const [x, y] of points) this.path.add(x, y);
    this.deps.redraw();
  }

  discard(): void {
    this.path = null;
    this.deps.redraw();
  }

  // Pointer up: a valid lasso closes the overlay and goes to the session.
  end(): Promise<void> {
    this.ending = this.finishLasso();
    return this.ending;
  }

  private async finishLasso(): Promise<void> {
    const path = this.path;
    const s = this.session;
    this.path = null;
    if (!path || !s) return;
    const bbox = path.bounds();
    if (!bbox) {
      this.deps.redraw();
      return;
    }
    s.bbox = bbox;
    this.deps.sound("snap");
    await this.closeOverlay();
    if (this.session === s) this.deps.announce("elvy:hold-it:marked-region", { sessionId: s.sessionId, bbox });
  }

  // The keys were released: a lasso still being drawn counts when it is
  // valid; then the mark is final, whatever it is.
  async release(sessionId: unknown): Promise<void> {
    const s = this.session;
    if (!s || s.sessionId !== sessionId) return;
    if (this.path?.bounds()) await this.end();
    // A lasso that ended just before the release is delivered first.
    if (this.ending) await this.ending;
    this.path = null;
    if (this.open) await this.closeOverlay();
    if (this.session !== s) return;
    this.session = null;
    this.deps.announce("elvy:hold-it:mark-finalized", { sessionId: s.sessionId, bbox: s.bbox });
  }

  // close-marking for this session, the screen guide closing, or Escape.
  async clear(sessionId?: unknown): Promise<void> {
    if (sessionId !== undefined && this.session?.sessionId !== sessionId) return;
    const had = !!this.session || this.open;
    this.session = null;
    this.path = null;
    this.deps.writeFlag(TEACHING_ACTIVE_KEY, "false");
    cancelVisualRequests();
    if (had) this.deps.sound("click");
    this.deps.redraw();
    if (this.open) await this.closeOverlay();
  }

  private async closeOverlay(): Promise<void> {
    this.open = false;
    this.deps.redraw();
    try {
      await this.deps.closeOverlay();
    } catch {
      // Already closed.
    }
  }
}
