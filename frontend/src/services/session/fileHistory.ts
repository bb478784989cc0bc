// The per-file history of agent edits in one conversation: before an agent
// changes a file, its content is kept under the workspace's ".zemra"
// folder so the user can put it back.
import * as files from "../../lib/fileFunctions";
import { errorText } from "../../lib/invoke";
import { isWithin, normalizeLexical, pathDir, resolveIn } from "../../lib/paths";

export interface HistoryEntry {
  id: string;
  sessionId: string;
  messageId: string;
  path: string;
  relativePath: string;
  snapshotPath: string;
  timestamp: number;
  size: number;
}

export interface HistoryFs {
  readFile(path: string): Promise<string>;
  writeFile(path: string, content: string): Promise<void>;
  createDir(path: string): Promise<void>;
}

const MAX_INDEX = 300;
const RESTORE_WINDOW = 500;

export function safeName(value: string): string {
  const s = String(value ?? "").replace(/[^A-Za-z0-9._-]/g, "_").slice(0, 120);
  return s || "snapshot";
}

function safeRelative(value: string): string {
  return String(value ?? "")
    .replace(/\\/g, "/")
    .replace(/^[A-Za-z]:/, "")
    .replace(/^\/+/, "")
    .split("/")
    .map((part) => part.replace(/[^A-Za-z0-9._-]/g, "_"))
    .join("/");
}

export class ZemFileHistory {
  private readonly root: string;
  private readonly folder: string;

  constructor(
    private readonly sessionId: string,
    workspacePath: string,
    private readonly fs: HistoryFs = files,
  ) {
    this.root = normalizeLexical(String(workspacePath ?? "").replace(/\\/g, "/"));
    this.folder = `${this.root}/.zemra/file-history`;
  }

  private async readIndex(): Promise<HistoryEntry[]> {
    try {
      const parsed = JSON.parse(await this.fs.readFile(`${this.folder}/index.json`));
      return Array.isArray(parsed) ? parsed : [];
    } catch {
      return [];
    }
  }

  private async ensureDir(path: string) {
    try {
      await this.fs.createDir(path);
    } catch {
      // Already there; a real failure shows in the write that follows.
    }
  }

  // null when there is nothing to keep (no workspace, a path outside it or
  // inside ".zemra", a file that does not exist yet).
  async snapshotFile(path: string, messageId = ""): Promise<HistoryEntry | null> {
    if (!this.root || !path) return null;
    const absolute = normalizeLexical(resolveIn(this.root, String(path).replace(/\\/g, "/")));
    if (!isWithin(this.root, absolute) || isWithin(`${this.root}/.zemra`, absolute)) return null;
    let content: string;
    try {
      content = await this.fs.readFile(absolute);
    } catch {
      return null;
    }
    const relativePath = safeRelative(absolute.slice(this.root.length));
    const id = `${Date.now()}_${safeName(messageId || this.sessionId)}`;
    const snapshotPath = `${this.folder}/snapshots/${safeName(this.sessionId)}/${safeName(`${id}_${relativePath}`)}.snap`;
    await this.ensureDir(this.folder);
    await this.ensureDir(`${this.folder}/snapshots`);
    await this.ensureDir(pathDir(snapshotPath));
    await this.fs.writeFile(snapshotPath, content);
    const entry: HistoryEntry = { id, sessionId: this.sessionId, messageId, path: absolute, relativePath, snapshotPath, timestamp: Date.now(), size: content.length };
    const index = [entry, ...(await this.readIndex())].slice(0, MAX_INDEX);
    await this.fs.writeFile(`${this.folder}/index.json`, JSON.stringify(index, null, 2));
    return entry;
  }

  async listSnapshots(limit = 20): Promise<HistoryEntry[]> {
    return (await this.readIndex()).filter((e) => e.sessionId === this.sessionId).slice(0, limit);
  }

  async restoreSnapshot(id: string): Promise<HistoryEntry> {
    if (!id) throw new Error("Snapshot id is required.");
    const entry = (await this.readIndex()).slice(0, RESTORE_WINDOW).find((e) => e.id === id || e.id.startsWith(id));
    if (!entry) throw new Error(`Snapshot not found: ${id}`);
    // The index is a file in the project, which a cloned repository may
    // ship: it names nothing outside the workspace, nothing inside ".zemra",
    // and no copy outside the snapshots folder.
    const target = normalizeLexical(String(entry.path ?? ""));
    const copy = normalizeLexical(String(entry.snapshotPath ?? ""));
    if (!isWithin(this.root, target) || target === this.root || isWithin(`${this.root}/.zemra`, target)) {
      throw new Error(`Snapshot ${entry.id} names a file outside the workspace: ${target}`);
    }
    if (!isWithin(`${this.folder}/snapshots`, copy) || copy === `${this.folder}/snapshots`) {
      throw new Error(`Snapshot ${entry.id} keeps its copy outside the snapshots folder: ${copy}`);
    }
    let content: string;
    try {
      content = await this.fs.readFile(copy);
    } catch (error) {
      throw new Error(`Snapshot not found: ${id} (${errorText(error)})`);
    }
    await this.fs.writeFile(target, content);
    return { ...entry, path: target, snapshotPath: copy };
  }
}
