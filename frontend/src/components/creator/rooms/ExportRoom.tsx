// The export area: the project's manifest as a file, the draft render job
// in its queue with the review page, and the creator service's CapCut draft
// of an episode.
import { useEffect, useState } from "react";
import { errorText } from "../../../lib/invoke";
import { creatorService, downloadCapCutDraft } from "../../../services/creator/service";
import { slugify } from "../../../services/studios/common";
import { createCreatorExportManifest, createCreatorPreviewHtml, createCreatorRenderJob, loadCreatorRenderQueue, saveCreatorRenderJob, type CreatorProject } from "../../../services/studios/creator";
import { downloadText, PreviewFrame } from "../../studios/shared";
import { creatorServiceGap, ServiceNotice } from "./serviceGate";

type Row = Record<string, unknown>;

export function manifestFileName(p: CreatorProject): string {
  return `${slugify(p.title, 40)}-creator-pack.json`;
}

export function downloadManifest(p: CreatorProject): string {
  const name = manifestFileName(p);
  downloadText(name, JSON.stringify(createCreatorExportManifest(p), null, 2), "application/json");
  return name;
}

function CapCutExport() {
  const gap = creatorServiceGap();
  const [projects, setProjects] = useState<Row[] | null>(null);
  const [projectId, setProjectId] = useState("");
  const [episodes, setEpisodes] = useState<Row[]>([]);
  const [episodeId, setEpisodeId] = useState("");
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (gap) return;
    creatorService
      .listProjects({ limit: 50 })
      .then((l) => {
        const list = Array.isArray(l) ? l : [];
        setProjects(list);
        setProjectId((id) => id || String(list[0]?.id ?? ""));
      })
      .catch((e) => setError(errorText(e)));
  }, [gap]);
  useEffect(() => {
    if (gap || !projectId) return;
    setEpisodes([]);
    creatorService
      .listEpisodes(projectId)
      .then((l) => {
        const list = Array.isArray(l) ? l : [];
        setEpisodes(list);
        setEpisodeId(String(list[0]?.id ?? ""));
      })
      .catch((e) => setError(errorText(e)));
  }, [gap, projectId]);
  if (gap)
    return (
      <fieldset data-capcut-export>
        <legend>CapCut draft</legend>
        <ServiceNotice gap={gap} />
      </fieldset>
    );
  const run = async () => {
    setBusy(true);
    setNote(null);
    setError(null);
    try {
      const name = await downloadCapCutDraft(projectId, episodeId);
      setNote(`${name} was handed to your downloads.`);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <fieldset className="zem-studio-row" data-capcut-export>
      <legend>CapCut draft</legend>
      {projects && !projects.length ? (
        <span className="zem-room-muted">No creator-service projects yet. Build a narration or a drama first.</span>
      ) : (
        <>
          <select aria-label="Service project" value={projectId} onChange={(e) => setProjectId(e.target.value)}>
            {(projects ?? []).map((p) => (
              <option key={String(p.id)} value={String(p.id)}>
                {String(p.name ?? p.id)}
              </option>
            ))}
          </select>
          <select aria-label="Episode" value={episodeId} onChange={(e) => setEpisodeId(e.target.value)}>
            {episodes.map((e) => (
              <option key={String(e.id)} value={String(e.id)}>
                {String(e.title ?? `Episode ${String(e.episode_number ?? "")}`)}
              </option>
            ))}
          </select>
          <button type="button" disabled={busy || !projectId || !episodeId} onClick={() => void run()}>
            {busy ? "Exporting…" : "Download CapCut draft"}
          </button>
        </>
      )}
      {note && <span className="zem-room-note">{note}</span>}
      {error && <span className="zem-studio-error" role="alert">{error}</span>}
    </fieldset>
  );
}

export function ExportRoom({ project }: { project: CreatorProject | null }) {
  const [preview, setPreview] = useState<string | null>(null);
  const [queue, setQueue] = useState(() => loadCreatorRenderQueue());
  const [note, setNote] = useState<string | null>(null);
  return (
    <section className="zem-room" data-room="export">
      <h3>Export</h3>
      {!project ? (
        <p className="zem-room-muted">No project yet. Make one in Plan → Storyboard to export its manifest and render job.</p>
      ) : (
        <>
          <div className="zem-studio-row">
            <button type="button" onClick={() => setNote(`${downloadManifest(project)} was handed to your downloads.`)}>
              Download manifest
            </button>
            <button
              type="button"
              onClick={() => {
                const job = createCreatorRenderJob(project);
                const q = saveCreatorRenderJob(job);
                setQueue(q);
                setNote(q.result.ok ? `Queued ${job.id} (draft review package; live render stays blocked until approval).` : `Couldn't queue the render job: ${q.result.error}`);
              }}
            >
              Queue draft render job
            </button>
            <button type="button" onClick={() => setPreview(createCreatorPreviewHtml(project))}>
              Preview
            </button>
          </div>
          {note && <p className="zem-room-note">{note}</p>}
          {queue.jobs.length > 0 && (
            <ol className="zem-room-queue" aria-label="Render queue">
              {queue.jobs.map((j) => (
                <li key={j.id} data-job={j.id}>
                  {j.id} · {j.status} · {j.timeline.seconds}s
                </li>
              ))}
            </ol>
          )}
        </>
      )}
      <CapCutExport />
      <PreviewFrame html={preview} title="Creator preview" />
    </section>
  );
}
