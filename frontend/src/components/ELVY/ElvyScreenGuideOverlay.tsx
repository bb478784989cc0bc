// The full-screen see-through overlay of the screen guide: it frames the
// current step's target and offers the step's controls. A step that types
// shows its text before "Do it", and every action asks for approval. On a
// desktop that cannot show it see-through it is opaque, and paints the still
// picture of the screen taken as it opened under everything it draws, so the
// user marks on exactly what was on the screen.
import { useEffect, useState } from "react";
import { listenElvyEvent } from "../../lib/bus";
import { attachGuideEvents, getScreenGuide, type FrozenFrame, type GuideSnapshot } from "../../services/companion/screenGuide";
import { playClickSound, playSnapSound, playWhooshSound } from "../../services/companion/sounds";
import { getScreenGuideConfig, subscribeScreenGuideConfig } from "../../services/companion/screenGuideConfig";
import { ApprovalPrompt } from "../core/ApprovalPrompt";
import { RegionLasso } from "./vision/RegionLasso";
import { ElvyAICursor } from "./conversation/ElvyAICursor";
import { LessonView } from "./lesson/LessonView";
import { ACTIVE_KEY } from "../../services/lessons/context";
import type { LessonDelivery } from "../../services/lessons/open";
import { writeText } from "../../lib/storage";
import "./companion.css";

export default function ElvyScreenGuideOverlay() {
  const guide = getScreenGuide();
  const [snap, setSnap] = useState<GuideSnapshot>(() => guide.getSnapshot());
  const [result, setResult] = useState("");
  const [error, setError] = useState("");
  const [lesson, setLesson] = useState<LessonDelivery | null>(null);
  const [frozen, setFrozen] = useState<FrozenFrame | null>(() => guide.getFrozenFrame());
  const [frozenShown, setFrozenShown] = useState(false);
  const [config, setConfig] = useState(() => getScreenGuideConfig());
  useEffect(() => subscribeScreenGuideConfig(setConfig), []);
  useEffect(() => guide.subscribe(setSnap), [guide]);
  useEffect(
    () =>
      guide.onFrozenFrame((f) => {
        setFrozenShown(false);
        setFrozen(f);
      }),
    [guide],
  );
  useEffect(() => {
    const offs = [
      listenElvyEvent<LessonDelivery>("elvy:visual:overlay", (d) => {
        if (!d?.result || !Array.isArray(d.result.steps)) return;
        writeText(ACTIVE_KEY, "true");
        setLesson(d);
      }),
      listenElvyEvent("elvy:teaching:reset", () => setLesson(null)),
    ];
    return () => offs.forEach((o) => o());
  }, []);
  const closeLesson = () => {
    writeText(ACTIVE_KEY, "false");
    setLesson(null);
    void guide.closeOverlay();
  };
  useEffect(() => attachGuideEvents(), []);
  useEffect(() => {
    const offs = [
      listenElvyEvent<{ message?: string }>("elvy:screen-guide:error", (d) => setError(String(d?.message ?? ""))),
      listenElvyEvent("elvy:screen-guide:open", () => {
        playWhooshSound();
        void guide.openOverlay({ marking: true });
      }),
      // The tray's and the shortcuts' "mark the screen": marking without voice.
      listenElvyEvent("elvy:hold-it:mark-screen", () => {
        playWhooshSound();
        void guide.openOverlay({ marking: true });
      }),
      listenElvyEvent("elvy:screen-guide:close", () => void guide.closeOverlay()),
    ];
    // Over a still picture the desktop cannot be seen: Escape always leaves.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && guide.getFrozenFrame() && guide.getSnapshot().isOverlayOpen) void guide.closeOverlay();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      offs.forEach((o) => o());
      window.removeEventListener("keydown", onKey);
    };
  }, [guide]);
  const t = snap.target;
  const doIt = async () => {
    playClickSound();
    const r = await guide.executeCurrentTarget();
    setResult(r.message);
    if (r.ok) playSnapSound();
  };
  return (
    <div className="elvy-root" data-root-view="elvy-screen-guide" data-guide-state={snap.state} style={{ pointerEvents: "none" }}>
      {frozen && (
        <img
          data-frozen-frame={frozenShown ? "shown" : "loading"}
          alt=""
          aria-hidden
          draggable={false}
          src={`data:${frozen.mimeType};base64,${frozen.base64}`}
          onLoad={() => setFrozenShown(true)}
          style={{ position: "fixed", inset: 0, width: "100vw", height: "100vh", objectFit: "fill", pointerEvents: "none", userSelect: "none" }}
        />
      )}
      {t && <div className="elvy-guide-target" data-guide-target={t.step} style={{ left: t.x, top: t.y, width: t.width, height: t.height }} />}
      {(t || error) && (
        <div className="elvy-card elvy-guide-bar" style={{ pointerEvents: "auto" }} role="region" aria-label="Screen guide">
          {t && (
            <>
              <strong>
                Step {t.step}
                {snap.plan.length ? ` of ${snap.plan.length}` : ""}: {t.label}
              </strong>
              {t.englishHint && <span>{t.englishHint}</span>}
              {t.teluguHint && <span lang="te">{t.teluguHint}</span>}
              {t.action === "type" && (
                <div data-guide-text>
                  Will type: <code style={{ whiteSpace: "pre-wrap" }}>{t.text ?? ""}</code>
                </div>
              )}
              <div className="elvy-row">
                <button type="button" className="elvy-btn" onClick={() => guide.prevStep()}>Back</button>
                <button type="button" className="elvy-btn" onClick={() => guide.repeatStep()}>Repeat</button>
                {snap.state === "paused" ? (
                  <button type="button" className="elvy-btn" onClick={() => guide.resume()}>Resume</button>
                ) : (
                  <button type="button" className="elvy-btn" onClick={() => guide.pause()}>Pause</button>
                )}
                <button type="button" className="elvy-btn" disabled={snap.state === "paused" || snap.state === "executing"} onClick={() => void doIt()}>
                  Do it
                </button>
                <button type="button" className="elvy-btn" onClick={() => guide.nextStep()}>Next</button>
                <button type="button" className="elvy-btn" onClick={() => guide.stop()}>Stop</button>
              </div>
            </>
          )}
          {(snap.error || error) && <div className="elvy-error" role="alert">{snap.error || error}</div>}
          {result && <div role="status">{result}</div>}
        </div>
      )}
      {lesson && (
        <div style={{ position: "fixed", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", pointerEvents: "none" }}>
          <LessonView lesson={lesson.result} overlay autoplay={lesson.autoplay} onClose={closeLesson} />
        </div>
      )}
      {!lesson && !t && !error && snap.isOverlayOpen && (
        <RegionLasso onClose={() => void guide.closeOverlay()} language={config.language} autoAsk={config.autoAnalyzeOnMark} />
      )}
      <ElvyAICursor />
      <div style={{ pointerEvents: "auto" }}>
        <ApprovalPrompt />
      </div>
    </div>
  );
}
