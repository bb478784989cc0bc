// The per-file history of agent edits in one conversation: before an agent
// changes a file, its content is kept under the workspace's ".zemra"
// folder so the user can put it back. A file the agent created is kept as
// what the agent wrote: putting that back removes the file, but only while
// it still holds exactly that.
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
  // "created": the file did not exist before; the copy is what the agent wrote.
  kind?: "created";
}

export interface RestoredEntry extends HistoryEntry {
  // The file was removed because the agent had created it.
  removed?: boolean;
}

export interface HistoryFs {
  readFile(path: string): Promise<string>;
  writeFile(path: string, content: string): Promise<void>;
  createDir(path: string): Promise<void>;
  // Through the native file commands, so the workspace guard decides.
  deleteEntry?(path: string): Promise<void>;
}

export function changedSinceCreated(rel: string): string {
  return `${rel} was changed after the agent created it, so it was kept. Delete it yourself if you no longer need it.`;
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
    const absolute = this.target(path);
    if (!absolute) return null;
    let content: string;
    try {
      content = await this.fs.readFile(absolute);
    } catch {
      return null;
    }
    return this.keep(absolute, content, messageId);
  }

  // A file the agent has just created, kept as written so that undoing the
  // creation can tell whether anyone changed it since.
  async recordCreated(path: string, content: string, messageId = ""): Promise<HistoryEntry | null> {
    const absolute = this.target(path);
    return absolute ? this.keep(absolute, content, messageId, "created") : null;
  }

  private target(path: string): string | null {
    if (!this.root || !path) return null;
    const absolute = normalizeLexical(resolveIn(this.root, String(path).replace(/\\/g, "/")));
    if (!isWithin(this.root, absolute) || isWithin(`${this.root}/.zemra`, absolute)) return null;
    return absolute;
  }

  private async keep(absolute: string, content: string, messageId: string, kind?: "created"): Promise<HistoryEntry> {
    const relativePath = safeRelative(absolute.slice(this.root.length));
    const id = `${Date.now()}_${safeName(messageId || this.sessionId)}`;
    const snapshotPath = `${this.folder}/snapshots/${safeName(this.sessionId)}/${safeName(`${id}_${relativePath}`)}.snap`;
    await this.ensureDir(this.folder);
    await this.ensureDir(`${this.folder}/snapshots`);
    await this.ensureDir(pathDir(snapshotPath));
    await this.fs.writeFile(snapshotPath, content);
    const entry: HistoryEntry = {
      id, sessionId: this.sessionId, messageId, path: absolute, relativePath, snapshotPath, timestamp: Date.now(), size: content.length, ...(kind ? { kind } : {}),
    };
    const index = [entry, ...(await this.readIndex())].slice(0, MAX_INDEX);
    await this.fs.writeFile(`${this.folder}/index.json`, JSON.stringify(index, null, 2));
    return entry;
  }

  async listSnapshots(limit = 20): Promise<HistoryEntry[]> {
    return (await this.readIndex()).filter((e) => e.sessionId === this.sessionId).slice(0, limit);
  }

  async restoreSnapshot(id: string): Promise<RestoredEntry> {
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
    if (entry.kind === "created") return this.removeCreated({ ...entry, path: target, snapshotPath: copy }, content);
    // The file, or its folder, may have been deleted since.
    await this.ensureDir(pathDir(target));
    await this.fs.writeFile(target, content);
    return { ...entry, path: target, snapshotPath: copy };
  }

  private async removeCreated(entry: HistoryEntry, written: string): Promise<RestoredEntry> {
    const rel = entry.path.slice(this.root.length + 1);
    let now: string;
    try {
      now = await this.fs.readFile(entry.path);
    } catch {
      // Already gone: nothing is left to remove.
      return { ...entry, removed: true };
    }
    if (now !== written) throw new Error(changedSinceCreated(rel));
    if (!this.fs.deleteEntry) throw new Error(`${rel} cannot be removed here: this file history has no way to delete files.`);
    await this.fs.deleteEntry(entry.path);
    return { ...entry, removed: true };
  }
}
