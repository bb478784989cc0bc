// The companion's pointer, drawn on the screen-guide overlay. Hidden until
// summoned; it trails the real pointer, flies to what the guide points at
// and shows a bubble there.
import { useEffect, useRef, useState } from "react";
import { listenElvyEvent } from "../../../lib/bus";
import { getScreenGuide } from "../../../services/companion/screenGuide";
import { CONFIG_EVENT, SCREEN_GUIDE_CONFIG_KEY, getScreenGuideConfig } from "../../../services/companion/screenGuideConfig";
import { LOCATED_EVENT } from "../../../services/vision/locator";
import { coucouSound } from "../../../services/companion/sounds";
import { HoldItMarkingLayer } from "./HoldItMarkingLayer";
import { BUBBLES, DizzyMeter, SPEECH_HOLD_MS, TRAIL_OFFSET, flightPoint, fromNativeMove, planFlight, trailStep, type Flight, type Point } from "../../../services/holdit/aiCursor";

// The overlay's companion layer: the hold session's lasso and the pointer.
export function ElvyAICursor() {
  return (
    <>
      <HoldItMarkingLayer />
      <AICursorPointer />
    </>
  );
}

const TARGETING = new Set(["guiding", "observing", "executing"]);

type Box = { x: number; y: number; width: number; height: number };
const usableBox = (b: Partial<Box> | null | undefined): b is Box => !!b && [b.x, b.y, b.width, b.height].every((v) => Number.isFinite(v));

function AICursorPointer() {
  const [enabled, setEnabled] = useState(() => getScreenGuideConfig().aiCursorEnabled);
  const [visible, setVisible] = useState(false);
  const [pos, setPos] = useState<Point>({ x: -100, y: -100 });
  const [bubble, setBubble] = useState("");
  const [dizzyUntil, setDizzyUntil] = useState(0);
  const [working, setWorking] = useState(false);
  const at = useRef<Point>({ x: -100, y: -100 });
  const pointer = useRef<Point>({ x: 0, y: 0 });
  const flight = useRef<{ plan: Flight; started: number } | null>(null);
  // Where the cursor rests after a flight; null while it follows the pointer.
  const parked = useRef<Point | null>(null);
  const speaking = useRef(false);
  const releaseAt = useRef(0);
  const dizzy = useRef(new DizzyMeter());
  const shown = useRef(false);
  shown.current = visible && enabled;

  // Uses refs and the state setter only, so every render's copy is the same.
  const move = (p: Point) => {
    at.current = p;
    setPos(p);
  };

  useEffect(() => {
    const allowed = () => getScreenGuideConfig().aiCursorEnabled;
    const show = () => {
      if (allowed()) setVisible(true);
    };
    const hide = (sound: boolean) => {
      setVisible(false);
      flight.current = null;
      parked.current = null;
      if (sound) coucouSound.play("close");
    };
    const toggle = () =>
      setVisible((v) => {
        if (v || !allowed()) return false;
        coucouSound.play("peek");
        return true;
      });
    // A flight to the centre of what is pointed at; the same destination
    // twice (the guide's step and the located event of one answer) flies once.
    const flyTo = (box: Box, label?: string) => {
      if (!allowed()) return;
      // Out of sight it was where the pointer is; it sets off from there.
      if (!shown.current) move({ x: pointer.current.x + TRAIL_OFFSET.x, y: pointer.current.y + TRAIL_OFFSET.y });
      const plan = planFlight(at.current, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
      const going = flight.current?.plan.to ?? parked.current;
      if (going && going.x === plan.to.x && going.y === plan.to.y) return;
      setVisible(true);
      parked.current = null;
      // A new pointing waits for the speech that comes with it.
      releaseAt.current = 0;
      flight.current = { plan, started: performance.now() };
      setBubble(label || BUBBLES[Math.floor(Math.random() * BUBBLES.length)]);
    };
    const onConfig = () => {
      const on = allowed();
      setEnabled(on);
      if (!on) hide(false);
    };
    const guide = getScreenGuide().subscribe((snap) => {
      const t = snap.target;
      if (t && TARGETING.has(snap.state) && usableBox(t)) flyTo(t, t.label);
      else if (!t && parked.current) {
        parked.current = null;
        setBubble("");
      }
    });
    const offs = [
      guide,
      listenElvyEvent("elvy:hold-it:mark-screen", show),
      listenElvyEvent("elvy:screen-guide:open", show),
      listenElvyEvent("elvy:cursor:summon", show),
      listenElvyEvent("elvy:hold-it:voice-start", show),
      listenElvyEvent("elvy:cursor:toggle", toggle),
      listenElvyEvent("zemra:cursor:toggle", toggle),
      listenElvyEvent("elvy:cursor:dismiss", () => hide(true)),
      listenElvyEvent("elvy:screen-guide:close", () => hide(true)),
      listenElvyEvent("elvy:cursor:move", (d) => {
        const p = fromNativeMove(d, window.devicePixelRatio || 1, window.screenX || 0, window.screenY || 0);
        if (p) pointer.current = p;
      }),
      listenElvyEvent<{ bbox?: Partial<Box> | null; label?: string; query?: string }>(LOCATED_EVENT, (d) => {
        if (usableBox(d?.bbox)) flyTo(d.bbox, d?.label || d?.query);
      }),
      listenElvyEvent("elvy:tts:start", () => {
        speaking.current = true;
        setWorking(true);
      }),
      listenElvyEvent("elvy:tts:end", () => {
        speaking.current = false;
        setWorking(false);
        releaseAt.current = performance.now() + SPEECH_HOLD_MS;
      }),
    ];
    const onMove = (e: PointerEvent) => (pointer.current = { x: e.clientX, y: e.clientY });
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && hide(true);
    const onStorage = (e: StorageEvent) => e.key === SCREEN_GUIDE_CONFIG_KEY && onConfig();
    window.addEventListener("pointermove", onMove);
    window.addEventListener("keydown", onKey);
    window.addEventListener(CONFIG_EVENT, onConfig);
    window.addEventListener("storage", onStorage);
    return () => {
      offs.forEach((o) => o());
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener(CONFIG_EVENT, onConfig);
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  useEffect(() => {
    if (!visible) return;
    let frame = 0;
    const tick = () => {
      const now = performance.now();
      const f = flight.current;
      if (f) {
        move(flightPoint(f.plan, now - f.started));
        if (now - f.started >= f.plan.durationMs) {
          flight.current = null;
          parked.current = f.plan.to;
          coucouSound.play("blip");
        }
      } else if (parked.current) {
        // It stays on what it points at while the answer is spoken, and
        // goes back to the pointer a while after the speech ended.
        if (!speaking.current && releaseAt.current && now >= releaseAt.current) {
          parked.current = null;
          setBubble("");
        }
      } else {
        move(trailStep(at.current, pointer.current));
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [visible]);

  if (!visible || !enabled) return null;
  const isDizzy = dizzyUntil > Date.now();
  return (
    <div
      data-ai-cursor={isDizzy ? "dizzy" : working ? "working" : flight.current ? "flying" : parked.current ? "pointing" : "following"}
      style={{ position: "fixed", left: pos.x, top: pos.y, zIndex: 2147483000, pointerEvents: "auto", transform: isDizzy ? "rotate(25deg)" : undefined }}
      onClick={() => {
        const now = Date.now();
        const until = dizzy.current.click(now);
        if (!until) return;
        setDizzyUntil(until);
        setTimeout(() => setDizzyUntil((u) => (u === until ? 0 : u)), until - now);
      }}
    >
      <svg width="28" height="28" viewBox="0 0 28 28" aria-hidden>
        <path d="M3 2 L25 13 L14 15 L9 26 Z" fill="#38bdf8" stroke="#0f172a" strokeWidth="1.5" />
      </svg>
      {bubble && (
        <span className="elvy-card" role="status" data-ai-cursor-bubble style={{ position: "absolute", left: 24, top: -6, whiteSpace: "nowrap" }}>
          {bubble}
        </span>
      )}
    </div>
  );
}
