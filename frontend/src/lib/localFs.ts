// The local file store: one per page. On the desktop it acts on a native
// folder through the file commands; in a browser on a folder granted through
// the folder picker, or on files kept in IndexedDB.
import { invoke as hostInvoke } from "./host";
import { openDb, requestValue, withStore } from "./idb";
import { entryShape, sortEntries, SKIPPED_NAMES, type FsEntry } from "./entries";
import { isWithin, lexical, normalizeLexical, pathName, resolveIn } from "./paths";
import { isDesktop } from "./runMode";

export type LocalFsMode = "desktop" | "browser" | "browser_pending" | "indexeddb";

export const INDEXEDDB_ROOT = "local://zemora";
const META_DB = "zem_meta";
const META_STORE = "h";
const FILES_DB = "zem_files";
const FILES_STORE = "f";

type DirHandle = FileSystemDirectoryHandle & {
  queryPermission?(d: { mode: string }): Promise<PermissionState>;
  requestPermission?(d: { mode: string }): Promise<PermissionState>;
  entries?(): AsyncIterableIterator<[string, FileSystemHandle]>;
};

interface FileRecord {
  p: string;
  c: string;
  t: number;
}

function pickerAvailable(): boolean {
  return typeof window !== "undefined" && typeof (window as { showDirectoryPicker?: unknown }).showDirectoryPicker === "function";
}

function announce(path: string, mode: string): void {
  try {
    window.dispatchEvent(new CustomEvent("zem:workspace_changed", { detail: { path, mode } }));
  } catch {
    // No window: nothing listens.
  }
}

function stripZemra(path: string): string {
  return path.replace(/[\\/]+\.zemra[\\/]*$/i, "");
}

export class LocalFS {
  mode: LocalFsMode = isDesktop ? "desktop" : "indexeddb";
  root = isDesktop ? "" : INDEXEDDB_ROOT;
  private handle: DirHandle | null = null;
  private initialised = false;

  get ready(): boolean {
    if (this.mode === "desktop") return !!this.root;
    if (this.mode === "browser") return !!this.handle;
    return this.mode === "indexeddb";
  }

  // Prepares the store: the desktop folder from `path`; in a browser a
  // restored folder handle, else a pending picker, else IndexedDB.
  async init(path?: string): Promise<void> {
    if (this.mode === "desktop" || isDesktop) {
      this.mode = "desktop";
      if (path) this.setDesktopFolder(path);
      return;
    }
    if (this.initialised) return;
    this.initialised = true;
    try {
      const saved = await this.savedHandle();
      if (saved) {
        this.handle = saved.h;
        this.mode = "browser";
        this.root = saved.name;
        return;
      }
    } catch {
      // No handle store: fall through.
    }
    if (pickerAvailable()) {
      this.mode = "browser_pending";
      this.root = "";
    } else {
      this.mode = "indexeddb";
      this.root = INDEXEDDB_ROOT;
    }
  }

  setDesktopFolder(path: string): void {
    const folder = stripZemra(path);
    if (folder === this.root && this.mode === "desktop") return;
    this.mode = "desktop";
    this.root = folder;
    announce(folder, this.mode);
  }

  // ---- paths ------------------------------------------------------------

  private nativePath(path: string): string {
    return resolveIn(this.root, path);
  }

  // A path inside the browser stores, relative to their root ("" for it).
  relative(path: string): string {
    let p = String(path ?? "").replace(/\\/g, "/");
    for (const prefix of [`${INDEXEDDB_ROOT}/`, INDEXEDDB_ROOT, "local:/zemora/", "local:/zemora"]) {
      if (p.startsWith(prefix)) {
        p = p.slice(prefix.length);
        break;
      }
    }
    if (this.mode === "browser" && this.root) {
      const parts = p.replace(/^\/+/, "").split("/");
      if (parts[0] === this.root) parts.shift();
      p = parts.join("/");
    }
    const lex = lexical(p.replace(/^\/+/, ""));
    if (lex.parts[0] === "..") throw new Error(`Path leaves the local workspace: ${path}`);
    return lex.parts.join("/");
  }

  // ---- native folder ----------------------------------------------------

  private desktopCall<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    return hostInvoke<T>(cmd, { ...args, workspaceRoot: this.root });
  }

  private toRelative(absolute: string): string {
    const root = normalizeLexical(this.root);
    const abs = normalizeLexical(absolute);
    if (abs === root) return "";
    return isWithin(root, abs) ? abs.slice(root === "/" ? 1 : root.length + 1) : absolute;
  }

  // ---- operations -------------------------------------------------------

  async read(path: string): Promise<string> {
    switch (this.mode) {
      case "desktop":
        return this.desktopCall<string>("read_file", { path: this.nativePath(path) });
      case "browser": {
        const file = await (await this.fileHandle(this.relative(path), false)).getFile();
        return file.text();
      }
      case "indexeddb": {
        const rel = this.relative(path);
        const rec = await this.files<FileRecord | undefined>("readonly", (s) => s.get(rel));
        if (!rec) throw new Error(`Not found: ${path}`);
        return rec.c;
      }
      default:
        throw new Error("Open a local workspace folder first.");
    }
  }

  async write(path: string, content: string): Promise<void> {
    switch (this.mode) {
      case "desktop":
        await this.desktopCall("write_file", { path: this.nativePath(path), content });
        return;
      case "browser": {
        const handle = await this.fileHandle(this.relative(path), true);
        const writable = await (handle as FileSystemFileHandle & { createWritable(): Promise<FileSystemWritableFileStream> }).createWritable();
        await writable.write(content);
        await writable.close();
        return;
      }
      case "indexeddb": {
        const rec: FileRecord = { p: this.relative(path), c: content, t: Date.now() };
        await this.files("readwrite", (s) => s.put(rec));
        return;
      }
      default:
        throw new Error("Open a local workspace folder first.");
    }
  }

  async remove(path: string): Promise<void> {
    switch (this.mode) {
      case "desktop":
        await this.desktopCall("delete_path", { path: this.nativePath(path) });
        return;
      case "browser": {
        const rel = this.relative(path);
        const parent = await this.dirHandle(rel.split("/").slice(0, -1).join("/"), false);
        await parent.removeEntry(pathName(rel), { recursive: true });
        return;
      }
      case "indexeddb": {
        const rel = this.relative(path);
        const all = await this.allFiles();
        const doomed = all.filter((r) => r.p === rel || r.p.startsWith(`${rel}/`));
        await this.files("readwrite", async (s) => {
          for (const r of doomed) await requestValue(s.delete(r.p));
          return undefined;
        });
        return;
      }
      default:
        throw new Error("Open a local workspace folder first.");
    }
  }

  async rename(from: string, to: string): Promise<void> {
    switch (this.mode) {
      case "desktop":
        await this.desktopCall("rename_path", { from: this.nativePath(from), to: this.nativePath(to) });
        return;
      case "browser": {
        const src = this.relative(from);
        try {
          const text = await (await (await this.fileHandle(src, false)).getFile()).text();
          await this.write(to, text);
        } catch {
          await this.copyFolder(src, this.relative(to));
        }
        await this.remove(from);
        return;
      }
      case "indexeddb": {
        const src = this.relative(from);
        const dst = this.relative(to);
        const all = await this.allFiles();
        const moving = all.filter((r) => r.p === src || r.p.startsWith(`${src}/`));
        await this.files("readwrite", async (s) => {
          for (const r of moving) {
            await requestValue(s.delete(r.p));
            await requestValue(s.put({ ...r, p: dst + r.p.slice(src.length) }));
          }
          return undefined;
        });
        return;
      }
      default:
        throw new Error("Open a local workspace folder first.");
    }
  }

  async mkdir(path: string): Promise<void> {
    switch (this.mode) {
      case "desktop":
        await this.desktopCall("create_dir_cmd", { path: this.nativePath(path) });
        return;
      case "browser":
        await this.dirHandle(this.relative(path), true);
        return;
      case "indexeddb":
        // Folders exist through the files below them.
        return;
      default:
        throw new Error("Open a local workspace folder first.");
    }
  }

  // Entries one level below `path` (the whole tree with `recursive`), with
  // paths relative to the store's root.
  async list(path = "", recursive = false): Promise<FsEntry[]> {
    switch (this.mode) {
      case "desktop": {
        const target = path ? this.nativePath(path) : this.root;
        const reply = await this.desktopCall<{ entries?: unknown[] } | unknown[]>("read_dir", {
          path: target,
          showHidden: false,
        });
        const raw = (Array.isArray(reply) ? reply : (reply as { entries?: unknown[] })?.entries ?? []) as Array<
          Record<string, unknown>
        >;
        const base = normalizeLexical(target);
        const out: FsEntry[] = [];
        for (const e of raw) {
          const name = String(e.name ?? pathName(String(e.path ?? "")));
          if (SKIPPED_NAMES.has(name)) continue;
          const abs = String(e.path ?? resolveIn(target, name));
          const norm = normalizeLexical(abs);
          const depth = lexical(norm).parts.length - lexical(base).parts.length;
          if (!recursive && depth !== 1) continue;
          out.push(
            entryShape({
              path: this.toRelative(abs),
              name,
              is_dir: !!e.is_dir,
              size: Number(e.size ?? 0),
              modified: Number(e.modified ?? Date.now()),
            }),
          );
        }
        return out;
      }
      case "browser": {
        const rel = this.relative(path);
        const dir = await this.dirHandle(rel, false);
        const out: FsEntry[] = [];
        for await (const [name, handle] of (dir as DirHandle).entries!()) {
          if (SKIPPED_NAMES.has(name)) continue;
          const p = rel ? `${rel}/${name}` : name;
          if (handle.kind === "directory") {
            out.push(entryShape({ path: p, name, is_dir: true }));
            if (recursive) out.push(...(await this.list(p, true)));
          } else {
            const file = await (handle as FileSystemFileHandle).getFile();
            out.push(entryShape({ path: p, name, is_dir: false, size: file.size, modified: file.lastModified }));
          }
        }
        return sortEntries(out);
      }
      case "indexeddb": {
        const rel = this.relative(path);
        const prefix = rel ? `${rel}/` : "";
        const folders = new Set<string>();
        const out: FsEntry[] = [];
        for (const r of await this.allFiles()) {
          if (!r.p.startsWith(prefix)) continue;
          const rest = r.p.slice(prefix.length);
          const slash = rest.indexOf("/");
          if (slash < 0) out.push(entryShape({ path: r.p, is_dir: false, size: r.c.length, modified: r.t }));
          else if (recursive) out.push(entryShape({ path: r.p, is_dir: false, size: r.c.length, modified: r.t }));
          if (slash >= 0) folders.add(prefix + rest.slice(0, slash));
        }
        for (const f of folders) {
          if (!SKIPPED_NAMES.has(pathName(f))) out.push(entryShape({ path: f, is_dir: true, size: 0 }));
        }
        return sortEntries(out.filter((e) => !SKIPPED_NAMES.has(e.name)));
      }
      default:
        throw new Error("Open a local workspace folder first.");
    }
  }

  async exists(path: string): Promise<boolean> {
    if (!path || path === this.root) return this.ready;
    try {
      await this.read(path);
      return true;
    } catch {
      return false;
    }
  }

  async readJSON<T = unknown>(path: string): Promise<T> {
    return JSON.parse(await this.read(path)) as T;
  }

  async writeJSON(path: string, value: unknown): Promise<void> {
    await this.write(path, JSON.stringify(value, null, 2));
  }

  // ---- the browser's folder picker --------------------------------------

  async pickBrowserFolder(): Promise<string | null> {
    const picker = (window as unknown as { showDirectoryPicker?: (o: unknown) => Promise<DirHandle> }).showDirectoryPicker;
    if (!picker) return null;
    let handle: DirHandle;
    try {
      handle = await picker({ mode: "readwrite", startIn: "documents" });
    } catch {
      return null; // cancelled
    }
    if (!(await this.permitted(handle, true))) throw new Error("Folder permission was not granted.");
    this.handle = handle;
    this.mode = "browser";
    this.root = handle.name;
    try {
      const db = await openDb(META_DB, META_STORE, "id");
      await withStore(db, META_STORE, "readwrite", (s) => s.put({ id: "ws", h: handle, name: handle.name, savedAt: Date.now() }));
      db.close();
    } catch {
      // The folder works for this page even when it cannot be remembered.
    }
    announce(handle.name, this.mode);
    return handle.name;
  }

  private async permitted(handle: DirHandle, ask: boolean): Promise<boolean> {
    const d = { mode: "readwrite" };
    if (!handle.queryPermission) return true;
    if ((await handle.queryPermission(d)) === "granted") return true;
    return ask && !!handle.requestPermission && (await handle.requestPermission(d)) === "granted";
  }

  private async savedHandle(): Promise<{ h: DirHandle; name: string } | null> {
    if (typeof indexedDB === "undefined") return null;
    const db = await openDb(META_DB, META_STORE, "id");
    try {
      const rec = await withStore<{ h: DirHandle; name: string } | undefined>(db, META_STORE, "readonly", (s) => s.get("ws"));
      return rec && rec.h ? rec : null;
    } finally {
      db.close();
    }
  }

  private async dirHandle(rel: string, create: boolean): Promise<FileSystemDirectoryHandle> {
    if (!this.handle) throw new Error("No browser folder open. Select a local folder first.");
    let dir: FileSystemDirectoryHandle = this.handle;
    for (const part of rel.split("/").filter(Boolean)) dir = await dir.getDirectoryHandle(part, { create });
    return dir;
  }

  private async fileHandle(rel: string, create: boolean): Promise<FileSystemFileHandle> {
    const parts = rel.split("/").filter(Boolean);
    const name = parts.pop();
    if (!name) throw new Error(`Not a file: ${rel}`);
    const dir = await this.dirHandle(parts.join("/"), create);
    return dir.getFileHandle(name, { create });
  }

  private async copyFolder(src: string, dst: string): Promise<void> {
    const from = await this.dirHandle(src, false);
    await this.dirHandle(dst, true);
    for await (const [name, handle] of (from as DirHandle).entries!()) {
      if (handle.kind === "directory") await this.copyFolder(`${src}/${name}`, `${dst}/${name}`);
      else {
        const text = await (await (handle as FileSystemFileHandle).getFile()).text();
        await this.write(`${dst}/${name}`, text);
      }
    }
  }

  // ---- IndexedDB files ----------------------------------------------------

  private async files<T>(mode: IDBTransactionMode, body: (s: IDBObjectStore) => IDBRequest<T> | Promise<T>): Promise<T> {
    const db = await openDb(FILES_DB, FILES_STORE, "p");
    try {
      return await withStore(db, FILES_STORE, mode, body);
    } finally {
      db.close();
    }
  }

  private allFiles(): Promise<FileRecord[]> {
    return this.files<FileRecord[]>("readonly", (s) => s.getAll() as IDBRequest<FileRecord[]>);
  }
}

export const localFS = new LocalFS();

