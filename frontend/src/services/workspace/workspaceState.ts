// The active workspace as the front end records it: its reference, its
// folders, persisted in local storage and mirrored to the native side,
// whose guard admits paths only inside them. The workspace manager (recent
// projects, scans, the ".zemra" folder, pickers) builds on these functions.
import { isDesktop } from "../../lib/runMode";
import { readJson, readText, writeJson, writeText } from "../../lib/storage";
import { installWorkspaceContext, type WorkspaceFolderRef, type WorkspaceKind, type WorkspaceRef } from "../../lib/workspaceContext";
import { workspaceSync } from "../../lib/nativeCommands";
import { workspaceFsRuntime } from "../../lib/fileFunctions";

export const STATE_KEY = "zemra_workspace_state_v1";
export const ROOT_KEY = "zemra_workspace_root_v1";
export const FOLDERS_KEY = "zemra_workspace_folders_v1";

export interface WorkspaceFolder extends WorkspaceFolderRef {
  id: string;
  isPrimary: boolean;
  stack: string[];
}

export interface WorkspaceState {
  activeWorkspacePath: string;
  activeWorkspaceKind: WorkspaceKind | "";
  activeWorkspaceRef: WorkspaceRef | null;
  activeProjectName: string;
  workspaceFolders: WorkspaceFolder[];
  lastOpenedAt: string;
}

const KINDS: readonly string[] = ["desktop", "browser-local", "cloud", "demo"];

// Trim; drop ":agentws"; forward slashes; no extended-length prefix; "."
// and ".." resolved; no trailing ".zemra" parts; no trailing slash.
export function normalizeWorkspacePath(path: string): string {
  let p = String(path ?? "").trim().replace(/:agentws$/, "").replace(/\\/g, "/");
  p = p.replace(/^\/{1,2}\?\//, "");
  let drive = "";
  const d = /^([A-Za-z]):(\/|$)/.exec(p);
  if (d) {
    drive = `${d[1]}:`;
    p = p.slice(2);
  }
  const absolute = p.startsWith("/");
  const parts: string[] = [];
  for (const part of p.split("/")) {
    if (!part || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  while (parts.length && parts[parts.length - 1].toLowerCase() === ".zemra") parts.pop();
  if (drive) return `${drive}/${parts.join("/")}`;
  if (absolute) return `/${parts.join("/")}`;
  return parts.join("/");
}

export function isInsideWorkspace(root: string, path: string): boolean {
  const r = normalizeWorkspacePath(root);
  const t = normalizeWorkspacePath(path);
  if (!r || !t) return false;
  // Windows drive paths compare without case; POSIX paths exactly.
  const fold = /^[A-Za-z]:/.test(r) && /^[A-Za-z]:/.test(t);
  const a = fold ? r.toLowerCase() : r;
  const b = fold ? t.toLowerCase() : t;
  return b === a || b.startsWith(a.endsWith("/") ? a : `${a}/`);
}

function lastPart(path: string): string {
  return normalizeWorkspacePath(path).split("/").filter(Boolean).pop() ?? "";
}

export function inferKind(path: string, explicit?: string): WorkspaceKind | "" {
  if (explicit && KINDS.includes(explicit)) return explicit as WorkspaceKind;
  if (normalizeWorkspacePath(path) === "/zemora") return "demo";
  if (!isDesktop) return "";
  return path ? "desktop" : "";
}

export function makeRef(path: string, patch: Partial<WorkspaceRef> = {}): WorkspaceRef | null {
  const root = normalizeWorkspacePath(path);
  const kind = (patch.kind ?? inferKind(root, patch.cloudId ? "cloud" : undefined)) as WorkspaceKind | "";
  if (!root || !kind) return null;
  return {
    id: patch.id ?? patch.cloudId ?? `${kind}:${root}`,
    kind,
    name: patch.name ?? (lastPart(root) || "Workspace"),
    rootPath: root,
    writable: patch.writable ?? kind !== "demo",
    ...(patch.permissionState ? { permissionState: patch.permissionState } : {}),
    ...(patch.cloudId ? { cloudId: patch.cloudId } : {}),
  };
}

function empty(): WorkspaceState {
  return {
    activeWorkspacePath: "",
    activeWorkspaceKind: "",
    activeWorkspaceRef: null,
    activeProjectName: "",
    workspaceFolders: [],
    lastOpenedAt: "",
  };
}

function load(): WorkspaceState {
  const stored = readJson<Partial<WorkspaceState>>(STATE_KEY, {});
  const state = { ...empty(), ...(stored && typeof stored === "object" ? stored : {}) };
  state.activeWorkspacePath = normalizeWorkspacePath(state.activeWorkspacePath || readText(ROOT_KEY) || "");
  if (!state.activeWorkspaceRef && state.activeWorkspacePath) {
    state.activeWorkspaceRef = makeRef(state.activeWorkspacePath, {
      kind: (state.activeWorkspaceKind || undefined) as WorkspaceKind | undefined,
    });
  }
  const folders = Array.isArray(stored.workspaceFolders) ? stored.workspaceFolders : readJson<WorkspaceFolder[]>(FOLDERS_KEY, []);
  state.workspaceFolders = (Array.isArray(folders) ? folders : [])
    .filter((f) => f && typeof f.path === "string" && f.path)
    .map((f, i) => ({ ...f, path: normalizeWorkspacePath(f.path), isPrimary: f.isPrimary ?? i === 0, stack: f.stack ?? [] }));
  if (state.activeWorkspacePath && !state.workspaceFolders.some((f) => f.path === state.activeWorkspacePath)) {
    state.workspaceFolders.unshift({
      id: "ws_folder_primary",
      name: state.activeWorkspaceRef?.name || lastPart(state.activeWorkspacePath) || "Project",
      path: state.activeWorkspacePath,
      isPrimary: true,
      kind: state.activeWorkspaceRef?.kind ?? "",
      stack: [],
    });
  }
  return state;
}

let state: WorkspaceState = load();
let lastKnownPath = state.activeWorkspacePath;
let pendingSync: Promise<void> = Promise.resolve();
const listeners = new Set<(s: WorkspaceState) => void>();

function save(): void {
  writeJson(STATE_KEY, state);
  writeText(ROOT_KEY, state.activeWorkspacePath);
  writeJson(FOLDERS_KEY, state.workspaceFolders);
  listeners.forEach((l) => l(state));
}

function syncBackend(): void {
  if (!isDesktop) return;
  const path = state.activeWorkspacePath;
  const paths = state.workspaceFolders.map((f) => normalizeWorkspacePath(f.path));
  const previous = pendingSync;
  pendingSync = previous
    .catch(() => {})
    .then(async () => {
      if (path) await workspaceSync.setActiveWorkspacePath({ path });
      else await workspaceSync.clearActiveWorkspacePath();
      await workspaceSync.setWorkspaceFolders({ paths }).catch(() => {});
    })
    .catch((error) => console.warn("[WorkspaceManager] Failed to sync workspace to backend:", error));
}

export function getWorkspaceState(): WorkspaceState {
  return state;
}

export function getActiveWorkspace(): string {
  return state.activeWorkspacePath;
}

export function getActiveWorkspaceRef(): WorkspaceRef | null {
  return state.activeWorkspaceRef;
}

export function getWorkspaceFolders(): WorkspaceFolder[] {
  return state.workspaceFolders;
}

export function setActiveWorkspace(path: string, patch: Partial<WorkspaceRef> = {}): WorkspaceState {
  const root = normalizeWorkspacePath(path);
  const prev = state.activeWorkspaceRef;
  const kind = patch.kind ?? (prev && prev.rootPath === root ? prev.kind : undefined);
  const ref = makeRef(root, { ...patch, kind });
  let folders = state.workspaceFolders.map((f) => ({ ...f, isPrimary: f.path === root }));
  if (root && !folders.some((f) => f.path === root)) {
    folders = [
      { id: `ws_folder_${Date.now()}`, name: ref?.name || lastPart(root) || "Project", path: root, isPrimary: true, kind: ref?.kind ?? "", stack: [] },
      ...folders,
    ];
  }
  state = {
    ...state,
    activeWorkspacePath: root,
    activeWorkspaceKind: ref?.kind ?? "",
    activeWorkspaceRef: ref,
    workspaceFolders: folders,
    lastOpenedAt: root ? new Date().toISOString() : "",
    activeProjectName: patch.name || ref?.name || lastPart(root),
  };
  if (root) lastKnownPath = root;
  save();
  syncBackend();
  return state;
}

export function clearActiveWorkspace(): void {
  state = empty();
  save();
  syncBackend();
}

// Waits for the last native sync to finish.
export function syncActiveWorkspaceBackend(): Promise<void> {
  return pendingSync;
}

export function onWorkspaceChange(listener: (s: WorkspaceState) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The file functions, as the workspace scans and the ".zemra" files use them.
export type WorkspaceFsRuntime = typeof workspaceFsRuntime;
let fsRuntime: WorkspaceFsRuntime | null = null;

export function registerWorkspaceFs(runtime: WorkspaceFsRuntime): void {
  fsRuntime = runtime;
}

export function workspaceFs(): WorkspaceFsRuntime {
  if (!fsRuntime) throw new Error("Workspace filesystem runtime is not registered yet.");
  return fsRuntime;
}

registerWorkspaceFs(workspaceFsRuntime);

installWorkspaceContext({
  activePath: () => state.activeWorkspacePath,
  activeRef: () => state.activeWorkspaceRef,
  folders: () => state.workspaceFolders,
  lastKnownPath: () => lastKnownPath,
});

// A workspace restored from storage is mirrored to the native side at once,
// so its guard admits the same folders as the front end.
if (state.activeWorkspacePath) syncBackend();

// Re-reads the stored state (another window may have changed it).
export function reloadWorkspaceState(): void {
  state = load();
}
