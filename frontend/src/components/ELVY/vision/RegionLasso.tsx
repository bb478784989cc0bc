// The lasso over the desktop: the user circles an area, asks about it and
// reads the answer. Answers and match titles are shown as text; match
// addresses pass the link check first.
import { useRef, useState } from "react";
import { errorText } from "../../../lib/invoke";
import { safeHref } from "../../../lib/safeUrls";
import { explainRegion, type RegionResult } from "../../../services/vision";
import { lassoBox, type BBox, type Point } from "../../../services/vision/geometry";
import { playChimeSound, playClickSound, playSnapSound } from "../../../services/companion/sounds";

// `autoAsk`: a marked area is explained at once, without waiting for a
// question.
export function RegionLasso({ onClose, language = "en", autoAsk = false }: { onClose: () => void; language?: "te" | "en"; autoAsk?: boolean }) {
  const [points, setPoints] = useState<Point[]>([]);
  const [box, setBox] = useState<BBox | null>(null);
  const [question, setQuestion] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<RegionResult | null>(null);
  const [error, setError] = useState("");
  const drawing = useRef(false);
  // The path as drawn so far: the pointer's events can come faster than the
  // page re-renders, so the release must not read the last render's path.
  const drawn = useRef<Point[]>([]);
  const abort = useRef<AbortController | null>(null);

  const down = (e: React.PointerEvent) => {
    if ((e.target as HTMLElement).closest("[data-lasso-panel]")) return;
    drawing.current = true;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    drawn.current = [{ x: e.clientX, y: e.clientY }];
    setPoints(drawn.current);
    setBox(null);
    setResult(null);
    setError("");
  };
  const move = (e: React.PointerEvent) => {
    if (!drawing.current) return;
    drawn.current = [...drawn.current, { x: e.clientX, y: e.clientY }];
    setPoints(drawn.current);
  };
  const up = () => {
    if (!drawing.current) return;
    drawing.current = false;
    const b = lassoBox(drawn.current);
    if (b) {
      playSnapSound();
      setBox(b);
      if (autoAsk) void ask(b);
    } else {
      playClickSound();
      drawn.current = [];
      setPoints([]);
    }
  };
  const ask = async (area: BBox | null = box) => {
    if (!area || busy) return;
    setBusy(true);
    setError("");
    setResult(null);
    abort.current?.abort();
    const ctl = new AbortController();
    abort.current = ctl;
    try {
      const r = await explainRegion({ bbox: area, question, language, signal: ctl.signal });
      if (ctl.signal.aborted) return;
      setResult(r);
      if (r.type === "region_explained") playChimeSound();
    } catch (e) {
      if (!ctl.signal.aborted) setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const close = () => {
    abort.current?.abort();
    onClose();
  };
  const path = points.map((p) => `${p.x},${p.y}`).join(" ");
  const panelTop = box ? Math.min(window.innerHeight - 220, box.y + box.height + 10) : 0;
  const panelLeft = box ? Math.max(8, Math.min(window.innerWidth - 440, box.x)) : 0;
  return (
    <div
      data-lasso
      style={{ position: "fixed", inset: 0, cursor: "crosshair", pointerEvents: "auto", background: "rgba(0,0,0,0.04)" }}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onKeyDown={(e) => e.key === "Escape" && close()}
    >
      <svg width="100%" height="100%" style={{ position: "absolute", inset: 0, pointerEvents: "none" }} aria-hidden>
        {points.length > 1 && <polyline points={path} fill="rgba(124,140,255,0.12)" stroke="#7c8cff" strokeWidth={2} />}
        {box && <rect x={box.x} y={box.y} width={box.width} height={box.height} fill="none" stroke="#7c8cff" strokeDasharray="6 4" strokeWidth={2} />}
      </svg>
      {!box && (
        <div className="elvy-card elvy-guide-bar" data-lasso-panel style={{ pointerEvents: "auto" }}>
          <span>Circle an area of the screen to ask about it.</span>
          <button type="button" className="elvy-btn" onClick={close}>
            Close
          </button>
        </div>
      )}
      {box && (
        <div className="elvy-card" data-lasso-panel role="dialog" aria-label="Ask about the marked area" style={{ position: "fixed", top: panelTop, left: panelLeft, width: 420, padding: 12, display: "flex", flexDirection: "column", gap: 8 }}>
          <form
            className="elvy-row"
            onSubmit={(e) => {
              e.preventDefault();
              void ask();
            }}
          >
            <input autoFocus aria-label="Question about the marked area" placeholder="Explain this region" value={question} onChange={(e) => setQuestion(e.target.value)} style={{ flex: 1 }} />
            <button type="submit" className="elvy-btn" disabled={busy}>
              {busy ? "Looking…" : "Ask"}
            </button>
            <button type="button" className="elvy-btn" onClick={close}>
              Close
            </button>
          </form>
          {result && (
            <div data-region-result={result.type} role={result.type === "vision_unavailable" ? "alert" : "status"}>
              <p style={{ whiteSpace: "pre-wrap", margin: 0 }} data-region-answer>
                {result.imageMatches ? result.text.split("\n\n")[0] : result.text}
              </p>
              {result.imageMatches && result.imageMatches.length > 0 && (
                <ol style={{ margin: "6px 0 0 18px", padding: 0 }}>
                  {result.imageMatches.slice(0, 3).map((m) => {
                    const href = safeHref(m.url);
                    return (
                      <li key={m.url}>
                        {href ? (
                          <a href={href} target="_blank" rel="noreferrer noopener">
                            {m.title}
                          </a>
                        ) : (
                          m.title
                        )}
                      </li>
                    );
                  })}
                </ol>
              )}
            </div>
          )}
          {error && (
            <div className="elvy-error" role="alert">
              {error}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
