// The video guides. The desktop's web view cannot play media from the
// app's own scheme, so each clip is read into a blob: address first; every
// address is revoked when another clip is chosen or the dialog closes.
import { useEffect, useRef, useState } from "react";
import { MediaLoader } from "../../lib/mediaLoader";
import { guideAddress, VIDEO_GUIDES, type VideoGuide } from "../../services/onboarding/videoGuides";

export const OPEN_VIDEO_GUIDES_EVENT = "zemra:open-video-guides";

export function openVideoGuides(): void {
  window.dispatchEvent(new Event(OPEN_VIDEO_GUIDES_EVENT));
}

export function VideoGuidesDialog({ onClose }: { onClose: () => void }) {
  const [chosen, setChosen] = useState<VideoGuide | null>(null);
  const [src, setSrc] = useState<string | null>(null);
  const [error, setError] = useState("");
  const loader = useRef<MediaLoader | null>(null);
  const close = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    close.current?.focus();
    return () => {
      loader.current?.dispose();
      if (before && document.contains(before)) before.focus();
    };
  }, []);

  const choose = async (guide: VideoGuide) => {
    loader.current?.dispose();
    const mine = new MediaLoader({ timeoutMs: 30_000 });
    loader.current = mine;
    setChosen(guide);
    setSrc(null);
    setError("");
    const result = await mine.load(guideAddress(guide), "video/mp4");
    if (loader.current !== mine) return;
    if (result.ok) setSrc(result.url);
    else setError(`This guide's video could not be loaded: ${result.error}`);
  };

  return (
    <div className="zem-overlay-backdrop zem-guides-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className="zem-gate zem-guides"
        role="dialog"
        aria-modal="true"
        aria-label="Zemora video guides"
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") {
            e.preventDefault();
            onClose();
          }
        }}
      >
        <header className="zem-onb-head">
          <h2>Zemora video guides</h2>
          <button ref={close} type="button" className="zem-secondary-btn" onClick={onClose}>
            Close
          </button>
        </header>
        <div className="zem-guides-body">
          <nav aria-label="Video guides">
            {VIDEO_GUIDES.map((g) => (
              <button key={g.file} type="button" aria-pressed={chosen?.file === g.file} onClick={() => void choose(g)}>
                {g.title}
              </button>
            ))}
          </nav>
          <div className="zem-guides-preview">
            {!chosen && <p>Choose a feature to watch its demo.</p>}
            {chosen && <h3>{chosen.title}</h3>}
            {error && <p role="status">{error}</p>}
            {src && <video key={src} src={src} controls playsInline preload="none" data-guide-video={chosen?.file} />}
          </div>
        </div>
      </div>
    </div>
  );
}

// Mounted once in the shell: the welcome screen and the Help menu open it.
export function VideoGuidesHost() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const show = () => setOpen(true);
    window.addEventListener(OPEN_VIDEO_GUIDES_EVENT, show);
    return () => window.removeEventListener(OPEN_VIDEO_GUIDES_EVENT, show);
  }, []);
  return open ? <VideoGuidesDialog onClose={() => setOpen(false)} /> : null;
}
