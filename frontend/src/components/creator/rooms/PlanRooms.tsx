// The project's derived plans, one small room each: the clip cut list, the
// footage manifest, the illustration prompts, the animation board and the
// 3D web room's starter pages.
import { useState } from "react";
import type { CreatorProject } from "../../../services/studios/creator";
import { generateWebsiteHtml, WEBSITE_ARCHETYPES } from "../../../services/studios/website";
import { PreviewFrame } from "../../studios/shared";

const NONE = "No project yet. Make one in Plan → Storyboard.";

export function ClipsRoom({ project }: { project: CreatorProject | null }) {
  if (!project) return <section data-room="clips"><p className="zem-room-muted">{NONE}</p></section>;
  return (
    <section className="zem-room" data-room="clips">
      <h3>Clip cut list</h3>
      <ol aria-label="Clip candidates">
        {project.clipCandidates.map((c) => (
          <li key={c.sceneId}>
            {c.sceneId} · from {c.start}s for {c.duration}s · score {c.score} · {c.framing}
          </li>
        ))}
      </ol>
    </section>
  );
}

export function FootageRoom({ project }: { project: CreatorProject | null }) {
  if (!project) return <section data-room="footage"><p className="zem-room-muted">{NONE}</p></section>;
  return (
    <section className="zem-room" data-room="footage">
      <h3>Footage manifest</h3>
      {project.footageManifest.rightsReview && <p className="zem-room-note">Clips or footage are lanes of this project: every source needs a rights review.</p>}
      <ul aria-label="Footage assets">
        {project.footageManifest.assets.map((a, i) => (
          <li key={`${a.sceneId}-${a.kind}-${i}`}>
            {a.sceneId} · {a.kind} · {a.note}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function IllustrationRoom({ project }: { project: CreatorProject | null }) {
  if (!project) return <section data-room="illustration"><p className="zem-room-muted">{NONE}</p></section>;
  return (
    <section className="zem-room" data-room="illustration">
      <h3>Illustration prompts</h3>
      <p className="zem-room-muted">Produce → Scenes draws a scene from its prompt with your connected image account.</p>
      <ol aria-label="Illustration prompts">
        {project.illustrationPrompts.map((p) => (
          <li key={p.sceneId}>
            {p.sceneId}: {p.prompt}
          </li>
        ))}
      </ol>
    </section>
  );
}

export function AnimationRoom({ project }: { project: CreatorProject | null }) {
  if (!project) return <section data-room="animation"><p className="zem-room-muted">{NONE}</p></section>;
  return (
    <section className="zem-room" data-room="animation">
      <h3>Animation board · {project.animationPlan.fps} fps</h3>
      <ul aria-label="Animation layers">
        {project.animationPlan.layers.map((l) => (
          <li key={l.id}>
            {l.id}: {l.sceneIds.join(", ") || "—"}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function WebStudioRoom() {
  const [preview, setPreview] = useState<string | null>(null);
  return (
    <section className="zem-room" data-room="webstudio">
      <h3>3D web room</h3>
      <div className="zem-studio-row">
        {WEBSITE_ARCHETYPES.map((a) => (
          <button key={a.id} type="button" onClick={() => setPreview(generateWebsiteHtml(a.config))}>
            {a.config.brand}
          </button>
        ))}
      </div>
      <PreviewFrame html={preview} title="3D web preview" />
    </section>
  );
}
