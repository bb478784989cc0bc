// Notes with vectors, ranked by similarity, recency and importance. Each
// record says which embedder made its vector; a query is compared only with
// vectors of its own kind.
import { hashEmbedding, sanitizeForEmbedding } from "../../lib/hashEmbedding";
import { readJson, writeJson } from "../../lib/storage";
import { cosineSimilarity } from "../../lib/vectorMath";
import type { EmbeddingProvider } from "./embeddings";

export const VECTOR_MEMORY_KEY = "zemra.aiCore.vectorMemory";
export const MAX_VECTOR_RECORDS = 2000;
const TYPES = ["file_summary", "decision", "architecture_note", "bug_note", "run_summary"];
const DAY_MS = 86_400_000;

export interface VectorRecord {
  id: string;
  vector: number[];
  kind: string;
  metadata: { type: string; projectId: string; importance: number; createdAt: string; updatedAt: string; [key: string]: unknown };
  content: string;
}

export interface VectorHit {
  record: VectorRecord;
  similarity: number;
  rank: number;
}

export function recency(iso: string | undefined, now = Date.now()): number {
  const t = iso ? Date.parse(iso) : NaN;
  if (!Number.isFinite(t)) return 0.5;
  return 1 / (1 + Math.max(0, now - t) / DAY_MS / 14);
}

export interface UpsertInput {
  id: string;
  content: string;
  metadata?: Partial<VectorRecord["metadata"]>;
}

export class VectorMemory {
  readonly projectId: string;
  private readonly embedding: EmbeddingProvider | null;

  constructor(opts: { projectId?: string; embedding?: EmbeddingProvider | null } = {}) {
    this.projectId = opts.projectId || "default";
    this.embedding = opts.embedding ?? null;
  }

  private readAll(): VectorRecord[] {
    const list = readJson<VectorRecord[]>(VECTOR_MEMORY_KEY, []);
    return Array.isArray(list) ? list : [];
  }

  private store(record: VectorRecord): VectorRecord {
    const rest = this.readAll().filter((r) => r.id !== record.id);
    writeJson(VECTOR_MEMORY_KEY, [record, ...rest].slice(0, MAX_VECTOR_RECORDS));
    return record;
  }

  private build(input: UpsertInput, vector: number[], kind: string): VectorRecord {
    const now = new Date().toISOString();
    const old = this.readAll().find((r) => r.id === input.id);
    const m = input.metadata ?? {};
    return {
      id: input.id,
      vector,
      kind,
      content: sanitizeForEmbedding(input.content),
      metadata: {
        ...old?.metadata,
        ...m,
        type: TYPES.includes(String(m.type)) ? String(m.type) : "run_summary",
        projectId: String(m.projectId ?? this.projectId),
        importance: typeof m.importance === "number" ? m.importance : (old?.metadata.importance ?? 0.5),
        createdAt: old?.metadata.createdAt ?? now,
        updatedAt: now,
      },
    };
  }

  upsertMemorySync(input: UpsertInput): VectorRecord {
    return this.store(this.build(input, hashEmbedding(input.content), "hash-96"));
  }

  async upsertMemory(input: UpsertInput): Promise<VectorRecord> {
    if (!this.embedding?.embedWithKind) return this.upsertMemorySync(input);
    const { vector, kind } = await this.embedding.embedWithKind(input.content);
    return this.store(this.build(input, vector, kind));
  }

  list(): VectorRecord[] {
    return this.readAll().filter((r) => r.metadata?.projectId === this.projectId);
  }

  clear(scope: "project" | "all" = "project"): void {
    writeJson(VECTOR_MEMORY_KEY, scope === "all" ? [] : this.readAll().filter((r) => r.metadata?.projectId !== this.projectId));
  }

  private rankAll(queryVectors: Map<string, number[]>, topK: number, threshold: number): VectorHit[] {
    const now = Date.now();
    const hits: VectorHit[] = [];
    for (const record of this.list()) {
      const q = queryVectors.get(record.kind ?? "hash-96");
      if (!q) continue;
      const similarity = cosineSimilarity(q, record.vector);
      if (similarity < threshold) continue;
      const rank = 0.7 * similarity + 0.15 * recency(record.metadata.updatedAt ?? record.metadata.createdAt, now) + 0.15 * (record.metadata.importance ?? 0.5);
      hits.push({ record, similarity, rank });
    }
    return hits.sort((a, b) => b.rank - a.rank).slice(0, topK);
  }

  searchSync(query: string, topK = 5, threshold = 0.15): VectorHit[] {
    return this.rankAll(new Map([["hash-96", hashEmbedding(query)]]), topK, threshold);
  }

  async search(query: string, topK = 5, threshold = 0.15): Promise<VectorHit[]> {
    const vectors = new Map([["hash-96", hashEmbedding(query)]]);
    const kinds = new Set(this.list().map((r) => r.kind ?? "hash-96"));
    if (this.embedding?.embedWithKind && [...kinds].some((k) => k !== "hash-96")) {
      try {
        const q = await this.embedding.embedWithKind(query);
        vectors.set(q.kind, q.vector);
      } catch {
        // The hash vectors still answer.
      }
    }
    return this.rankAll(vectors, topK, threshold);
  }
}
