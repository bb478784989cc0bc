// Pure path helpers of the file layer. Paths are texts with "/" or "\"
// separators: POSIX paths, Windows drive paths and the browser stores'
// "local://" paths.

export function formatSize(bytes: number): string {
  if (!bytes) return "";
  if (bytes < 1024) return `${bytes}B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)}KB`;
  return `${(bytes / 1048576).toFixed(1)}MB`;
}

export function pathJoin(...parts: string[]): string {
  const joined = parts.filter((p) => p != null && p !== "").join("/").replace(/\/{2,}/g, "/");
  const trimmed = joined.length > 1 ? joined.replace(/\/+$/, "") : joined;
  return trimmed || "/";
}

function slashes(path: string): string {
  return String(path ?? "").replace(/\\/g, "/");
}

export function pathName(path: string): string {
  const p = slashes(path).replace(/\/+$/, "");
  const i = p.lastIndexOf("/");
  return i < 0 ? p : p.slice(i + 1);
}

export function pathDir(path: string): string {
  const p = slashes(path).replace(/\/+$/, "");
  const i = p.lastIndexOf("/");
  if (i < 0) return "";
  if (i === 0) return "/";
  const dir = p.slice(0, i);
  return /^[A-Za-z]:$/.test(dir) ? `${dir}/` : dir;
}

export function pathExt(path: string): string {
  const name = pathName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function isHidden(name: string): boolean {
  return String(name ?? "").startsWith(".");
}

const DRIVE = /^[A-Za-z]:[\\/]/;

// Drive letter and slash, "/", "local://" or "local:/".
export function isAbsoluteLike(path: string): boolean {
  const p = String(path ?? "");
  return DRIVE.test(p) || p.startsWith("/") || p.startsWith("local://") || p.startsWith("local:/");
}

export interface LexicalPath {
  prefix: string; // "C:", "local:" or ""
  absolute: boolean;
  parts: string[]; // ".." only at the start of a relative path
}

// Splits a path and resolves "." and ".." lexically. ".." above the root of
// an absolute path stays at the root.
export function lexical(path: string): LexicalPath {
  let p = slashes(path).trim();
  let prefix = "";
  const drive = /^([A-Za-z]):(\/|$)/.exec(p);
  if (drive) {
    prefix = `${drive[1].toUpperCase()}:`;
    p = p.slice(2);
  } else if (p.startsWith("local:")) {
    prefix = "local:";
    p = p.slice("local:".length);
  }
  const absolute = p.startsWith("/") || prefix !== "";
  const parts: string[] = [];
  for (const part of p.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length && parts[parts.length - 1] !== "..") parts.pop();
      else if (!absolute) parts.push("..");
      continue;
    }
    parts.push(part);
  }
  return { prefix, absolute, parts };
}

export function formatLexical(p: LexicalPath): string {
  const body = p.parts.join("/");
  if (p.absolute) return `${p.prefix}/${body}`;
  return body || ".";
}

// Lexically normalised path: forward slashes, no "." or "..", no trailing slash.
export function normalizeLexical(path: string): string {
  return formatLexical(lexical(path));
}

// Whether `target` is `root` or lies below it. Windows-style drive paths
// compare without regard to case; every other path compares exactly.
export function isWithin(root: string, target: string): boolean {
  const r = lexical(root);
  const t = lexical(target);
  if (!r.absolute || !t.absolute) return false;
  const fold = r.prefix.length === 2 && t.prefix.length === 2;
  const norm = (s: string) => (fold ? s.toLowerCase() : s);
  if (norm(r.prefix) !== norm(t.prefix)) return false;
  if (t.parts.length < r.parts.length) return false;
  return r.parts.every((part, i) => norm(part) === norm(t.parts[i]));
}

// Joins a relative path to a folder with the folder's own separator; an
// absolute-like path is used as it is.
export function resolveIn(folder: string, path: string): string {
  if (isAbsoluteLike(path) || !folder) return path;
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  const base = folder.replace(/[\\/]+$/, "");
  const rel = sep === "\\" ? path.replace(/\//g, "\\") : path.replace(/\\/g, "/");
  return `${base}${sep}${rel.replace(/^[\\/]+/, "")}`;
}

// Path normalisation of the demonstration project: backslashes become
// slashes, trailing slashes go, a drive prefix stays, "." parts are dropped,
// ".." removes the previous part, and an empty path is the root.
export const DEMO_ROOT = "/zemora";

export function normPath(path: string): string {
  const p = slashes(path).trim();
  if (!p) return DEMO_ROOT;
  const drive = /^[A-Za-z]:/.exec(p)?.[0] ?? "";
  const rest = p.slice(drive.length);
  const absolute = rest.startsWith("/");
  const parts: string[] = [];
  for (const part of rest.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      parts.pop();
      continue;
    }
    parts.push(part);
  }
  const body = parts.join("/");
  if (!body && !drive && !absolute) return DEMO_ROOT;
  return `${drive}${absolute ? "/" : ""}${body}` || "/";
}
