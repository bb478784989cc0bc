// Pieces the three studio screens share.
import { useEffect, useState } from "react";
import { NO_PREVIEW_HOST, PREVIEW_SANDBOX, registerPreview, unregisterPreview } from "../../lib/preview";

export function downloadText(file: string, text: string, type = "text/markdown"): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = file;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export function GateList({ gates, onApprove }: { gates: ReadonlyArray<{ id: string; label: string; status: string }>; onApprove: (id: string) => void }) {
  return (
    <ul className="zem-studio-gates" data-studio-gates>
      {gates.map((g) => (
        <li key={g.id} data-gate={g.id} data-status={g.status}>
          {g.label}: <b>{g.status}</b>{" "}
          {g.status !== "approved" && g.status !== "ready" && (
            <button type="button" onClick={() => onApprove(g.id)}>
              Approve
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}

// A generated page, shown only through the host's preview scheme in a frame
// that runs with an opaque origin.
export function PreviewFrame({ html, title }: { html: string | null; title: string }) {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!html) return;
    let id: string | null = null;
    let gone = false;
    setError(null);
    registerPreview({ html })
      .then((p) => {
        if (gone) return void unregisterPreview(p.id);
        id = p.id;
        setUrl(p.url);
      })
      .catch((e) => setError(e instanceof Error ? e.message : NO_PREVIEW_HOST));
    return () => {
      gone = true;
      setUrl(null);
      if (id) void unregisterPreview(id);
    };
  }, [html]);
  if (!html) return null;
  if (error) return <p className="zem-studio-error">{error}</p>;
  return url ? <iframe className="zem-studio-frame" title={title} sandbox={PREVIEW_SANDBOX} src={url} /> : <p className="zem-studio-summary">Preparing the preview…</p>;
}
