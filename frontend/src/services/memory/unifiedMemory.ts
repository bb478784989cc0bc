// The layered memory under the project memory and the companion: episodic
// turns, semantic facts and decisions, and project notes, reconciled on
// every write so one subject has one current record. Each record is kept in
// local storage under its own key and copied to IndexedDB; either answers
// when the other fails.
import { hashEmbedding } from "../../lib/hashEmbedding";
import { redactSecrets } from "../../lib/redact";
import { readJson, removeKey, writeJson } from "../../lib/storage";
import { cosineSimilarity } from "../../lib/vectorMath";
import { recency } from "./vectorMemory";

export type Layer = "episodic" | "semantic" | "project";
export type MemoryType = "turn" | "fact" | "decision" | "preference" | "architecture_note" | "bug_note" | "run_summary";
export type Status = "active" | "superseded" | "archived" | "deleted";

export interface UnifiedRecord {
  id: string;
  layer: Layer;
  projectId: string;
  type: MemoryType;
  title: string;
  content: string;
  summary: string;
  keywords: string[];
  importance: number;
  status: Status;
  provenance: {
    source: string;
    author: string;
    confidence: number;
    createdAt: string;
    updatedAt: string;
    verificationStatus: string;
    supersededBy?: string;
  };
  metadata: Record<string, unknown>;
  vector: number[];
}

export const RECORD_PREFIX = "zemra.unifiedMemory.v2.";
export const UNIFIED_DB = "zemra_unified_memory_v2";
const INDEX_KEY = "zemra.unifiedMemory.v2.__index";
const MAX_CONTENT = 10_000;
const DAY_MS = 86_400_000;

const IMPORTANCE: Record<string, number> = {
  "turn:user": 0.6, "turn:assistant": 0.5, fact: 0.8, decision: 0.95, architecture_note: 0.85, bug_note: 0.75,
};

export function sanitizeMemory(text: string): string {
  return redactSecrets(String(text ?? ""), "[REDACTED_SECRET]")
    .replace(/\bbearer\s+\S{20,}/gi, "[REDACTED_SECRET]")
    .slice(0, MAX_CONTENT);
}

export function tokens(text: string): string[] {
  return String(text ?? "").toLowerCase().split(/[^a-z0-9_]+/).filter((t) => t.length > 1);
}

// Dice coefficient over lower-cased word sets.
export function diceSimilarity(a: string, b: string): number {
  const x = new Set(tokens(a));
  const y = new Set(tokens(b));
  if (!x.size && !y.size) return 1;
  let both = 0;
  for (const t of x) if (y.has(t)) both++;
  return (2 * both) / (x.size + y.size);
}

// ---- persistence --------------------------------------------------------------------

function idb(): Promise<IDBDatabase> | null {
  if (typeof indexedDB === "undefined") return null;
  return new Promise((resolve, reject) => {
    const r = indexedDB.open(UNIFIED_DB, 1);
    r.onupgradeneeded = () => {
      const s = r.result.createObjectStore("memories", { keyPath: "id" });
      for (const name of ["projectId", "layer", "status", "type"]) s.createIndex(name, name);
      s.createIndex("projectId_layer", ["projectId", "layer"]);
    };
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

let dbPromise: Promise<IDBDatabase> | null = null;
function copyToDb(record: UnifiedRecord): void {
  dbPromise ??= idb();
  dbPromise?.then((db) => db.transaction("memories", "readwrite").objectStore("memories").put(record)).catch(() => {});
}
function dropFromDb(id: string): void {
  dbPromise ??= idb();
  dbPromise?.then((db) => db.transaction("memories", "readwrite").objectStore("memories").delete(id)).catch(() => {});
}

function ids(): string[] {
  const list = readJson<string[]>(INDEX_KEY, []);
  return Array.isArray(list) ? list : [];
}

function load(): UnifiedRecord[] {
  return ids()
    .map((id) => readJson<UnifiedRecord | null>(`${RECORD_PREFIX}${id}`, null))
    .filter((r): r is UnifiedRecord => !!r && typeof r.id === "string");
}

function persist(record: UnifiedRecord): void {
  writeJson(`${RECORD_PREFIX}${record.id}`, record);
  const list = ids();
  if (!list.includes(record.id)) writeJson(INDEX_KEY, [record.id, ...list]);
  copyToDb(record);
}

// ---- records ------------------------------------------------------------------------

function newId(type: string): string {
  return `${type}_${Date.now().toString(36)}_${Math.random().toString(36).slice(2, 8)}`;
}

interface NewRecord {
  layer: Layer;
  type: MemoryType;
  title?: string;
  content: string;
  projectId?: string;
  importance?: number;
  source?: string;
  author?: string;
  keywords?: string[];
  metadata?: Record<string, unknown>;
}

function makeRecord(input: NewRecord, now = new Date().toISOString()): UnifiedRecord {
  const content = sanitizeMemory(input.content);
  const role = String(input.metadata?.role ?? "");
  const source = input.source ?? "agent";
  return {
    id: newId(input.type),
    layer: input.layer,
    projectId: input.projectId || "default",
    type: input.type,
    title: sanitizeMemory(input.title ?? content.slice(0, 80)),
    content,
    summary: content.slice(0, 300),
    keywords: input.keywords ?? [...new Set(tokens(`${input.title ?? ""} ${content}`))].slice(0, 24),
    importance: input.importance ?? IMPORTANCE[input.type === "turn" ? `turn:${role}` : input.type] ?? 0.6,
    status: "active",
    provenance: {
      source,
      author: input.author ?? source,
      confidence: 0.8,
      createdAt: now,
      updatedAt: now,
      verificationStatus: source === "user" || source === "correction" ? "verified" : "unverified",
    },
    metadata: input.metadata ?? {},
    vector: hashEmbedding(`${input.title ?? ""} ${content}`),
  };
}

// Against the active records of the same project and layer: a near copy of
// the same subject refreshes the old record, a changed one (or a correction,
// or the same topic) supersedes it, anything else is new.
export function reconcileNewRecord(record: UnifiedRecord, existing: UnifiedRecord[]): { kept: UnifiedRecord; superseded: UnifiedRecord[] } {
  const superseded: UnifiedRecord[] = [];
  const now = record.provenance.updatedAt;
  for (const old of existing) {
    if (old.status !== "active" || old.projectId !== record.projectId || old.layer !== record.layer || old.id === record.id) continue;
    const sameSubject = old.type === record.type && old.title.toLowerCase() === record.title.toLowerCase();
    const similarity = diceSimilarity(old.content, record.content);
    if (sameSubject && similarity > 0.85) {
      const refreshed = { ...old, importance: Math.max(old.importance, record.importance), provenance: { ...old.provenance, updatedAt: now } };
      return { kept: refreshed, superseded };
    }
    const correction = record.provenance.source === "correction" && similarity > 0.4;
    const sameTopic = !!record.metadata.topic && record.metadata.topic === old.metadata.topic;
    if (sameSubject || correction || sameTopic) {
      superseded.push({ ...old, status: "superseded", provenance: { ...old.provenance, updatedAt: now, supersededBy: record.id } });
    }
  }
  return { kept: record, superseded };
}

function write(input: NewRecord): UnifiedRecord {
  const { kept, superseded } = reconcileNewRecord(makeRecord(input), load());
  for (const s of superseded) persist(s);
  persist(kept);
  return kept;
}

// ---- knowledge graph ------------------------------------------------------------------

export interface GraphEntity {
  id: string;
  projectId: string;
  type: string;
  name: string;
  filePath?: string;
  createdAt: string;
  updatedAt: string;
}

export interface GraphRelation {
  id: string;
  fromId: string;
  toId: string;
  type: string;
  createdAt: string;
}

const ENTITY_PREFIX = "zemra.kg.entities.";
const RELATION_PREFIX = "zemra.kg.relations.";
const ENTITY_INDEX = "zemra.kg.entities.__index";
const RELATION_INDEX = "zemra.kg.relations.__index";

function listed<T>(indexKey: string, prefix: string): T[] {
  const list = readJson<string[]>(indexKey, []);
  return (Array.isArray(list) ? list : []).map((id) => readJson<T | null>(`${prefix}${id}`, null)).filter((x): x is T => !!x);
}

function putListed(indexKey: string, prefix: string, id: string, value: unknown): void {
  writeJson(`${prefix}${id}`, value);
  const list = readJson<string[]>(indexKey, []);
  if (!list.includes(id)) writeJson(indexKey, [id, ...list]);
}

export const knowledgeGraph = {
  addEntity(e: { id?: string; projectId?: string; type: string; name: string; filePath?: string }): GraphEntity {
    const now = new Date().toISOString();
    const projectId = e.projectId || "default";
    const id = e.id || `${projectId}:${e.type}:${e.name}`;
    const old = readJson<GraphEntity | null>(`${ENTITY_PREFIX}${id}`, null);
    const entity = { id, projectId, type: e.type, name: e.name, filePath: e.filePath, createdAt: old?.createdAt ?? now, updatedAt: now };
    putListed(ENTITY_INDEX, ENTITY_PREFIX, id, entity);
    return entity;
  },
  addRelation(fromId: string, type: string, toId: string): GraphRelation {
    const id = `${fromId}→${type}→${toId}`;
    const relation = { id, fromId, toId, type, createdAt: new Date().toISOString() };
    putListed(RELATION_INDEX, RELATION_PREFIX, id, relation);
    return relation;
  },
  entities(projectId = "default"): GraphEntity[] {
    return listed<GraphEntity>(ENTITY_INDEX, ENTITY_PREFIX).filter((e) => e.projectId === projectId);
  },
  relations(): GraphRelation[] {
    return listed<GraphRelation>(RELATION_INDEX, RELATION_PREFIX);
  },
  // Names of entities related to the active file's entities, and of the
  // five entities whose names best match the query.
  relatedNames(projectId: string, query: string, activeFile?: string): string[] {
    const entities = [...this.entities(projectId), ...(projectId === "default" ? [] : this.entities("default"))];
    const byId = new Map(entities.map((e) => [e.id, e]));
    const names = new Set<string>();
    if (activeFile) {
      const own = new Set(entities.filter((e) => e.filePath === activeFile).map((e) => e.id));
      for (const r of this.relations()) {
        if (own.has(r.fromId) && byId.has(r.toId)) names.add(byId.get(r.toId)!.name);
        if (own.has(r.toId) && byId.has(r.fromId)) names.add(byId.get(r.fromId)!.name);
      }
    }
    const q = new Set(tokens(query));
    entities
      .map((e) => ({ e, hits: tokens(e.name).filter((t) => q.has(t)).length }))
      .filter((x) => x.hits > 0)
      .sort((a, b) => b.hits - a.hits)
      .slice(0, 5)
      .forEach((x) => names.add(x.e.name));
    return [...names].filter((n) => n.length > 1);
  },
};

export interface SearchOptions {
  query?: string;
  projectId?: string;
  layers?: Layer[];
  types?: MemoryType[];
  activeFile?: string;
  limit?: number;
  threshold?: number;
}

export interface SearchHit {
  record: UnifiedRecord;
  score: number;
}

// Exact, keyword, semantic, recency, importance and graph evidence in fixed
// weights.
export function hybridSearch(records: UnifiedRecord[], opts: SearchOptions): SearchHit[] {
  const limit = opts.limit ?? 6;
  const threshold = opts.threshold ?? 0.12;
  const query = String(opts.query ?? "");
  const q = query.toLowerCase();
  const qTokens = [...new Set(tokens(query))];
  const qVector = query ? hashEmbedding(query) : null;
  const projects = new Set([opts.projectId || "default", "default"]);
  const now = Date.now();
  let graphNames: string[] = [];
  try {
    graphNames = knowledgeGraph.relatedNames(opts.projectId || "default", query, opts.activeFile).map((n) => n.toLowerCase());
  } catch {
    graphNames = [];
  }
  const hits: SearchHit[] = [];
  for (const r of records) {
    if (r.status !== "active" || !projects.has(r.projectId)) continue;
    if (opts.layers?.length && !opts.layers.includes(r.layer)) continue;
    if (opts.types?.length && !opts.types.includes(r.type)) continue;
    const text = `${r.title}\n${r.content}`.toLowerCase();
    let exact = q && (text.includes(q) || r.title.toLowerCase() === q) ? 1 : 0;
    if (!exact && opts.activeFile && r.metadata.filePath === opts.activeFile) exact = 0.9;
    const rTokens = new Set(tokens(`${r.title} ${r.content} ${r.keywords.join(" ")}`));
    const keyword = qTokens.length ? qTokens.filter((t) => rTokens.has(t)).length / qTokens.length : 0;
    const semantic = qVector && r.vector?.length ? Math.max(0, cosineSimilarity(qVector, r.vector)) : 0.7 * keyword;
    const graph = graphNames.some((n) => text.includes(n)) ? 1 : 0;
    const score = 0.25 * exact + 0.2 * keyword + 0.3 * semantic + 0.1 * recency(r.provenance?.updatedAt, now) + 0.1 * r.importance + 0.05 * graph;
    if (score >= threshold || exact > 0.5) hits.push({ record: r, score });
  }
  hits.sort((a, b) => b.score - a.score);
  const seen = new Set<string>();
  return hits
    .filter((h) => {
      const key = `${h.record.layer}|${h.record.type}|${h.record.title.toLowerCase()}`;
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    })
    .slice(0, limit);
}

// ---- procedures ----------------------------------------------------------------------

export interface Procedure {
  id: string;
  name: string;
  triggerDescription: string;
  steps: Array<{ tool: string; description?: string }>;
  toolsRequired: string[];
  successCount: number;
  failureCount: number;
  lastUsed: string;
  projectId: string;
}

const WORKFLOWS_KEY = "zemra.unifiedMemory.v2.workflows";
const MAX_WORKFLOWS = 100;

function readWorkflows(): Procedure[] {
  const list = readJson<Procedure[]>(WORKFLOWS_KEY, []);
  return Array.isArray(list) ? list : [];
}

// A finished run with at least two successful steps, as a procedure to
// repeat; null for anything less.
export function procedureFromRun(run: {
  title: string;
  projectId?: string;
  steps: Array<{ tool: string; description?: string; ok: boolean }>;
}): Procedure | null {
  const good = (run.steps ?? []).filter((s) => s.ok && s.tool);
  if (good.length < 2) return null;
  const title = sanitizeMemory(run.title).slice(0, 200);
  return {
    id: `workflow_${Date.now().toString(36)}_${Math.random().toString(36).slice(2, 8)}`,
    name: title,
    triggerDescription: `Execute workflow for: ${title}`,
    steps: good.map(({ tool, description }) => ({ tool, ...(description ? { description: sanitizeMemory(description).slice(0, 300) } : {}) })),
    toolsRequired: [...new Set(good.map((s) => s.tool))],
    successCount: 1,
    failureCount: 0,
    lastUsed: new Date().toISOString(),
    projectId: run.projectId || "default",
  };
}

const working = new Map<string, unknown>();

export const unifiedMemory = {
  appendTurn(t: { role: string; content: string; projectId?: string; sessionId?: string; agentId?: string; metadata?: Record<string, unknown> }): UnifiedRecord {
    const r = makeRecord({
      layer: "episodic",
      type: "turn",
      title: `${t.role}: ${String(t.content ?? "").slice(0, 60)}`,
      content: t.content,
      projectId: t.projectId,
      source: t.role === "user" ? "user" : "agent",
      metadata: { ...t.metadata, role: t.role, sessionId: t.sessionId, agentId: t.agentId },
    });
    persist(r);
    return r;
  },
  listTurns(projectId = "default"): UnifiedRecord[] {
    return load().filter((r) => r.layer === "episodic" && r.type === "turn" && r.projectId === projectId && r.status === "active");
  },
  recallRelevantTurns(query: string, projectId = "default", limit = 4): UnifiedRecord[] {
    return hybridSearch(load(), { query, projectId, layers: ["episodic"], types: ["turn"], limit }).map((h) => h.record);
  },
  rememberFact(text: string, o: { projectId?: string; importance?: number; source?: string; author?: string; metadata?: Record<string, unknown> } = {}): UnifiedRecord {
    return write({ layer: "semantic", type: "fact", content: text, importance: o.importance ?? 0.8, ...o });
  },
  listFacts(projectId = "default"): UnifiedRecord[] {
    return load().filter((r) => r.type === "fact" && r.projectId === projectId && r.status === "active");
  },
  saveDecision(d: { title: string; content: string; projectId?: string; source?: string; metadata?: Record<string, unknown> }): UnifiedRecord {
    return write({ layer: "semantic", type: "decision", ...d });
  },
  listDecisions(projectId = "default"): UnifiedRecord[] {
    return load().filter((r) => r.type === "decision" && r.projectId === projectId && r.status === "active");
  },
  saveProjectNote(n: { title: string; content: string; type?: MemoryType; projectId?: string; source?: string; metadata?: Record<string, unknown> }): UnifiedRecord {
    return write({ layer: "project", ...n, type: n.type ?? "architecture_note" });
  },
  listProjectNotes(projectId = "default"): UnifiedRecord[] {
    return load().filter((r) => r.layer === "project" && r.projectId === projectId && r.status === "active");
  },
  // A procedure of the same name counts one more success instead of
  // appearing twice.
  saveWorkflow(p: Procedure): Procedure {
    const list = readWorkflows();
    const same = list.find((w) => w.projectId === p.projectId && w.name.toLowerCase() === p.name.toLowerCase());
    const saved = same ? { ...same, steps: p.steps, toolsRequired: p.toolsRequired, successCount: same.successCount + 1, lastUsed: p.lastUsed } : p;
    writeJson(WORKFLOWS_KEY, [saved, ...list.filter((w) => w.id !== saved.id)].slice(0, MAX_WORKFLOWS));
    return saved;
  },
  listWorkflows(projectId = "default"): Procedure[] {
    return readWorkflows().filter((w) => w.projectId === projectId || w.projectId === "default");
  },
  findMatchingWorkflow(query: string, projectId = "default"): Procedure | null {
    const q = new Set(tokens(query));
    if (!q.size) return null;
    let best: { p: Procedure; score: number } | null = null;
    for (const p of this.listWorkflows(projectId)) {
      const t = new Set(tokens(`${p.name} ${p.triggerDescription}`));
      const score = [...q].filter((x) => t.has(x)).length / q.size;
      if (score >= 0.5 && (!best || score > best.score)) best = { p, score };
    }
    return best?.p ?? null;
  },
  setWorkingMemory(taskId: string, value: unknown): void {
    working.set(taskId, value);
  },
  getWorkingMemory(taskId: string): unknown {
    return working.get(taskId);
  },
  clearWorkingMemory(taskId: string): void {
    working.delete(taskId);
  },
  search(opts: SearchOptions): SearchHit[] {
    try {
      return hybridSearch(load(), opts);
    } catch {
      return [];
    }
  },
  assembleContext(o: { query: string; projectId?: string; activeFile?: string; maxCharacters?: number }): { context: string; tokenEstimate: number } {
    const hits = hybridSearch(load(), { query: o.query, projectId: o.projectId, activeFile: o.activeFile, limit: 10, threshold: 0.1 }).map((h) => h.record);
    const tasks = [...working.entries()].map(([id, v]) => `- ${id}: ${typeof v === "string" ? v : JSON.stringify(v)}`);
    const block = (title: string, lines: string[]) => (lines.length ? `### ${title}:\n${lines.join("\n")}` : "");
    const line = (r: UnifiedRecord) => `- ${r.title}: ${r.content.slice(0, 300)}`;
    const blocks = [
      block("Active Execution Tasks", tasks),
      block("Confirmed Architectural Decisions", hits.filter((r) => r.type === "decision").map(line)),
      block("Known Facts & Preferences", hits.filter((r) => r.type === "fact" || r.type === "preference").map(line)),
      block(
        "Standard Procedural Workflows",
        (() => {
          const w = this.findMatchingWorkflow(o.query, o.projectId || "default");
          return w ? [`- ${w.triggerDescription}: ${w.steps.map((x) => x.tool).join(" → ")}`] : [];
        })(),
      ),
      block("Relevant Project Memory", hits.filter((r) => r.layer === "project" || r.type === "turn").map(line)),
      block("Connected Components", knowledgeGraph.relatedNames(o.projectId || "default", o.query, o.activeFile).map((n) => `- ${n}`)),
    ].filter(Boolean);
    const max = o.maxCharacters ?? 4000;
    let context = blocks.join("\n\n");
    if (context.length > max) context = `${context.slice(0, max)}\n...[truncated to context budget]`;
    return { context, tokenEstimate: Math.ceil(context.length / 4) };
  },
  // Merges records of one subject into the first and archives old, minor
  // records outside the semantic layer (never decisions).
  consolidate(projectId = "default"): { merged: number; archived: number } {
    const now = Date.now();
    let merged = 0;
    let archived = 0;
    const firsts = new Map<string, UnifiedRecord>();
    for (const r of load().filter((x) => x.projectId === projectId && x.status === "active")) {
      const key = `${r.layer}|${r.type}|${r.title.toLowerCase()}`;
      const first = firsts.get(key);
      if (first) {
        first.keywords = [...new Set([...first.keywords, ...r.keywords])];
        persist(first);
        persist({ ...r, status: "superseded", provenance: { ...r.provenance, supersededBy: first.id } });
        merged++;
        continue;
      }
      firsts.set(key, r);
      const age = now - Date.parse(r.provenance.createdAt);
      if (age > 30 * DAY_MS && r.importance < 0.4 && r.layer !== "semantic" && r.type !== "decision") {
        persist({ ...r, status: "archived" });
        archived++;
      }
    }
    return { merged, archived };
  },
  clearAll(projectId = "default"): number {
    const keep: string[] = [];
    let removed = 0;
    for (const r of load()) {
      if (r.projectId === projectId) {
        removeKey(`${RECORD_PREFIX}${r.id}`);
        dropFromDb(r.id);
        removed++;
      } else keep.push(r.id);
    }
    writeJson(INDEX_KEY, keep);
    return removed;
  },
  all(): UnifiedRecord[] {
    return load();
  },
};
