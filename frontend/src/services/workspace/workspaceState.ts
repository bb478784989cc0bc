// The active workspace as the front end records it: its reference, its
// folders, the recent projects and what a scan detected, persisted in local
// storage and mirrored to the native side, whose guard admits paths only
// inside them. Also the project folder ".zemra" with its record, histories
// and snapshots. The workspace manager (workspaceManager.ts) builds on these.
import { isDesktop } from "../../lib/runMode";
import { keepPerWindow, readJson, readText, writeJson, writeText } from "../../lib/storage";
import { installWorkspaceContext, type WorkspaceFolderRef, type WorkspaceKind, type WorkspaceRef } from "../../lib/workspaceContext";
import { workspaceSync } from "../../lib/nativeCommands";
import { workspaceFsRuntime } from "../../lib/fileFunctions";
import { describeWorkspaceContext as describeContext, detectProject, emptyMetadata, type PackageJson, type ProjectMetadata } from "./projectScan";

export const STATE_KEY = "zemra_workspace_state_v1";
export const ROOT_KEY = "zemra_workspace_root_v1";
export const FOLDERS_KEY = "zemra_workspace_folders_v1";
export const DELETED_KEY = "zemra_deleted_workspace_folders_v1";
// Each main window has its own open folder.
keepPerWindow(STATE_KEY, ROOT_KEY, FOLDERS_KEY, DELETED_KEY);
export const MAX_RECENT_PROJECTS = 12;
export const MAX_HISTORY_ITEMS = 500;

export interface WorkspaceFolder extends WorkspaceFolderRef {
  id: string;
  isPrimary: boolean;
  stack: string[];
}

export interface RecentProject {
  path: string;
  name: string;
  kind: WorkspaceKind | "";
  writable: boolean;
  permissionState?: string;
  cloudId?: string;
  lastOpenedAt: string;
  projectType: string;
  detectedStack: string[];
}

export interface WorkspaceState {
  activeWorkspacePath: string;
  activeWorkspaceKind: WorkspaceKind | "";
  activeWorkspaceRef: WorkspaceRef | null;
  activeProjectId: string;
  activeProjectName: string;
  workspaceFolders: WorkspaceFolder[];
  recentProjects: RecentProject[];
  workspaceMetadata: ProjectMetadata | null;
  lastOpenedAt: string;
  projectType: string;
  detectedStack: string[];
  packageManager: string;
  hasGit: boolean;
  hasPackageJson: boolean;
  hasVite: boolean;
  hasBackend: boolean;
  hasSQLite: boolean;
}

const KINDS: readonly string[] = ["desktop", "browser-local", "cloud", "demo"];

// ---- paths ---------------------------------------------------------------------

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

// Equal, or below the root. Windows drive paths compare without case; every
// other path exactly, as the file systems they name do.
export function isInsideWorkspace(root: string, path: string): boolean {
  const r = normalizeWorkspacePath(root);
  const t = normalizeWorkspacePath(path);
  if (!r || !t) return false;
  const fold = /^[A-Za-z]:/.test(r) && /^[A-Za-z]:/.test(t);
  const a = fold ? r.toLowerCase() : r;
  const b = fold ? t.toLowerCase() : t;
  return b === a || b.startsWith(a.endsWith("/") ? a : `${a}/`);
}

export function lastPart(path: string): string {
  return normalizeWorkspacePath(path).split("/").filter(Boolean).pop() ?? "";
}

function stripAgentws(name: string | undefined): string {
  return String(name ?? "").replace(/:agentws$/, "");
}

export function inferKind(path: string, explicit?: string, hints: { cloudId?: string; browserHandleId?: string; permissionState?: string } = {}): WorkspaceKind | "" {
  if (explicit && KINDS.includes(explicit)) return explicit as WorkspaceKind;
  if (hints.cloudId) return "cloud";
  if (hints.browserHandleId || hints.permissionState) return "browser-local";
  if (normalizeWorkspacePath(path) === "/zemora") return "demo";
  if (!isDesktop) return "";
  return path ? "desktop" : "";
}

export function makeRef(path: string, patch: Partial<WorkspaceRef> = {}): WorkspaceRef | null {
  const root = normalizeWorkspacePath(path);
  const kind = inferKind(root, patch.kind, { cloudId: patch.cloudId, permissionState: patch.permissionState });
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

// ---- removed folders --------------------------------------------------------------

function deletedList(): string[] {
  const list = readJson<unknown[]>(DELETED_KEY, []);
  return Array.isArray(list) ? list.filter((e): e is string => typeof e === "string") : [];
}

export function isDeletedWorkspacePath(path: string, name?: string): boolean {
  const forms = new Set<string>();
  for (const e of deletedList()) {
    forms.add(normalizeWorkspacePath(e).toLowerCase());
    forms.add(lastPart(e).toLowerCase());
  }
  const candidates = [normalizeWorkspacePath(path).toLowerCase(), lastPart(path).toLowerCase()];
  if (name) candidates.push(stripAgentws(name).toLowerCase());
  return candidates.some((c) => c && forms.has(c));
}

// A path the user opens or adds again is no longer removed.
function undelete(path: string): void {
  const norm = normalizeWorkspacePath(path).toLowerCase();
  const base = lastPart(path).toLowerCase();
  const list = deletedList();
  const kept = list.filter((e) => {
    const f = normalizeWorkspacePath(e).toLowerCase();
    return f !== norm && f !== base;
  });
  if (kept.length !== list.length) writeJson(DELETED_KEY, kept);
}

// ---- the state ---------------------------------------------------------------------

function empty(): WorkspaceState {
  return {
    activeWorkspacePath: "",
    activeWorkspaceKind: "",
    activeWorkspaceRef: null,
    activeProjectId: "",
    activeProjectName: "",
    workspaceFolders: [],
    recentProjects: [],
    workspaceMetadata: null,
    lastOpenedAt: "",
    projectType: "",
    detectedStack: [],
    packageManager: "",
    hasGit: false,
    hasPackageJson: false,
    hasVite: false,
    hasBackend: false,
    hasSQLite: false,
  };
}

function folderId(index: number, path: string): string {
  return `ws_folder_${index}_${path.replace(/[^a-zA-Z0-9]/g, "_")}`;
}

function toFolder(raw: Partial<WorkspaceFolder>, index: number): WorkspaceFolder {
  const path = normalizeWorkspacePath(String(raw.path ?? ""));
  return {
    id: raw.id || folderId(index, path),
    name: stripAgentws(raw.name) || lastPart(path) || "Project",
    path,
    isPrimary: raw.isPrimary ?? index === 0,
    kind: raw.kind || inferKind(path),
    stack: Array.isArray(raw.stack) ? raw.stack : [],
  };
}

function load(): WorkspaceState {
  const stored = readJson<Partial<WorkspaceState>>(STATE_KEY, {});
  const base = stored && typeof stored === "object" && !Array.isArray(stored) ? stored : {};
  const state: WorkspaceState = { ...empty(), ...base };
  state.activeWorkspacePath = normalizeWorkspacePath(state.activeWorkspacePath || readText(ROOT_KEY) || "");
  if (!state.activeWorkspaceRef && state.activeWorkspacePath) {
    state.activeWorkspaceRef = makeRef(state.activeWorkspacePath, {
      kind: (state.activeWorkspaceKind || undefined) as WorkspaceKind | undefined,
      name: state.activeProjectName || undefined,
    });
  }
  const rawFolders = Array.isArray(base.workspaceFolders) ? base.workspaceFolders : readJson<WorkspaceFolder[]>(FOLDERS_KEY, []);
  state.workspaceFolders = (Array.isArray(rawFolders) ? rawFolders : [])
    .filter((f) => f && typeof f.path === "string" && f.path)
    .map(toFolder)
    .filter((f) => !isDeletedWorkspacePath(f.path, f.name));
  if (state.activeWorkspacePath && isDeletedWorkspacePath(state.activeWorkspacePath)) {
    state.activeWorkspacePath = "";
    state.activeWorkspaceRef = null;
  }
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
  state.recentProjects = (Array.isArray(state.recentProjects) ? state.recentProjects : []).filter(
    (r) => r && typeof r.path === "string" && !isDeletedWorkspacePath(r.path, r.name),
  );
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

function dispatch(name: string, detail: unknown): void {
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // No window.
  }
}

function foldersChanged(): void {
  dispatch("zem:workspace_folders_changed", { folders: state.workspaceFolders });
}

// The native side learns the root, then the folders. Each sync follows the
// one before it and becomes the one `syncActiveWorkspaceBackend` waits for.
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
  if (!state.activeWorkspacePath) {
    const fresh = load();
    if (fresh.activeWorkspacePath) state = fresh;
  }
  return state.activeWorkspacePath;
}

export function getWorkspaceFolders(): WorkspaceFolder[] {
  return state.workspaceFolders;
}

export function setLastKnownWorkspacePath(path: string): void {
  lastKnownPath = normalizeWorkspacePath(path);
}

export function addRecentProject(path: string, metadata: Partial<RecentProject> & { type?: string; stack?: string[] } = {}): void {
  const root = normalizeWorkspacePath(path);
  if (!root) return;
  const ref = state.activeWorkspaceRef?.rootPath === root ? state.activeWorkspaceRef : null;
  const previous = state.recentProjects.find((r) => r.path === root);
  const entry: RecentProject = {
    path: root,
    name: stripAgentws(metadata.name ?? previous?.name ?? ref?.name) || lastPart(root) || "Workspace",
    kind: (metadata.kind ?? ref?.kind ?? previous?.kind ?? inferKind(root)) as WorkspaceKind | "",
    writable: metadata.writable ?? ref?.writable ?? previous?.writable ?? true,
    permissionState: metadata.permissionState ?? ref?.permissionState ?? previous?.permissionState,
    cloudId: metadata.cloudId ?? ref?.cloudId ?? previous?.cloudId,
    lastOpenedAt: new Date().toISOString(),
    projectType: metadata.projectType ?? metadata.type ?? previous?.projectType ?? "",
    detectedStack: metadata.detectedStack ?? metadata.stack ?? previous?.detectedStack ?? [],
  };
  state = {
    ...state,
    recentProjects: [entry, ...state.recentProjects.filter((r) => r.path !== root)].slice(0, MAX_RECENT_PROJECTS),
  };
}

export function setActiveWorkspace(path: string, patch: Partial<WorkspaceRef> = {}): WorkspaceState {
  const root = normalizeWorkspacePath(path);
  if (root) undelete(root);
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
    activeProjectId: ref?.id ?? "",
    activeProjectName: patch.name || ref?.name || lastPart(root),
  };
  if (root) {
    lastKnownPath = root;
    addRecentProject(root);
  }
  save();
  syncBackend();
  return state;
}

// Waits for the last native sync to finish.
export function syncActiveWorkspaceBackend(): Promise<void> {
  return pendingSync;
}

export function onWorkspaceChange(listener: (s: WorkspaceState) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// ---- folders ------------------------------------------------------------------------

function randomBase36(n: number): string {
  let out = "";
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

function primaryToActive(): void {
  const primary = state.workspaceFolders.find((f) => f.isPrimary);
  const path = primary?.path ?? "";
  if (path === state.activeWorkspacePath) return;
  const ref = path ? makeRef(path, { kind: (primary?.kind || undefined) as WorkspaceKind | undefined, name: primary?.name }) : null;
  state = {
    ...state,
    activeWorkspacePath: path,
    activeWorkspaceKind: ref?.kind ?? "",
    activeWorkspaceRef: ref,
    activeProjectId: ref?.id ?? "",
    activeProjectName: ref?.name ?? "",
  };
  if (path) lastKnownPath = path;
}

function commitFolders(): WorkspaceFolder[] {
  primaryToActive();
  save();
  syncBackend();
  foldersChanged();
  return state.workspaceFolders;
}

export function addWorkspaceFolder(path: string, name?: string, options: { kind?: string; stack?: string[] } = {}): WorkspaceFolder[] {
  const norm = normalizeWorkspacePath(path);
  if (!norm) return state.workspaceFolders;
  if (state.workspaceFolders.some((f) => f.path === norm)) return state.workspaceFolders;
  undelete(norm);
  const folder: WorkspaceFolder = {
    id: `ws_${Date.now()}_${randomBase36(5)}`,
    name: stripAgentws(name) || lastPart(norm) || "Project",
    path: norm,
    isPrimary: state.workspaceFolders.length === 0,
    kind: options.kind || inferKind(norm),
    stack: options.stack ?? [],
  };
  state = { ...state, workspaceFolders: [...state.workspaceFolders, folder] };
  return commitFolders();
}

export function removeWorkspaceFolder(path: string): WorkspaceFolder[] {
  const given = String(path ?? "").trim();
  if (!given) return state.workspaceFolders;
  const norm = normalizeWorkspacePath(given);
  const base = lastPart(given);
  const matches = (p: string, name: string) =>
    p === given || name === given || normalizeWorkspacePath(p) === norm || (!!base && name.toLowerCase() === base.toLowerCase());
  const deleted = new Set(deletedList());
  for (const e of [norm, given, base]) {
    if (!e) continue;
    deleted.add(e);
    deleted.add(e.toLowerCase());
  }
  writeJson(DELETED_KEY, [...deleted]);
  let folders = state.workspaceFolders.filter((f) => !matches(f.path, f.name));
  if (folders.length && !folders.some((f) => f.isPrimary)) folders = folders.map((f, i) => ({ ...f, isPrimary: i === 0 }));
  state = {
    ...state,
    workspaceFolders: folders,
    recentProjects: state.recentProjects.filter((r) => !matches(r.path, r.name) && !isDeletedWorkspacePath(r.path, r.name)),
  };
  if (!folders.length) {
    state = { ...state, activeWorkspacePath: "", activeWorkspaceKind: "", activeWorkspaceRef: null, activeProjectId: "", activeProjectName: "" };
    save();
    syncBackend();
    foldersChanged();
    return folders;
  }
  return commitFolders();
}

export function setActiveProject(path: string): WorkspaceState {
  const norm = normalizeWorkspacePath(path);
  const folder = state.workspaceFolders.find((f) => f.path === norm);
  state = { ...state, workspaceFolders: state.workspaceFolders.map((f) => ({ ...f, isPrimary: f.path === norm })) };
  setActiveWorkspace(norm, folder ? { name: folder.name, kind: (folder.kind || undefined) as WorkspaceKind | undefined } : {});
  foldersChanged();
  return state;
}

// ---- the file functions the scans and the ".zemra" files use --------------------------

export type WorkspaceFsRuntime = typeof workspaceFsRuntime;
let fsRuntime: WorkspaceFsRuntime | null = null;

export function registerWorkspaceFs(runtime: WorkspaceFsRuntime): void {
  fsRuntime = runtime;
}

export function workspaceFs(): WorkspaceFsRuntime {
  if (!fsRuntime) throw new Error("Workspace filesystem runtime is not registered yet.");
  return fsRuntime;
}

// ---- the project folder ".zemra" --------------------------------------------------------

export const PROJECT_FILES: Readonly<Record<string, unknown>> = {
  "engineer-history.json": [],
  "prompts.json": [],
  "preview.json": {},
  "autofix-history.json": [],
};

function zemraPath(root: string, ...parts: string[]): string {
  const fs = workspaceFs();
  return fs.pathJoin(root, ".zemra", ...parts);
}

function rootOf(path?: string): string {
  return normalizeWorkspacePath(path || state.activeWorkspacePath);
}

async function readTextFile(path: string): Promise<string | undefined> {
  try {
    return await workspaceFs().readFile(path);
  } catch {
    return undefined;
  }
}

async function readJsonFile(path: string): Promise<unknown> {
  const text = await readTextFile(path);
  try {
    return text === undefined ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function writeJsonFile(path: string, value: unknown): Promise<void> {
  return workspaceFs().writeFile(path, `${JSON.stringify(value, null, 2)}\n`);
}

async function ensureDir(path: string): Promise<void> {
  try {
    await workspaceFs().createDir(path);
  } catch {
    // Already there; a real failure shows at the first write.
  }
}

// The app's records change on every open (workspace.json's time stamp, the
// logs): a repository that holds the workspace does not list them as
// changes. Written only when missing, so a user's own version (an empty one,
// to commit the records) stays. The folder must exist. A file that cannot
// be written (a read-only folder, a link out of the workspace) costs only
// this convenience, never the records themselves.
export async function ensureRecordsIgnored(root: string): Promise<void> {
  const file = zemraPath(root, ".gitignore");
  if ((await readTextFile(file)) !== undefined) return;
  try {
    await workspaceFs().writeFile(file, "*\n");
  } catch (error) {
    console.warn("[WorkspaceManager] Non-fatal: could not write .zemra/.gitignore:", error);
  }
}

export async function ensureProjectFolder(path?: string, context: { metadata?: ProjectMetadata | null } = {}): Promise<void> {
  const root = rootOf(path);
  if (!root) return;
  if (state.activeWorkspaceRef?.kind === "cloud" && state.activeWorkspaceRef.rootPath === root) return;
  try {
    await ensureDir(zemraPath(root));
    await ensureRecordsIgnored(root);
    await ensureDir(zemraPath(root, "snapshots"));
    await ensureDir(zemraPath(root, "logs"));
    const previous = await readJsonFile(zemraPath(root, "workspace.json"));
    const record = {
      ...(previous && typeof previous === "object" && !Array.isArray(previous) ? previous : {}),
      ...(context.metadata ?? state.workspaceMetadata ?? {}),
      root,
      lastOpenedAt: new Date().toISOString(),
    };
    await writeJsonFile(zemraPath(root, "workspace.json"), record);
    for (const [file, fallback] of Object.entries(PROJECT_FILES)) {
      if ((await readJsonFile(zemraPath(root, file))) === undefined) await writeJsonFile(zemraPath(root, file), fallback);
    }
  } catch (error) {
    console.warn("[WorkspaceManager] Non-fatal: could not prepare .zemra:", error);
  }
}

export async function readProjectFolder(path?: string): Promise<Record<string, unknown>> {
  const root = rootOf(path);
  const out: Record<string, unknown> = {};
  for (const file of ["workspace.json", ...Object.keys(PROJECT_FILES)]) {
    const value = root ? await readJsonFile(zemraPath(root, file)) : undefined;
    out[file] = value === undefined ? (PROJECT_FILES[file] ?? null) : value;
  }
  return out;
}

export async function appendWorkspaceJsonArray(file: string, item: Record<string, unknown>, path?: string): Promise<unknown[]> {
  const root = rootOf(path);
  if (!root) return [];
  const target = zemraPath(root, file);
  const current = await readJsonFile(target);
  const list = Array.isArray(current) ? current : [];
  const next = [...list, { ...item, at: item.at ?? new Date().toISOString() }].slice(-MAX_HISTORY_ITEMS);
  await writeJsonFile(target, next);
  return next;
}

export async function writeWorkspaceMemoryFile(file: string, value: unknown, path?: string): Promise<void> {
  const root = rootOf(path);
  if (!root) return;
  await writeJsonFile(zemraPath(root, file), value);
}

// Keeps the previous content of a file before it is overwritten, under
// ".zemra/snapshots/<time>/<relative path>.snap". Only for files inside the
// root and outside ".zemra"; an empty previous content writes nothing.
export async function captureWorkspaceSnapshot(filePath: string, content?: string, path?: string): Promise<string | null> {
  const root = rootOf(path);
  const file = normalizeWorkspacePath(filePath);
  if (!root || !isInsideWorkspace(root, file) || file === root) return null;
  const relative = file.slice(root === "/" ? 1 : root.length + 1);
  if (`/${relative}/`.includes("/.zemra/") || relative === ".zemra") return null;
  let previous = content;
  if (previous === undefined) {
    try {
      previous = await workspaceFs().readFile(file);
    } catch {
      previous = "";
    }
  }
  if (!previous) return null;
  const stamp = new Date().toISOString().replace(/[:.]/g, "-");
  const safe = relative.replace(/[^a-zA-Z0-9._/-]/g, "_");
  const target = zemraPath(root, "snapshots", stamp, `${safe}.snap`);
  const fs = workspaceFs();
  let dir = zemraPath(root, "snapshots", stamp);
  await ensureDir(dir);
  for (const part of safe.split("/").slice(0, -1)) {
    dir = fs.pathJoin(dir, part);
    await ensureDir(dir);
  }
  await fs.writeFile(target, previous);
  return target;
}

// ---- scanning --------------------------------------------------------------------------

export async function scanWorkspace(path?: string): Promise<ProjectMetadata> {
  const root = rootOf(path);
  if (!root) return emptyMetadata();
  const fs = workspaceFs();
  let entries: Array<{ name: string; isDir: boolean }> = [];
  try {
    entries = (await fs.readDir(root, true)).map((e) => ({ name: e.name, isDir: e.is_dir }));
  } catch {
    entries = [];
  }
  // The file store's listings leave out ".git": look for its HEAD instead.
  if (!entries.some((e) => e.name === ".git")) {
    try {
      await fs.readFile(fs.pathJoin(root, ".git", "HEAD"));
      entries.push({ name: ".git", isDir: true });
    } catch {
      // Not a repository.
    }
  }
  let pkg: PackageJson | null = null;
  if (entries.some((e) => e.name === "package.json" && !e.isDir)) {
    const parsed = await readJsonFile(fs.pathJoin(root, "package.json"));
    pkg = parsed && typeof parsed === "object" ? (parsed as PackageJson) : null;
  }
  let scripts: Array<{ name: string; command: string }> = [];
  if (pkg) {
    try {
      const got = await fs.packageScripts(root);
      scripts = Array.isArray(got) ? got : [];
    } catch {
      scripts = [];
    }
  }
  const meta = detectProject(root, entries, pkg, scripts);
  state = {
    ...state,
    workspaceMetadata: meta,
    projectType: meta.type,
    detectedStack: meta.stack,
    packageManager: meta.packageManager,
    hasGit: meta.hasGit,
    hasPackageJson: meta.hasPackageJson,
    hasVite: meta.hasVite,
    hasBackend: meta.hasBackend,
    hasSQLite: meta.hasSQLite,
    workspaceFolders: state.workspaceFolders.map((f) => (f.path === root ? { ...f, stack: meta.stack } : f)),
  };
  addRecentProject(root, { projectType: meta.type, detectedStack: meta.stack });
  await ensureProjectFolder(root, { metadata: meta });
  save();
  return meta;
}

export async function switchProject(path: string): Promise<WorkspaceState & { metadata: ProjectMetadata }> {
  setActiveWorkspace(path);
  await syncActiveWorkspaceBackend();
  const metadata = await scanWorkspace(path);
  return { ...state, metadata };
}

export function describeWorkspaceContext(context: ProjectMetadata | null = state.workspaceMetadata): string {
  return describeContext(context, isDesktop);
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
