// What the file layer needs to know about the workspace and the security
// setting. The workspace state and the full-control setting live in the
// services above this layer; they install themselves here when they load,
// so the layer never imports upwards.

export type WorkspaceKind = "desktop" | "browser-local" | "cloud" | "demo";

export interface WorkspaceRef {
  id: string;
  kind: WorkspaceKind;
  name: string;
  rootPath: string;
  writable: boolean;
  permissionState?: string;
  cloudId?: string;
}

export interface WorkspaceFolderRef {
  id?: string;
  name: string;
  path: string;
  isPrimary?: boolean;
  kind?: string;
}

export interface WorkspaceContext {
  // The active workspace's root path ("" when none).
  activePath(): string;
  activeRef(): WorkspaceRef | null;
  folders(): WorkspaceFolderRef[];
  // The last workspace path this page knew, for re-initialising the file store.
  lastKnownPath(): string;
  // Full control (desktop only) lifts the file guards.
  fullControl(): boolean;
}

const EMPTY: WorkspaceContext = {
  activePath: () => "",
  activeRef: () => null,
  folders: () => [],
  lastKnownPath: () => "",
  fullControl: () => false,
};

let current: WorkspaceContext = EMPTY;

export function installWorkspaceContext(context: Partial<WorkspaceContext>): void {
  current = { ...current, ...context };
}

export function workspaceContext(): WorkspaceContext {
  return current;
}

export function resetWorkspaceContextForTests(): void {
  current = EMPTY;
}
