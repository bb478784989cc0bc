// The Produce area's scene room: pick a scene, generate its picture through
// the illustration adapter, attach its clip. Pictures and clips live in the
// clip store on this device; the project keeps only a note that they exist.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../../lib/invoke";
import { safeMediaSrc } from "../../../lib/safeUrls";
import { generateIllustration } from "../../../services/creative/generation";
import { applyConsistency } from "../../../services/creator/service";
import { deleteCreatorClip, loadCreatorClip, loadCreatorSourcePhoto, saveCreatorClip, saveCreatorSourcePhoto } from "../../../services/studios/clipStore";
import { getActiveCreatorProject, saveCreatorProject, updateCreatorScene, updateStoredCreatorProject, type CreatorProject, type CreatorScene } from "../../../services/studios/creator";
import { illustrationAccounts } from "./sceneEngines";

const TYPE_OF_KIND: Record<string, string> = { Character: "character", Location: "scene", Prop: "prop", Product: "product" };

// A data address as bytes, without a request (the page may not fetch data:).
export function dataUrlBlob(url: string): Blob | null {
  const m = /^data:([^;,]*)(;base64)?,(.*)$/s.exec(url);
  if (!m) return null;
  try {
    const text = m[2] ? atob(m[3]!) : decodeURIComponent(m[3]!);
    return new Blob([Uint8Array.from(text, (c) => c.charCodeAt(0))], { type: m[1] || "application/octet-stream" });
  } catch {
    return null;
  }
}

function useStoredMedia(load: () => Promise<Blob | null>, key: string) {
  const [state, setState] = useState<{ url: string | null; error: string | null }>({ url: null, error: null });
  useEffect(() => {
    let made: string | null = null;
    let gone = false;
    setState({ url: null, error: null });
    load()
      .then((b) => !gone && b && ((made = URL.createObjectURL(b)), setState({ url: made, error: null })))
      .catch((e) => !gone && setState({ url: null, error: errorText(e) }));
    return () => {
      gone = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [key]);
  return state;
}

function ScenePicture({ project, scene, version }: { project: CreatorProject; scene: CreatorScene; version: number }) {
  const stored = useStoredMedia(() => loadCreatorSourcePhoto(project.id, scene.id), `${project.id}/${scene.id}/${version}`);
  const src = stored.url ?? (scene.imageUrl ? safeMediaSrc(scene.imageUrl) : null);
  return src ? <img className="zem-room-thumb" src={src} alt={`Picture of ${scene.beat}`} data-scene-picture /> : null;
}

function SceneClip({ project, scene, version }: { project: CreatorProject; scene: CreatorScene; version: number }) {
  const clip = useStoredMedia(() => loadCreatorClip(project.id, scene.id), `${project.id}/${scene.id}/${version}`);
  if (clip.error) return <p className="zem-studio-error" role="alert">{clip.error}</p>;
  return clip.url ? <video className="zem-room-clip" src={clip.url} controls aria-label={`Clip of ${scene.beat}`} /> : <span className="zem-room-muted">Loading the clip…</span>;
}

export function ScenesRoom({ generateNow = false, onGenerating }: { generateNow?: boolean; onGenerating?: () => void }) {
  const [project, setProject] = useState<CreatorProject | null>(() => getActiveCreatorProject());
  const [selected, setSelected] = useState<string>(() => project?.storyboard[0]?.id ?? "");
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  const shown = useRef(project);
  shown.current = project;

  const keep = (next: CreatorProject) => {
    setProject(next);
    saveCreatorProject(next);
  };
  // A result for a project that is no longer the active one goes to its
  // stored copy without making it active again.
  const land = (projectId: string, sceneId: string, patch: Partial<CreatorScene>) => {
    const active = getActiveCreatorProject();
    if (active?.id === projectId && shown.current?.id === projectId) keep(updateCreatorScene(shown.current, sceneId, patch));
    else updateStoredCreatorProject(projectId, (p) => updateCreatorScene(p, sceneId, patch));
  };

  const generate = async () => {
    const p = shown.current;
    const scene = p?.storyboard.find((s) => s.id === selected);
    if (!p || !scene) return setError("Select a scene first.");
    setBusy(true);
    setError(null);
    setNote(null);
    try {
      const assets = p.productionAssets.filter((a) => a.look).map((a) => ({ name: a.name, assetType: TYPE_OF_KIND[a.kind] ?? "product", description: a.look }));
      const prompt = applyConsistency(scene.assetPrompt, { sceneText: `${scene.narration} ${scene.caption}`, assets, style: p.style });
      const image = await generateIllustration({ prompt, aspectRatio: p.format.aspect }, illustrationAccounts());
      const blob = image.url.startsWith("data:") ? dataUrlBlob(image.url) : null;
      if (blob) await saveCreatorSourcePhoto(p.id, scene.id, blob);
      land(p.id, scene.id, { imageUrl: image.url });
      setVersion((v) => v + 1);
      setNote(`${scene.beat}: picture from ${image.provider} saved on this device.`);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  // The area's "Generate selected scene" asks once; the room takes it.
  useEffect(() => {
    if (!generateNow) return;
    onGenerating?.();
    void generate();
  }, [generateNow]);

  const attach = async (file: File | undefined) => {
    const p = shown.current;
    if (!p || !file || !selected) return;
    setError(null);
    try {
      await saveCreatorClip(p.id, selected, file);
      land(p.id, selected, { clipStored: true });
      setVersion((v) => v + 1);
      setNote(`Clip ${file.name} kept on this device.`);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const detach = async () => {
    const p = shown.current;
    if (!p || !selected) return;
    setError(null);
    try {
      await deleteCreatorClip(p.id, selected);
      land(p.id, selected, { clipStored: false });
      setVersion((v) => v + 1);
      setNote("Clip removed from this device.");
    } catch (e) {
      setError(errorText(e));
    }
  };

  if (!project) return <section data-room="preview"><p className="zem-room-muted">No project yet. Make one in Plan → Storyboard, then produce its scenes here.</p></section>;
  const scene = project.storyboard.find((s) => s.id === selected) ?? null;
  return (
    <section className="zem-room" data-room="preview">
      <h3>Scenes of {project.title}</h3>
      <div className="zem-room-split">
        <ol className="zem-room-scene-list" aria-label="Scenes" role="radiogroup">
          {project.storyboard.map((s) => (
            <li key={s.id}>
              <label>
                <input type="radio" name="creator-scene" checked={s.id === selected} onChange={() => setSelected(s.id)} aria-label={`${s.order}. ${s.beat}`} /> {s.order}. {s.beat}
                {s.imageUrl ? " · picture" : ""}
                {s.clipStored ? " · clip" : ""}
              </label>
            </li>
          ))}
        </ol>
        {scene && (
          <div className="zem-room-scene" data-selected-scene={scene.id}>
            <p>{scene.caption}</p>
            <small>{scene.narration}</small>
            <ScenePicture project={project} scene={scene} version={version} />
            {scene.clipStored && <SceneClip project={project} scene={scene} version={version} />}
            <div className="zem-studio-row">
              <button type="button" disabled={busy} onClick={() => void generate()}>
                {busy ? "Generating…" : "Generate picture"}
              </button>
              {scene.clipStored && (
                <button type="button" onClick={() => void detach()}>
                  Remove clip
                </button>
              )}
              <label>
                Scene clip <input type="file" accept="video/*" aria-label="Scene clip" onChange={(e) => void attach(e.target.files?.[0])} />
              </label>
            </div>
          </div>
        )}
      </div>
      {note && <p className="zem-room-note">{note}</p>}
      {error && <p className="zem-studio-error" role="alert">{error}</p>}
    </section>
  );
}
