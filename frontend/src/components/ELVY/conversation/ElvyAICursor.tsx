// The companion's pointer, drawn on the screen-guide overlay. Hidden until
// summoned; it trails the real pointer, flies to what the guide points at
// and shows a bubble there.
import { useEffect, useRef, useState } from "react";
import { listenElvyEvent } from "../../../lib/bus";
import { getScreenGuideConfig } from "../../../services/companion/screenGuideConfig";
import { coucouSound } from "../../../services/companion/sounds";
import { HoldItMarkingLayer } from "./HoldItMarkingLayer";
import { BUBBLES, DizzyMeter, SPEECH_HOLD_MS, flightPoint, fromNativeMove, planFlight, trailStep, type Flight, type Point } from "../../../services/holdit/aiCursor";

// The overlay's companion layer: the hold session's lasso and the pointer.
export function ElvyAICursor() {
  return (
    <>
      <HoldItMarkingLayer />
      <AICursorPointer />
    </>
  );
}

function AICursorPointer() {
  const [visible, setVisible] = useState(false);
  const [pos, setPos] = useState<Point>({ x: -100, y: -100 });
  const [bubble, setBubble] = useState("");
  const [dizzyUntil, setDizzyUntil] = useState(0);
  const [working, setWorking] = useState(false);
  const pointer = useRef<Point>({ x: 0, y: 0 });
  const flight = useRef<{ plan: Flight; started: number } | null>(null);
  const holdUntil = useRef(0);
  const dizzy = useRef(new DizzyMeter());

  useEffect(() => {
    const show = () => {
      if (getScreenGuideConfig().aiCursorEnabled) setVisible(true);
    };
    const hide = (sound: boolean) => {
      setVisible(false);
      if (sound) coucouSound.play("close");
    };
    const offs = [
      listenElvyEvent("elvy:hold-it:mark-screen", show),
      listenElvyEvent("elvy:screen-guide:open", show),
      listenElvyEvent("elvy:cursor:summon", show),
      listenElvyEvent("elvy:hold-it:voice-start", show),
      listenElvyEvent("elvy:cursor:toggle", () => setVisible((v) => (!v && getScreenGuideConfig().aiCursorEnabled ? (coucouSound.play("peek"), true) : false))),
      listenElvyEvent("zemra:cursor:toggle", () => setVisible((v) => (!v && getScreenGuideConfig().aiCursorEnabled ? (coucouSound.play("peek"), true) : false))),
      listenElvyEvent("elvy:cursor:dismiss", () => hide(true)),
      listenElvyEvent("elvy:screen-guide:close", () => hide(true)),
      listenElvyEvent("elvy:cursor:move", (d) => {
        const p = fromNativeMove(d, window.devicePixelRatio || 1, window.screenX || 0, window.screenY || 0);
        if (p) pointer.current = p;
      }),
      listenElvyEvent<{ bbox?: { x: number; y: number; width: number; height: number }; label?: string; query?: string }>("elvy:spatial:located", (d) => {
        const b = d?.bbox;
        if (!b || ![b.x, b.y, b.width, b.height].every(Number.isFinite)) return;
        setPos((from) => {
          flight.current = { plan: planFlight(from, { x: b.x + b.width / 2, y: b.y + b.height / 2 }), started: performance.now() };
          return from;
        });
        setBubble(d?.label || d?.query || BUBBLES[Math.floor(Math.random() * BUBBLES.length)]);
      }),
      listenElvyEvent("elvy:tts:start", () => setWorking(true)),
      listenElvyEvent("elvy:tts:end", () => {
        setWorking(false);
        holdUntil.current = performance.now() + SPEECH_HOLD_MS;
      }),
    ];
    const onMove = (e: PointerEvent) => (pointer.current = { x: e.clientX, y: e.clientY });
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && hide(true);
    window.addEventListener("pointermove", onMove);
    window.addEventListener("keydown", onKey);
    return () => {
      offs.forEach((o) => o());
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  useEffect(() => {
    if (!visible) return;
    let frame = 0;
    const tick = () => {
      const now = performance.now();
      const f = flight.current;
      if (f) {
        const p = flightPoint(f.plan, now - f.started);
        setPos(p);
        if (now - f.started >= f.plan.durationMs) {
          flight.current = null;
          holdUntil.current = now + SPEECH_HOLD_MS;
          coucouSound.play("blip");
        }
      } else if (now >= holdUntil.current) {
        setBubble("");
        setPos((at) => trailStep(at, pointer.current));
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [visible]);

  if (!visible) return null;
  const isDizzy = dizzyUntil > Date.now();
  return (
    <div
      data-ai-cursor={isDizzy ? "dizzy" : working ? "working" : "following"}
      style={{ position: "fixed", left: pos.x, top: pos.y, zIndex: 2147483000, pointerEvents: "auto", transform: isDizzy ? "rotate(25deg)" : undefined }}
      onClick={() => {
        const until = dizzy.current.click(Date.now());
        if (until) setDizzyUntil(until);
      }}
    >
      <svg width="28" height="28" viewBox="0 0 28 28" aria-hidden>
        <path d="M3 2 L25 13 L14 15 L9 26 Z" fill="#38bdf8" stroke="#0f172a" strokeWidth="1.5" />
      </svg>
      {bubble && (
        <span className="elvy-card" role="status" style={{ position: "absolute", left: 24, top: -6, whiteSpace: "nowrap" }}>
          {bubble}
        </span>
      )}
    </div>
  );
}
