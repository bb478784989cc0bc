// The frame of a companion panel window: see-through, a small card.
import type { ReactNode } from "react";
import "../layout/shell.css";

export function PanelFrame({ view, title, children }: { view: string; title: string; children?: ReactNode }) {
  return (
    <div className="zem-panel-root" data-root-view={view}>
      <div className="zem-panel-card">
        <strong>{title}</strong>
        <div style={{ marginTop: 6, color: "#9a9ca3" }}>{children ?? "Not available in this build yet."}</div>
      </div>
    </div>
  );
}
