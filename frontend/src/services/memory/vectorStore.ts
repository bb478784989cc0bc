// The code index's chunks: kept in the IndexedDB database "zemra_rag" and,
// for searching, in memory as one packed matrix per project, so a query
// scans contiguous numbers instead of thousands of records.
import { cosineSimilarity, PackedVectors } from "../../lib/vectorMath";

export interface RagChunk {
  id: string;
  filePath: string;
  text: string;
  lineStart: number;
  lineEnd: number;
  chunkIdx: number;
  embedding: number[];
  projectId: string;
  // Which embedder made the vector; one kind per project.
  embeddingKind: string;
}

export type ScoredChunk = Omit<RagChunk, "embedding"> & { score: number };

export const RAG_DB = "zemra_rag";
export const RAG_STORE = "vectors";
export const MIN_SCORE = 0.25;

export interface ChunkBackend {
  load(projectId: string): Promise<RagChunk[]>;
  replaceFile(projectId: string, filePath: string, chunks: RagChunk[]): Promise<void>;
  clear(projectId: string): Promise<void>;
}

export class MemoryChunkBackend implements ChunkBackend {
  private readonly rows = new Map<string, RagChunk>();
  async load(projectId: string): Promise<RagChunk[]> {
    return [...this.rows.values()].filter((c) => c.projectId === projectId);
  }
  async replaceFile(projectId: string, filePath: string, chunks: RagChunk[]): Promise<void> {
    for (const [id, c] of this.rows) if (c.projectId === projectId && c.filePath === filePath) this.rows.delete(id);
    for (const c of chunks) this.rows.set(c.id, c);
  }
  async clear(projectId: string): Promise<void> {
    for (const [id, c] of this.rows) if (c.projectId === projectId) this.rows.delete(id);
  }
}

function req<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

function txDone(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new Error("The index write was aborted."));
  });
}

export class IndexedDbChunkBackend implements ChunkBackend {
  private db: Promise<IDBDatabase> | null = null;

  private open(): Promise<IDBDatabase> {
    this.db ??= new Promise<IDBDatabase>((resolve, reject) => {
      const r = indexedDB.open(RAG_DB, 1);
      r.onupgradeneeded = () => {
        const db = r.result;
        if (!db.objectStoreNames.contains(RAG_STORE)) {
          const store = db.createObjectStore(RAG_STORE, { keyPath: "id" });
          store.createIndex("filePath", "filePath");
          store.createIndex("projectId", "projectId");
        }
      };
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
      r.onblocked = () => reject(new Error("The code index database is held open by another window."));
    }).catch((e) => {
      this.db = null;
      throw e;
    });
    return this.db;
  }

  async load(projectId: string): Promise<RagChunk[]> {
    const db = await this.open();
    const tx = db.transaction(RAG_STORE, "readonly");
    const rows = await req(tx.objectStore(RAG_STORE).index("projectId").getAll(projectId));
    return rows as RagChunk[];
  }

  async replaceFile(projectId: string, filePath: string, chunks: RagChunk[]): Promise<void> {
    const db = await this.open();
    const tx = db.transaction(RAG_STORE, "readwrite");
    const done = txDone(tx);
    const store = tx.objectStore(RAG_STORE);
    const old = (await req(store.index("filePath").getAll(filePath))) as RagChunk[];
    for (const c of old) if (c.projectId === projectId) store.delete(c.id);
    for (const c of chunks) store.put(c);
    await done;
  }

  async clear(projectId: string): Promise<void> {
    const db = await this.open();
    const tx = db.transaction(RAG_STORE, "readwrite");
    const done = txDone(tx);
    const store = tx.objectStore(RAG_STORE);
    const keys = await req(store.index("projectId").getAllKeys(projectId));
    for (const k of keys) store.delete(k);
    await done;
  }
}

export function defaultChunkBackend(): ChunkBackend {
  return typeof indexedDB !== "undefined" ? new IndexedDbChunkBackend() : new MemoryChunkBackend();
}

export interface SearchOptions {
  topK?: number;
  filterPath?: string;
  minScore?: number;
}

// One project's chunks. Writes go to the backend first; memory follows only
// when the backend took them, so what a search sees is what a reload sees.
export class VectorStore {
  private byFile = new Map<string, RagChunk[]>();
  private loaded: Promise<void> | null = null;
  private packed: { vectors: PackedVectors; rows: RagChunk[]; rowOf: Map<string, number> } | null = null;
  private scratch = new Float32Array(0);

  constructor(
    readonly projectId: string,
    private readonly backend: ChunkBackend = defaultChunkBackend(),
  ) {}

  load(): Promise<void> {
    this.loaded ??= this.backend.load(this.projectId).then(
      (rows) => {
        this.byFile.clear();
        for (const c of rows.sort((a, b) => a.chunkIdx - b.chunkIdx)) {
          const list = this.byFile.get(c.filePath) ?? [];
          list.push(c);
          this.byFile.set(c.filePath, list);
        }
        this.packed = null;
      },
      (error) => {
        this.loaded = null;
        throw error;
      },
    );
    return this.loaded;
  }

  async replaceFile(filePath: string, chunks: RagChunk[]): Promise<void> {
    await this.load();
    await this.backend.replaceFile(this.projectId, filePath, chunks);
    const old = this.byFile.get(filePath) ?? [];
    if (chunks.length) this.byFile.set(filePath, [...chunks]);
    else this.byFile.delete(filePath);
    if (!this.patch(old, chunks)) this.packed = null;
  }

  // A saved file usually keeps its number of windows: its rows are then
  // overwritten in place instead of packing every chunk again.
  private patch(old: RagChunk[], next: RagChunk[]): boolean {
    const m = this.packed;
    if (!m || !old.length || old.length !== next.length) return false;
    const rows = old.map((c) => m.rowOf.get(c.id));
    if (rows.some((r) => r === undefined) || next.some((c) => c.embedding.length !== m.vectors.dimensions)) return false;
    next.forEach((c, i) => {
      const r = rows[i]!;
      m.vectors.setRow(r, c.embedding);
      m.rows[r] = c;
      m.rowOf.delete(old[i].id);
    });
    next.forEach((c, i) => m.rowOf.set(c.id, rows[i]!));
    return true;
  }

  async clear(): Promise<void> {
    await this.backend.clear(this.projectId);
    this.byFile.clear();
    this.packed = null;
    this.loaded = Promise.resolve();
  }

  // The embedder kinds present, most common first ("" when empty).
  kinds(): string[] {
    const count = new Map<string, number>();
    for (const list of this.byFile.values()) for (const c of list) count.set(c.embeddingKind ?? "", (count.get(c.embeddingKind ?? "") ?? 0) + 1);
    return [...count.entries()].sort((a, b) => b[1] - a[1]).map(([k]) => k);
  }

  stats(): { totalChunks: number; totalFiles: number; projectId: string } {
    let totalChunks = 0;
    for (const list of this.byFile.values()) totalChunks += list.length;
    return { totalChunks, totalFiles: this.byFile.size, projectId: this.projectId };
  }

  files(): string[] {
    return [...this.byFile.keys()];
  }

  private matrix(): { vectors: PackedVectors; rows: RagChunk[]; rowOf: Map<string, number> } | null {
    if (this.packed) return this.packed;
    const rows = [...this.byFile.values()].flat();
    if (!rows.length) return null;
    const dims = rows[0].embedding.length;
    // Rows of another length can never score above 0; they stay out.
    const same = rows.filter((r) => r.embedding.length === dims);
    this.packed = { vectors: PackedVectors.from(same.map((r) => r.embedding), dims), rows: same, rowOf: new Map(same.map((r, i) => [r.id, i])) };
    return this.packed;
  }

  // Cosine against every chunk of the project (only those whose path holds
  // `filterPath` when given), above the floor, best first, at most top-K.
  search(query: ArrayLike<number>, options: SearchOptions = {}): ScoredChunk[] {
    const topK = Math.max(0, options.topK ?? 6);
    const floor = options.minScore ?? MIN_SCORE;
    const m = this.matrix();
    if (!m || !topK || query.length !== m.vectors.dimensions) return [];
    if (this.scratch.length < m.vectors.count) this.scratch = new Float32Array(m.vectors.count);
    const scores = m.vectors.scores(query, this.scratch);
    const filter = options.filterPath || "";
    const hits: number[] = [];
    for (let i = 0; i < m.vectors.count; i++) {
      if (scores[i] > floor && (!filter || m.rows[i].filePath.includes(filter))) hits.push(i);
    }
    hits.sort((a, b) => scores[b] - scores[a] || a - b);
    return hits.slice(0, topK).map((i) => {
      const { embedding: _e, ...rest } = m.rows[i];
      return { ...rest, score: scores[i] };
    });
  }
}

