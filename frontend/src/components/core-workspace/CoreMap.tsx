// The company map on a 2D canvas: the visible nodes projected from their
// map positions, turning slowly about the vertical axis unless reduced
// motion is asked. Links are drawn on the canvas; every node is a real
// button with its label as text, so the map works with the keyboard and a
// served label can never become markup.
import { useEffect, useMemo, useRef, useState } from "react";
import { getChildNodes, ROOT_ID, ROTATION_SPEEDS, MESH_ROTATION_FACTOR, type CoreGraph, type CoreNode, type VisibleGraph } from "../../services/core/graph";

export type Speed = keyof typeof ROTATION_SPEEDS;

const OPEN_WINDOW_MS = 360;

function colourOf(n: CoreNode, selected: boolean): string {
  if (n.id === ROOT_ID) return "#ffb673";
  if (selected) return "#fbbf24";
  if (n.type === "spatial_graph_pattern" || n.id === "spatial_graph") return "#f4f4f5";
  if (/approval/.test(n.riskLevel)) return "#fbbf24";
  if (/offline/.test(n.health) || /offline/.test(n.adapterStatus)) return "#a6a6a6";
  if (n.type === "department") return "#ffffff";
  if (n.type === "registry") return "#d6d6d6";
  if (n.type === "staff_role" || n.type === "agent_template" || n.type === "rudo_template") return "#ededed";
  return "#f1f1f2";
}

function sizeOf(graph: CoreGraph, n: CoreNode, selected: boolean): number {
  if (n.id === ROOT_ID) return 18;
  if (selected) return 9;
  return getChildNodes(graph, n.id).length ? 5.5 : 3.1;
}

interface Projected {
  node: CoreNode;
  sx: number;
  sy: number;
  depth: number;
}

function project(nodes: CoreNode[], centre: CoreNode, angle: number): Projected[] {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  // Spread the focused ring across the view: distances are scaled so the
  // farthest child lands near the edge.
  const far = Math.max(1, ...nodes.map((n) => Math.hypot(n.x - centre.x, n.y - centre.y, n.z - centre.z)));
  const k = 42 / far;
  return nodes.map((node) => {
    const dx = (node.x - centre.x) * k;
    const dy = (node.y - centre.y) * k;
    const dz = (node.z - centre.z) * k;
    const rx = dx * c - dz * s;
    const rz = dx * s + dz * c;
    return { node, sx: 50 + rx, sy: 50 - dy, depth: rz };
  });
}

export function CoreMap({
  graph,
  visible,
  selectedId,
  speed,
  onSelect,
  onOpen,
}: {
  graph: CoreGraph;
  visible: VisibleGraph;
  selectedId: string;
  speed: Speed;
  onSelect: (id: string) => void;
  onOpen: (id: string) => void;
}) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const lastClick = useRef<{ id: string; at: number } | null>(null);
  const [angle, setAngle] = useState(0);
  const reduced = useMemo(() => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches, []);
  const rate = (reduced ? 0 : ROTATION_SPEEDS[speed]) * (graph.shape === "mesh" ? MESH_ROTATION_FACTOR : 1);

  useEffect(() => {
    if (!rate) return;
    let frame = 0;
    let last = performance.now();
    const tick = (now: number) => {
      // About 20 updates a second is smooth enough and keeps React idle.
      if (now - last > 50) {
        setAngle((a) => (a + ((now - last) / 1000) * rate * 0.2) % (2 * Math.PI));
        last = now;
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [rate]);

  const points = useMemo(() => project(visible.nodes, visible.focus, angle), [visible, angle]);
  const byId = useMemo(() => new Map(points.map((p) => [p.node.id, p])), [points]);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    const w = (canvas.width = canvas.clientWidth || 800);
    const h = (canvas.height = canvas.clientHeight || 600);
    ctx.clearRect(0, 0, w, h);
    const at = (p: Projected) => [(p.sx / 100) * w, (p.sy / 100) * h] as const;
    const line = (a: Projected, b: Projected, colour: string, dash: number[]) => {
      const [x1, y1] = at(a);
      const [x2, y2] = at(b);
      ctx.strokeStyle = colour;
      ctx.setLineDash(dash);
      ctx.beginPath();
      ctx.moveTo(x1, y1);
      ctx.lineTo(x2, y2);
      ctx.stroke();
    };
    ctx.lineWidth = 1;
    for (const e of visible.edges) {
      const a = byId.get(e.from);
      const b = byId.get(e.to);
      if (a && b) line(a, b, "rgba(255,255,255,.22)", []);
    }
    for (const e of visible.lateralEdges) {
      const a = byId.get(e.from);
      const b = byId.get(e.to);
      if (a && b) line(a, b, "rgba(212,167,78,.45)", [4, 4]);
    }
    ctx.setLineDash([]);
    for (const p of [...points].sort((a, b) => a.depth - b.depth)) {
      const [x, y] = at(p);
      const selected = p.node.id === selectedId;
      const r = sizeOf(graph, p.node, selected) * (1 + p.depth / 200);
      ctx.globalAlpha = 0.55 + 0.45 * Math.max(0, Math.min(1, (p.depth + 42) / 84));
      if (p.node.id === ROOT_ID || selected || /approval/.test(p.node.riskLevel)) {
        ctx.fillStyle = "rgba(255,182,115,.18)";
        ctx.beginPath();
        ctx.arc(x, y, r * 2.2, 0, Math.PI * 2);
        ctx.fill();
      }
      ctx.fillStyle = colourOf(p.node, selected);
      ctx.beginPath();
      ctx.arc(x, y, r, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.globalAlpha = 1;
  }, [points, byId, visible, selectedId, graph]);

  const click = (id: string) => {
    const now = Date.now();
    const prev = lastClick.current;
    lastClick.current = { id, at: now };
    if (prev && prev.id === id && now - prev.at <= OPEN_WINDOW_MS) onOpen(id);
    else onSelect(id);
  };

  return (
    <div className="zem-core-map" data-core-map data-map-renderer="canvas-2d" style={{ position: "relative", flex: 1, minHeight: 360, background: "radial-gradient(circle at 50% 50%, #1b1c1e, #0d0e0f)" }}>
      <canvas ref={canvasRef} aria-hidden="true" style={{ position: "absolute", inset: 0, width: "100%", height: "100%" }} />
      <ul aria-label="Map nodes" style={{ listStyle: "none", margin: 0, padding: 0 }}>
        {points.map((p) => {
          const count = getChildNodes(graph, p.node.id).length;
          const selected = p.node.id === selectedId;
          return (
            <li key={p.node.id} style={{ position: "absolute", left: `${p.sx}%`, top: `${p.sy}%`, transform: "translate(-50%, 14px)", zIndex: Math.round(100 + p.depth) }}>
              <button
                type="button"
                data-core-node={p.node.id}
                aria-pressed={selected}
                title={p.node.summary}
                onClick={() => click(p.node.id)}
                onKeyDown={(e) => e.key === "Enter" && e.shiftKey && (e.preventDefault(), onOpen(p.node.id))}
                style={{ background: "rgba(13,14,15,.72)", color: selected ? "#fbbf24" : "#f4f4f5", border: "1px solid rgba(255,255,255,.14)", borderRadius: 8, padding: "2px 8px", fontSize: 12, whiteSpace: "nowrap", cursor: "pointer" }}
              >
                {count ? `${p.node.label} · ${count}` : p.node.label}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
