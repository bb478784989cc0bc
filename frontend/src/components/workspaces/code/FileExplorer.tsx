// The explorer of the open workspace folders: folders load when expanded
// (and at most every few seconds unless refreshed), files open in editor
// tabs, and every change to the disk is checked against the workspace and
// confirmed twice where it cannot be undone.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { ChevronDown, ChevronRight, FilePlus, FolderPlus, FolderOpen, FolderInput, Pencil, RefreshCw, ChevronsDownUp, Trash2 } from "lucide-react";
import { createDir, createFile, deleteEntry, readDir, renamePath, searchFiles } from "../../../lib/fileFunctions";
import type { FsEntry } from "../../../lib/entries";
import { errorText } from "../../../lib/invoke";
import { confirmDialog } from "../../../lib/dialogs";
import { langColor, langFromPath } from "../../../lib/languages";
import { pathDir, pathName } from "../../../lib/paths";
import { checkInsideWorkspace, entryNameProblem, isWorkspaceOwnEntry, loadFailure, renameTarget, withoutZemraSegment } from "../../../lib/explorerRules";
import { getActiveWorkspace, getWorkspaceFolders, onWorkspaceChange } from "../../../services/workspace/workspaceState";
import { workspaceManager } from "../../../services/workspace/workspaceManager";
import { useShell } from "../../../store/shellStore";
import { toast } from "../../../store/notificationStore";
import { openWorkspaceFolder } from "../../layout/shellActions";
import { openFolderDialog } from "../../../lib/fileFunctions";

const NO_MARKS: Record<string, string> = {};
const RELOAD_AFTER_MS = 3500;
const SEARCH_DELAY_MS = 300;
const MAX_SEARCH = 60;
const MARK_COLOURS: Record<string, string> = { S: "#4ade80", M: "#fbbf24", U: "#60a5fa" };

export interface OpenedFile {
  name: string;
  path: string;
  lang: string;
  content?: string;
}

export interface FileExplorerProps {
  onOpenFile?: (file: OpenedFile) => void;
  onRootChange?: (path: string) => void;
  onNotify?: (message: string, kind: "info" | "warning" | "error") => void;
}

function log(level: "info" | "warn" | "error", message: string) {
  window.dispatchEvent(new CustomEvent("zemra:log", { detail: { level, message, timestamp: new Date().toISOString(), source: "FileExplorer" } }));
}

// "S" staged, "M" changed, "U" untracked; a folder shows the mark of what
// changed inside it.
function decorationOf(path: string, root: string, marks: Record<string, string>, isDir: boolean): string {
  const clean = (root && path.startsWith(`${root}/`) ? path.slice(root.length + 1) : path).replace(/^\/+/, "");
  if (marks[clean]) return marks[clean];
  if (!isDir) return "";
  const prefix = `${clean}/`;
  for (const [p, m] of Object.entries(marks)) if (p.startsWith(prefix)) return m === "U" ? "U" : "M";
  return "";
}

// Where a row sits below its workspace folder, as tests and tools address it.
function relativeTo(base: string, path: string): string {
  return base && path.startsWith(`${base}/`) ? path.slice(base.length + 1) : path;
}

type Editing = { kind: "rename"; path: string } | { kind: "newFile" | "newFolder"; parent: string } | null;

function NameField({ initial, onDone, label }: { initial: string; onDone: (name: string | null) => void; label: string }) {
  const [value, setValue] = useState(initial);
  const done = useRef(false);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(name);
  };
  return (
    <input
      autoFocus
      aria-label={label}
      className="zem-tree-input"
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onFocus={(e) => e.target.setSelectionRange(0, initial.lastIndexOf(".") > 0 ? initial.lastIndexOf(".") : initial.length)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(value);
        if (e.key === "Escape") finish(null);
      }}
      onBlur={() => finish(null)}
      style={{ width: "100%", font: "inherit" }}
    />
  );
}

export function FileExplorer({ onOpenFile, onRootChange, onNotify }: FileExplorerProps = {}) {
  const [root, setRoot] = useState(getActiveWorkspace());
  const [folders, setFolders] = useState(() => getWorkspaceFolders().map((f) => f.path));
  const [tree, setTree] = useState<Record<string, FsEntry[]>>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [selected, setSelected] = useState("");
  const [editing, setEditing] = useState<Editing>(null);
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<FsEntry[] | null>(null);
  const loadedAt = useRef<Record<string, number>>({});
  const inFlight = useRef<Set<string>>(new Set());
  const openFile = useShell((s) => s.openFile);
  const marks = useShell((s) => s.git?.decorations ?? NO_MARKS);

  // The open folder first and open; the workspace's other folders below it,
  // each loaded when it is expanded.
  const roots = root ? [root, ...folders.filter((f) => f !== root)] : [];
  const guardRoots = [...new Set([...folders, root].filter(Boolean))];

  const notify = useCallback(
    (message: string, kind: "info" | "warning" | "error" = "warning") => {
      log(kind === "warning" ? "warn" : kind, message);
      if (onNotify) onNotify(message, kind);
      else toast(message, kind === "warning" ? "warn" : kind);
    },
    [onNotify],
  );

  const load = useCallback(async (path: string, force = false): Promise<FsEntry[] | null> => {
    if (!path || inFlight.current.has(path)) return null;
    if (!force && Date.now() - (loadedAt.current[path] ?? 0) < RELOAD_AFTER_MS) return null;
    inFlight.current.add(path);
    try {
      // Entries carry absolute paths here, whatever form the listing gives,
      // so every check and every change below works on one form.
      const base = path.replace(/\/+$/, "");
      const list = (await readDir(path)).filter((e) => !isWorkspaceOwnEntry(e.name)).map((e) => ({ ...e, path: `${base}/${e.name}` }));
      loadedAt.current[path] = Date.now();
      setTree((t) => ({ ...t, [path]: list }));
      setErrors((e) => ({ ...e, [path]: "" }));
      return list;
    } catch (error) {
      const failure = loadFailure(error, path);
      setErrors((e) => ({ ...e, [path]: failure.message }));
      log("error", failure.message);
      if (failure.notFound && getWorkspaceFolders().some((f) => f.path === path)) workspaceManager.removeFolderFromWorkspace(path);
      return null;
    } finally {
      inFlight.current.delete(path);
    }
  }, []);

  const refresh = useCallback(() => {
    const now = getWorkspaceFolders().map((f) => f.path);
    const active = getActiveWorkspace();
    const targets = now.length > 1 ? now : active ? [active] : [];
    for (const t of targets) if (t === active || expanded[t]) void load(t, true);
    for (const [p, open] of Object.entries(expanded)) if (open) void load(p, true);
  }, [expanded, load]);

  // The tree starts afresh when the root changes.
  useEffect(() => {
    loadedAt.current = {};
    setTree({});
    setErrors({});
    setExpanded({});
    setResults(null);
    setQuery("");
    if (root) {
      void load(root, true);
      onRootChange?.(root);
    }
  }, [root, load, onRootChange]);

  useEffect(() => {
    const stop = onWorkspaceChange((s) => {
      setRoot(s.activeWorkspacePath);
      setFolders(s.workspaceFolders.map((f) => f.path));
    });
    const onChanged = (e: Event) => {
      const path = (e as CustomEvent).detail?.path;
      if (typeof path === "string" && path && path !== root) setRoot(path);
      else refresh();
    };
    const onFolders = () => setFolders(getWorkspaceFolders().map((f) => f.path));
    window.addEventListener("zem:fs_change", refresh);
    window.addEventListener("zem:workspace_changed", onChanged);
    window.addEventListener("zem:workspace_folders_changed", onFolders);
    return () => {
      stop();
      window.removeEventListener("zem:fs_change", refresh);
      window.removeEventListener("zem:workspace_changed", onChanged);
      window.removeEventListener("zem:workspace_folders_changed", onFolders);
    };
  }, [refresh, root]);

  // Search by name once typing stops.
  useEffect(() => {
    const q = query.trim();
    if (!q || !root) {
      setResults(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      searchFiles(root, q, MAX_SEARCH)
        .then((hits) => live && setResults(hits.filter((h) => !h.path.split(/[\\/]/).some(isWorkspaceOwnEntry))))
        .catch((e) => live && notify(`Search failed: ${errorText(e)}`));
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, root, notify]);

  const openEntry = useCallback(
    async (path: string) => {
      await openFile(path);
      const tab = useShell.getState().tabs.find((t) => t.path === path);
      onOpenFile?.({ name: pathName(path), path, lang: langFromPath(path), content: tab?.content });
    },
    [openFile, onOpenFile],
  );

  const openFolder = async (given?: string) => {
    const picked = given ?? (await openFolderDialog());
    if (!picked) {
      log("info", "Folder picker cancelled - no folder selected");
      return;
    }
    const opened = await openWorkspaceFolder(withoutZemraSegment(picked));
    if (opened) log("info", `Opened folder ${opened}`);
  };

  const addFolder = async () => {
    try {
      await workspaceManager.addFolderToWorkspace();
    } catch (e) {
      notify(`Could not add the folder: ${errorText(e)}`);
    }
  };

  // Where a new entry goes: the selected folder, the selected file's folder,
  // else the root.
  const targetFolder = () => {
    if (!selected) return root;
    const isDir = Object.values(tree).some((list) => list.some((e) => e.path === selected && e.is_dir)) || roots.includes(selected);
    return isDir ? selected : pathDir(selected);
  };

  // Read afresh from the disk: the tree on screen may be stale.
  const exists = async (parent: string, name: string) => {
    const list = (await load(parent, true)) ?? (await readDir(parent)).map((e) => ({ ...e, path: `${parent}/${e.name}` }));
    return list.some((e) => e.name === name);
  };

  const create = async (kind: "newFile" | "newFolder", parent: string, name: string) => {
    const problem = entryNameProblem(name);
    if (problem) return notify(problem);
    const path = `${parent.replace(/\/+$/, "")}/${name.trim()}`;
    try {
      checkInsideWorkspace(path, guardRoots);
      // Creating never empties a file that is already there.
      if (await exists(parent, name.trim())) return notify(`"${name.trim()}" already exists in ${pathName(parent) || parent}.`);
      if (kind === "newFile") await createFile(path);
      else await createDir(path);
      setExpanded((x) => ({ ...x, [parent]: true }));
      await load(parent, true);
      if (kind === "newFile") await openEntry(path);
    } catch (e) {
      notify(errorText(e));
    }
  };

  const rename = async (from: string, newName: string) => {
    const name = pathName(from);
    if (!newName.trim() || newName.trim() === name) return;
    const to = renameTarget(from, newName);
    try {
      checkInsideWorkspace(to, guardRoots);
      const parent = pathDir(to);
      if (!(await confirmDialog(`Second confirmation: rename or move "${name}" to "${newName.trim()}"?`, { title: "Rename Entry", kind: "warning" }))) return;
      if ((await exists(parent, pathName(to))) && !(await confirmDialog(`"${pathName(to)}" already exists. Overwrite it?`, { title: "Overwrite Entry", kind: "warning" }))) return;
      await renamePath(from, to);
      await load(pathDir(from), true);
      if (parent !== pathDir(from)) await load(parent, true);
      setSelected(to);
    } catch (e) {
      notify(errorText(e));
    }
  };

  const remove = async (path: string) => {
    const name = pathName(path);
    try {
      checkInsideWorkspace(path, guardRoots);
      if (!(await confirmDialog(`Delete "${name}"? This cannot be undone.`, { title: "Delete Entry", kind: "warning" }))) return;
      if (!(await confirmDialog(`Second confirmation: permanently delete "${name}"?`, { title: "Delete Entry", kind: "warning" }))) return;
      await deleteEntry(path);
      await load(pathDir(path), true);
      setSelected("");
    } catch (e) {
      notify(errorText(e));
    }
  };

  const onTreeKey = (e: KeyboardEvent) => {
    if (!selected || editing || roots.includes(selected)) return;
    if (e.key === "F2") {
      e.preventDefault();
      setEditing({ kind: "rename", path: selected });
    } else if (e.key === "Delete") {
      e.preventDefault();
      void remove(selected);
    }
  };

  const newEntryRow = (parent: string, depth: number) =>
    editing && editing.kind !== "rename" && editing.parent === parent ? (
      <li style={{ paddingLeft: 8 + depth * 12 }}>
        <NameField
          initial=""
          label={editing.kind === "newFile" ? "New file name" : "New folder name"}
          onDone={(name) => {
            const kind = editing.kind as "newFile" | "newFolder";
            setEditing(null);
            if (name !== null) void create(kind, parent, name);
          }}
        />
      </li>
    ) : null;

  const renderFolder = (path: string, depth: number, base: string) => {
    const error = errors[path];
    if (error) return <div role="alert" style={{ padding: "4px 12px", color: "#f87171" }}>{error}</div>;
    const entries = tree[path];
    if (!entries) return null;
    return (
      <ul className="zem-tree" role="group">
        {newEntryRow(path, depth)}
        {entries.map((e) => {
          const mark = decorationOf(e.path, base, marks, e.is_dir);
          return (
            <li key={e.path}>
              {editing?.kind === "rename" && editing.path === e.path ? (
                <div style={{ paddingLeft: 8 + depth * 12 }}>
                  <NameField
                    initial={e.name}
                    label={`Rename ${e.name}`}
                    onDone={(name) => {
                      setEditing(null);
                      if (name !== null) void rename(e.path, name);
                    }}
                  />
                </div>
              ) : (
                <button
                  type="button"
                  className="zem-tree-row"
                  role="treeitem"
                  aria-selected={selected === e.path}
                  aria-expanded={e.is_dir ? !!expanded[e.path] : undefined}
                  style={{ paddingLeft: 8 + depth * 12 }}
                  data-path={relativeTo(base, e.path)}
                  onFocus={() => setSelected(e.path)}
                  onClick={() => {
                    setSelected(e.path);
                    if (e.is_dir) {
                      setExpanded((o) => ({ ...o, [e.path]: !o[e.path] }));
                      if (!expanded[e.path]) void load(e.path);
                    } else void openEntry(e.path);
                  }}
                >
                  {e.is_dir ? (expanded[e.path] ? <ChevronDown size={13} /> : <ChevronRight size={13} />) : <span className="zem-dot" style={{ background: langColor(langFromPath(e.path)) }} />}
                  <span style={{ flex: 1, overflow: "hidden", textOverflow: "ellipsis", color: MARK_COLOURS[mark] }}>{e.name}</span>
                  {mark && (
                    <span className="zem-git-mark" data-git-mark={mark} style={{ color: MARK_COLOURS[mark] }}>
                      {mark}
                    </span>
                  )}
                </button>
              )}
              {e.is_dir && expanded[e.path] && renderFolder(e.path, depth + 1, base)}
            </li>
          );
        })}
      </ul>
    );
  };

  if (!root) {
    return (
      <div className="zem-empty" data-explorer="empty">
        <p>No folder is open.</p>
        <button type="button" className="zem-primary-btn" onClick={() => void openFolder()}>
          Open Folder
        </button>
      </div>
    );
  }

  const tool = (label: string, icon: ReactNode, run: () => void) => (
    <button type="button" className="zem-icon-btn" title={label} aria-label={label} onClick={run}>
      {icon}
    </button>
  );
  return (
    <div data-explorer-root={root} onKeyDown={onTreeKey} style={{ display: "flex", flexDirection: "column", minHeight: 0 }}>
      <div style={{ padding: "2px 12px 6px", fontWeight: 600 }} title={root}>
        {pathName(root) || root}
      </div>
      <div className="zem-explorer-tools" role="toolbar" aria-label="Explorer" style={{ display: "flex", gap: 2, padding: "0 8px 4px" }}>
        {tool("New File", <FilePlus size={14} />, () => setEditing({ kind: "newFile", parent: targetFolder() }))}
        {tool("New Folder", <FolderPlus size={14} />, () => setEditing({ kind: "newFolder", parent: targetFolder() }))}
        {tool("Rename (F2)", <Pencil size={14} />, () => selected && !roots.includes(selected) && setEditing({ kind: "rename", path: selected }))}
        {tool("Delete (Delete)", <Trash2 size={14} />, () => selected && !roots.includes(selected) && void remove(selected))}
        {tool("Refresh Explorer", <RefreshCw size={14} />, refresh)}
        {tool("Collapse Folders", <ChevronsDownUp size={14} />, () => setExpanded({}))}
        {tool("Open Folder", <FolderOpen size={14} />, () => void openFolder())}
        {tool("Add Folder to Workspace", <FolderInput size={14} />, () => void addFolder())}
      </div>
      <input
        type="search"
        aria-label="Search files by name"
        placeholder="Search files by name"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        style={{ margin: "0 8px 6px", font: "inherit" }}
      />
      {results ? (
        <ul className="zem-tree" aria-label="Search results" data-explorer-results={results.length}>
          {results.length === 0 && <li style={{ padding: "4px 12px", opacity: 0.7 }}>No files match.</li>}
          {results.map((r) => (
            <li key={r.path}>
              <button type="button" className="zem-tree-row" data-path={relativeTo(root, r.path)} title={r.path} onClick={() => (r.is_dir ? undefined : void openEntry(r.path))}>
                <span style={{ flex: 1, overflow: "hidden", textOverflow: "ellipsis" }}>{r.name}</span>
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <div role="tree" aria-label="Files">
          {roots.map((r) => (
            <div key={r} data-explorer-folder={r}>
              {r === root ? null : (
                <button
                  type="button"
                  className="zem-tree-row"
                  aria-expanded={!!expanded[r]}
                  title={r}
                  style={{ fontWeight: 600 }}
                  onClick={() => {
                    setExpanded((o) => ({ ...o, [r]: !o[r] }));
                    if (!expanded[r]) void load(r);
                  }}
                >
                  {expanded[r] ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
                  {pathName(r) || r}
                </button>
              )}
              {(r === root || expanded[r]) && renderFolder(r, 0, r)}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
