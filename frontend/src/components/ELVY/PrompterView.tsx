// The teleprompter inside the popup: the tab with its controls and the
// notch form shown next to the camera. Script text is shown as text only.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { currentLine, getPrompterStore, type PrompterState } from "../../services/companion/prompter";
import { errorText } from "../../lib/invoke";
import { createTextPreflight } from "../../services/companion/textPreflight";
import { followVoice } from "../../services/listening/voiceScroll";
import { openFrontCamera } from "../../services/companion/camera";
import { ANSWER_STYLES, writeActiveAnswer, type AnswerStyle } from "../../services/companion/prompterAnswers";

// Moves the line with the speaker's voice, on the companion's one microphone.
function VoiceScroll({ s }: { s: PrompterState }) {
  const [on, setOn] = useState(false);
  const [level, setLevel] = useState(0);
  const [error, setError] = useState("");
  const state = useRef(s);
  state.current = s;
  useEffect(() => {
    if (!on) return;
    let stop: (() => void) | null = null;
    let gone = false;
    followVoice({
      wpm: () => state.current.moodyConfig.scrollSpeedWpm,
      lineWords: () => currentLine(state.current).split(/\s+/).filter(Boolean).length,
      advance: () => getPrompterStore().advanceLine(),
      onLevel: setLevel,
    }).then(
      (off) => (gone ? off() : (stop = off)),
      (e) => {
        setError(errorText(e));
        setOn(false);
      },
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [on]);
  if (!s.moodyConfig.voiceScrollEnabled) return null;
  return (
    <div className="elvy-row" data-voice-scroll>
      <button type="button" className={`elvy-btn${on ? " active" : ""}`} aria-pressed={on} onClick={() => { setError(""); setOn(!on); }}>
        {on ? "Stop following my voice" : "Follow my voice"}
      </button>
      {on && <meter min={0} max={100} value={level} aria-label="Microphone level" />}
      {error && <span role="alert">{error}</span>}
    </div>
  );
}

export function usePrompter(): PrompterState {
  const store = getPrompterStore();
  return useSyncExternalStore(
    (cb) => store.subscribe(cb),
    () => store.getState(),
  );
}

export const MAX_DROPPED_BYTES = 512 * 1024;

// Reads a dropped text file into the teleprompter, up to a bound.
export async function loadDroppedScript(file: File | undefined | null): Promise<string> {
  if (!file) return "No file was dropped.";
  if (!/\.(?:txt|md|markdown)$/i.test(file.name) && !file.type.startsWith("text/")) return `${file.name} is not a text file.`;
  if (file.size > MAX_DROPPED_BYTES) return `${file.name} is larger than ${MAX_DROPPED_BYTES / 1024} KB.`;
  const text = await file.text();
  const title = file.name.replace(/\.[^.]+$/, "");
  return getPrompterStore().importRawScript(text, title) ? "" : `${file.name} is empty.`;
}

function PrivacyNote({ s }: { s: PrompterState }) {
  if (s.privacyAffinitySupported === false)
    return (
      <div className="elvy-error" role="status" data-privacy="unsupported">
        Privacy mode is not supported on this desktop: screen sharing and recordings can still show the prompter.
      </div>
    );
  return null;
}

// Asks the model accounts for the active question's answer; the answer is
// text on its question and shows once written.
function AnswerWriter({ s, onMessage }: { s: PrompterState; onMessage: (m: string) => void }) {
  const write = (style: AnswerStyle) => {
    onMessage("");
    void writeActiveAnswer(getPrompterStore(), style).then(onMessage);
  };
  return (
    <div className="elvy-row" data-answer-writer>
      {ANSWER_STYLES.map((a) => (
        <button key={a.id} type="button" className="elvy-btn" disabled={s.isLoadingAnswer} onClick={() => write(a.id)}>
          {a.label}
        </button>
      ))}
      {s.isLoadingAnswer && <span className="elvy-muted" role="status">Writing the answer…</span>}
    </div>
  );
}

function QuestionInput({ s }: { s: PrompterState }) {
  const store = getPrompterStore();
  const [text, setText] = useState("");
  if (!s.isQuestionInputOpen)
    return (
      <button type="button" className="elvy-btn" onClick={() => store.setQuestionInputOpen(true)}>
        Add a question
      </button>
    );
  return (
    <form
      className="elvy-row"
      onSubmit={(e) => {
        e.preventDefault();
        if (store.addQuestion(text)) setText("");
      }}
    >
      <input aria-label="New question" value={text} maxLength={500} onChange={(e) => setText(e.target.value)} style={{ flex: 1 }} />
      <button type="submit" className="elvy-btn">Add</button>
      <button type="button" className="elvy-btn" onClick={() => store.setQuestionInputOpen(false)}>Cancel</button>
    </form>
  );
}

function CameraControls({ s }: { s: PrompterState }) {
  const store = getPrompterStore();
  const c = s.moodyConfig;
  return (
    <div className="elvy-row" data-camera-controls>
      <button type="button" className="elvy-btn" aria-pressed={c.cameraEnabled} onClick={() => store.setCameraEnabled(!c.cameraEnabled)}>
        {c.cameraEnabled ? "Camera off" : "Camera on"}
      </button>
      {c.cameraEnabled && (
        <>
          <label className="elvy-muted">
            <input type="checkbox" checked={c.cameraMirror} onChange={(e) => store.setCameraMirror(e.target.checked)} /> Mirror
          </label>
          <label className="elvy-muted">
            Camera behind the text{" "}
            <input type="checkbox" checked={c.cameraMode === "background"} onChange={(e) => store.setCameraMode(e.target.checked ? "background" : "corner")} />
          </label>
          <input type="range" aria-label="Camera opacity" min={0} max={1} step={0.05} value={c.cameraOverlayOpacity} onChange={(e) => store.setCameraOverlayOpacity(Number(e.target.value))} />
        </>
      )}
      <span className="elvy-muted">The camera picture shows only here; it is not recorded or sent.</span>
    </div>
  );
}

// The speaker's own camera picture under or beside the prompter text. The
// camera runs only while it is switched on and this view is on screen.
export function PrompterCamera({ s, corner = false }: { s: PrompterState; corner?: boolean }) {
  const c = s.moodyConfig;
  const video = useRef<HTMLVideoElement | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    if (!c.cameraEnabled) return;
    let stream: MediaStream | null = null;
    let gone = false;
    setError("");
    (async () => {
      try {
        const got = await openFrontCamera(640, 360);
        if (gone) {
          got.getTracks().forEach((t) => t.stop());
          return;
        }
        stream = got;
        if (video.current) {
          video.current.srcObject = got;
          await video.current.play().catch(() => {});
        }
      } catch (e) {
        if (!gone) setError(errorText(e));
      }
    })();
    return () => {
      gone = true;
      stream?.getTracks().forEach((t) => t.stop());
    };
  }, [c.cameraEnabled]);
  if (!c.cameraEnabled) return null;
  if (error) return <div className="elvy-error" role="alert" data-camera-error>{error}</div>;
  const background = !corner && c.cameraMode === "background";
  return (
    <video
      ref={video}
      muted
      playsInline
      data-prompter-camera={background ? "background" : "corner"}
      style={{
        position: "absolute",
        ...(background ? { inset: 0, width: "100%", height: "100%" } : { right: 8, bottom: 8, width: 160, height: 90 }),
        objectFit: "cover",
        opacity: c.cameraOverlayOpacity,
        transform: c.cameraMirror ? "scaleX(-1)" : undefined,
        pointerEvents: "none",
        zIndex: 0,
        borderRadius: 12,
      }}
    />
  );
}

export function PrompterTab() {
  const s = usePrompter();
  const store = getPrompterStore();
  const [draft, setDraft] = useState("");
  const [message, setMessage] = useState("");
  const slide = s.presentation.slides[s.presentation.activeSlideIndex];
  const q = s.interview.questions[s.interview.activeQuestionIndex];
  return (
    <div data-prompter-tab style={{ position: "relative" }}>
      <PrompterCamera s={s} corner />
      <div className="elvy-tabs" role="tablist" aria-label="Teleprompter mode">
        {(["home", "presentation", "interview"] as const).map((m) => (
          <button key={m} type="button" role="tab" aria-selected={s.mode === m} className={`elvy-btn${s.mode === m ? " active" : ""}`} onClick={() => store.setMode(m)}>
            {m[0].toUpperCase() + m.slice(1)}
          </button>
        ))}
        <button type="button" className="elvy-btn" aria-pressed={s.teleprompterMode === "camera_notch_hud"} onClick={() => store.setTeleprompterMode(s.teleprompterMode === "camera_notch_hud" ? "minimal_pill" : "camera_notch_hud")}>
          Camera notch
        </button>
        <button type="button" className="elvy-btn" aria-pressed={s.moodyConfig.stealthCaptureExcluded} onClick={() => void store.setStealthCaptureExcluded(!s.moodyConfig.stealthCaptureExcluded)}>
          Hide from capture
        </button>
      </div>
      <PrivacyNote s={s} />
      {s.mode === "interview" && q && (
        <div>
          <div className="elvy-prompter-line" style={{ fontSize: s.moodyConfig.fontSize }}>{q.question}</div>
          <div className="elvy-muted">{q.punchline}</div>
          {s.isAnswerRevealed && <div data-prompter-answer style={{ whiteSpace: "pre-wrap" }}>{q.answer || "No answer written yet for this question."}</div>}
          <div className="elvy-row">
            <button type="button" className="elvy-btn" onClick={() => store.prevQuestion()}>Previous</button>
            <button type="button" className="elvy-btn" onClick={() => store.toggleAnswerReveal()}>{s.isAnswerRevealed ? "Hide answer" : "Show answer"}</button>
            <button type="button" className="elvy-btn" onClick={() => store.nextQuestion()}>Next</button>
            <span className="elvy-muted">{s.interview.activeQuestionIndex + 1} / {s.interview.questions.length}</span>
          </div>
          <AnswerWriter s={s} onMessage={setMessage} />
        </div>
      )}
      {s.mode === "interview" && <QuestionInput s={s} />}
      {s.mode === "presentation" && slide && (
        <div>
          <strong data-slide-title>{slide.title}</strong>
          <div className="elvy-prompter-line" style={{ fontSize: s.moodyConfig.fontSize, opacity: s.moodyConfig.opacity }} data-prompter-line>
            {currentLine(s)}
          </div>
          <div className="elvy-row">
            <button type="button" className="elvy-btn" onClick={() => store.prevSlide()}>Previous slide</button>
            <button type="button" className="elvy-btn" onClick={() => store.retreatLine()}>Line up</button>
            <button type="button" className="elvy-btn" onClick={() => store.advanceLine()}>Line down</button>
            <button type="button" className="elvy-btn" onClick={() => store.nextSlide()}>Next slide</button>
            <button type="button" className="elvy-btn" onClick={() => store.toggleTimer()}>{s.presentation.isTimerRunning ? "Pause timer" : "Start timer"}</button>
            <span className="elvy-muted">
              {s.presentation.activeSlideIndex + 1} / {s.presentation.slides.length} · {Math.floor(s.presentation.timerSeconds / 60)}:{String(s.presentation.timerSeconds % 60).padStart(2, "0")}
            </span>
          </div>
        </div>
      )}
      {s.mode === "home" && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            setMessage(store.importRawScript(draft) ? "" : "Write or paste a script first.");
          }}
        >
          <textarea aria-label="Script" value={draft} onChange={(e) => setDraft(e.target.value)} rows={6} style={{ width: "100%" }} placeholder="Paste a script, or drop a .txt or .md file on the notch." />
          <button type="submit" className="elvy-btn">Load script</button>
        </form>
      )}
      {s.mode === "presentation" && <VoiceScroll s={s} />}
      <CameraControls s={s} />
      {message && <div role="status">{message}</div>}
    </div>
  );
}

export function PrompterNotch({ onClose }: { onClose: () => void }) {
  const s = usePrompter();
  const store = getPrompterStore();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "ArrowDown") store.advanceLine();
      if (e.key === "ArrowUp") store.retreatLine();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store]);
  return (
    <div className="elvy-card elvy-surface" data-elvy-surface="prompter-notch" style={{ opacity: s.moodyConfig.opacity, width: "calc(100vw - 20px)", position: "relative", overflow: "hidden" }}>
      <PrompterCamera s={s} />
      <div className="elvy-row" style={{ justifyContent: "space-between", position: "relative", zIndex: 1 }}>
        <span className="elvy-muted">{s.mode === "interview" ? "Interview" : s.presentation.title}</span>
        <button type="button" className="elvy-btn" onClick={onClose} aria-label="Close teleprompter">×</button>
      </div>
      <NotchLine s={s} />
      <PrivacyNote s={s} />
    </div>
  );
}

// The notch's line, wrapped and measured before it is drawn: balanced lines
// at the column's width and the font size, in a box as tall as they are, so
// the notch does not jump while the speaker reads.
const NOTCH_LINE_HEIGHT = 1.28;
const NOTCH_MARGINS = 20 + 2 * 14 + 2 * 4;
function NotchLine({ s }: { s: PrompterState }) {
  const { fontSize, columnWidth } = s.moodyConfig;
  // The column, or the notch when the window is narrower (its margins and
  // the line's own padding taken off).
  const [room, setRoom] = useState(() => window.innerWidth - NOTCH_MARGINS);
  useEffect(() => {
    const onResize = () => setRoom(window.innerWidth - NOTCH_MARGINS);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const width = Math.max(24, Math.min(columnWidth, room));
  const fit = createTextPreflight(currentLine(s), { maxWidth: width, fontSize, lineHeight: NOTCH_LINE_HEIGHT });
  return (
    <div
      className="elvy-prompter-line"
      style={{ fontSize, lineHeight: NOTCH_LINE_HEIGHT, maxWidth: width, minHeight: fit.height, margin: "0 auto", position: "relative", zIndex: 1 }}
      data-prompter-line
      data-line-count={fit.lineCount}
    >
      {fit.lines.map((line, i) => (
        <span key={i} style={{ display: "block" }}>
          {line}
        </span>
      ))}
    </div>
  );
}
