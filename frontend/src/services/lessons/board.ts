// The teaching board: draws a lesson's drawings on a canvas, revealing the
// current step's drawings stroke by stroke as the narration runs; its 3D
// view (board3d) loads the first time a lesson is turned to 3D.
import type { Board3D } from "./board3d";
import { revealFractions } from "./motion";
import type { Drawing, Lesson, Vec2 } from "./types";

export const NO_3D = "The 3D board could not be loaded.";

export interface BoardOptions {
  transparent?: boolean;
  paperInsets?: { top?: number; bottom?: number };
  notesColumn?: number;
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const LABEL_WIDTH = 260;
const LABEL_FONT = 22;
const LABEL_LINE = 26;

function pathLength(pts: Vec2[], closed: boolean): number {
  let len = 0;
  const n = closed ? pts.length : pts.length - 1;
  for (let i = 0; i < n; i++) {
    const a = pts[i];
    const b = pts[(i + 1) % pts.length];
    len += Math.hypot(b[0] - a[0], b[1] - a[1]);
  }
  return len;
}

export function drawingBox(d: Drawing): Box {
  if (d.type === "circle") return { x: d.x - d.r, y: d.y - d.r, w: 2 * d.r, h: 2 * d.r };
  if (d.type === "text") return { x: d.x, y: d.y - 24, w: Math.min(600, 12 * d.label.length), h: 32 };
  const xs = d.points.map((p) => p[0]);
  const ys = d.points.map((p) => p[1]);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
}

// The board's extent: every drawing, padded by 45, at least 150 × 150.
export function boardBounds(drawings: Drawing[]): Box {
  if (!drawings.length) return { x: 0, y: 0, w: 150, h: 150 };
  const boxes = drawings.map(drawingBox);
  let x0 = Math.min(...boxes.map((b) => b.x)) - 45;
  let y0 = Math.min(...boxes.map((b) => b.y)) - 45;
  let x1 = Math.max(...boxes.map((b) => b.x + b.w)) + 45;
  let y1 = Math.max(...boxes.map((b) => b.y + b.h)) + 45;
  if (x1 - x0 < 150) {
    const c = (x0 + x1) / 2;
    x0 = c - 75;
    x1 = c + 75;
  }
  if (y1 - y0 < 150) {
    const c = (y0 + y1) / 2;
    y0 = c - 75;
    y1 = c + 75;
  }
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// Lines of at most 260 pixels; a word too long for a line is split unless
// it carries digits (a number is never broken).
export function wrapLabel(text: string, measure: (s: string) => number): string[] {
  const lines: string[] = [];
  let line = "";
  const push = () => {
    if (line) lines.push(line);
    line = "";
  };
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const candidate = line ? `${line} ${word}` : word;
    if (measure(candidate) <= LABEL_WIDTH) {
      line = candidate;
      continue;
    }
    push();
    if (measure(word) <= LABEL_WIDTH || /\d/.test(word)) {
      line = word;
      continue;
    }
    let piece = "";
    for (const ch of Array.from(word)) {
      if (measure(piece + ch) > LABEL_WIDTH && piece) {
        lines.push(piece);
        piece = "";
      }
      piece += ch;
    }
    line = piece;
  }
  push();
  return lines;
}

const overlaps = (a: Box, b: Box, m: number) => a.x < b.x + b.w + m && b.x < a.x + a.w + m && a.y < b.y + b.h + m && b.y < a.y + a.h + m;

export class BoardRenderer {
  private canvas: HTMLCanvasElement;
  private lesson: Lesson | null = null;
  private step = 1;
  private progress = 0;
  private playing = false;
  private mode: "2D" | "3D" = "2D";
  private observer: ResizeObserver | null = null;
  private three: Board3D | null = null;
  private threeLoading: Promise<void> | null = null;
  private exploded = 0;
  private selected: string | null = null;
  private isolated = false;
  private disposed = false;
  onPartSelected: ((id: string | null) => void) | null = null;
  // Why the 3D view could not be shown.
  onError: ((message: string) => void) | null = null;
  // While the user turns the 3D model (the overlay then takes the whole board).
  onRotating: ((rotating: boolean) => void) | null = null;

  constructor(
    private host: HTMLElement,
    private options: BoardOptions = {},
  ) {
    this.canvas = document.createElement("canvas");
    this.canvas.style.width = "100%";
    this.canvas.style.height = "100%";
    this.canvas.setAttribute("data-board", "2d");
    this.canvas.setAttribute("role", "img");
    host.appendChild(this.canvas);
    if (typeof ResizeObserver !== "undefined") {
      this.observer = new ResizeObserver(() => this.draw());
      this.observer.observe(host);
    }
  }

  setLesson(lesson: Lesson | null): void {
    this.lesson = lesson;
    this.step = 1;
    this.progress = 0;
    this.canvas.setAttribute("aria-label", lesson ? `Board: ${lesson.title}` : "Board");
    this.selected = null;
    this.three?.setLesson(lesson);
    this.three?.setFrame(this.step, this.progress);
    this.draw();
  }

  setFrame(step: number, progress: number): void {
    this.step = step;
    this.progress = Math.min(1, Math.max(0, progress));
    this.three?.setFrame(this.step, this.progress);
    this.draw();
  }

  setExploded(amount: number): void {
    this.exploded = Math.min(1, Math.max(0, amount));
    this.three?.setExploded(this.exploded);
  }

  selectPart(id: string | null, focus = false): void {
    this.selected = id;
    this.three?.selectPart(id, focus);
  }

  // Hides every part but the selected one (3D view only).
  setIsolated(on: boolean): void {
    this.isolated = on;
    this.three?.setIsolated(on);
  }

  // A checked GLB in place of the generated parts (3D view only).
  async showModel(bytes: Uint8Array): Promise<void> {
    await this.ensure3D();
    if (!this.three) throw new Error(NO_3D);
    await this.three.showModel(bytes);
  }

  clearModel(): void {
    this.three?.clearModel();
  }

  setPlaying(playing: boolean): void {
    this.playing = playing;
    this.draw();
  }

  setMode(mode: "2D" | "3D"): void {
    this.mode = mode;
    this.canvas.style.display = mode === "3D" ? "none" : "block";
    if (this.three) this.three.canvas.style.display = mode === "3D" ? "block" : "none";
    if (mode === "3D") void this.ensure3D();
    this.draw();
  }

  // The 3D engine loads the first time a lesson is turned to 3D.
  private ensure3D(): Promise<void> {
    this.threeLoading ??= import("./board3d")
      .then(({ Board3D }) => {
        if (this.disposed) return;
        const b = new Board3D(this.host);
        b.onPartSelected = (id) => {
          this.selected = id;
          this.onPartSelected?.(id);
        };
        b.onRotating = (r) => this.onRotating?.(r);
        b.setLesson(this.lesson);
        b.setFrame(this.step, this.progress);
        b.setExploded(this.exploded);
        b.selectPart(this.selected);
        b.setIsolated(this.isolated);
        b.canvas.style.display = this.mode === "3D" ? "block" : "none";
        this.three = b;
      })
      .catch((e: unknown) => {
        this.onError?.(e instanceof Error && e.message ? e.message : NO_3D);
      });
    return this.threeLoading;
  }

  setNotesColumn(width: number): void {
    this.options = { ...this.options, notesColumn: width };
    this.draw();
  }

  dispose(): void {
    this.disposed = true;
    this.observer?.disconnect();
    this.three?.dispose();
    this.three = null;
    this.canvas.remove();
  }

  private draw(): void {
    if (this.mode === "3D") return;
    const ctx = this.canvas.getContext?.("2d");
    if (!ctx) return;
    const rect = this.host.getBoundingClientRect();
    const ratio = Math.min(2, typeof devicePixelRatio === "number" ? devicePixelRatio : 1);
    const W = Math.max(1, Math.floor(rect.width));
    const H = Math.max(1, Math.floor(rect.height));
    this.canvas.width = W * ratio;
    this.canvas.height = H * ratio;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, W, H);
    const top = Math.min(this.options.paperInsets?.top ?? 24, H * 0.22);
    const bottom = Math.min(this.options.paperInsets?.bottom ?? 24, H * 0.24);
    const left = Math.min(this.options.notesColumn ?? 0, W * 0.42);
    if (this.options.transparent) {
      ctx.fillStyle = "rgba(255,255,255,0.96)";
      ctx.beginPath();
      ctx.roundRect?.(left + 8, top - 8, W - left - 16, H - top - bottom + 16, 16);
      ctx.fill();
    } else {
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(0, 0, W, H);
    }
    const lesson = this.lesson;
    if (!lesson) return;
    const drawings = lesson.drawings;
    const b = boardBounds(drawings);
    const availW = Math.max(1, W - left - 16);
    const availH = Math.max(1, H - top - bottom);
    const scale = Math.min(availW / b.w, availH / b.h);
    const ox = left + 8 + (availW - b.w * scale) / 2 - b.x * scale;
    const oy = top + (availH - b.h * scale) / 2 - b.y * scale;
    ctx.save();
    ctx.translate(ox, oy);
    ctx.scale(scale, scale);
    const k = Math.max(0.4, scale);
    ctx.lineWidth = 2.5 / k;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    const fractions = revealFractions(drawings, this.step, this.progress);
    const placed: Box[] = drawings.map(drawingBox);
    const pen: { tip: Vec2 | null } = { tip: null };
    ctx.font = `${LABEL_FONT / k}px system-ui, sans-serif`;
    drawings.forEach((d, i) => {
      const f = fractions[i];
      if (f <= 0) return;
      ctx.strokeStyle = d.color;
      ctx.fillStyle = d.color;
      if (d.type === "circle") {
        const start = -Math.PI / 2;
        ctx.beginPath();
        ctx.arc(d.x, d.y, d.r, start, start + 2 * Math.PI * f);
        ctx.stroke();
        if (f < 1) pen.tip = [d.x + d.r * Math.cos(start + 2 * Math.PI * f), d.y + d.r * Math.sin(start + 2 * Math.PI * f)];
      } else if (d.type === "text") {
        const shown = Array.from(d.label).slice(0, Math.ceil(d.label.length * f)).join("");
        ctx.fillText(shown, d.x, d.y);
      } else {
        const closed = d.type !== "line";
        const pts = closed ? [...d.points, d.points[0]] : d.points;
        let left = pathLength(d.points, closed) * f;
        ctx.beginPath();
        ctx.moveTo(pts[0][0], pts[0][1]);
        for (let j = 1; j < pts.length && left > 0; j++) {
          const [ax, ay] = pts[j - 1];
          const [bx, by] = pts[j];
          const seg = Math.hypot(bx - ax, by - ay);
          const t = seg > 0 ? Math.min(1, left / seg) : 1;
          ctx.lineTo(ax + (bx - ax) * t, ay + (by - ay) * t);
          if (t < 1) pen.tip = [ax + (bx - ax) * t, ay + (by - ay) * t];
          left -= seg;
        }
        ctx.stroke();
        if (closed && f >= 1) {
          ctx.globalAlpha = 0.055;
          ctx.fill();
          ctx.globalAlpha = 1;
        }
      }
      if (f >= 1 && d.label && d.type !== "text") this.drawLabel(ctx, d, placed, k);
    });
    if (pen.tip && this.progress < 1) {
      const [tx, ty] = pen.tip;
      ctx.fillStyle = "#111827";
      ctx.beginPath();
      ctx.arc(tx, ty, 5 / k, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.restore();
  }

  // Beside the drawing's anchor, at the first spot that overlaps no
  // drawing and no label placed before it.
  private drawLabel(ctx: CanvasRenderingContext2D, d: Drawing, placed: Box[], k: number): void {
    const measure = (s: string) => ctx.measureText(s).width * k;
    const lines = wrapLabel(d.label, measure);
    const w = Math.max(...lines.map(measure)) / k;
    const h = (lines.length * LABEL_LINE) / k;
    const box = drawingBox(d);
    const m = 10 / k;
    const candidates: Box[] = [
      { x: box.x + box.w + m, y: box.y + box.h / 2 - h / 2, w, h },
      { x: box.x - m - w, y: box.y + box.h / 2 - h / 2, w, h },
      { x: box.x + box.w / 2 - w / 2, y: box.y - m - h, w, h },
      { x: box.x + box.w / 2 - w / 2, y: box.y + box.h + m, w, h },
    ];
    const own = placed.indexOf(box);
    const spot = candidates.find((c) => !placed.some((p, i) => i !== own && p !== box && overlaps(c, p, m))) ?? candidates[0];
    placed.push(spot);
    ctx.fillStyle = "#111827";
    lines.forEach((line, i) => ctx.fillText(line, spot.x, spot.y + ((i + 1) * LABEL_LINE - 6) / k));
  }
}
