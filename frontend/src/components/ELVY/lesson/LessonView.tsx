// A lesson on screen: the board, the narration controls, the study page's
// worked answer and its sources. On the overlay the controls are the only
// places that take the mouse.
import { useEffect, useMemo, useRef, useState } from "react";
import { listenElvyEvent } from "../../../lib/bus";
import { blobToDataUrl } from "../../../lib/base64";
import { errorText } from "../../../lib/invoke";
import { screenGuide } from "../../../lib/nativeCommands";
import { safeHref } from "../../../lib/safeUrls";
import { storedAuthToken } from "../../../lib/authToken";
import { BoardRenderer } from "../../../services/lessons/board";
import { cloudModelRequest, runCloudTeachingModel } from "../../../services/lessons/cloudModel";
import { runLocalTeachingJob } from "../../../services/lessons/local3d";
import { isDesktop } from "../../../lib/runMode";
import { selectTeachingPage, selectTeachingPart } from "../../../services/lessons/context";
import { lessonNarration } from "../../../services/lessons/narration";
import { TeachingPlayback, type PlaybackState, type SpeechHandle } from "../../../services/lessons/playback";
import { studyInitialView, studyPageLesson } from "../../../services/lessons/study";
import type { Lesson } from "../../../services/lessons/types";
import { controlInputRegions, sameRegions, type Region } from "../../../services/companion/layout";

// The overlay's own controls, where it takes the pointer.
const CONTROLS = "button, input, select, textarea, a[href], [data-input-region]";

export const REGIONS_FAILED = "Lesson controls are unavailable. Close the lesson and retry.";
export const LOCAL_CANCELLED = "Local 3D job cancelled · showing generated illustration";

// The photo as the data address the local reconstruction takes.
export interface LessonViewProps {
  lesson: Lesson;
  onClose: () => void;
  overlay?: boolean;
  autoplay?: boolean;
  speak?: (text: string, language: Lesson["language"]) => Promise<SpeechHandle>;
}

export function LessonView({ lesson, onClose, overlay = false, autoplay = false, speak = lessonNarration }: LessonViewProps) {
  const pages = lesson.study?.pages ?? [];
  const [page, setPage] = useState(0);
  const shown = useMemo(() => (pages.length > 1 ? studyPageLesson(lesson, page) : lesson), [lesson, page, pages.length]);
  const [mode, setMode] = useState<"2D" | "3D">(() => studyInitialView(shown));
  const [frame, setFrame] = useState({ step: 1, progress: 0 });
  const [state, setState] = useState<PlaybackState>("idle");
  const [error, setError] = useState("");
  const host = useRef<HTMLDivElement | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  const board = useRef<BoardRenderer | null>(null);
  const player = useRef<TeachingPlayback | null>(null);
  const page0 = pages[page];
  const [exploded, setExploded] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const [modelStatus, setModelStatus] = useState("");
  const cloudJob = useRef<AbortController | null>(null);
  const localJob = useRef<AbortController | null>(null);
  const [localRunning, setLocalRunning] = useState(false);
  const [isolated, setIsolated] = useState(false);
  const canAskCloud = !!cloudModelRequest(shown) && !!storedAuthToken();

  useEffect(() => {
    if (!host.current) return;
    const b = new BoardRenderer(host.current, { transparent: overlay });
    b.onError = (message) => setError(message);
    b.onPartSelected = (id) => setSelected(id);
    board.current = b;
    return () => {
      cloudJob.current?.abort();
      localJob.current?.abort();
      b.dispose();
      board.current = null;
    };
  }, [overlay]);
  useEffect(() => {
    board.current?.setLesson(shown);
    board.current?.setFrame(state === "idle" ? shown.steps.length : 1, state === "idle" ? 1 : 0);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);
  useEffect(() => board.current?.setMode(mode), [mode]);
  useEffect(() => board.current?.setExploded(exploded), [exploded]);
  useEffect(() => board.current?.setIsolated(isolated && !!selected), [isolated, selected]);
  useEffect(() => {
    setSelected(null);
    setModelStatus("");
    cloudJob.current?.abort();
    localJob.current?.abort();
  }, [shown]);
  useEffect(() => {
    const p = new TeachingPlayback({
      speak,
      onFrame: (step, progress) => {
        setFrame({ step, progress });
        board.current?.setFrame(step, progress);
      },
      onState: (s, detail) => {
        setState(s);
        board.current?.setPlaying(s === "playing");
        if (s === "error") setError(detail ?? "The narration could not play.");
      },
    });
    player.current = p;
    return () => p.stop();
  }, [speak]);
  useEffect(() => {
    if (autoplay) void player.current?.play(shown, 0);
  }, [autoplay, shown]);
  // A new hold is a new question: the narration, any cloud model work and
  // any local 3D job stop.
  useEffect(
    () =>
      listenElvyEvent("elvy:hold-it:voice-start", () => {
        player.current?.stop();
        for (const job of [cloudJob, localJob])
          if (job.current && !job.current.signal.aborted) {
            job.current.abort();
            setModelStatus("");
          }
      }),
    [],
  );

  // On the overlay: publish the controls' rectangles whenever they change,
  // and an empty list when the lesson closes.
  useEffect(() => {
    if (!overlay) return;
    let last: Region[] | null = null;
    let raf = 0;
    let failed = false;
    const publish = () => {
      const el = root.current;
      if (el && !failed) {
        const next = controlInputRegions(Array.from(el.querySelectorAll(CONTROLS), (c) => c.getBoundingClientRect()));
        if (!sameRegions(last, next)) {
          last = next;
          screenGuide.setInputRegions({ regions: next }).catch((e: unknown) => {
            failed = true;
            setError(`${REGIONS_FAILED} (${errorText(e)})`);
          });
        }
      }
      raf = requestAnimationFrame(publish);
    };
    raf = requestAnimationFrame(publish);
    return () => {
      cancelAnimationFrame(raf);
      void screenGuide.setInputRegions({ regions: [] }).catch(() => undefined);
    };
  }, [overlay]);

  const close = () => {
    player.current?.stop();
    cloudJob.current?.abort();
    localJob.current?.abort();
    onClose();
  };
  const pick = (id: string | null) => {
    setSelected(id);
    board.current?.selectPart(id, true);
  };
  const askCloud = async () => {
    cloudJob.current?.abort();
    const job = new AbortController();
    cloudJob.current = job;
    setModelStatus("Asking for a detailed 3D model…");
    try {
      const m = await runCloudTeachingModel(shown, { signal: job.signal, onStage: (t) => !job.signal.aborted && setModelStatus(t) });
      if (job.signal.aborted) return;
      await board.current?.showModel(m.bytes);
      setModelStatus("Detailed 3D model shown.");
    } catch (e) {
      if (!job.signal.aborted) setModelStatus(errorText(e));
    }
  };
  const runLocal = async (file: File | undefined) => {
    if (!file) return;
    const job = new AbortController();
    localJob.current = job;
    setLocalRunning(true);
    setModelStatus("Starting the local 3D job…");
    try {
      const reference = await blobToDataUrl(file, `Could not read ${file.name}.`);
      if (job.signal.aborted) return;
      const m = await runLocalTeachingJob(reference, { signal: job.signal, onStage: (t) => !job.signal.aborted && setModelStatus(t) });
      if (job.signal.aborted) return;
      await board.current?.showModel(m.bytes);
      setModelStatus(m.message);
    } catch (e) {
      if (!job.signal.aborted) setModelStatus(errorText(e));
    } finally {
      if (localJob.current === job) {
        localJob.current = null;
        setLocalRunning(false);
      }
    }
  };
  const cancelLocal = () => {
    localJob.current?.abort();
    localJob.current = null;
    setLocalRunning(false);
    setModelStatus(LOCAL_CANCELLED);
  };
  const openGlb = async (file: File | undefined) => {
    if (!file) return;
    try {
      if (file.size < 20 || file.size > 33_554_432) throw new Error("The model file must be between 20 bytes and 32 MiB.");
      await board.current?.showModel(new Uint8Array(await file.arrayBuffer()));
      setModelStatus(`Showing ${file.name}.`);
    } catch (e) {
      setModelStatus(errorText(e));
    }
  };
  const parts = (shown.scene3d?.parts ?? []).filter((p) => p.shape !== "arrow");
  // A follow-up question is about the part the user picked, on the board or
  // in the list.
  const selectedLabel = selected ? (parts.find((p) => p.id === selected)?.label ?? selected) : null;
  useEffect(() => selectTeachingPart(selected ? { id: selected, label: selectedLabel ?? selected } : null), [selected, selectedLabel]);
  const goPage = (i: number) => {
    player.current?.stop();
    setPage(i);
    selectTeachingPage(i);
  };
  const playing = state === "playing" || state === "buffering";
  const notes = page0 && (page0.question || page0.answer || page0.finalAnswer);
  return (
    <div
      ref={root}
      className="elvy-card"
      data-lesson-view
      data-lesson-state={state}
      role="dialog"
      aria-label={`Lesson: ${shown.title}`}
      style={{ display: "flex", flexDirection: "column", gap: 8, padding: 12, width: overlay ? "min(1100px, 92vw)" : "100%", height: overlay ? "min(720px, 86vh)" : "100%", boxSizing: "border-box", pointerEvents: "auto" }}
    >
      <div className="elvy-row" style={{ justifyContent: "space-between", gap: 8 }}>
        <strong data-lesson-title>{shown.title}</strong>
        <div className="elvy-row" style={{ gap: 6 }}>
          {pages.length > 1 && (
            <select aria-label="Study page" value={page} onChange={(e) => goPage(Number(e.target.value))}>
              {pages.map((p, i) => (
                <option key={i} value={i}>
                  Page {i + 1}
                </option>
              ))}
            </select>
          )}
          <button type="button" className={`elvy-btn${mode === "2D" ? " active" : ""}`} aria-pressed={mode === "2D"} onClick={() => setMode("2D")}>
            2D
          </button>
          <button type="button" className={`elvy-btn${mode === "3D" ? " active" : ""}`} aria-pressed={mode === "3D"} disabled={!shown.scene3d} onClick={() => setMode("3D")}>
            3D
          </button>
          {playing ? (
            <button type="button" className="elvy-btn" onClick={() => player.current?.pause()}>
              Pause
            </button>
          ) : state === "paused" ? (
            <button type="button" className="elvy-btn" onClick={() => player.current?.resume()}>
              Resume
            </button>
          ) : (
            <button type="button" className="elvy-btn" onClick={() => void player.current?.play(shown, 0)}>
              Play
            </button>
          )}
          <button type="button" className="elvy-btn" onClick={() => player.current?.stop()}>
            Stop
          </button>
          <button type="button" className="elvy-btn" onClick={close}>
            Close drawing
          </button>
        </div>
      </div>
      {shown.visualWarning && <div className="elvy-error">{shown.visualWarning}</div>}
      {shown.researchStatus && (
        <div className="elvy-muted" data-research-status>
          {shown.researchStatus}
        </div>
      )}
      <div style={{ display: "flex", gap: 10, flex: 1, minHeight: 0 }}>
        {notes && (
          <div data-lesson-notes style={{ width: "38%", overflow: "auto", whiteSpace: "pre-wrap" }}>
            {page0.question && <p style={{ fontWeight: 600 }}>{page0.question}</p>}
            {page0.answer && <p>{page0.answer}</p>}
            {page0.finalAnswer && <p>{page0.finalAnswer}</p>}
            {page0.sources.length > 0 && (
              <ul>
                {page0.sources.map((s) => {
                  const href = safeHref(s.url);
                  return <li key={s.url}>{href ? <a href={href} target="_blank" rel="noreferrer noopener">{s.title}</a> : s.title}</li>;
                })}
              </ul>
            )}
          </div>
        )}
        <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: 6 }}>
          <div
            ref={host}
            data-lesson-board={mode === "3D" ? "3d" : "2d"}
            // In 3D the board itself is a control: it turns and picks parts.
            data-input-region={mode === "3D" ? "" : undefined}
            style={{ flex: 1, minHeight: 0, position: "relative", borderRadius: 12, overflow: "hidden" }}
          />
          {mode === "3D" && (
            <div data-lesson-3d className="elvy-row" style={{ gap: 8, flexWrap: "wrap", alignItems: "center" }}>
              <label className="elvy-row" style={{ gap: 4 }}>
                Explode
                <input type="range" min={0} max={1} step={0.05} value={exploded} aria-label="Explode the parts" onChange={(e) => setExploded(Number(e.target.value))} />
              </label>
              <select aria-label="Part" value={selected ?? ""} onChange={(e) => pick(e.target.value || null)}>
                <option value="">All parts</option>
                {parts.map((p, i) => (
                  <option key={p.id} value={p.id}>
                    {i + 1}. {p.label || p.id}
                  </option>
                ))}
              </select>
              <label className="elvy-row" style={{ gap: 4 }}>
                <input type="checkbox" checked={isolated} disabled={!selected} aria-label="Isolate the selected part" onChange={(e) => setIsolated(e.target.checked)} />
                Isolate
              </label>
              {canAskCloud && (
                <button type="button" className="elvy-btn" onClick={() => void askCloud()}>
                  Detailed model
                </button>
              )}
              <label className="elvy-btn" data-input-region>
                Open GLB…
                <input type="file" accept=".glb,model/gltf-binary" aria-label="Open a GLB model" style={{ display: "none" }} onChange={(e) => void openGlb(e.target.files?.[0])} />
              </label>
              {isDesktop &&
                (localRunning ? (
                  <button type="button" className="elvy-btn" onClick={cancelLocal}>
                    Cancel local 3D
                  </button>
                ) : (
                  <label className="elvy-btn" data-input-region>
                    Local 3D from photo…
                    <input
                      type="file"
                      accept="image/png,image/jpeg"
                      aria-label="Make a local 3D model from a photo"
                      style={{ display: "none" }}
                      onChange={(e) => {
                        const f = e.target.files?.[0];
                        e.target.value = "";
                        void runLocal(f);
                      }}
                    />
                  </label>
                ))}
              {modelStatus && (
                <span className="elvy-muted" role="status" data-model-status>
                  {modelStatus}
                </span>
              )}
            </div>
          )}
          {mode === "3D" && selected && (
            <div className="elvy-muted" data-part-notes>
              {(shown.presentation?.parts.find((r) => r.id === selected)?.notes ?? []).join(" ") || parts.find((p) => p.id === selected)?.label}
            </div>
          )}
        </div>
      </div>
      <ol data-lesson-steps style={{ margin: 0, paddingLeft: 20, maxHeight: 140, overflow: "auto" }}>
        {shown.steps.map((s, i) => (
          <li key={i} data-step-current={frame.step === i + 1 ? "1" : undefined} style={{ fontWeight: frame.step === i + 1 && state !== "idle" ? 600 : 400 }}>
            {s}
          </li>
        ))}
      </ol>
      {error && (
        <div className="elvy-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
