// The comic reader: the project's panels as a book, a cover first, paged
// with the arrow keys or by clicking the page's edges.
import { useEffect, useRef, useState } from "react";
import { safeMediaSrc } from "../../../lib/safeUrls";
import type { CreatorProject } from "../../../services/studios/creator";

export const COMIC_COVER = "ZEZ IVOZERI NOVEL STUDIO";

export function ComicReader({ project }: { project: CreatorProject | null }) {
  const [page, setPage] = useState(0);
  const book = useRef<HTMLDivElement>(null);
  useEffect(() => book.current?.focus(), []);
  if (!project) return <section data-room="comics"><p className="zem-room-muted">No project yet. Make one in Plan → Storyboard, then read its panels here.</p></section>;
  const panels = project.comicPanels ?? [];
  const pages = panels.length + 1;
  const go = (d: number) => setPage((p) => Math.min(pages - 1, Math.max(0, p + d)));
  const panel = page > 0 ? panels[page - 1] : null;
  const scene = panel ? project.storyboard.find((s) => s.id === panel.sceneId) : null;
  const image = scene?.imageUrl ? safeMediaSrc(scene.imageUrl) : null;
  return (
    <section className="zem-room" data-room="comics">
      <div
        ref={book}
        className="zem-comic-book"
        role="region"
        aria-label="Comic reader"
        tabIndex={0}
        data-page={page}
        onKeyDown={(e) => {
          if (e.key === "ArrowRight") (e.preventDefault(), go(1));
          else if (e.key === "ArrowLeft") (e.preventDefault(), go(-1));
        }}
      >
        <button type="button" className="zem-comic-edge zem-comic-edge-left" aria-label="Previous page" disabled={page === 0} onClick={() => go(-1)} />
        <article className="zem-comic-page" data-comic-page={page}>
          {panel ? (
            <>
              <header>
                Panel {panel.panel} · {panel.frame} frame
              </header>
              {image ? <img src={image} alt={`Panel ${panel.panel}`} /> : <div className="zem-comic-art">{scene?.assetPrompt ?? ""}</div>}
              <p className="zem-comic-caption">{panel.caption}</p>
              <small>{panel.continuity}</small>
            </>
          ) : (
            <div className="zem-comic-cover">
              <p>{COMIC_COVER}</p>
              <h2>{project.title}</h2>
            </div>
          )}
        </article>
        <button type="button" className="zem-comic-edge zem-comic-edge-right" aria-label="Next page" disabled={page >= pages - 1} onClick={() => go(1)} />
      </div>
      <p className="zem-room-muted" aria-live="polite">
        Page {page + 1} of {pages}
      </p>
    </section>
  );
}
