// The one way a generated page is shown: a sandboxed frame of the preview
// scheme, registered while the frame is mounted and dropped after it.
import { useEffect, useState } from "react";
import { PREVIEW_SANDBOX, registerPreview, unregisterPreview, type PreviewSource } from "../../lib/preview";

export interface PreviewFrameProps {
  source: PreviewSource;
  title: string;
  className?: string;
  // Messages the preview posts to its parent, from that frame only.
  onMessage?: (data: unknown) => void;
}

export function PreviewFrame({ source, title, className, onMessage }: PreviewFrameProps) {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [frame, setFrame] = useState<HTMLIFrameElement | null>(null);
  const key = "html" in source ? `html:${source.html}` : `folder:${source.folder}`;
  useEffect(() => {
    let live = true;
    let id: string | null = null;
    setUrl(null);
    setError(null);
    registerPreview(source).then(
      (preview) => {
        if (!live) return void unregisterPreview(preview.id).catch(() => {});
        id = preview.id;
        setUrl(preview.url);
      },
      (e: unknown) => live && setError(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      live = false;
      if (id) unregisterPreview(id).catch(() => {});
    };
    // The source's content is the identity of the preview.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  useEffect(() => {
    if (!onMessage || !frame) return;
    const listener = (e: MessageEvent) => {
      if (e.source === frame.contentWindow) onMessage(e.data);
    };
    window.addEventListener("message", listener);
    return () => window.removeEventListener("message", listener);
  }, [onMessage, frame]);
  if (error) return <div className="zem-empty" role="status">{error}</div>;
  if (!url) return <div className="zem-empty">Loading preview…</div>;
  return (
    <iframe
      ref={setFrame}
      className={className}
      title={title}
      src={url}
      sandbox={PREVIEW_SANDBOX}
      referrerPolicy="no-referrer"
    />
  );
}
