// The file functions' own workspace checks, made before any command is sent
// (the native side keeps its own). A path is first normalised lexically, so
// ".." cannot carry it out of the workspace; a relative path is judged where
// it will land, below the active root.
import { isAbsoluteLike, isWithin, normalizeLexical, pathName, resolveIn } from "./paths";
import { isDesktop } from "./runMode";
import { workspaceContext, type WorkspaceFolderRef } from "./workspaceContext";

function required(action: string): Error {
  return new Error(`Workspace required: cannot ${action} until a folder is opened.`);
}

function roots(): WorkspaceFolderRef[] {
  const ctx = workspaceContext();
  const folders = ctx.folders().filter((f) => f && f.path);
  if (folders.length) return folders;
  const active = ctx.activePath();
  return active ? [{ name: pathName(active) || active, path: active }] : [];
}

function insideAny(path: string, folders: WorkspaceFolderRef[]): boolean {
  return folders.some((f) => isWithin(f.path, path));
}

function rootsText(folders: WorkspaceFolderRef[]): string {
  if (folders.length > 1) return folders.map((f) => `"${f.name}" (${f.path})`).join(", ");
  return `"${folders[0]?.path ?? ""}"`;
}

// Where a path will be acted on: absolute-like paths as they are, relative
// ones below the active root.
function landing(path: string): string | null {
  if (isAbsoluteLike(path)) return normalizeLexical(path);
  const active = workspaceContext().activePath();
  return active ? normalizeLexical(resolveIn(active, path)) : null;
}

// Whether `path` lands inside the active workspace or one of its folders
// (a relative path below the active root). No workspace: nothing is inside.
export function landsInsideWorkspace(path: string): boolean {
  const folders = roots();
  if (!folders.length || !path) return false;
  const target = landing(path);
  return !!target && insideAny(target, folders);
}

export function guardPath(path: string, action: string): void {
  if (isDesktop && workspaceContext().fullControl()) return;
  const folders = roots();
  if (!isAbsoluteLike(path)) {
    // Nothing to resolve against yet: the store refuses it on its own.
    if (!folders.length) return;
    const target = landing(path);
    if (target && insideAny(target, folders)) return;
    throw new Error(`Blocked ${action}: "${path}" is outside active workspace (${rootsText(folders)}).`);
  }
  if (!folders.length) throw required(action);
  if (insideAny(normalizeLexical(path), folders)) return;
  throw new Error(`Blocked ${action}: "${path}" is outside active workspace (${rootsText(folders)}).`);
}

export function guardRoot(root: string | null | undefined, action: string): void {
  const ctx = workspaceContext();
  const active = ctx.activePath();
  const folders = roots();
  if (!active && !folders.length) throw required(action);
  if (isDesktop && ctx.fullControl()) return;
  const given = root ?? "";
  const target = given ? landing(given) : normalizeLexical(active);
  if (target && insideAny(target, folders)) return;
  throw new Error(`Blocked ${action}: "${given || active}" is outside active workspace "${active}".`);
}
