// A work packet's artifacts and sources under the run that made them. Pages,
// drawings and components open in the sandboxed preview frame, Markdown
// through the shared renderer, everything else as text; a source becomes a
// link only when its address is http(s).
import { useState } from "react";
import { renderMarkdown } from "../../lib/markdown";
import { safeHref } from "../../lib/safeUrls";
import { artifactPreviewHtml, artifactView } from "../../services/orchestration/packetPreview";
import type { ZemAgentWorkPacket } from "../../services/orchestration/packets";
import { PreviewFrame } from "../core/PreviewFrame";

export function PacketArtifacts({ packet }: { packet: Pick<ZemAgentWorkPacket, "artifacts" | "citations"> }) {
  const [shown, setShown] = useState<string | null>(null);
  if (!packet.artifacts.length && !packet.citations.length) return null;
  return (
    <div data-packet-artifacts={packet.artifacts.length}>
      {packet.artifacts.length > 0 && (
        <>
          <span className="zem-muted">Artifacts:</span>
          <ul style={{ listStyle: "none", padding: 0, margin: 0 }}>
            {packet.artifacts.map((a) => {
              const view = artifactView(a);
              const open = shown === a.id;
              return (
                <li key={a.id} data-packet-artifact={a.type}>
                  <code>{a.title}</code> <span className="zem-muted">{a.type}</span>{" "}
                  <button type="button" aria-pressed={open} onClick={() => setShown(open ? null : a.id)}>
                    {view === "frame" ? "Preview" : "Show"}
                  </button>
                  {open && view === "frame" && <PreviewFrame source={{ html: artifactPreviewHtml(a) }} title={`Preview of ${a.title}`} />}
                  {open && view === "markdown" && <div className="zem-md" dangerouslySetInnerHTML={{ __html: renderMarkdown(a.content) }} />}
                  {open && view === "text" && <pre style={{ whiteSpace: "pre-wrap", maxHeight: 320, overflow: "auto" }}>{a.content}</pre>}
                </li>
              );
            })}
          </ul>
        </>
      )}
      {packet.citations.length > 0 && (
        <>
          <span className="zem-muted">Sources:</span>
          <ul>
            {packet.citations.map((c) => {
              const href = safeHref(c.url);
              return (
                <li key={c.id} data-packet-citation={c.type}>
                  {href ? (
                    <a href={href} target="_blank" rel="noopener noreferrer">
                      {c.title}
                    </a>
                  ) : (
                    <span>{c.title}</span>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
    </div>
  );
}
