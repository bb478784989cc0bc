// The creator studio's storyboard room: the project from its brief, scenes
// and their edits, quality gates, the saved state and the music service key
// (kept in the secure store); the render job and review page are Export's.
import { useEffect, useRef, useState } from "react";
import {
  approveCreatorGate, createCreatorProject, getActiveCreatorProject, getCreatorSunoKey, reorderCreatorScene, routeForShot, SAVE_LABELS, saveCreatorProject, setCreatorSunoKey, updateCreatorScene, writeCreatorScriptWithAI,
  type CreatorProject, type SaveResult,
} from "../../services/studios/creator";
import { accountManager } from "../../services/providers/AccountManager";
import { GateList } from "./shared";
import "./studios.css";

export function CreatorProjects() {
  const [project, setProject] = useState<CreatorProject | null>(() => getActiveCreatorProject());
  const [brief, setBrief] = useState(project?.brief ?? "");
  const [state, setState] = useState<SaveResult | "dirty">(project ? "saved" : "dirty");
  const [keySet, setKeySet] = useState(false);
  const [keyDraft, setKeyDraft] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [writing, setWriting] = useState(false);
  const latest = useRef(project);
  latest.current = project;

  useEffect(() => {
    void getCreatorSunoKey().then((k) => setKeySet(!!k)).catch(() => setKeySet(false));
  }, []);

  const keep = (p: CreatorProject) => {
    setProject(p);
    setState(saveCreatorProject(p).saveResult);
  };
  const writeScript = async (p: CreatorProject) => {
    setWriting(true);
    setError(null);
    try {
      const next = await writeCreatorScriptWithAI(p, accountManager());
      // Edits made while the model was writing are not overwritten.
      if (latest.current !== p) return setError("The scenes changed while the script was being written; nothing was replaced.");
      keep(next);
    } catch (e) {
      setError(`Couldn't write the script: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      setWriting(false);
    }
  };
  return (
    <div className="zem-studio" data-studio="creator-projects">
      <h2>ZEZ IVOZERI projects</h2>
      <textarea aria-label="Creator brief" value={brief} onChange={(e) => setBrief(e.target.value)} placeholder="A reel and a comic episode about our teak sofa" />
      <div className="zem-studio-row">
        <button type="button" className="zem-primary-btn" onClick={() => keep(createCreatorProject(brief))}>
          New project
        </button>
        {project && <span data-save-state={state}>{SAVE_LABELS[state]}</span>}
      </div>
      {project && (
        <>
          <p className="zem-studio-summary">
            {project.title} · {project.pipeline.label} · {project.format.label} · {project.readiness}% ready
          </p>
          <table>
            <thead>
              <tr>
                <th>#</th>
                <th>Beat</th>
                <th>Seconds</th>
                <th>Caption</th>
                <th>Route</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {project.storyboard.map((s) => (
                <tr key={s.id}>
                  <td>{s.order}</td>
                  <td>{s.beat}</td>
                  <td>
                    <input aria-label={`Seconds of ${s.id}`} type="number" min={1} max={600} value={s.durationSeconds} onChange={(e) => keep(updateCreatorScene(project, s.id, { durationSeconds: Number(e.target.value) }))} />
                  </td>
                  <td>
                    <input aria-label={`Caption of ${s.id}`} value={s.caption} onChange={(e) => keep(updateCreatorScene(project, s.id, { caption: e.target.value }))} />
                  </td>
                  <td>{routeForShot(s).note}</td>
                  <td>
                    <button type="button" aria-label={`Move ${s.id} up`} onClick={() => keep(reorderCreatorScene(project, s.id, "up"))}>
                      ↑
                    </button>
                    <button type="button" aria-label={`Move ${s.id} down`} onClick={() => keep(reorderCreatorScene(project, s.id, "down"))}>
                      ↓
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <h3>Quality gates</h3>
          <GateList gates={project.qualityGates.filter((g) => g.status !== "blocked")} onApprove={(id) => keep(approveCreatorGate(project, id))} />
          <div className="zem-studio-row">
            <button type="button" disabled={writing} onClick={() => void writeScript(project)}>
              {writing ? "Writing the script…" : "Write the script with AI"}
            </button>
          </div>
          <h3>Music</h3>
          <div className="zem-studio-row">
            <input type="password" aria-label="Music service key" autoComplete="off" value={keyDraft} placeholder={keySet ? "A key is saved in the secure store" : "Music service key"} onChange={(e) => setKeyDraft(e.target.value)} />
            <button
              type="button"
              onClick={() =>
                void setCreatorSunoKey(keyDraft)
                  .then(() => (setKeySet(!!keyDraft.trim()), setKeyDraft(""), setError(null)))
                  .catch((e) => setError(`Couldn't save the key in the secure store: ${e instanceof Error ? e.message : String(e)}`))
              }
            >
              {keyDraft.trim() ? "Save key" : "Remove key"}
            </button>
          </div>
        </>
      )}
      {error && <p className="zem-studio-error">{error}</p>}
    </div>
  );
}
