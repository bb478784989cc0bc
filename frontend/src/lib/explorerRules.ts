// The explorer's rules for paths and failures, apart from its view.
import { errorText } from "./invoke";
import { isAbsoluteLike, isWithin, normalizeLexical, pathDir, pathName } from "./paths";

// A folder picked inside a workspace's own ".zemra" folder opens the
// workspace itself.
export function withoutZemraSegment(path: string): string {
  return String(path ?? "").replace(/[\\/]+\.zemra[\\/]*$/, "") || path;
}

// The workspace's own entries stay out of the tree.
export function isWorkspaceOwnEntry(name: string): boolean {
  return name === ".zemra" || name.startsWith(".zem-");
}

export interface LoadFailure {
  message: string;
  // The folder is gone: it leaves the workspace folders.
  notFound: boolean;
}

export function loadFailure(error: unknown, path: string): LoadFailure {
  const m = errorText(error);
  const name = pathName(path) || path;
  if (/Workspace required|outside workspace|blocked/i.test(m)) return { message: `Access blocked: "${path}" is outside workspace.`, notFound: false };
  if (/not found|No such|ENOENT|\b404\b/i.test(m)) return { message: `Folder not found: "${name}". It may have been moved or deleted.`, notFound: true };
  if (/Permission denied|EACCES|EPERM/i.test(m)) return { message: `Permission denied: Cannot read "${name}".`, notFound: false };
  return { message: `Cannot read folder: ${m.slice(0, 100)}`, notFound: false };
}

// An absolute path must lie in one of the workspace folders or under the
// root; relative paths are the native guard's to resolve.
export function checkInsideWorkspace(path: string, roots: readonly string[]): void {
  if (!isAbsoluteLike(path)) return;
  const target = normalizeLexical(path);
  if (!roots.some((r) => r && isWithin(r, target))) throw new Error(`Operation blocked: path "${path}" is outside workspace`);
}

// Where a rename lands: in the same parent, with ".." and "." resolved, so
// a name that climbs out is caught before anything is asked of the disk.
export function renameTarget(from: string, newName: string): string {
  return normalizeLexical(`${pathDir(from)}/${newName.trim()}`);
}

// A name for a new entry: one path segment, not "." or "..".
export function entryNameProblem(name: string): string {
  const n = name.trim();
  if (!n) return "Enter a name.";
  if (n === "." || n === ".." || /[\\/\u0000]/.test(n)) return `"${n}" is not a valid name.`;
  return "";
}
