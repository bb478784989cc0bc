// The directory entry the file functions return.
import { pathExt, pathName } from "./paths";

export interface FsEntry {
  path: string;
  name: string;
  type: "directory" | "file";
  is_dir: boolean;
  is_file: boolean;
  isDirectory: boolean;
  isFile: boolean;
  ext: string;
  size: number;
  modified: number;
}

export interface EntryInput {
  path: string;
  name?: string;
  is_dir?: boolean;
  isDirectory?: boolean;
  type?: string;
  size?: number;
  modified?: number;
  ext?: string;
}

export function entryShape(input: EntryInput, now = Date.now()): FsEntry {
  const dir = !!(input.is_dir ?? input.isDirectory ?? (input.type === "directory" || input.type === "dir"));
  const name = input.name || pathName(input.path);
  const size = typeof input.size === "number" && Number.isFinite(input.size) ? input.size : 0;
  const modified = typeof input.modified === "number" && Number.isFinite(input.modified) ? input.modified : now;
  return {
    path: input.path,
    name,
    type: dir ? "directory" : "file",
    is_dir: dir,
    is_file: !dir,
    isDirectory: dir,
    isFile: !dir,
    ext: pathExt(name),
    size,
    modified,
  };
}

// Folders first, then by name.
export function sortEntries(entries: FsEntry[]): FsEntry[] {
  return entries.sort((a, b) => (a.is_dir === b.is_dir ? a.name.localeCompare(b.name) : a.is_dir ? -1 : 1));
}

export const SKIPPED_NAMES: ReadonlySet<string> = new Set([
  "node_modules",
  ".git",
  "dist",
  ".next",
  "build",
  "target",
  "__pycache__",
]);
