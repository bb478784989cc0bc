// The editor's canvas arithmetic, kept apart from the drawing so it can be
// checked on its own: placement, fit, wheel, layout, groups and history.
import type { CanvasEdge, CanvasNode } from "./rudoExecutor";
import type { CanvasGroup, CanvasSubflow } from "./library";
import { defaultConfig, getNodeDefinition } from "./registry";

export const GRID = 24;
export const NODE_W = 224;
export const NODE_H = 112;
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 2;

export interface Viewport {
  x: number;
  y: number;
  zoom: number;
}

export const clampZoom = (z: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
const snap = (v: number) => Math.round(v / GRID) * GRID;

export function libraryPlacement(k: number): { x: number; y: number } {
  return { x: 120 + ((k * 56) % 520), y: 132 + ((k * 44) % 260) };
}

const GAP_X = 48;
const GAP_Y = 40;

// A node added while another is selected goes to its right, on the same row,
// or below that spot when a node is already there.
export function besidePlacement(anchor: { x: number; y: number }, nodes: Array<{ x: number; y: number }>): { x: number; y: number } {
  const x = anchor.x + NODE_W + GAP_X;
  let y = anchor.y;
  const overlaps = (py: number) => nodes.some((n) => Math.abs(n.x - x) < NODE_W && Math.abs(n.y - py) < NODE_H);
  while (overlaps(y)) y += NODE_H + GAP_Y;
  return { x, y };
}

export function pointerPlacement(x: number, y: number): { x: number; y: number } {
  return { x: Math.max(12, snap(x)), y: Math.max(74, snap(y)) };
}

export function autoLayout<T extends { x: number; y: number }>(nodes: T[]): T[] {
  return nodes.map((n, i) => ({ ...n, x: 96 + (i % 3) * 270, y: 120 + Math.floor(i / 3) * 160 }));
}

export function bounds(nodes: Array<{ x: number; y: number }>) {
  const minX = Math.min(...nodes.map((n) => n.x));
  const minY = Math.min(...nodes.map((n) => n.y));
  const maxX = Math.max(...nodes.map((n) => n.x + NODE_W));
  const maxY = Math.max(...nodes.map((n) => n.y + NODE_H));
  return { x: minX, y: minY, width: maxX - minX, height: maxY - minY };
}

export function fitViewport(nodes: Array<{ x: number; y: number }>, width: number, height: number): Viewport {
  if (!nodes.length) return { x: 0, y: 0, zoom: 1 };
  const b = bounds(nodes);
  const zoom = Math.round(clampZoom(Math.min((width - 144) / b.width, (height - 144) / b.height)) * 100) / 100;
  return { zoom, x: width / 2 - (b.x + b.width / 2) * zoom, y: height / 2 - (b.y + b.height / 2) * zoom };
}

export function groupBox(nodes: Array<{ x: number; y: number }>) {
  const b = bounds(nodes);
  return { x: b.x - 20, y: b.y - 44, width: b.width + 40, height: b.height + 64 };
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  clientX?: number;
  clientY?: number;
}

// WebKit reports pixels, other engines may report lines or pages.
export function wheelViewport(vp: Viewport, ev: WheelInput, origin: { x: number; y: number } = { x: 0, y: 0 }): Viewport {
  const unit = ev.deltaMode === 1 ? 16 : ev.deltaMode === 2 ? 800 : 1;
  let dx = ev.deltaX * unit;
  let dy = ev.deltaY * unit;
  if (ev.ctrlKey || ev.metaKey) {
    const zoom = clampZoom(vp.zoom - dy * 0.001);
    const k = zoom / vp.zoom;
    return { zoom, x: origin.x - (origin.x - vp.x) * k, y: origin.y - (origin.y - vp.y) * k };
  }
  if (ev.shiftKey && dx === 0) {
    dx = dy;
    dy = 0;
  }
  return { ...vp, x: vp.x - dx, y: vp.y - dy };
}

export function stepZoom(vp: Viewport, direction: 1 | -1): Viewport {
  return { ...vp, zoom: Math.round(clampZoom(vp.zoom + direction * 0.1) * 100) / 100 };
}

export interface Snapshot {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  groups: CanvasGroup[];
  subflows: CanvasSubflow[];
}

export const MAX_HISTORY = 100;

export class UndoHistory {
  past: string[] = [];
  future: string[] = [];
  constructor(private present: string) {}
  static of(s: Snapshot) {
    return new UndoHistory(JSON.stringify(s));
  }
  // False when the change equals the present.
  push(s: Snapshot): boolean {
    const next = JSON.stringify(s);
    if (next === this.present) return false;
    this.past.push(this.present);
    if (this.past.length > MAX_HISTORY) this.past.shift();
    this.present = next;
    this.future = [];
    return true;
  }
  undo(): Snapshot | null {
    const prev = this.past.pop();
    if (prev === undefined) return null;
    this.future.push(this.present);
    this.present = prev;
    return JSON.parse(prev);
  }
  redo(): Snapshot | null {
    const next = this.future.pop();
    if (next === undefined) return null;
    this.past.push(this.present);
    this.present = next;
    return JSON.parse(next);
  }
}

// Removes nodes with their edges; groups shrink and empty ones vanish.
// A node of a type as the canvas holds it: the type's name unless labelled,
// its description, its default settings under the ones given, not run yet.
export function nodeOfType(typeId: string, id: string, at: { x: number; y: number }, label?: string, config: Record<string, unknown> = {}): CanvasNode | null {
  const def = getNodeDefinition(typeId);
  if (!def) return null;
  return { id, typeId, x: at.x, y: at.y, label: label ?? def.name, desc: def.desc, status: "idle", config: { ...defaultConfig(typeId), ...config } };
}

// A connection from one node to another: none from a node to itself and
// none twice; the id is taken only for a connection that is made.
export function connectNodes(s: Snapshot, from: string, to: string, nextId: () => string, branch?: string): Snapshot {
  if (from === to || s.edges.some((e) => e.from === from && e.to === to)) return s;
  return { ...s, edges: [...s.edges, { id: nextId(), from, to, ...(branch ? { branch } : {}) }] };
}

// A duplicate sits down and right of its node, named as a copy, not run; a
// paste of the last copy sits a little further along.
export function duplicateNode(n: CanvasNode, id: string): CanvasNode {
  return { ...n, id, x: n.x + 36, y: n.y + 36, label: `${n.label} copy`, status: "idle" };
}

export function pastedNode(n: CanvasNode, id: string): CanvasNode {
  return { ...n, id, x: n.x + 48, y: n.y + 48 };
}

export function removeNodes(s: Snapshot, ids: Set<string>): Snapshot {
  return {
    ...s,
    nodes: s.nodes.filter((n) => !ids.has(n.id)),
    edges: s.edges.filter((e) => !ids.has(e.from) && !ids.has(e.to)),
    groups: s.groups.map((g) => ({ ...g, nodeIds: g.nodeIds.filter((id) => !ids.has(id)) })).filter((g) => g.nodeIds.length > 0),
  };
}

// The next counter after the highest number found in ids like "n12".
export function nextCounter(ids: string[], prefix: string): number {
  let max = 0;
  for (const id of ids) {
    const m = new RegExp(`^${prefix}(\\d+)$`).exec(id);
    if (m) max = Math.max(max, Number(m[1]));
  }
  return max + 1;
}

function suffix(): string {
  return Math.random().toString(36).slice(2, 7).padEnd(5, "0");
}

export function groupSelection(s: Snapshot, ids: string[], now = Date.now()): Snapshot {
  const members = s.nodes.filter((n) => ids.includes(n.id));
  if (!members.length) return s;
  const box = groupBox(members);
  const group: CanvasGroup = { id: `group-${now}-${suffix()}`, label: `Group ${s.groups.length + 1}`, nodeIds: members.map((n) => n.id), ...box, collapsed: false };
  return { ...s, groups: [...s.groups, group] };
}

export const SUBFLOW_TOO_SMALL = "Select at least two nodes to create a subflow";
export const SUBFLOW_UNKNOWN = "Subflow selection contains an unknown node";

// The selection and its inner edges become a subflow, replaced on the canvas
// by one node; edges crossing the boundary point at that node.
export function convertToSubflow(s: Snapshot, ids: string[], now = Date.now()): Snapshot {
  if (ids.length < 2) throw new Error(SUBFLOW_TOO_SMALL);
  const chosen = new Set(ids);
  if (ids.some((id) => !s.nodes.some((n) => n.id === id))) throw new Error(SUBFLOW_UNKNOWN);
  const inner = s.nodes.filter((n) => chosen.has(n.id));
  const subflow: CanvasSubflow = {
    id: `subflow-${now}-${suffix()}`,
    name: `Subflow ${s.subflows.length + 1}`,
    nodes: inner,
    edges: s.edges.filter((e) => chosen.has(e.from) && chosen.has(e.to)),
  };
  const b = bounds(inner);
  const nodeId = `node-${subflow.id}`;
  const node: CanvasNode = { id: nodeId, typeId: "logic-subflow", x: b.x, y: b.y, label: `Subflow ${s.subflows.length + 1}`, desc: `${inner.length} nested nodes`, status: "idle", config: { subflowId: subflow.id } };
  const seen = new Set<string>();
  const edges: CanvasEdge[] = [];
  for (const e of s.edges) {
    if (chosen.has(e.from) && chosen.has(e.to)) continue;
    const from = chosen.has(e.from) ? nodeId : e.from;
    const to = chosen.has(e.to) ? nodeId : e.to;
    if (from === to || seen.has(`${from}\n${to}`)) continue;
    seen.add(`${from}\n${to}`);
    edges.push({ ...e, from, to });
  }
  return {
    nodes: [...s.nodes.filter((n) => !chosen.has(n.id)), node],
    edges,
    groups: s.groups.map((g) => ({ ...g, nodeIds: g.nodeIds.filter((id) => !chosen.has(id)) })).filter((g) => g.nodeIds.length > 0),
    subflows: [...s.subflows, subflow],
  };
}
