// The narration room: pasted text becomes a storyboard on the creator
// service, and each scene gets its picture and its voice-over as tasks the
// service records with their versions and costs.
import { useEffect, useState } from "react";
import { errorText } from "../../../lib/invoke";
import { buildNarrationStoryboard, ensureNarrationEpisode } from "../../../services/creator/service";
import { generateSceneImage, generateSceneVoiceover, type NarrationScene } from "../../../services/creator/workflows";
import { CostPanel } from "./CostPanel";
import { illustrationAccounts, speechRoutes } from "./sceneEngines";
import { creatorServiceGap, ServiceNotice } from "./serviceGate";
import { ServiceMedia } from "./ServiceMedia";
import { VersionHistory } from "./VersionHistory";

type Row = Record<string, unknown>;

const storyboardOf = (episode: Row | null): NarrationScene[] => {
  const s = episode?.script_json as { storyboard?: unknown } | undefined;
  return Array.isArray(s?.storyboard) ? (s!.storyboard as NarrationScene[]) : [];
};

export function NarrationRoom() {
  const gap = creatorServiceGap();
  const [project, setProject] = useState<Row | null>(null);
  const [episode, setEpisode] = useState<Row | null>(null);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notes, setNotes] = useState<Record<number, string>>({});
  const [refresh, setRefresh] = useState(0);

  useEffect(() => {
    if (gap) return;
    let gone = false;
    ensureNarrationEpisode()
      .then(({ project, episode }) => {
        if (gone) return;
        setProject(project);
        setEpisode(episode);
        const source = (episode.script_json as { sourceText?: unknown } | undefined)?.sourceText;
        if (typeof source === "string") setText(source);
      })
      .catch((e) => !gone && setError(errorText(e)));
    return () => {
      gone = true;
    };
  }, [gap]);

  if (gap) return <section data-room="narration"><ServiceNotice gap={gap} /></section>;

  const build = async () => {
    if (!project || !episode) return;
    setBusy("storyboard");
    setError(null);
    try {
      const script = await buildNarrationStoryboard({ project: project as { id: unknown }, episode: episode as { id: unknown }, sourceText: text });
      setEpisode({ ...episode, script_json: script });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const generate = async (scene: NarrationScene, what: "image" | "voice") => {
    if (!project || !episode) return;
    const order = Number(scene.order);
    setBusy(`${what}:${order}`);
    setNotes((n) => ({ ...n, [order]: "" }));
    try {
      const args = { project: project as { id: unknown }, episode: episode as { id: unknown; script_json?: unknown }, scene };
      const r = what === "image" ? await generateSceneImage(args, illustrationAccounts()) : await generateSceneVoiceover(args, speechRoutes());
      setEpisode((e) => (e ? { ...e, script_json: r.script } : e));
      setNotes((n) => ({ ...n, [order]: `${what === "image" ? "Image" : "Voice-over"} saved; task ${r.taskId} completed.` }));
    } catch (e) {
      setNotes((n) => ({ ...n, [order]: `${what === "image" ? "Image" : "Voice-over"} failed: ${errorText(e)}` }));
    } finally {
      setBusy(null);
      setRefresh((k) => k + 1);
    }
  };

  const scenes = storyboardOf(episode);
  return (
    <section className="zem-room" data-room="narration">
      <h3>Narration</h3>
      <textarea aria-label="Narration text" value={text} onChange={(e) => setText(e.target.value)} placeholder="Paste the words the video should say." />
      <div className="zem-studio-row">
        <button type="button" className="zem-primary-btn" disabled={!episode || !!busy} onClick={() => void build()}>
          {busy === "storyboard" ? "Building the storyboard…" : "Build storyboard"}
        </button>
        {!episode && !error && <span className="zem-room-muted">Opening the narration project…</span>}
      </div>
      {error && <p className="zem-studio-error" role="alert">{error}</p>}
      {scenes.length > 0 && (
        <ol className="zem-room-scenes" aria-label="Narration scenes">
          {scenes.map((s) => {
            const order = Number(s.order);
            const id = `${String(episode?.id)}:${order}`;
            return (
              <li key={order} data-scene={order}>
                <p>{String(s.narration ?? "")}</p>
                <div className="zem-studio-row">
                  {s.imageUrl ? <ServiceMedia path={String(s.imageUrl)} kind="image" label={`Scene ${order} image`} /> : null}
                  {s.audioUrl ? <ServiceMedia path={String(s.audioUrl)} kind="audio" label={`Scene ${order} voice-over`} /> : null}
                  <button type="button" disabled={!!busy} onClick={() => void generate(s, "image")}>
                    {busy === `image:${order}` ? "Generating…" : "Generate image"}
                  </button>
                  <button type="button" disabled={!!busy} onClick={() => void generate(s, "voice")}>
                    {busy === `voice:${order}` ? "Generating…" : "Generate voice-over"}
                  </button>
                </div>
                {notes[order] && <p className="zem-room-note" data-scene-note>{notes[order]}</p>}
                <VersionHistory resourceType="shot" resourceIds={[id, `${id}-audio`]} refresh={refresh} label={`Versions of scene ${order}`} />
              </li>
            );
          })}
        </ol>
      )}
      {project && <CostPanel projectId={String(project.id)} refresh={refresh} />}
    </section>
  );
}
