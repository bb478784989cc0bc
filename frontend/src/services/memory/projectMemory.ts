// What the agent learned about a project: file outlines, decisions, notes
// and run summaries, searchable by hash vectors and keywords.
import { isSummarizable, summarizeFile } from "../../lib/fileSummary";
import { sanitizeForEmbedding, stringHash31 } from "../../lib/hashEmbedding";
import { readJson, writeJson } from "../../lib/storage";
import * as files from "../../lib/fileFunctions";
import type { EmbeddingProvider } from "./embeddings";
import { unifiedMemory, type MemoryType } from "./unifiedMemory";
import { VectorMemory, type VectorHit } from "./vectorMemory";

export const PROJECT_MEMORY_KEY = "zemra.aiCore.projectMemory";
export const MAX_PROJECT_RECORDS = 1000;
const MAX_TEXT = 4000;
const SKIPPED_SEGMENTS = new Set(["node_modules", "dist", "build", ".git", "target", "coverage", ".next", "vendor"]);

export type ProjectRecordType = "file_summary" | "decision" | "architecture_note" | "bug_note" | "preference" | "run_summary";

export interface ProjectRecord {
  id: string;
  type: ProjectRecordType;
  projectId: string;
  filePath: string;
  title: string;
  summary: string;
  keywords: string[];
  contentHash: string;
  createdAt: string;
  updatedAt: string;
  source: string;
}

export interface NoteInput {
  title: string;
  summary: string;
  keywords?: string[];
  source?: string;
  filePath?: string;
}

export interface WorkspaceAdapter {
  listFiles(root: string): Promise<string[]>;
  readFile(path: string): Promise<string>;
}

// The workspace through the native file commands: a depth-first walk.
export const nativeWorkspaceAdapter: WorkspaceAdapter = {
  async listFiles(root) {
    const out: string[] = [];
    const walk = async (dir: string, depth: number): Promise<void> => {
      if (depth > 24 || out.length >= 2000) return;
      let entries;
      try {
        entries = await files.readDir(dir);
      } catch {
        return;
      }
      for (const e of entries) {
        if (e.is_dir) {
          if (!SKIPPED_SEGMENTS.has(e.name)) await walk(e.path, depth + 1);
        } else out.push(e.path);
      }
    };
    await walk(root, 0);
    return out;
  },
  readFile: (p) => files.readFile(p),
};

function randomSuffix(): string {
  return Math.random().toString(36).slice(2, 8).padEnd(6, "0");
}

const clean = (t: string) => sanitizeForEmbedding(String(t ?? "")).slice(0, MAX_TEXT);

const IMPORTANCE: Record<string, number> = { decision: 0.85, architecture_note: 0.85, bug_note: 0.75 };
const UNIFIED_TYPE: Record<string, MemoryType> = {
  architecture_note: "architecture_note",
  bug_note: "bug_note",
  preference: "preference",
  run_summary: "run_summary",
};

export function detectProjectType(paths: string[]): string {
  const p = paths.map((x) => x.replace(/\\/g, "/"));
  if (p.some((x) => /(^|\/)Cargo\.toml$/.test(x))) return "desktop-react";
  if (p.some((x) => /(^|\/)package\.json$/.test(x)) && p.some((x) => /\.(jsx|tsx)$/.test(x))) return "react";
  if (p.some((x) => /(^|\/)(server|express|routes)(\/|\.|$)/i.test(x))) return "node-api";
  if (p.some((x) => /\.rs$/.test(x))) return "rust";
  return "unknown";
}

export class ProjectMemory {
  readonly projectId: string;
  readonly vectors: VectorMemory;
  private readonly embedding: EmbeddingProvider | null;

  constructor(opts: { projectId?: string; vectorMemory?: VectorMemory; embedding?: EmbeddingProvider | null } = {}) {
    this.projectId = opts.projectId || "default";
    this.embedding = opts.embedding ?? null;
    this.vectors = opts.vectorMemory ?? new VectorMemory({ projectId: this.projectId, embedding: this.embedding });
  }

  private readAll(): ProjectRecord[] {
    const list = readJson<ProjectRecord[]>(PROJECT_MEMORY_KEY, []);
    return Array.isArray(list) ? list : [];
  }

  list(type?: ProjectRecordType): ProjectRecord[] {
    return this.readAll().filter((r) => r.projectId === this.projectId && (!type || r.type === type));
  }

  private put(record: ProjectRecord, replace?: (r: ProjectRecord) => boolean): ProjectRecord {
    const rest = this.readAll().filter((r) => r.id !== record.id && !(replace && replace(r)));
    const result = writeJson(PROJECT_MEMORY_KEY, [record, ...rest].slice(0, MAX_PROJECT_RECORDS));
    if (!result.ok) throw new Error(result.error);
    return record;
  }

  private record(type: ProjectRecordType, input: NoteInput, hashOf: string): ProjectRecord {
    const now = new Date().toISOString();
    return {
      id: `${type}:${Date.now()}:${randomSuffix()}`,
      type,
      projectId: this.projectId,
      filePath: String(input.filePath ?? "").replace(/\\/g, "/"),
      title: clean(input.title),
      summary: clean(input.summary),
      keywords: [...new Set((input.keywords ?? []).map(String))].slice(0, 40),
      contentHash: String(stringHash31(hashOf)),
      createdAt: now,
      updatedAt: now,
      source: input.source || "manual",
    };
  }

  indexFile(path: string, content: string): ProjectRecord | null {
    const filePath = String(path ?? "").replace(/\\/g, "/");
    if (!isSummarizable(filePath)) return null;
    const text = String(content ?? "");
    if (!text.trim() || /[\u0000-\u0008]/.test(text)) return null;
    const s = summarizeFile(filePath, text);
    const record = this.record("file_summary", { title: filePath, summary: s.summary, keywords: s.keywords, source: "indexer", filePath }, text);
    this.put(record, (r) => r.projectId === this.projectId && r.type === "file_summary" && r.filePath === filePath);
    this.vectors.upsertMemorySync({ id: `file:${this.projectId}:${filePath}`, content: `${filePath}\n${s.summary}\n${s.keywords.join(" ")}`, metadata: { type: "file_summary", importance: 0.65, filePath } });
    return record;
  }

  async indexProject(opts: { rootPath: string; adapters?: { workspaceAdapter?: WorkspaceAdapter }; options?: { maxFiles?: number } }): Promise<{ indexed: number; projectType: string }> {
    const adapter = opts.adapters?.workspaceAdapter ?? nativeWorkspaceAdapter;
    const root = String(opts.rootPath ?? "").replace(/\\/g, "/").replace(/\/+$/, "");
    const all = (await adapter.listFiles(root)).map((p) => p.replace(/\\/g, "/"));
    const kept = all.filter((p) => !p.split("/").some((seg) => SKIPPED_SEGMENTS.has(seg)) && isSummarizable(p)).slice(0, opts.options?.maxFiles ?? 80);
    let indexed = 0;
    for (const abs of kept) {
      try {
        const rel = root && abs.startsWith(`${root}/`) ? abs.slice(root.length + 1) : abs;
        if (this.indexFile(rel, await adapter.readFile(abs))) indexed++;
      } catch {
        // Unreadable files are skipped.
      }
    }
    const projectType = detectProjectType(all.map((p) => (root && p.startsWith(`${root}/`) ? p.slice(root.length + 1) : p)));
    this.saveDecision({ title: "Detected project type", summary: projectType, keywords: [projectType], source: "indexer" });
    return { indexed, projectType };
  }

  private saveNote(type: Exclude<ProjectRecordType, "file_summary">, input: NoteInput): ProjectRecord {
    const record = this.put(this.record(type, input, `${input.title}\n${input.summary}`));
    this.vectors.upsertMemorySync({ id: record.id, content: `${record.title}\n${record.summary}`, metadata: { type, importance: IMPORTANCE[type] ?? 0.55 } });
    try {
      if (type === "decision") unifiedMemory.saveDecision({ title: record.title, content: record.summary, projectId: this.projectId, source: record.source });
      else unifiedMemory.saveProjectNote({ title: record.title, content: record.summary, type: UNIFIED_TYPE[type], projectId: this.projectId, source: record.source });
    } catch {
      // The layered memory is a convenience; the note itself is saved.
    }
    return record;
  }

  saveDecision = (n: NoteInput) => this.saveNote("decision", n);
  saveArchitectureNote = (n: NoteInput) => this.saveNote("architecture_note", n);
  saveBugNote = (n: NoteInput) => this.saveNote("bug_note", n);
  savePreference = (n: NoteInput) => this.saveNote("preference", n);
  saveRunSummary = (n: NoteInput) => this.saveNote("run_summary", n);
  listDecisions = () => this.list("decision");
  listArchitectureNotes = () => this.list("architecture_note");
  listBugNotes = () => this.list("bug_note");
  listPreferences = () => this.list("preference");
  listRunSummaries = () => this.list("run_summary");

  getFileSummary(path: string): ProjectRecord | null {
    const p = String(path ?? "").replace(/\\/g, "/");
    return this.list("file_summary").find((r) => r.filePath === p) ?? null;
  }

  private fromHits(hits: VectorHit[]): ProjectRecord[] {
    const byId = new Map(this.list().map((r) => [r.id, r]));
    const byFile = new Map(this.list("file_summary").map((r) => [`file:${this.projectId}:${r.filePath}`, r]));
    return hits.map((h) => byId.get(h.record.id) ?? byFile.get(h.record.id)).filter((r): r is ProjectRecord => !!r);
  }

  searchMemory(query: string, o: { limit?: number; threshold?: number } = {}): ProjectRecord[] {
    const limit = o.limit ?? 20;
    const found = this.fromHits(this.vectors.searchSync(query, limit, o.threshold ?? 0.08));
    const q = String(query ?? "").toLowerCase();
    const seen = new Set(found.map((r) => r.id));
    for (const r of this.list()) {
      if (found.length >= limit) break;
      if (seen.has(r.id)) continue;
      const hay = [r.title, r.summary, r.filePath, ...r.keywords].join("\n").toLowerCase();
      if (!q || hay.includes(q)) found.push(r);
    }
    return found.slice(0, limit);
  }

  async retrieveRelevantMemory(query: string, o: { limit?: number; threshold?: number } = {}): Promise<ProjectRecord[]> {
    const limit = o.limit ?? 6;
    try {
      const found = this.fromHits(await this.vectors.search(query, limit, o.threshold ?? 0.08));
      if (found.length) return found;
    } catch {
      // The hash search below still answers.
    }
    return this.searchMemory(query, { limit, threshold: o.threshold ?? 0.08 });
  }

  clearMemory(scope: "project" | "all" = "project"): void {
    writeJson(PROJECT_MEMORY_KEY, scope === "all" ? [] : this.readAll().filter((r) => r.projectId !== this.projectId));
    this.vectors.clear(scope);
  }
}

export class MemoryRetriever {
  private readonly memory: ProjectMemory;
  private readonly limit: number;
  private readonly threshold: number;

  constructor(opts: { projectMemory?: ProjectMemory; projectId?: string; embedding?: EmbeddingProvider | null; limit?: number; threshold?: number } = {}) {
    this.memory = opts.projectMemory ?? new ProjectMemory({ projectId: opts.projectId, embedding: opts.embedding });
    this.limit = opts.limit ?? 6;
    this.threshold = opts.threshold ?? 0.12;
  }

  retrieve(query: string, o: { limit?: number; threshold?: number } = {}): Promise<ProjectRecord[]> {
    return this.memory.retrieveRelevantMemory(query, { limit: o.limit ?? this.limit, threshold: o.threshold ?? this.threshold }).catch(() => []);
  }

  buildContextBlock(memories: ProjectRecord[]): string {
    if (!memories?.length) return "";
    const lines = memories.map((m, i) => `${i + 1}. [${m.type}] ${m.title}${m.filePath && m.filePath !== m.title ? ` (${m.filePath})` : ""}: ${m.summary}`);
    return `Relevant project memory:\n${lines.join("\n")}`;
  }
}
