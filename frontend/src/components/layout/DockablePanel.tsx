// A panel that can be undocked into a floating window and docked again; its
// place in the layout shows a placeholder meanwhile.
import { useRef, type ReactNode } from "react";
import { PanelTopClose, PictureInPicture2, X } from "lucide-react";
import { clampDock, defaultDock, useShell } from "../../store/shellStore";

export function DockablePanel({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  const stored = useShell((s) => s.dock[id]);
  const setDock = useShell((s) => s.setDock);
  const state = stored ?? defaultDock(id, window.innerWidth);
  const drag = useRef<{ x: number; y: number; mode: "move" | "resize" } | null>(null);
  const update = (patch: Partial<typeof state>) =>
    setDock(id, clampDock({ ...state, ...patch }, window.innerWidth, window.innerHeight));
  if (!state.detached) {
    return (
      <div style={{ position: "relative", height: "100%", display: "flex", flexDirection: "column" }} data-dock={id}>
        <button
          type="button"
          title={`Undock ${title}`}
          // Inside the panel's own box: it never reaches up into the title
          // bar's mode tabs.
          className="zem-icon-btn zem-undock-btn"
          onClick={() => update({ detached: true })}
        >
          <PictureInPicture2 size={13} />
        </button>
        {children}
      </div>
    );
  }
  const onPointer = (mode: "move" | "resize") => (e: React.PointerEvent) => {
    drag.current = { x: e.clientX, y: e.clientY, mode };
    (e.target as Element).setPointerCapture(e.pointerId);
  };
  const onMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    drag.current = { ...d, x: e.clientX, y: e.clientY };
    if (d.mode === "move") update({ x: state.x + dx, y: state.y + dy });
    else update({ w: state.w + dx, h: state.h + dy });
  };
  return (
    <>
      <div className="zem-dock-placeholder" data-dock-placeholder={id}>
        {title} is floating.
      </div>
      <div className="zem-dock-float" style={{ left: state.x, top: state.y, width: state.w, height: state.h }} data-dock-float={id}>
        <div className="zem-dock-head" onPointerDown={onPointer("move")} onPointerMove={onMove} onPointerUp={() => (drag.current = null)}>
          <span>{title}</span>
          <span>
            <button type="button" className="zem-icon-btn" title="Dock" onClick={() => update({ detached: false })}>
              <PanelTopClose size={13} />
            </button>
            <button type="button" className="zem-icon-btn" title="Close" onClick={() => update({ detached: false })}>
              <X size={13} />
            </button>
          </span>
        </div>
        <div style={{ flex: 1, overflow: "auto" }}>{children}</div>
        <div
          style={{ position: "absolute", right: 0, bottom: 0, width: 12, height: 12, cursor: "nwse-resize" }}
          onPointerDown={onPointer("resize")}
          onPointerMove={onMove}
          onPointerUp={() => (drag.current = null)}
        />
      </div>
    </>
  );
}
