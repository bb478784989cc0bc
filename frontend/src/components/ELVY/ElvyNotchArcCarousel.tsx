// The apps drawer: five tiles around the chosen one; wheel, drag and arrow
// keys move, a click acts after a short wait so a double click can change
// the tile's size instead.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type WheelEvent } from "react";
import { POPUP_KEYS, nextTileSize, readTileSizes, saveJson, type TileSize } from "../../services/companion/layout";
import {
  DRAG_PX_PER_TILE,
  PHONE_WIDGETS,
  TILE_CLICK_DELAY_MS,
  createWheelStepper,
  initialSelection,
  visibleWindow,
  type PhoneWidget,
} from "../../services/companion/tiles";

export interface CarouselProps {
  installed: PhoneWidget[];
  onChoose: (tile: PhoneWidget) => void;
  onClose: () => void;
  // Called after every layout change so the window's input regions follow.
  onLayout?: () => void;
}

export function ElvyNotchArcCarousel({ installed, onChoose, onClose, onLayout }: CarouselProps) {
  const tiles = useMemo(() => [...PHONE_WIDGETS, ...installed], [installed]);
  const [selected, setSelected] = useState(() => initialSelection(tiles.length));
  const [sizes, setSizes] = useState<Record<string, TileSize>>(() => readTileSizes(POPUP_KEYS.arcWidgetSizes, {}));
  const wheel = useRef(createWheelStepper());
  const drag = useRef<{ x: number; moved: number } | null>(null);
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const refs = useRef<Array<HTMLButtonElement | null>>([]);

  const move = (step: number) => setSelected((i) => Math.min(tiles.length - 1, Math.max(0, i + step)));
  useEffect(() => {
    onLayout?.();
  });
  useEffect(() => () => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
  }, []);

  const onWheel = (e: WheelEvent) => {
    const step = wheel.current(Math.abs(e.deltaY) >= Math.abs(e.deltaX) ? e.deltaY : e.deltaX);
    if (step) move(step);
  };
  const onPointerDown = (e: PointerEvent) => {
    drag.current = { x: e.clientX, moved: 0 };
  };
  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || e.buttons === 0) return;
    const dx = e.clientX - d.x;
    if (Math.abs(dx) >= DRAG_PX_PER_TILE) {
      move(dx > 0 ? -1 : 1);
      d.x = e.clientX;
      d.moved += 1;
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    } else if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
      e.preventDefault();
      const step = e.key === "ArrowRight" ? 1 : -1;
      setSelected((i) => {
        const next = Math.min(tiles.length - 1, Math.max(0, i + step));
        queueMicrotask(() => refs.current[next]?.focus());
        return next;
      });
    }
  };

  const click = (tile: PhoneWidget, index: number) => {
    if (drag.current && drag.current.moved > 0) return;
    setSelected(index);
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null;
      onChoose(tile);
    }, TILE_CLICK_DELAY_MS);
  };
  const doubleClick = (tile: PhoneWidget) => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = null;
    setSizes((s) => {
      const next = { ...s, [tile.id]: nextTileSize(s[tile.id] ?? "1x1") };
      saveJson(POPUP_KEYS.arcWidgetSizes, next);
      return next;
    });
  };

  const shown = visibleWindow(tiles.length, selected);
  return (
    <div className="elvy-card elvy-surface" data-elvy-surface="drawer" role="group" aria-label="Apps drawer" onWheel={onWheel} onKeyDown={onKey}>
      <div className="elvy-row" style={{ justifyContent: "space-between" }}>
        <strong>Apps</strong>
        <span className="elvy-muted">
          {selected + 1} / {tiles.length}
        </span>
        <button type="button" className="elvy-btn" data-drawer-button onClick={onClose} aria-label="Close apps drawer">
          ×
        </button>
      </div>
      <div className="elvy-arc" onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={() => setTimeout(() => (drag.current = null), 0)}>
        {shown.map((index) => {
          const tile = tiles[index];
          const size = sizes[tile.id] ?? "1x1";
          return (
            <button
              key={tile.id}
              ref={(el) => {
                refs.current[index] = el;
              }}
              type="button"
              data-drawer-button
              data-tile={tile.id}
              className={`elvy-arc-tile size-${size}${index === selected ? " active" : ""}`}
              style={{ background: tile.brandColor }}
              title={`${tile.name} — ${tile.sub}`}
              onClick={() => click(tile, index)}
              onDoubleClick={() => doubleClick(tile)}
            >
              <span>{tile.name}</span>
              <small>{tile.sub}</small>
            </button>
          );
        })}
      </div>
      <div className="elvy-row" style={{ justifyContent: "center" }}>
        <button type="button" className="elvy-btn" data-drawer-button aria-label="Previous app" onClick={() => move(-1)}>
          ‹
        </button>
        <button type="button" className="elvy-btn" data-drawer-button aria-label="Next app" onClick={() => move(1)}>
          ›
        </button>
      </div>
    </div>
  );
}
