import { readJson, writeJson, type WriteResult } from "../../lib/storage";

// Small helpers the three studios share.
export function slugify(text: string, max = 52): string {
  return String(text ?? "").toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, max).replace(/-+$/g, "") || "project";
}

export function titleCase(text: string, maxWords: number): string {
  return String(text ?? "")
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, maxWords)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1).toLowerCase())
    .join(" ");
}

export const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

export const STOP_WORDS = new Set(
  "the a an and or to for with of on in at by from my our your is are be this that it its into about as we you i me".split(" "),
);

export function keywordsOf(text: string, max = 8): string[] {
  const out: string[] = [];
  for (const w of String(text ?? "").toLowerCase().split(/[^a-z0-9]+/)) {
    if (w.length > 2 && !STOP_WORDS.has(w) && !out.includes(w)) out.push(w);
    if (out.length >= max) break;
  }
  return out;
}

export function escapeHtml(text: unknown): string {
  return String(text ?? "").replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}

// JSON placed inside a <script> element: nothing in it can close the element
// or open markup.
export function scriptJson(value: unknown): string {
  return JSON.stringify(value).replace(/</g, "\\u003c").replace(/>/g, "\\u003e").replace(/&/g, "\\u0026");
}

export interface ApprovalGate {
  id: string;
  label: string;
  status: "pending" | "approved";
  reason?: string;
  approvedAt: string | null;
}

// A condition the workflow's branch can decide: true only when every gate
// is approved at the moment of the hand-over.
export function allGatesApprovedCondition(gates: readonly ApprovalGate[]): string {
  const approved = gates.filter((g) => g.status === "approved").length;
  return `${approved} >= ${Math.max(1, gates.length)}`;
}

// A studio's project library in local storage: newest first, a fixed cap,
// and the project on screen remembered.
export interface ProjectLibrary<T> {
  activeProjectId: string | null;
  projects: T[];
}

export function projectLibrary<T extends { id: string }>(key: string, limit: number) {
  const load = (): ProjectLibrary<T> => {
    const v = readJson<ProjectLibrary<T> | null>(key, null);
    return v && Array.isArray(v.projects) ? { activeProjectId: v.activeProjectId ?? null, projects: v.projects } : { activeProjectId: null, projects: [] };
  };
  const save = (p: T): { library: ProjectLibrary<T>; result: WriteResult } => {
    const library = { activeProjectId: p.id, projects: [p, ...load().projects.filter((x) => x.id !== p.id)].slice(0, limit) };
    return { library, result: writeJson(key, library) };
  };
  const active = (): T | null => {
    const lib = load();
    return lib.projects.find((p) => p.id === lib.activeProjectId) ?? lib.projects[0] ?? null;
  };
  return { load, save, active };
}
