// The lasso of a hold session on the overlay: drawn while Ctrl+Shift is
// held, its bounds handed to the popup's session when the overlay closes.
import { useEffect, useReducer, useRef } from "react";
import { broadcastElvyEvent, listenElvyEvent } from "../../../lib/bus";
import { readText, writeText } from "../../../lib/storage";
import { getScreenGuide } from "../../../services/companion/screenGuide";
import { playClickSound, playSnapSound, playWhooshSound } from "../../../services/companion/sounds";
import { HoldItMarking } from "../../../services/holdit/marking";

const SOUNDS = { whoosh: playWhooshSound, click: playClickSound, snap: playSnapSound } as const;

export function HoldItMarkingLayer() {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const marking = useRef<HoldItMarking | null>(null);
  marking.current ??= new HoldItMarking({
    openOverlay: (o) => getScreenGuide().openOverlay(o),
    closeOverlay: () => getScreenGuide().closeOverlay(),
    announce: broadcastElvyEvent,
    readFlag: readText,
    writeFlag: (k, v) => void writeText(k, v),
    sound: (name) => SOUNDS[name](),
    redraw,
  });
  const m = marking.current;

  useEffect(() => {
    const offs = [
      listenElvyEvent<{ sessionId?: unknown }>("elvy:hold-it:voice-start", (d) => void m.start(d?.sessionId)),
      listenElvyEvent<{ sessionId?: unknown }>("elvy:hold-it:release", (d) => void m.release(d?.sessionId)),
      listenElvyEvent<{ sessionId?: unknown }>("elvy:hold-it:close-marking", (d) => void m.clear(d?.sessionId)),
      listenElvyEvent("elvy:screen-guide:close", () => void m.clear()),
    ];
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && void m.clear();
    window.addEventListener("keydown", onKey);
    return () => {
      offs.forEach((o) => o());
      window.removeEventListener("keydown", onKey);
      void m.clear();
    };
  }, [m]);

  // The path as drawn: every sample, one stroke with a soft glow.
  useEffect(() => {
    const c = canvas.current;
    const ctx = c?.getContext?.("2d");
    if (!c || !ctx) return;
    c.width = window.innerWidth;
    c.height = window.innerHeight;
    ctx.clearRect(0, 0, c.width, c.height);
    const pts = m.path?.points ?? [];
    if (pts.length < 2) return;
    ctx.strokeStyle = "#38bdf8";
    ctx.lineWidth = 3.5;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    ctx.shadowColor = "#38bdf8";
    ctx.shadowBlur = 14;
    ctx.beginPath();
    ctx.moveTo(pts[0][0], pts[0][1]);
    for (const [x, y] of pts.slice(1)) ctx.lineTo(x, y);
    ctx.stroke();
  });

  if (!m.isMarking()) return null;
  const onButton = (e: React.PointerEvent) => !!(e.target as HTMLElement).closest?.("button, .elvy-card");
  return (
    <canvas
      ref={canvas}
      data-hold-marking={m.session?.sessionId}
      style={{ position: "fixed", inset: 0, width: "100vw", height: "100vh", zIndex: 2147482000, cursor: "crosshair", pointerEvents: "auto" }}
      onPointerDown={(e) => {
        if (onButton(e)) return;
        if (m.begin(e.clientX, e.clientY, e.button === 0)) (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        const native = e.nativeEvent as PointerEvent;
        const samples = typeof native.getCoalescedEvents === "function" ? native.getCoalescedEvents() : [];
        m.extend((samples.length ? samples : [native]).map((p) => [p.clientX, p.clientY] as [number, number]));
      }}
      onPointerUp={() => void m.end()}
      onPointerCancel={() => m.discard()}
    />
  );
}
