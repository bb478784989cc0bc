// The creator studio: a reel request in words, the scene plan it gives, the
// render with its steps, and the saved file. Cancel stops this studio's own
// render only.
import { useEffect, useMemo, useRef, useState } from "react";
import { isDesktop } from "../../lib/runMode";
import { errorText } from "../../lib/invoke";
import { creatorFfmpeg } from "../../lib/nativeCommands";
import { isAutoReelRequest, keepRequestDraft, parseCreatorRequest, planScenes, readRequestDraft } from "../../services/creator/request";
import { PipelineError, runCreatorPipeline, type PipelineReport, type StepEvent } from "../../services/creator/pipeline";
import { createCreatorRuntime, videosFolder, type RenderChoice } from "../../services/creator/runtime";
import { CREATIVE_HISTORY_EVENT, listHistory, saveHistoryEntry } from "../../services/creative/creativeHistory";
import { renderedReels } from "../../services/publishing/publishRender";
import { PublishDialog } from "./PublishDialog";
import { createStudioImageGenerator } from "../../services/creator/studioImages";
import { importCorvantaTransfer, listCorvantaTransfers, returnRenderedTake, studioStoryboard, type StudioStoryboard, type TakeReturn, type TransferSummary } from "../../services/creator/corvantaImport";
import { accountManager } from "../../services/providers/AccountManager";
import { studioVoice } from "../../services/creator/narration";
import "./creator.css";

interface Step {
  id: number;
  stage: string;
  message: string;
}

export interface Progress {
  stage: StepEvent["stage"];
  percent: number;
  message: string;
}

export const STAGE_LABELS: Record<StepEvent["stage"], string> = {
  preflight: "Checking engines",
  script: "Script",
  visual: "Pictures",
  voice: "Voice-over",
  render: "Rendering",
  done: "Done",
};

// One bar for the whole run: the script takes the first tenth, pictures and
// voices the scenes' share up to 60 %, the render the rest. It never goes
// back.
export function nextProgress(prev: Progress | null, e: StepEvent, scenes: number): Progress {
  const n = Math.max(1, scenes);
  let percent = 0;
  if (e.stage === "preflight") percent = 2;
  else if (e.stage === "script") percent = 5;
  else if (e.stage === "visual" || e.stage === "voice") {
    const i = e.sceneIndex ?? 0;
    percent = e.sceneIndex === undefined ? 10 : 10 + (50 * (i + (e.stage === "voice" ? 0.5 : 0))) / n;
  } else if (e.stage === "render") {
    const pct = /(\d+)%/.exec(e.message);
    const scene = /^Rendering scene (\d+)\/(\d+)/.exec(e.message);
    percent = pct ? 60 + 0.4 * Number(pct[1]) : scene ? 60 + (40 * (Number(scene[1]) - 1)) / Math.max(1, Number(scene[2])) : 60;
  } else percent = 100;
  return { stage: e.stage, percent: Math.round(Math.min(100, Math.max(prev?.percent ?? 0, percent))), message: e.message };
}

const TEMPLATE_SCRIPT = "template (AI script failed: ";
const VOICE_FAILED = "voice failed: ";

// What the studio says outside the collapsed details when the reel fell
// back: template captions, or no voice at all.
export function fallbackNotices(report: PipelineReport | null): { script: string | null; voice: string | null } {
  if (!report) return { script: null, voice: null };
  const script = report.script.startsWith(TEMPLATE_SCRIPT) ? report.script.slice(TEMPLATE_SCRIPT.length).replace(/\)$/, "") : null;
  const failure = report.voice === "none — captions only" ? report.scenes.flatMap((s) => s.fallbacks).find((f) => f.startsWith(VOICE_FAILED)) : undefined;
  return { script, voice: failure ? failure.slice(VOICE_FAILED.length) : null };
}

// A request handed to the studio as "make a reel" (the companion's
// "/core creator reel …", or words with a reel and a length or a making
// verb) starts its render at once, once: coming back to the studio later
// does not render it again.
let handedOver: string | null = null;
const isHandedReel = (text: string) => /^\/core\s+creator\s+reel\b/i.test(text) || isAutoReelRequest(text);

// "Send back to Corvanta": the reel rendered from an imported ad goes to
// that ad's project; the row says so only once Corvanta took it.
function SendBack({ to, path, caption }: { to: TakeReturn; path: string; caption: string }) {
  const [state, setState] = useState<{ busy: boolean; note?: string; error?: boolean }>({ busy: false });
  async function send() {
    setState({ busy: true });
    try {
      await returnRenderedTake(to, path, caption, { videos: await videosFolder() });
      setState({ busy: false, note: "Sent to Corvanta: the take is in the ad's project there." });
    } catch (e) {
      setState({ busy: false, note: `The take was not sent to Corvanta: ${errorText(e)}`, error: true });
    }
  }
  return (
    <>
      <button type="button" disabled={state.busy} onClick={() => void send()}>
        {state.busy ? "Sending…" : "Send back to Corvanta"}
      </button>
      {state.note && (
        <span className={state.error ? "zem-creator-error" : "zem-creator-note"} role={state.error ? "alert" : "status"}>
          {state.note}
        </span>
      )}
    </>
  );
}

export function CreatorStudio({ initialRequest, onOpenSchedule }: { initialRequest?: string; onOpenSchedule?: () => void }) {
  const [text, setText] = useState(() => initialRequest || readRequestDraft() || "make a 30 sec reel about teak sofas");
  const [renderWith, setRenderWith] = useState<RenderChoice>("auto");
  const [running, setRunning] = useState(false);
  const [steps, setSteps] = useState<Step[]>([]);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [musicChoice, setMusicChoice] = useState<"ambient" | "track">("ambient");
  const [track, setTrack] = useState<File | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [output, setOutput] = useState<string | null>(null);
  // In a web build the reel is an address in this page until it is
  // downloaded, under this name.
  const [downloadName, setDownloadName] = useState<string | null>(null);
  // The imported ad the shown reel was rendered from, if any.
  const [outputFrom, setOutputFrom] = useState<{ to: TakeReturn; caption: string } | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [report, setReport] = useState<PipelineReport | null>(null);
  const controller = useRef<AbortController | null>(null);
  const [transfers, setTransfers] = useState<TransferSummary[] | null>(null);
  const [imported, setImported] = useState<StudioStoryboard | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  const [publishing, setPublishing] = useState<{ path: string; topic: string } | null>(null);
  const [history, setHistory] = useState(listHistory);
  const reels = useMemo(() => renderedReels(history), [history]);
  useEffect(() => {
    const onHistory = () => setHistory(listHistory());
    window.addEventListener(CREATIVE_HISTORY_EVENT, onHistory);
    return () => window.removeEventListener(CREATIVE_HISTORY_EVENT, onHistory);
  }, []);

  // The request is kept while typing, so closing the window loses nothing.
  const [draftError, setDraftError] = useState<string | null>(null);
  useEffect(() => {
    const kept = keepRequestDraft(text);
    setDraftError(kept.ok ? null : kept.error);
  }, [text]);
  useEffect(() => () => controller.current?.abort(), []);

  const [autoStart, setAutoStart] = useState(false);
  useEffect(() => {
    const handed = initialRequest?.trim();
    if (!handed || handed === handedOver || !isHandedReel(handed)) return;
    handedOver = handed;
    setText(handed);
    setAutoStart(true);
  }, [initialRequest]);
  useEffect(() => {
    if (!autoStart) return;
    setAutoStart(false);
    void start();
    // `start` is this render's, with the handed request in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoStart]);

  const request = useMemo(() => parseCreatorRequest(text, imported ? { storyboard: imported.storyboard, sceneImages: imported.sceneImages } : {}), [text, imported]);
  const plan = useMemo(() => planScenes(request.durationSeconds, request.storyboard?.length ?? 0), [request.durationSeconds, request.storyboard]);
  const notices = useMemo(() => fallbackNotices(report), [report]);

  async function loadTransfers() {
    setImportError(null);
    try {
      setTransfers(await listCorvantaTransfers());
    } catch (e) {
      setImportError(errorText(e));
    }
  }

  // A Corvanta ad becomes this studio's storyboard: its narration lines and
  // its frames, fetched once into local addresses.
  async function importTransfer(t: TransferSummary) {
    setImportError(null);
    try {
      const out = await importCorvantaTransfer(t.ref);
      const board = studioStoryboard(out);
      setImported(board);
      setText(board.request);
      if (out.stored && !out.stored.ok) setImportError(`The draft was not kept: ${out.stored.error}`);
    } catch (e) {
      setImportError(errorText(e));
    }
  }

  async function start() {
    if (running) return;
    if (musicChoice === "track" && !track) {
      setError("Choose a music track file, or pick the generated ambient bed.");
      return;
    }
    const c = new AbortController();
    controller.current = c;
    setRunning(true);
    setSteps([]);
    setProgress(null);
    setError(null);
    setOutput(null);
    setDownloadName(null);
    setOutputFrom(null);
    setNote(null);
    setReport(null);
    let n = 0;
    const manager = accountManager();
    const deps = createCreatorRuntime({
      manager,
      renderWith,
      // The voice-over: the user's speech key, this computer's voice engine,
      // then the account service's voice.
      synthesizeVoice: studioVoice(manager),
      music: musicChoice === "track" ? track : null,
      // Pictures come from the local image engine when the settings name one.
      generateImage: createStudioImageGenerator({ manager: accountManager(), localOnly: false }),
    });
    const render = deps.render;
    deps.render = async (r) => {
      const out = await render(r);
      if (out.note) setNote(out.note);
      return out;
    };
    try {
      const onStep = (s: StepEvent) => {
        setSteps((list) => [...list, { id: ++n, stage: s.stage, message: s.message }]);
        setProgress((p) => nextProgress(p, s, plan.count));
      };
      const result = await runCreatorPipeline(request, deps, onStep, { signal: c.signal });
      setReport(result.report);
      setOutput(result.outputPath);
      setDownloadName(result.downloadName ?? null);
      setOutputFrom(result.outputPath && imported?.returnTo ? { to: imported.returnTo, caption: imported.title } : null);
      if (result.outputPath) saveHistoryEntry({ type: "video", prompt: text, mediaUrl: "", model: "Zemora reel", parameters: { outputPath: result.outputPath, seconds: request.durationSeconds, topic: request.topic } });
      setHistory(listHistory());
    } catch (e) {
      if (e instanceof PipelineError) setReport(e.report);
      setError(errorText(e));
    } finally {
      setRunning(false);
      controller.current = null;
    }
  }

  async function open(reveal: boolean) {
    if (!output) return;
    try {
      await creatorFfmpeg.openOutput({ path: output, reveal });
    } catch (e) {
      setError(errorText(e));
    }
  }

  return (
    <section className="zem-creator" aria-label="Creator studio">
      <h2>Reel studio</h2>
      <label className="zem-creator-field">
        <span>What should the reel be about?</span>
        <textarea value={text} onChange={(e) => setText(e.target.value)} rows={3} disabled={running} aria-label="Reel request" />
      </label>
      {draftError && <p className="zem-creator-error" role="alert">{draftError}</p>}
      <p className="zem-creator-plan" data-testid="creator-plan">
        Topic “{request.topic}” · {request.durationSeconds}s · {request.language === "te" ? "Telugu" : "English"} · {plan.count} scenes:{" "}
        {plan.beats.map((b, i) => `${b} (${plan.durations[i]}s)`).join(", ")}
        {request.musicMood !== undefined && ` · Music: ${request.musicMood || "any"}`}
      </p>
      <div className="zem-creator-row zem-creator-music">
        <label>
          Music{" "}
          <select value={musicChoice} onChange={(e) => setMusicChoice(e.target.value as "ambient" | "track")} disabled={running} aria-label="Music">
            <option value="ambient">None: the generated ambient bed</option>
            <option value="track">A track from this computer</option>
          </select>
        </label>
        {musicChoice === "track" && (
          <label>
            Track{" "}
            <input type="file" accept="audio/*" aria-label="Music track" disabled={running} onChange={(e) => setTrack(e.target.files?.[0] ?? null)} />
          </label>
        )}
        {musicChoice === "track" && track && <span className="zem-creator-note">{track.name} plays ducked under the voice-over.</span>}
      </div>
      {request.musicMood !== undefined && musicChoice === "ambient" && (
        <p className="zem-creator-note" data-testid="creator-music-note">
          You asked for {request.musicMood ? `${request.musicMood} music` : "music"}: choose “A track from this computer” to use your own track; otherwise the generated ambient bed plays.
        </p>
      )}
      <div className="zem-creator-row">
        <label>
          Render with{" "}
          <select value={renderWith} onChange={(e) => setRenderWith(e.target.value as RenderChoice)} disabled={running} aria-label="Renderer">
            <option value="auto">Automatic (in this window, else FFmpeg)</option>
            <option value="ffmpeg">FFmpeg on this computer</option>
            <option value="browser">In this window only</option>
          </select>
        </label>
        <button type="button" onClick={() => void start()} disabled={running || !text.trim()}>
          Render reel
        </button>
        <button type="button" onClick={() => controller.current?.abort()} disabled={!running}>
          Cancel
        </button>
      </div>
      <details className="zem-creator-import" onToggle={(e) => (e.currentTarget as HTMLDetailsElement).open && transfers === null && void loadTransfers()}>
        <summary>Ads from Corvanta</summary>
        {transfers?.length === 0 && <p className="zem-creator-note">No ads were handed over from Corvanta yet.</p>}
        <ul aria-label="Corvanta ads">
          {(transfers ?? []).map((t) => (
            <li key={t.ref}>
              <span>{t.title}</span>{" "}
              <button type="button" onClick={() => void importTransfer(t)} disabled={running}>
                Use as storyboard
              </button>
            </li>
          ))}
        </ul>
        {importError && <p className="zem-creator-error" role="alert">{importError}</p>}
      </details>
      {imported && (
        <p className="zem-creator-note" data-testid="creator-imported">
          {imported.reopened ? "Reopened" : "Imported"} “{imported.title}”: {imported.storyboard.length} storyboard lines.{" "}
          <button type="button" onClick={() => setImported(null)} disabled={running}>
            Drop it
          </button>
          {imported.problems.map((p) => (
            <span key={p} className="zem-creator-error">
              {" "}
              {p}
            </span>
          ))}
        </p>
      )}
      {!isDesktop && <p className="zem-creator-note">Rendering to a file needs the desktop app; here a reel can only be previewed.</p>}
      {progress && (
        <div className="zem-creator-progress" data-testid="creator-progress" data-stage={progress.stage}>
          <div
            className="zem-creator-progress-bar"
            role="progressbar"
            aria-label="Reel progress"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress.percent}
            aria-valuetext={`${STAGE_LABELS[progress.stage]} ${progress.percent}%: ${progress.message}`}
          >
            <div className="zem-creator-progress-fill" style={{ width: `${progress.percent}%` }} />
          </div>
          <p className="zem-creator-progress-label" aria-live="polite">
            <strong>
              {STAGE_LABELS[progress.stage]} · {progress.percent}%
            </strong>{" "}
            {/* The saved file is named once, in the row below. */}
            {!(progress.stage === "done" && output) && <span data-testid="creator-progress-message">{progress.message}</span>}
          </p>
        </div>
      )}
      {error && (
        <p className="zem-creator-error" role="alert">
          {error}
        </p>
      )}
      {note && <p className="zem-creator-note">{note}</p>}
      {notices.script !== null && (
        <p className="zem-creator-notice" role="status" data-testid="creator-script-notice">
          The captions are the template&apos;s, not a written script: the AI script failed ({notices.script}). Connect a text model in Settings and render again for written captions.
        </p>
      )}
      {notices.voice !== null && (
        <p className="zem-creator-notice" role="status" data-testid="creator-voice-notice">
          This reel is captions-only. {notices.voice}
        </p>
      )}
      {output && (
        <div className="zem-creator-output" data-testid="creator-output">
          {isDesktop ? (
            <>
              <span>Saved {output}</span>
              <button type="button" onClick={() => void open(false)}>
                Open
              </button>
              <button type="button" onClick={() => void open(true)}>
                Show in folder
              </button>
            </>
          ) : (
            <>
              <span>Your reel is ready: {downloadName || "zem-reel"}. It is kept in this page until you download it.</span>
              <a href={output} download={downloadName || "zem-reel"}>
                Download
              </a>
              <video className="zem-creator-preview" src={output} controls playsInline aria-label="Reel preview" />
            </>
          )}
          {isDesktop && (
            <button type="button" onClick={() => setPublishing({ path: output, topic: request.topic })}>
              Publish
            </button>
          )}
          {isDesktop && outputFrom && <SendBack to={outputFrom.to} path={output} caption={outputFrom.caption} />}
        </div>
      )}
      {isDesktop && (
        <section aria-label="Your reels" className="zem-creator-reels">
          <h3>
            Your reels{" "}
            {onOpenSchedule && (
              <button type="button" onClick={onOpenSchedule}>
                Scheduled posts
              </button>
            )}
          </h3>
          {reels.length === 0 && <p className="zem-creator-note">Finished reels show here, ready to publish.</p>}
          <ul>
            {reels.map((r) => (
              <li key={r.path} data-reel-path={r.path}>
                <span title={r.path}>{r.path.split("/").pop()}</span> — {r.topic}{" "}
                <button type="button" onClick={() => setPublishing({ path: r.path, topic: r.topic })} aria-label={`Publish ${r.path.split("/").pop()}`}>
                  Publish
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      {publishing && (
        <PublishDialog
          videoPath={publishing.path}
          topic={publishing.topic}
          onClose={() => setPublishing(null)}
          onOpenSchedule={
            onOpenSchedule &&
            (() => {
              setPublishing(null);
              onOpenSchedule();
            })
          }
        />
      )}
      {report && (
        <details className="zem-creator-report">
          <summary>Report</summary>
          <p>Script: {report.script}</p>
          <p>
            Voice: {report.voice} · Music: {report.music} · Render: {report.render}
          </p>
          <ul>
            {report.scenes.map((s) => (
              <li key={s.index}>
                {s.index + 1}. {s.beat} — {s.visual}, voice {s.voice}, {s.seconds}s{s.fallbacks.length ? ` (fallbacks: ${s.fallbacks.join("; ")})` : ""}
              </li>
            ))}
          </ul>
          <ol className="zem-creator-steps" aria-label="Render steps">
            {steps.map((s) => (
              <li key={s.id} data-stage={s.stage}>
                {s.message}
              </li>
            ))}
          </ol>
        </details>
      )}
    </section>
  );
}
