// The clipping tool: a video the user picks on this computer is split into
// evenly spaced highlight segments, each shown with its cost estimate and
// the equivalent ffmpeg command, and cut on this computer with "Cut clip"
// into "Zemora/clips" of the Videos folder. The cut runs natively from the
// segment's numbers; the command line is only shown.
import { useState } from "react";
import { openFileDialog } from "../../lib/dialogs";
import { errorText } from "../../lib/invoke";
import { creatorClip, creatorFfmpeg } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { HIGHLIGHT_DETECTION_MODES, VIRAL_ASPECT_RATIOS, ZemViralClippingAdapter as clipping, type HighlightClip } from "../../services/creative/viralClipping";

export const CLIPPING_NEEDS_DESKTOP = "Cutting clips on this computer needs the Zemora desktop app.";
const VIDEO_EXTENSIONS = ["mp4", "mov", "m4v", "mkv", "webm", "avi"];

interface Probe {
  durationSeconds: number;
  width: number;
  height: number;
  hasAudio: boolean;
}
interface SliceAnswer {
  success: boolean;
  cancelled: boolean;
  outputPath: string | null;
  durationSeconds?: number;
  width?: number;
  height?: number;
}
type CutState = { running: true; callId: string } | { running: false; note: string; path?: string; error?: boolean };

async function pickVideo(): Promise<string | null> {
  const picked = await openFileDialog({ title: "Choose a video to clip", filters: [{ name: "Videos", extensions: VIDEO_EXTENSIONS }] });
  return picked && picked.startsWith("/") ? picked : null;
}

const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

// The segments are planned over at least 30 seconds: for a shorter video
// those that start after its end are dropped and the rest end with it.
function withinVideo(clips: HighlightClip[], duration: number): HighlightClip[] {
  return clips
    .filter((c) => c.startSeconds < duration)
    .map((c) => {
      const end = Math.min(c.endSeconds, Math.floor(duration * 10) / 10);
      return end === c.endSeconds ? c : { ...c, endSeconds: end, durationSeconds: Math.round((end - c.startSeconds) * 10) / 10, endTimeFormatted: clipping.formatSeconds(end) };
    });
}

export function ClippingPanel() {
  const [video, setVideo] = useState<{ path: string; probe: Probe } | null>(null);
  const [mode, setMode] = useState<string>(HIGHLIGHT_DETECTION_MODES[0].id);
  const [count, setCount] = useState(3);
  const [shape, setShape] = useState<string>(VIRAL_ASPECT_RATIOS[0].id);
  const [clips, setClips] = useState<HighlightClip[]>([]);
  const [cuts, setCuts] = useState<Record<string, CutState>>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  if (!isDesktop) return <p className="zem-cc-note">{CLIPPING_NEEDS_DESKTOP}</p>;

  const choose = async () => {
    setError(null);
    setBusy(true);
    try {
      const path = await pickVideo();
      if (!path) return;
      const probe = await creatorClip.probe<Probe>({ inputPath: path });
      setVideo({ path, probe });
      setClips([]);
      setCuts({});
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const cut = async (c: HighlightClip) => {
    if (!video) return;
    const callId = crypto.randomUUID();
    setCuts((all) => ({ ...all, [c.id]: { running: true, callId } }));
    let next: CutState;
    try {
      const r = await creatorClip.slice<SliceAnswer>({ callId, inputPath: video.path, startSec: c.startSeconds, durationSec: c.durationSeconds, aspectRatio: shape });
      if (r.cancelled) next = { running: false, note: "Cut cancelled; no clip was saved." };
      else if (r.success && r.outputPath)
        next = { running: false, path: r.outputPath, note: `Saved ${r.outputPath} (${clipping.formatSeconds(r.durationSeconds ?? 0)}, ${r.width}×${r.height})` };
      else next = { running: false, error: true, note: "The cut ended without a clip." };
    } catch (e) {
      next = { running: false, error: true, note: errorText(e) };
    }
    setCuts((all) => ({ ...all, [c.id]: next }));
  };

  const cancel = async (callId: string) => {
    try {
      await creatorFfmpeg.cancel({ callId });
    } catch (e) {
      setError(errorText(e));
    }
  };

  const cost = video ? clipping.calculateClippingCost(video.probe.durationSeconds, count) : null;
  const shapeId = shape.replace(":", "x");
  return (
    <section className="zem-cc-studio" aria-label="Viral clipping" data-clipping-panel>
      <div className="zem-cc-row">
        <button type="button" disabled={busy} onClick={() => void choose()}>
          {busy ? "Reading the video…" : video ? "Choose another video" : "Choose a video"}
        </button>
        {video && (
          <span data-clip-source>
            {baseName(video.path)} · {clipping.formatSeconds(video.probe.durationSeconds)} · {video.probe.width}×{video.probe.height}
            {video.probe.hasAudio ? "" : " · no sound"}
          </span>
        )}
      </div>
      <div className="zem-cc-grid">
        <label className="zem-cc-field">
          <span>Highlight mode</span>
          <select aria-label="Highlight mode" value={mode} onChange={(e) => setMode(e.target.value)}>
            {HIGHLIGHT_DETECTION_MODES.map((m) => (
              <option key={m.id} value={m.id} title={m.desc}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
        <label className="zem-cc-field">
          <span>Clips</span>
          <input aria-label="Clips" type="number" min={1} max={10} value={count} onChange={(e) => setCount(Math.max(1, Math.min(10, Math.floor(Number(e.target.value)) || 1)))} />
        </label>
        <label className="zem-cc-field">
          <span>Clip shape</span>
          <select aria-label="Clip shape" value={shape} onChange={(e) => setShape(e.target.value)}>
            {VIRAL_ASPECT_RATIOS.map((r) => (
              <option key={r.id} value={r.id}>
                {r.label}
              </option>
            ))}
          </select>
        </label>
      </div>
      <p className="zem-cc-note">
        Segments are evenly spaced over the video; the {HIGHLIGHT_DETECTION_MODES.find((m) => m.id === mode)?.label ?? mode} analysis is not run.
      </p>
      <div className="zem-cc-row">
        <button type="button" className="zem-primary-btn" disabled={!video} onClick={() => video && setClips(withinVideo(clipping.detectHighlights(video.probe.durationSeconds, count, mode), video.probe.durationSeconds))}>
          Find highlights
        </button>
        {cost && (
          <span data-clip-cost>
            Estimated cost: ${cost.estimatedCostUsd.toFixed(2)} for {cost.durationMinutes} min and {cost.highlightCount} highlights as a cloud job · cutting on this computer: $
            {cost.localFfmpegCost.toFixed(2)}
          </span>
        )}
      </div>
      {error && <p className="zem-cc-error" role="alert">{error}</p>}
      <div className="zem-cc-cards">
        {clips.map((c) => {
          const state = cuts[c.id];
          const command = clipping.generateFfmpegSliceCommand(video?.path ?? "", `clip-${c.index}-${shapeId}.mp4`, c.startSeconds, c.durationSeconds, shape);
          return (
            <article key={c.id} className="zem-cc-card" data-clip={c.index}>
              <h4>{c.title}</h4>
              <p>
                {c.startTimeFormatted}–{c.endTimeFormatted} ({c.durationSeconds} s)
              </p>
              <p>{c.hook}</p>
              <label className="zem-cc-field">
                <span>Equivalent ffmpeg command (shown only)</span>
                <code data-clip-command>{command}</code>
              </label>
              <div className="zem-cc-row">
                <button type="button" disabled={state?.running} onClick={() => void cut(c)}>
                  {state?.running ? "Cutting…" : "Cut clip"}
                </button>
                {state?.running && (
                  <button type="button" onClick={() => void cancel(state.callId)}>
                    Cancel
                  </button>
                )}
                {state && !state.running && state.path && (
                  <button type="button" onClick={() => void creatorFfmpeg.openOutput({ path: state.path, reveal: true }).catch((e) => setError(errorText(e)))}>
                    Show in folder
                  </button>
                )}
              </div>
              {state && !state.running && (
                <p role={state.error ? "alert" : "status"} className={state.error ? "zem-cc-error" : "zem-cc-note"}>
                  {state.note}
                </p>
              )}
            </article>
          );
        })}
      </div>
    </section>
  );
}
