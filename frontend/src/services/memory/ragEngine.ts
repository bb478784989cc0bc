// The workspace's code index: source files cut into windows, embedded and
// searched by meaning. One engine per project; files come through the
// native file commands.
import { chunkSource } from "../../lib/chunking";
import { base36Hash } from "../../lib/hashEmbedding";
import * as files from "../../lib/fileFunctions";
import type { FsEntry } from "../../lib/entries";
import { chooseChunkEmbedder, type ChunkEmbedder } from "./embeddings";
import { VectorStore, type ChunkBackend, type RagChunk, type ScoredChunk } from "./vectorStore";

export const SKIPPED_FOLDERS = new Set(["node_modules", "dist", "dist-web", ".git", ".next", "target", "build"]);
export const INDEXED_EXTENSIONS = new Set(["js", "jsx", "ts", "tsx", "md", "json", "css", "html", "py", "rs"]);
export const MAX_FILES = 200;
export const MIN_CHARS = 10;
export const MAX_CHARS = 100_000;
const MAX_DEPTH = 32;

export interface RagFiles {
  readDir(path: string): Promise<FsEntry[]>;
  readFile(path: string): Promise<string>;
}

export interface RagStats {
  totalChunks: number;
  totalFiles: number;
  projectId: string;
}

export interface RagOptions {
  workspacePath: string;
  projectId?: string;
  apiKey?: string;
  // Seams for tests and the benchmark.
  files?: RagFiles;
  backend?: ChunkBackend;
  embedder?: () => Promise<ChunkEmbedder>;
  warn?: (message: string) => void;
}

export interface RagContext {
  context: string;
  sources: string[];
  chunks: ScoredChunk[];
}

export function projectIdFor(workspacePath: string): string {
  return base36Hash(String(workspacePath ?? ""));
}

function slashes(p: string): string {
  return String(p ?? "").replace(/\\/g, "/").replace(/\/+$/, "");
}

export function isIndexable(path: string): boolean {
  const name = slashes(path).split("/").pop() ?? "";
  if (/^\.env(\..*)?$/i.test(name)) return false;
  const dot = name.lastIndexOf(".");
  return dot > 0 && INDEXED_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

export function isSkippedFolder(name: string): boolean {
  return SKIPPED_FOLDERS.has(name);
}

export class RAGEngine {
  readonly workspacePath: string;
  readonly projectId: string;
  readonly store: VectorStore;
  onProgress: ((indexed: number, total: number, path: string) => void) | null = null;
  onComplete: ((stats: RagStats) => void) | null = null;
  private readonly fs: RagFiles;
  private readonly pickEmbedder: () => Promise<ChunkEmbedder>;
  private readonly warn: (message: string) => void;
  private embedder: Promise<ChunkEmbedder> | null = null;
  private indexing = false;
  // Files saved while a whole-workspace run was walking: the run listed the
  // folder before they existed and must not drop them as gone at its end.
  private savedDuringRun = new Set<string>();
  readonly ready: Promise<void>;

  constructor(opts: RagOptions) {
    this.workspacePath = slashes(opts.workspacePath);
    this.projectId = opts.projectId || projectIdFor(this.workspacePath);
    this.store = new VectorStore(this.projectId, opts.backend);
    this.fs = opts.files ?? { readDir: (p) => files.readDir(p), readFile: (p) => files.readFile(p) };
    this.pickEmbedder = opts.embedder ?? (() => chooseChunkEmbedder({ apiKey: opts.apiKey }));
    this.warn = opts.warn ?? ((m) => console.warn(m));
    this.ready = this.store.load().catch((e) => this.warn(`Code index not loaded: ${errorMessage(e)}`));
  }

  get isIndexing(): boolean {
    return this.indexing;
  }

  private getEmbedder(): Promise<ChunkEmbedder> {
    this.embedder ??= this.pickEmbedder().catch((e) => {
      this.embedder = null;
      throw e;
    });
    return this.embedder;
  }

  relative(path: string): string {
    const p = slashes(path);
    const root = this.workspacePath;
    if (root && (p === root || p.startsWith(`${root}/`))) return p.slice(root.length + 1);
    return p.replace(/^\.\//, "");
  }

  absolute(path: string): string {
    const p = slashes(path);
    if (p.startsWith("/") || /^[A-Za-z]:\//.test(p)) return p;
    return `${this.workspacePath}/${p.replace(/^\.\//, "")}`;
  }

  // Depth-first in listing order, the skipped folders left out, at most
  // `MAX_FILES` indexable files.
  async listFiles(): Promise<string[]> {
    const found: string[] = [];
    const seen = new Set<string>();
    const walk = async (dir: string, depth: number): Promise<void> => {
      if (found.length >= MAX_FILES || depth > MAX_DEPTH || seen.has(dir)) return;
      seen.add(dir);
      let entries: FsEntry[];
      try {
        entries = await this.fs.readDir(dir);
      } catch (e) {
        this.warn(`Skipped folder ${dir}: ${errorMessage(e)}`);
        return;
      }
      for (const entry of entries) {
        if (found.length >= MAX_FILES) return;
        const name = entry.name || slashes(entry.path).split("/").pop() || "";
        if (entry.is_dir) {
          if (!isSkippedFolder(name)) await walk(slashes(entry.path), depth + 1);
        } else if (isIndexable(name)) {
          found.push(slashes(entry.path));
        }
      }
    };
    await walk(this.workspacePath, 0);
    return found;
  }

  // Windows of the file, embedded with the project's one embedder, then put
  // in place of the file's old ones. A failure leaves the old ones standing.
  private async indexOne(absPath: string, embedder: ChunkEmbedder): Promise<number> {
    const content = await this.fs.readFile(absPath);
    const filePath = this.relative(absPath);
    if (typeof content !== "string" || content.length < MIN_CHARS || content.length > MAX_CHARS) {
      await this.store.replaceFile(filePath, []);
      return 0;
    }
    const pathKey = base36Hash(filePath);
    const windows = chunkSource(content);
    const vectors = await Promise.all(windows.map((w) => embedder.embed(`File: ${filePath}\n\n${w.text}`)));
    const chunks: RagChunk[] = windows.map((w, i) => ({
      id: `${pathKey}_${w.chunkIdx}`,
      filePath,
      text: w.text,
      lineStart: w.lineStart,
      lineEnd: w.lineEnd,
      chunkIdx: w.chunkIdx,
      embedding: vectors[i],
      projectId: this.projectId,
      embeddingKind: embedder.kind,
    }));
    await this.store.replaceFile(filePath, chunks);
    return chunks.length;
  }

  // The embedder for this run; an index built by another kind is dropped
  // first, since its vectors could never match the new queries.
  private async embedderForRun(): Promise<ChunkEmbedder> {
    await this.ready;
    const embedder = await this.getEmbedder();
    const kinds = this.store.kinds();
    if (kinds.length && (kinds.length > 1 || kinds[0] !== embedder.kind)) {
      this.warn(`Code index rebuilt: its vectors came from ${kinds.join(", ")}, the embedder now is ${embedder.kind}.`);
      await this.store.clear();
    }
    return embedder;
  }

  async indexWorkspace(): Promise<RagStats | { error: string }> {
    if (this.indexing) return { error: "Already indexing" };
    this.indexing = true;
    this.savedDuringRun.clear();
    try {
      const embedder = await this.embedderForRun();
      const list = await this.listFiles();
      const keep = new Set(list.map((p) => this.relative(p)));
      let done = 0;
      for (const path of list) {
        this.onProgress?.(done, list.length, this.relative(path));
        try {
          await this.indexOne(path, embedder);
        } catch (e) {
          this.warn(`Skipped ${this.relative(path)}: ${errorMessage(e)}`);
        }
        done++;
      }
      // Files that left the workspace leave the index too.
      for (const gone of this.store.files().filter((f) => !keep.has(f) && !this.savedDuringRun.has(f))) await this.store.replaceFile(gone, []).catch(() => {});
      const stats = this.stats();
      this.onComplete?.(stats);
      return stats;
    } finally {
      this.indexing = false;
    }
  }

  // Re-indexes one file. When the stored index came from another embedder
  // the whole workspace is rebuilt instead, so kinds never mix.
  async indexFile(path: string): Promise<RagStats | { error: string }> {
    await this.ready;
    const abs = this.absolute(path);
    if (!isIndexable(abs)) return this.stats();
    const embedder = await this.getEmbedder();
    const kinds = this.store.kinds();
    if (kinds.length && (kinds.length > 1 || kinds[0] !== embedder.kind)) return this.indexWorkspace();
    if (this.indexing) this.savedDuringRun.add(this.relative(abs));
    await this.indexOne(abs, embedder);
    return this.stats();
  }

  async search(query: string, options: { topK?: number; filterPath?: string } = {}): Promise<ScoredChunk[]> {
    try {
      await this.ready;
      if (!this.store.stats().totalChunks) return [];
      const embedder = await this.getEmbedder();
      const vector = await embedder.embed(String(query ?? ""));
      return this.store.search(vector, { topK: options.topK ?? 6, filterPath: options.filterPath ? this.relative(options.filterPath) : undefined });
    } catch (e) {
      this.warn(`Code search failed: ${errorMessage(e)}`);
      return [];
    }
  }

  async buildContext(query: string, options: { topK?: number; filterPath?: string } = {}): Promise<RagContext> {
    return contextFromChunks(await this.search(query, options));
  }

  stats(): RagStats {
    return this.store.stats();
  }

  async clearIndex(): Promise<void> {
    await this.store.clear();
  }
}

export function contextFromChunks(chunks: ScoredChunk[]): RagContext {
  const groups = new Map<string, ScoredChunk[]>();
  for (const c of chunks) {
    const list = groups.get(c.filePath) ?? [];
    list.push(c);
    groups.set(c.filePath, list);
  }
  const context = [...groups.entries()]
    .map(([path, list]) => `// File: ${path} (lines ${list.map((c) => `${c.lineStart}-${c.lineEnd}`).join(", ")})\n${list.map((c) => c.text).join("\n...\n")}`)
    .join("\n\n---\n\n");
  return { context, sources: [...groups.keys()], chunks };
}

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

const engines = new Map<string, RAGEngine>();

// One engine per project key, created (and its stored index loaded) on
// first use.
export function getRAGEngine(opts: RagOptions): RAGEngine {
  const key = opts.projectId || projectIdFor(slashes(opts.workspacePath));
  let engine = engines.get(key);
  if (!engine) {
    engine = new RAGEngine(opts);
    engines.set(key, engine);
  }
  return engine;
}

export function resetRAGEnginesForTests(): void {
  engines.clear();
}
