// The companion's eyes: they blink, follow the pointer and show the
// companion's state. In the main window they sit docked in the title bar
// (so they never cover the work) or float where the user drags them, and
// can be pinned to a window of their own; the camera starts only when
// asked for.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { answerElvyRequests, listenElvyEvent, type ActionOutcome } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { companionEyes } from "../../lib/nativeCommands";
import { openFrontCamera } from "../../services/companion/camera";
import { useSpeaking } from "./useCompanionActivity";
import { isDesktop } from "../../lib/runMode";
import { readJson, readText, writeJson, writeText } from "../../lib/storage";
import "./companion.css";

export type Expression = "idle" | "listening" | "thinking" | "speaking" | "happy" | "surprised" | "focused" | "sleeping" | "angry" | "sad" | "offline";

export const EXPRESSIONS: Readonly<Record<Expression, { lid: number; pupilY: number; blinkMs: number | null }>> = {
  idle: { lid: 0.12, pupilY: 0, blinkMs: 3500 },
  listening: { lid: 0.02, pupilY: -1, blinkMs: 4200 },
  thinking: { lid: 0.3, pupilY: -3, blinkMs: 5500 },
  speaking: { lid: 0.1, pupilY: 0, blinkMs: 1800 },
  happy: { lid: 0.4, pupilY: 1, blinkMs: 2200 },
  surprised: { lid: 0, pupilY: 0, blinkMs: 7000 },
  focused: { lid: 0.45, pupilY: 0, blinkMs: 6000 },
  sleeping: { lid: 1, pupilY: 2, blinkMs: null },
  angry: { lid: 0.5, pupilY: 1, blinkMs: 3000 },
  sad: { lid: 0.35, pupilY: 3, blinkMs: 4500 },
  offline: { lid: 0.85, pupilY: 3, blinkMs: null },
};

export function expressionFor(state: string): Expression {
  switch (state) {
    case "listening":
    case "awake":
      return "listening";
    case "processing":
      return "thinking";
    case "speaking":
      return "speaking";
    case "sleeping":
      return "sleeping";
    case "error":
    case "offline":
    case "unsupported":
      return "offline";
    default:
      return "idle";
  }
}

const POS_KEY = "zemora-elvy-eyes-pos-v2";
const DOCKED_KEY = "zemora-elvy-eyes-docked-v1";
const W = 220;
const H = 132;

export function ELVYEyes({ pinned = false, forceVisible = false }: { pinned?: boolean; forceVisible?: boolean }) {
  const [visible, setVisible] = useState(true);
  const [expression, setExpression] = useState<Expression>("idle");
  const [blink, setBlink] = useState(false);
  const [pupil, setPupil] = useState({ x: 0, y: 0 });
  const [pos, setPos] = useState(() => readJson<{ top: number; left: number } | null>(POS_KEY, null) ?? { top: 80, left: Math.max(0, window.innerWidth - W - 40) });
  const [dockedChoice, setDockedChoice] = useState(() => readText(DOCKED_KEY) !== "0");
  const docked = pinned ? false : dockedChoice;
  const [menu, setMenu] = useState(false);
  const [pinOpen, setPinOpen] = useState(false);
  const [message, setMessage] = useState("");
  const root = useRef<HTMLDivElement | null>(null);
  const video = useRef<HTMLVideoElement | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const cameraError = useRef("");

  // "Speaking" is the voice's own start and end; an announced state alone
  // never keeps the eyes speaking through silence.
  const speaking = useSpeaking();
  useEffect(
    () =>
      listenElvyEvent<{ state?: string }>("elvy:state:change", (d) => {
        const next = expressionFor(String(d?.state ?? "idle"));
        if (next !== "speaking") setExpression(next);
      }),
    [],
  );
  useEffect(() => setExpression((e) => (speaking ? "speaking" : e === "speaking" ? "idle" : e)), [speaking]);

  // Blinks of 140 ms at the expression's interval, ± 600 ms.
  useEffect(() => {
    const interval = EXPRESSIONS[expression].blinkMs;
    if (interval === null) return;
    let t: ReturnType<typeof setTimeout>;
    const next = () => {
      t = setTimeout(() => {
        setBlink(true);
        t = setTimeout(() => {
          setBlink(false);
          next();
        }, 140);
      }, interval + (Math.random() * 1200 - 600));
    };
    next();
    return () => clearTimeout(t);
  }, [expression]);

  useEffect(() => {
    const move = (e: PointerEvent) => {
      const r = root.current?.getBoundingClientRect();
      if (!r) return;
      const dx = e.clientX - (r.left + r.width / 2);
      const dy = e.clientY - (r.top + r.height / 2);
      setPupil({ x: Math.max(-4, Math.min(4, dx / 40)), y: Math.max(-3, Math.min(3, dy / 40)) });
    };
    window.addEventListener("pointermove", move);
    return () => window.removeEventListener("pointermove", move);
  }, []);

  const cameraOn = async (): Promise<boolean> => {
    if (stream.current) return true;
    try {
      stream.current = await openFrontCamera(320, 240);
      if (video.current) {
        video.current.srcObject = stream.current;
        await video.current.play().catch(() => {});
      }
      return true;
    } catch (e) {
      cameraError.current = errorText(e);
      setMessage(cameraError.current);
      return false;
    }
  };
  const cameraOff = () => {
    stream.current?.getTracks().forEach((t) => t.stop());
    stream.current = null;
  };
  useEffect(() => () => cameraOff(), []);

  useEffect(() => {
    // The command's own outcome is the companion's reply: hidden, shown, or
    // why the camera did not start.
    const command = async (c: string): Promise<ActionOutcome | undefined> => {
      if (c === "eyes show" || c === "on") {
        setVisible(true);
        return { ok: true, message: "The eyes are showing." };
      }
      if (c === "eyes hide" || c === "off") {
        setVisible(false);
        return { ok: true, message: "The eyes are hidden." };
      }
      if (c === "camera on") return (await cameraOn()) ? { ok: true, message: "The camera is on." } : { ok: false, error: cameraError.current || "The camera did not start." };
      if (c === "camera off") {
        cameraOff();
        return { ok: true, message: "The camera is off." };
      }
      return undefined;
    };
    const offs = [
      listenElvyEvent<{ command?: string; requestId?: string }>("elvy:eyes:command", (d) => {
        if (!d?.requestId) void command(String(d?.command ?? ""));
      }),
      answerElvyRequests<{ action?: string; data?: { command?: string } }, ActionOutcome | undefined>(
        "elvy:action",
        (d) => command(String(d?.data?.command ?? "")),
        // The pinned eyes stay until their own close button: they answer only
        // for the camera.
        (d) => d?.action === "elvy:eyes:command" && (!pinned || /^camera /.test(String(d?.data?.command ?? ""))),
      ),
    ];
    const grab = async (): Promise<{ base64: string; mimeType: string } | null> => {
      const wasOff = !stream.current;
      let frame: { base64: string; mimeType: string } | null = null;
      if (await cameraOn()) {
        const v = video.current;
        const started = Date.now();
        while (v && v.readyState < 2 && Date.now() - started < 3200) await new Promise((r) => setTimeout(r, 100));
        if (v && v.readyState >= 2) {
          const c = document.createElement("canvas");
          c.width = v.videoWidth || 320;
          c.height = v.videoHeight || 240;
          c.getContext("2d")?.drawImage(v, 0, 0, c.width, c.height);
          const url = c.toDataURL("image/jpeg", 0.85);
          frame = { base64: url.slice(url.indexOf(",") + 1), mimeType: "image/jpeg" };
        }
      }
      if (wasOff) cameraOff();
      return frame;
    };
    // A camera question from any of the companion's windows is answered
    // with a frame of this window's camera, or why there is none.
    offs.push(
      answerElvyRequests(
        "elvy:vision:capture-request",
        async () => {
          const frame = await grab();
          return frame ? { ok: true, frame } : { ok: false, error: cameraError.current || "The camera gave no picture." };
        },
        () => true,
      ),
    );
    const capture = () => void grab().then((frame) => window.dispatchEvent(new CustomEvent("elvy:vision:frame", { detail: frame })));
    window.addEventListener("elvy:vision:capture-request", capture);
    return () => {
      offs.forEach((o) => o());
      window.removeEventListener("elvy:vision:capture-request", capture);
    };
  }, []);

  useEffect(() => {
    if (pinned || !isDesktop) return;
    companionEyes
      .pinIsOpen()
      .then((v) => setPinOpen(v === true))
      .catch(() => {});
  }, [pinned]);

  useEffect(() => {
    if (!menu) return;
    const t = setTimeout(() => setMenu(false), 4000);
    return () => clearTimeout(t);
  }, [menu]);

  const drag = useRef<{ x: number; y: number; top: number; left: number; moving: boolean } | null>(null);
  const onDown = (e: React.PointerEvent) => {
    e.stopPropagation();
    if (pinned || docked || (e.target as HTMLElement).closest("button")) return;
    drag.current = { x: e.clientX, y: e.clientY, top: pos.top, left: pos.left, moving: false };
    const move = (ev: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      const dx = ev.clientX - d.x;
      const dy = ev.clientY - d.y;
      if (!d.moving && Math.hypot(dx, dy) < 4) return;
      d.moving = true;
      setPos({ top: Math.max(0, Math.min(window.innerHeight - H, d.top + dy)), left: Math.max(0, Math.min(window.innerWidth - W, d.left + dx)) });
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (drag.current?.moving) setPos((p) => (writeJson(POS_KEY, p), p));
      drag.current = null;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const togglePin = async () => {
    try {
      if (pinOpen) await companionEyes.pinClose();
      else await companionEyes.pinOpen();
      setPinOpen(!pinOpen);
    } catch (e) {
      setMessage(errorText(e));
    }
  };

  if (!visible && !forceVisible) return null;
  const ex = EXPRESSIONS[expression];
  const lid = blink ? 1 : ex.lid;
  const placement: CSSProperties = pinned ? { left: 0, top: 0 } : docked ? {} : { left: pos.left, top: pos.top };
  // The docked eyes are a third of the size; the pupils move as far in scale.
  const scale = docked ? 0.35 : 1;
  const eyes = (
    <div
      ref={root}
      className={`elvy-eyes${docked ? " docked" : ""}`}
      data-eyes-expression={expression}
      data-eyes-docked={docked ? "1" : "0"}
      style={placement}
      onPointerDown={onDown}
      // Inside the title bar a press or a double-click on the eyes is theirs,
      // not the window's drag or maximize.
      onMouseDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => {
        e.stopPropagation();
        setMenu(true);
      }}
      role="img"
      aria-label={`Companion eyes: ${expression}`}
    >
      {[0, 1].map((i) => (
        <div key={i} className="elvy-eye">
          <div className="pupil" style={{ transform: `translate(${pupil.x * scale}px, ${(pupil.y + ex.pupilY) * scale}px)` }} />
          <div className="lid" style={{ height: `${Math.round(lid * 100)}%` }} />
        </div>
      ))}
      <video ref={video} muted playsInline style={{ display: "none" }} />
      {(menu || pinned) && (
        <div className="elvy-card" style={{ position: "absolute", ...(docked ? { top: "calc(100% + 4px)", zIndex: 50 } : { bottom: -6 }), right: 0, padding: 4, display: "flex", gap: 4 }}>
          {pinned ? (
            <button type="button" className="elvy-btn" aria-label="Close the eyes" onClick={() => void companionEyes.pinClose().catch(() => {})}>
              ×
            </button>
          ) : (
            <>
              {isDesktop && (
                <button type="button" className="elvy-btn" onClick={() => void togglePin()}>
                  {pinOpen ? "Unpin" : "Pin"}
                </button>
              )}
              <button
                type="button"
                className="elvy-btn"
                onClick={() => {
                  writeText(DOCKED_KEY, docked ? "0" : "1");
                  if (docked) setPos((p) => ({ top: Math.min(p.top, Math.max(0, window.innerHeight - H)), left: Math.min(p.left, Math.max(0, window.innerWidth - W)) }));
                  setDockedChoice(!docked);
                  setMenu(false);
                }}
              >
                {docked ? "Undock" : "Dock"}
              </button>
              <button type="button" className="elvy-btn" onClick={() => setVisible(false)}>
                Hide
              </button>
            </>
          )}
        </div>
      )}
      {message && <div className="elvy-error" style={{ position: "absolute", top: "100%" }}>{message}</div>}
    </div>
  );
  // Floating eyes leave the title bar for the page, so the bar's layout and
  // clipping never hold them.
  return docked || pinned ? eyes : createPortal(eyes, document.body);
}

// The eyes in the main window.
export function MainWindowEyes() {
  return <ELVYEyes />;
}

export default function ElvyEyesPinned() {
  return (
    <div className="elvy-root" data-root-view="elvy-eyes-pinned">
      <ELVYEyes pinned forceVisible />
    </div>
  );
}
