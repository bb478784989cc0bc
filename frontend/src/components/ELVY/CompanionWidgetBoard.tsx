// The popup's feature board: a tile per feature; choosing one opens it in a
// panel over the board. A feature asked for before the popup existed is
// recorded by the native side and opened here at start.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { listenElvyEvent } from "../../lib/bus";
import { companionWindows } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { FEATURES, readBoardLayout, saveBoardLayout, type BoardLayout, type Feature } from "../../services/companion/tiles";

declare global {
  interface Window {
    __zemPendingCompanionWidget?: string;
  }
}

const reducedMotion = () => {
  try {
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
};

// Asks the open feature whether it may be left (it may hold unsaved input).
function mayLeave(): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    const proceed = () => {
      answered = true;
      resolve(true);
    };
    const ev = new CustomEvent("companion:before-leave", { cancelable: true, detail: { proceed } });
    const allowed = window.dispatchEvent(ev);
    if (allowed && !answered) resolve(true);
    else if (!allowed && !answered) resolve(false);
  });
}

export function CompanionWidgetBoard({
  render,
  onOpenChange,
  request,
  onRequestTaken,
}: {
  render: (f: Feature) => ReactNode;
  onOpenChange?: (open: Feature | null) => void;
  // A feature asked for (the popup hears the requests and passes each on).
  request?: { id: string } | null;
  onRequestTaken?: () => void;
}) {
  const [layout, setLayout] = useState<BoardLayout>(() => readBoardLayout());
  const [open, setOpen] = useState<Feature | null>(null);
  const [closing, setClosing] = useState(false);
  const panel = useRef<HTMLDivElement | null>(null);

  const select = useCallback(async (id: string | null) => {
    const next = id ? (FEATURES.find((f) => f.id === id) ?? null) : null;
    if (id && !next) return;
    if (!(await mayLeave())) return;
    setOpen((current) => {
      if (current && !reducedMotion()) {
        setClosing(true);
        setTimeout(() => {
          setClosing(false);
          setOpen(next);
        }, 200);
        return current;
      }
      return next;
    });
    if (!next && isDesktop) void companionWindows.featureHide().catch(() => {});
  }, []);

  useEffect(() => {
    onOpenChange?.(closing ? null : open);
  }, [open, closing, onOpenChange]);

  useEffect(() => listenElvyEvent("companion:modal:close", () => void select(null)), [select]);

  useEffect(() => {
    if (!request) return;
    void select(request.id);
    onRequestTaken?.();
    // Each request once, as it comes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [request, select]);

  useEffect(() => {
    if (open) panel.current?.focus();
  }, [open]);

  const onPanelKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      void select(null);
    } else if (e.key === "Tab" && panel.current) {
      const items = [...panel.current.querySelectorAll<HTMLElement>("button,input,select,textarea,[tabindex]:not([tabindex='-1'])")];
      if (!items.length) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  };

  const togglePin = (id: string) => {
    const pinned = layout.pinned.includes(id) ? layout.pinned.filter((p) => p !== id) : [...layout.pinned, id];
    const next = { ...layout, pinned };
    setLayout(next);
    saveBoardLayout(next);
  };

  const features = layout.order.map((id) => FEATURES.find((f) => f.id === id)!).filter(Boolean);
  const pinned = features.filter((f) => layout.pinned.includes(f.id));
  return (
    <div data-feature-board style={{ position: "relative" }}>
      <div className="elvy-grid">
        {pinned.map((f) => (
          <div key={f.id} className="elvy-tile" style={{ minHeight: 60 }}>
            <h4>{f.title}</h4>
            <div className="elvy-row">
              <button type="button" className="elvy-btn" data-feature={f.id} onClick={() => void select(f.id)}>
                Open
              </button>
              <button type="button" className="elvy-btn" aria-label={`Unpin ${f.title}`} onClick={() => togglePin(f.id)}>
                Unpin
              </button>
            </div>
          </div>
        ))}
      </div>
      {features.length > pinned.length && (
        <div className="elvy-row" style={{ marginTop: 8 }}>
          <span className="elvy-muted">Unpinned:</span>
          {features
            .filter((f) => !layout.pinned.includes(f.id))
            .map((f) => (
              <button key={f.id} type="button" className="elvy-btn" onClick={() => togglePin(f.id)}>
                Pin {f.title}
              </button>
            ))}
        </div>
      )}
      {open && (
        <div
          ref={panel}
          tabIndex={-1}
          role="dialog"
          aria-label={open.title}
          data-feature-panel={open.id}
          className="elvy-card elvy-feature-panel"
          style={{ opacity: closing ? 0 : 1, transition: "opacity .2s", minWidth: open.minWidth, minHeight: open.minHeight }}
          onKeyDown={onPanelKey}
        >
          <div className="elvy-row" style={{ justifyContent: "space-between", marginBottom: 8 }}>
            <strong>{open.title}</strong>
            <button type="button" className="elvy-btn" onClick={() => void select(null)} aria-label="Close feature">
              ×
            </button>
          </div>
          {render(open)}
        </div>
      )}
    </div>
  );
}
