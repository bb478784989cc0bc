// The workspace manager the shell and the explorers use: the recent
// workspaces, the folder pickers, change listeners and the context text for
// agents, on top of the workspace state functions.
import { openNativeFolderDialog } from "../../lib/dialogs";
import { openFolderDialog } from "../../lib/fileFunctions";
import { localFS } from "../../lib/localFs";
import { isDesktop } from "../../lib/runMode";
import { keepPerWindow, readJson, readText, writeJson, writeText } from "../../lib/storage";
import type { WorkspaceKind } from "../../lib/workspaceContext";
import {
  addWorkspaceFolder,
  describeWorkspaceContext,
  ensureRecordsIgnored,
  getWorkspaceFolders,
  getWorkspaceState,
  isDeletedWorkspacePath,
  lastPart,
  removeWorkspaceFolder,
  setActiveProject as setActiveProjectState,
  setActiveWorkspace,
  setLastKnownWorkspacePath,
  switchProject,
  syncActiveWorkspaceBackend,
  workspaceFs,
  type WorkspaceState,
} from "./workspaceState";

export const RECENT_KEY = "zem_ws_v2";
export const CURRENT_KEY = "zem_cur_ws";
keepPerWindow(CURRENT_KEY);
export const MAX_RECENT_WORKSPACES = 10;

export interface RecentWorkspace {
  id: string;
  name: string;
  path: string;
  kind: string;
  lastOpened: number;
}

export type WorkspaceEvent = "workspace-changed" | "recent-changed" | "folders-changed";
export type WorkspaceListener = (event: WorkspaceEvent, data: Record<string, unknown>) => void;

function stripZemra(path: string): string {
  return String(path ?? "").trim().replace(/[\\/]+\.zemra[\\/]*$/i, "");
}

function newId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `ws_${Date.now()}`;
  }
}

function sortRecent(list: RecentWorkspace[]): RecentWorkspace[] {
  return [...list].sort((a, b) => (b.lastOpened || 0) - (a.lastOpened || 0));
}

class WorkspaceManager {
  private current = "";
  private recent: RecentWorkspace[] = [];
  private listeners = new Set<WorkspaceListener>();

  constructor() {
    this.restore();
  }

  restore(): void {
    let current = readText(CURRENT_KEY) ?? "";
    const stripped = stripZemra(current);
    if (stripped !== current) writeText(CURRENT_KEY, stripped);
    current = stripped && !isDeletedWorkspacePath(stripped) ? stripped : "";
    this.current = current || getWorkspaceState().activeWorkspacePath;
    const stored = readJson<RecentWorkspace[]>(RECENT_KEY, []);
    this.recent = sortRecent(
      (Array.isArray(stored) ? stored : [])
        .filter((r) => r && typeof r.path === "string")
        .map((r) => ({ ...r, path: stripZemra(r.path) }))
        .filter((r) => r.path && !isDeletedWorkspacePath(r.path, r.name)),
    );
    if (this.current) setLastKnownWorkspacePath(this.current);
  }

  private emit(event: WorkspaceEvent, data: Record<string, unknown>): void {
    for (const l of [...this.listeners]) {
      try {
        l(event, { ...data, state: getWorkspaceState() });
      } catch (error) {
        console.warn("[WorkspaceManager] listener failed:", error);
      }
    }
  }

  on(listener: WorkspaceListener): () => void {
    this.listeners.add(listener);
    return () => this.off(listener);
  }

  off(listener: WorkspaceListener): void {
    this.listeners.delete(listener);
  }

  getRecent(): RecentWorkspace[] {
    return this.recent;
  }

  getCurrent(): string {
    return this.current;
  }

  getCurrentName(): string {
    const hit = this.recent.find((r) => r.path === this.current);
    return hit?.name || lastPart(this.current) || "";
  }

  getWorkspaceFolders() {
    return getWorkspaceFolders();
  }

  private kindFor(path: string): string {
    if (path === "/zemora") return "demo";
    if (localFS.mode === "desktop" || localFS.mode === "browser") return localFS.mode === "browser" ? "browser-local" : "desktop";
    return "indexeddb";
  }

  async openByPath(path: string, name?: string): Promise<string> {
    const target = stripZemra(path);
    if (!target) return "";
    const label = name || lastPart(target) || target;
    if (isDesktop) localFS.setDesktopFolder(target);
    const kind = this.kindFor(target);
    const now = Date.now();
    const existing = this.recent.find((r) => r.path === target);
    const entry: RecentWorkspace = existing
      ? { ...existing, name: label, kind, lastOpened: now }
      : { id: newId(), name: label, path: target, kind, lastOpened: now };
    this.recent = sortRecent([entry, ...this.recent.filter((r) => r.path !== target)]).slice(0, MAX_RECENT_WORKSPACES);
    writeJson(RECENT_KEY, this.recent);
    this.current = target;
    writeText(CURRENT_KEY, target);
    if (kind === "desktop" || kind === "browser-local" || kind === "demo") {
      setActiveWorkspace(target, { kind: kind as WorkspaceKind, name: label, writable: kind !== "demo" });
    } else {
      setActiveWorkspace(target, { name: label });
    }
    await syncActiveWorkspaceBackend();
    await this.ensureRecord(target, label);
    this.emit("workspace-changed", { path: target, name: label });
    this.emit("recent-changed", { path: target });
    try {
      window.dispatchEvent(new CustomEvent("zem:workspace_changed", { detail: { path: target, name: label, mode: localFS.mode } }));
    } catch {
      // No window.
    }
    return target;
  }

  private async ensureRecord(root: string, name: string): Promise<void> {
    if (root === "/zemora") return;
    try {
      const fs = workspaceFs();
      const file = fs.pathJoin(root, ".zemra", "workspace.json");
      try {
        await fs.createDir(fs.pathJoin(root, ".zemra"));
      } catch {
        // Already there.
      }
      await ensureRecordsIgnored(root);
      try {
        await fs.readFile(file);
        return;
      } catch {
        // Missing: written below.
      }
      await fs.writeFile(file, `${JSON.stringify({ name, createdAt: Date.now(), localOnly: true }, null, 2)}\n`);
    } catch (error) {
      console.warn("[WorkspaceManager] Non-fatal: could not write .zemra/workspace.json:", error);
    }
  }

  async openFolderPicker(): Promise<string | null> {
    const picked = isDesktop ? await openNativeFolderDialog("Select Workspace") : await openFolderDialog();
    if (!picked) return null;
    return this.setWorkspace(picked);
  }

  async restoreLastWorkspace(): Promise<string | null> {
    const stored = readText(CURRENT_KEY) ?? "";
    await localFS.init(stored || undefined);
    if (localFS.mode === "browser_pending") return null;
    const path = stored ? stripZemra(stored) : this.current;
    if (!path || isDeletedWorkspacePath(path)) return null;
    return this.openByPath(path);
  }

  async setWorkspace(path: string): Promise<string> {
    const opened = await this.openByPath(path);
    if (!opened) return opened;
    let state: WorkspaceState = getWorkspaceState();
    try {
      state = await switchProject(opened);
    } catch {
      state = getWorkspaceState();
    }
    this.emit("workspace-changed", { path: opened, meta: state.workspaceMetadata });
    return opened;
  }

  removeRecent(path: string): void {
    const target = stripZemra(path);
    this.recent = this.recent.filter((r) => r.path !== target);
    writeJson(RECENT_KEY, this.recent);
    this.emit("recent-changed", { path: target });
  }

  async addFolderToWorkspace(path?: string, name?: string) {
    let target = path;
    if (!target) {
      target = (isDesktop ? await openNativeFolderDialog("Add Folder to Workspace") : await openFolderDialog()) ?? "";
      if (!target) return getWorkspaceFolders();
    }
    const folders = addWorkspaceFolder(stripZemra(target), name);
    this.emit("folders-changed", { folders });
    return folders;
  }

  removeFolderFromWorkspace(path: string) {
    const folders = removeWorkspaceFolder(path);
    this.current = getWorkspaceState().activeWorkspacePath;
    this.emit("folders-changed", { folders });
    return folders;
  }

  setActiveProject(path: string): WorkspaceState {
    const state = setActiveProjectState(path);
    this.current = state.activeWorkspacePath;
    this.emit("workspace-changed", { path: this.current, name: this.getCurrentName() });
    return state;
  }

  buildAgentContext(): string {
    const state = getWorkspaceState();
    const folders = state.workspaceFolders;
    const meta = state.workspaceMetadata;
    const lines: string[] = [];
    const scripts = meta?.scripts?.length ? `- Available scripts: ${meta.scripts.map((s) => s.name).join(", ")}` : "";
    if (folders.length > 1) {
      lines.push(`## Multi-Project Workspace (${folders.length} projects running in same window):`);
      folders.forEach((f, i) => {
        let line = `- Project ${i + 1}: ${f.name} [${f.path}]`;
        if (f.isPrimary) line += " (Active/Primary)";
        if (f.stack?.length) line += ` [Stack: ${f.stack.join(" + ")}]`;
        lines.push(line);
      });
      const primary = folders.find((f) => f.isPrimary) ?? folders[0];
      lines.push(`Primary Project Root: ${primary.path}`);
      if (meta?.hasGit) lines.push("- Git repository detected in primary root");
      if (meta?.hasBackend) lines.push("- Backend/server directory detected");
      lines.push(scripts, describeWorkspaceContext(meta));
    } else if (meta) {
      lines.push(`## Active Workspace: ${meta.name || this.getCurrentName()}`);
      lines.push(`Root: ${meta.root}`);
      lines.push(`Stack: ${meta.stack?.length ? meta.stack.join(" + ") : meta.type || "unknown"}`);
      if (meta.hasGit) lines.push("- Git repository detected");
      if (meta.hasBackend) lines.push("- Backend/server directory detected");
      lines.push(scripts, describeWorkspaceContext(meta));
    }
    return lines.filter(Boolean).join("\n");
  }

  snapshot() {
    return {
      current: this.current,
      name: this.getCurrentName(),
      recent: this.recent,
      folders: getWorkspaceFolders(),
      state: getWorkspaceState(),
    };
  }
}

export const workspaceManager = new WorkspaceManager();
