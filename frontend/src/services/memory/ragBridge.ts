// What the coding agent asks of the code index: context for a task, an
// enriched prompt, and re-indexing a file the editor saved. One bridge per
// page, replaced when the workspace changes.
import { listenElvyEvent } from "../../lib/bus";
import { workspaceContext } from "../../lib/workspaceContext";
import { contextFromChunks, getRAGEngine, isIndexable, type RAGEngine, type RagContext, type RagOptions, type RagStats } from "./ragEngine";

const FILE_HINT = /\b[\w./-]+\.(?:js|jsx|ts|tsx|css|json|md|py|rs|html)\b/g;
const NAME_HINT = /\b[A-Z][A-Za-z]{2,}(?:Service|Component|Hook|Utils|Helper|Manager|Engine|Provider)?\b/g;
const RELATED: Record<string, string[]> = {
  login: ["auth", "login", "signin"],
  build: ["vite", "package", "config"],
  style: ["css", "index.css"],
  test: ["test", "spec"],
  button: ["button", "component"],
  error: ["error", "exception"],
  database: ["db", "database", "model"],
  api: ["api", "route", "endpoint"],
};

// File-like words, capitalised names (lower-cased) and the fixed related
// words of a few common subjects, distinct, in that order.
export function taskHints(task: string): string[] {
  const text = String(task ?? "");
  const hints: string[] = [];
  const add = (h: string) => {
    if (h && !hints.includes(h)) hints.push(h);
  };
  for (const m of text.match(FILE_HINT) ?? []) add(m);
  for (const m of text.match(NAME_HINT) ?? []) add(m.toLowerCase());
  const words = new Set(text.toLowerCase().split(/[^a-z0-9]+/));
  for (const [word, related] of Object.entries(RELATED)) if (words.has(word)) related.forEach(add);
  return hints;
}

export class RAGBridge {
  private engine: RAGEngine | null = null;
  private initialised = false;
  // Saves still being indexed: a question asked right after a save waits
  // for them, so it finds what was just written.
  private saving = new Set<Promise<void>>();

  constructor(readonly options: RagOptions) {}

  get workspacePath(): string {
    return this.options.workspacePath;
  }

  get isInitialised(): boolean {
    return this.initialised;
  }

  async init(): Promise<RagStats> {
    this.engine ??= getRAGEngine(this.options);
    await this.engine.ready;
    this.initialised = true;
    return this.engine.stats();
  }

  private async ready(): Promise<RAGEngine> {
    if (!this.engine || !this.initialised) await this.init();
    return this.engine!;
  }

  async indexWorkspace(onProgress?: (indexed: number, total: number, path: string) => void): Promise<RagStats | { error: string }> {
    const engine = await this.ready();
    engine.onProgress = onProgress ?? null;
    try {
      return await engine.indexWorkspace();
    } finally {
      engine.onProgress = null;
    }
  }

  async onFileSaved(path: string): Promise<void> {
    if (!path || !isIndexable(path)) return;
    const run = (async () => {
      // A save while the index is still being opened is indexed once it is.
      const engine = this.initialised && this.engine ? this.engine : await this.ready().catch(() => null);
      if (!engine) return;
      const rel = engine.relative(path);
      if (rel.startsWith("/") || rel.startsWith("../")) return;
      try {
        await engine.indexFile(path);
      } catch (e) {
        console.warn(`Re-indexing ${rel} failed: ${e instanceof Error ? e.message : String(e)}`);
      }
    })();
    this.saving.add(run);
    try {
      await run;
    } finally {
      this.saving.delete(run);
    }
  }

  async getContextForTask(task: string, activeFile?: string): Promise<RagContext> {
    const engine = await this.ready();
    await Promise.all([...this.saving]);
    const hints = taskHints(task);
    const filter = activeFile || hints.find((h) => h.includes("."));
    const primary = await engine.search(task, { topK: 6, filterPath: filter });
    const result = contextFromChunks(primary);
    if (hints.length && hints[0] !== filter) {
      const secondary = contextFromChunks(await engine.search(hints.join(" "), { topK: 3 }));
      if (secondary.context) {
        result.context = result.context ? `${result.context}\n\n---\n\n${secondary.context}` : secondary.context;
        for (const s of secondary.sources) if (!result.sources.includes(s)) result.sources.push(s);
        result.chunks = [...result.chunks, ...secondary.chunks];
      }
    }
    return result;
  }

  async buildEnrichedPrompt(task: string, basePrompt: string, activeFile?: string): Promise<string> {
    const { context, sources } = await this.getContextForTask(task, activeFile).catch(() => ({ context: "", sources: [] as string[] }));
    if (!context) return basePrompt;
    return `${basePrompt}\n\n## Relevant code from the workspace (${sources.join(", ")})\n${context}`;
  }

  async stats(): Promise<RagStats> {
    return (await this.ready()).stats();
  }

  async clearIndex(): Promise<void> {
    await (await this.ready()).clearIndex();
  }
}

let bridge: RAGBridge | null = null;
let stopListening: (() => void) | null = null;

function normalisedRoot(path: string): string {
  return String(path ?? "").replace(/\\/g, "/").replace(/\/+$/, "");
}

// The page's bridge for the given workspace, or for the active one in the
// workspace state when none is given. Another workspace replaces it.
export function getRAGBridge(opts: Partial<RagOptions> = {}): RAGBridge | null {
  const workspacePath = normalisedRoot(opts.workspacePath || workspaceContext().activePath());
  if (!workspacePath) return null;
  if (!bridge || normalisedRoot(bridge.workspacePath) !== workspacePath || (opts.projectId && bridge.options.projectId !== opts.projectId)) {
    bridge = new RAGBridge({ ...opts, workspacePath });
  }
  stopListening ??= listenElvyEvent<{ filePath?: string; path?: string } | null>("zemra:file:saved", (detail) => {
    const path = detail?.filePath || detail?.path;
    if (path && bridge) void bridge.onFileSaved(path);
  });
  return bridge;
}

export function resetRAGBridgeForTests(): void {
  stopListening?.();
  stopListening = null;
  bridge = null;
}

export interface AutoIndexLog {
  (line: string): void;
}

const autoIndexed = new Set<string>();

// When a workspace opens and its index holds nothing, it is built once per
// workspace on this page.
export async function ensureWorkspaceIndexed(
  workspacePath: string,
  log: AutoIndexLog,
  onPercent?: (percent: number) => void,
): Promise<RagStats | null> {
  const b = getRAGBridge({ workspacePath });
  if (!b) return null;
  try {
    const current = await b.init();
    const key = normalisedRoot(workspacePath);
    if (current.totalChunks > 0 || autoIndexed.has(key)) return current;
    autoIndexed.add(key);
    const result = await b.indexWorkspace((indexed, total) => onPercent?.(total ? Math.round((indexed / total) * 100) : 100));
    if ("error" in result) {
      log(`RAG index error: ${result.error}`);
      return null;
    }
    onPercent?.(100);
    log(`✅ RAG indexed ${result.totalFiles} files · ${result.totalChunks} chunks`);
    return result;
  } catch (e) {
    log(`RAG index error: ${e instanceof Error ? e.message : String(e)}`);
    return null;
  }
}
