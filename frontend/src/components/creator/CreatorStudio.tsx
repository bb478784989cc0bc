// The creator studio: a reel request in words, the scene plan it gives, the
// render with its steps, and the saved file. Cancel stops this studio's own
// render only.
import { useEffect, useMemo, useRef, useState } from "react";
import { isDesktop } from "../../lib/runMode";
import { errorText } from "../../lib/invoke";
import { creatorFfmpeg } from "../../lib/nativeCommands";
import { keepRequestDraft, parseCreatorRequest, planScenes, readRequestDraft } from "../../services/creator/request";
import { PipelineError, runCreatorPipeline, type PipelineReport } from "../../services/creator/pipeline";
import { createCreatorRuntime, type RenderChoice } from "../../services/creator/runtime";
import { CREATIVE_HISTORY_EVENT, listHistory, saveHistoryEntry } from "../../services/creative/creativeHistory";
import { renderedReels } from "../../services/publishing/publishRender";
import { PublishDialog } from "./PublishDialog";
import { localImageGenerator } from "../../services/creator/bridgeReels";
import { importCorvantaTransfer, listCorvantaTransfers, studioStoryboard, type StudioStoryboard, type TransferSummary } from "../../services/creator/corvantaImport";
import { accountManager } from "../../services/providers/AccountManager";
import "./creator.css";

interface Step {
  id: number;
  stage: string;
  message: string;
}

export function CreatorStudio({ initialRequest, onOpenSchedule }: { initialRequest?: string; onOpenSchedule?: () => void }) {
  const [text, setText] = useState(() => initialRequest || readRequestDraft() || "make a 30 sec reel about teak sofas");
  const [renderWith, setRenderWith] = useState<RenderChoice>("auto");
  const [running, setRunning] = useState(false);
  const [steps, setSteps] = useState<Step[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [output, setOutput] = useState<string | null>(null);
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

  const request = useMemo(() => parseCreatorRequest(text, imported ? { storyboard: imported.storyboard, sceneImages: imported.sceneImages } : {}), [text, imported]);
  const plan = useMemo(() => planScenes(request.durationSeconds, request.storyboard?.length ?? 0), [request.durationSeconds, request.storyboard]);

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
    const c = new AbortController();
    controller.current = c;
    setRunning(true);
    setSteps([]);
    setError(null);
    setOutput(null);
    setNote(null);
    setReport(null);
    let n = 0;
    const deps = createCreatorRuntime({
      manager: accountManager(),
      renderWith,
      // Pictures come from the local image engine when the settings name one.
      generateImage: localImageGenerator(),
    });
    const render = deps.render;
    deps.render = async (r) => {
      const out = await render(r);
      if (out.note) setNote(out.note);
      return out;
    };
    try {
      const result = await runCreatorPipeline(request, deps, (s) => setSteps((list) => [...list, { id: ++n, stage: s.stage, message: s.message }]), { signal: c.signal });
      setReport(result.report);
      setOutput(result.outputPath);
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
      </p>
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
      <ol className="zem-creator-steps" aria-label="Render steps" aria-live="polite">
        {steps.map((s) => (
          <li key={s.id} data-stage={s.stage}>
            {s.message}
          </li>
        ))}
      </ol>
      {error && (
        <p className="zem-creator-error" role="alert">
          {error}
        </p>
      )}
      {note && <p className="zem-creator-note">{note}</p>}
      {output && (
        <div className="zem-creator-output" data-testid="creator-output">
          <span>Saved {output}</span>
          <button type="button" onClick={() => void open(false)}>
            Open
          </button>
          <button type="button" onClick={() => void open(true)}>
            Show in folder
          </button>
          {isDesktop && (
            <button type="button" onClick={() => setPublishing({ path: output, topic: request.topic })}>
              Publish
            </button>
          )}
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
                {s.index + 1}. {s.beat} — {s.visual}, {s.seconds}s{s.fallbacks.length ? ` (fallbacks: ${s.fallbacks.join("; ")})` : ""}
              </li>
            ))}
          </ul>
        </details>
      )}
    </section>
  );
}
