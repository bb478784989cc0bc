// The code-memory lens over the map: counts, the nodes linked to the
// selection, query matches, and short notes kept per node.
import { readJson } from "../../lib/storage";
import { getChildNodes, type CoreGraph, type CoreNode } from "./graph";
import { safeLocalWrite } from "./safeStorage";

export const CODE_MEMORY_KEY = "zemra.core.codeMemory.v1";
export const MAX_CODE_NOTES = 500;

export interface CodeMemoryNote {
  id: string;
  nodeId: string;
  nodeLabel: string;
  query: string;
  text: string;
  createdAt: string;
}

const qwords = (q: string) => String(q ?? "").toLowerCase().split(/\s+/).filter(Boolean);

export function codeMemoryLens(graph: CoreGraph, selected: CoreNode, query = "") {
  const offline = graph.nodes.filter((n) => /offline|disabled|degraded/i.test(`${n.health} ${n.adapterStatus} ${n.summary}`));
  const linkedIds = new Set([
    ...graph.edges.filter((e) => e.from === selected.id || e.to === selected.id).flatMap((e) => [e.from, e.to]),
    ...graph.lateralEdges.filter((e) => e.from === selected.id || e.to === selected.id).flatMap((e) => [e.from, e.to]),
  ]);
  linkedIds.delete(selected.id);
  const ws = qwords(query);
  const matches = ws.length
    ? graph.nodes
        .map((n) => ({ n, score: ws.reduce((s, w) => s + (n.label.toLowerCase().includes(w) ? 2 : [n.summary, n.departmentId, n.capabilityId, n.id].some((f) => f.toLowerCase().includes(w)) ? 1 : 0), 0) }))
        .filter((x) => x.score > 0)
        .sort((a, b) => b.score - a.score)
        .slice(0, 10)
        .map((x) => x.n)
    : [];
  return {
    counts: {
      nodes: graph.nodes.length,
      edges: graph.edges.length + graph.lateralEdges.length,
      departments: graph.nodes.filter((n) => n.type === "department" || n.parentId === "company_brain").length,
      capabilities: new Set(graph.nodes.map((n) => n.capabilityId).filter(Boolean)).size,
      offline: offline.length,
    },
    linked: graph.nodes.filter((n) => linkedIds.has(n.id)).slice(0, 8),
    matches,
    cards: [
      { title: "Architecture", text: `${selected.label} sits under ${selected.parentId ?? "nothing"} with ${getChildNodes(graph, selected.id).length} children.` },
      { title: "Impact", text: `${linkedIds.size} linked nodes would feel a change here.` },
      { title: "Coverage", text: `${selected.relatedTasks.length} main-agent tasks cover this node.` },
      { title: "Attention", text: offline.length ? `${offline.length} nodes report offline, disabled or degraded.` : "No offline signals." },
    ],
  };
}

export function loadCodeMemoryNotes(): CodeMemoryNote[] {
  const v = readJson<{ notes?: unknown }>(CODE_MEMORY_KEY, {});
  return Array.isArray(v?.notes) ? (v.notes as CodeMemoryNote[]).filter((n) => n && typeof n.id === "string") : [];
}

export function saveCodeMemoryNote(node: CoreNode, query: string, text: string): { note: CodeMemoryNote; stored: boolean } {
  const note: CodeMemoryNote = { id: `mem_${Date.now()}_${Math.random().toString(36).slice(2, 8)}`, nodeId: node.id, nodeLabel: node.label, query: String(query ?? ""), text: String(text ?? ""), createdAt: new Date().toISOString() };
  const stored = safeLocalWrite(CODE_MEMORY_KEY, JSON.stringify({ notes: [note, ...loadCodeMemoryNotes()].slice(0, MAX_CODE_NOTES) }));
  return { note, stored };
}

export function searchCodeMemoryNotes(query: string, notes = loadCodeMemoryNotes()): CodeMemoryNote[] {
  const ws = qwords(query);
  return notes
    .map((n) => ({ n, score: ws.filter((w) => `${n.nodeLabel} ${n.query} ${n.text}`.toLowerCase().includes(w)).length }))
    .filter((x) => x.score > 0)
    .sort((a, b) => b.score - a.score)
    .map((x) => x.n);
}
