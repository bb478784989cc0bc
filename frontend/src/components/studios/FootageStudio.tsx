// "ELVY Footage Studio": a footage brief becomes a storyboard, a timeline, an
// asset manifest and approval gates; the draft workflow goes to the canvas.
import { useState } from "react";
import {
  approveMontageGate, createMontageExportManifest, createMontageProject, getActiveMontageProject, saveMontageProject, sendMontageToRudo, summarizeMontageProject, type MontageProject,
} from "../../services/studios/footage";
import { slugify } from "../../services/studios/common";
import { downloadText, GateList } from "./shared";
import "./studios.css";

export function FootageStudio({ initialRequest }: { initialRequest?: string }) {
  const [project, setProject] = useState<MontageProject | null>(() => getActiveMontageProject());
  const [text, setText] = useState(initialRequest || project?.brief || "");
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const keep = (p: MontageProject) => {
    const { result } = saveMontageProject(p);
    setProject(p);
    setError(result.ok ? null : `Couldn't save the footage project: ${result.error}`);
  };
  return (
    <div className="zem-studio" data-studio="footage">
      <h2>ELVY Footage Studio</h2>
      <textarea aria-label="Footage brief" value={text} onChange={(e) => setText(e.target.value)} placeholder="35 sec reel about our billing app, https://example.com for reference" />
      <div className="zem-studio-row">
        <button type="button" className="zem-primary-btn" onClick={() => keep(createMontageProject(text))}>
          Plan footage
        </button>
      </div>
      {project && (
        <>
          <p className="zem-studio-summary" data-footage-summary>
            {summarizeMontageProject(project)}
          </p>
          <table>
            <thead>
              <tr>
                <th>#</th>
                <th>Beat</th>
                <th>Seconds</th>
                <th>Caption</th>
                <th>Narration</th>
              </tr>
            </thead>
            <tbody>
              {project.storyboard.map((s) => (
                <tr key={s.id}>
                  <td>{s.order}</td>
                  <td>{s.beat}</td>
                  <td>{s.durationSeconds}</td>
                  <td>{s.caption}</td>
                  <td>{s.narration}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <h3>Approvals</h3>
          <GateList gates={project.approvals} onApprove={(id) => keep(approveMontageGate(project, id))} />
          <ul>
            {project.renderQa.map((q) => (
              <li key={q.id}>
                {q.label}: {q.status}
              </li>
            ))}
          </ul>
          <div className="zem-studio-row">
            <button type="button" onClick={() => downloadText(`${slugify(project.title)}-footage-export.json`, JSON.stringify(createMontageExportManifest(project), null, 2), "application/json")}>
              Export manifest
            </button>
            <button
              type="button"
              onClick={() => {
                try {
                  sendMontageToRudo(project);
                  setNote("Sent the footage workflow to Rudo.");
                } catch (e) {
                  setError(e instanceof Error ? e.message : String(e));
                }
              }}
            >
              Send to Rudo
            </button>
          </div>
        </>
      )}
      {note && <p className="zem-studio-note">{note}</p>}
      {error && <p className="zem-studio-error">{error}</p>}
    </div>
  );
}
