// Find in files: the query as the native line search's pattern, its
// "path:line:text" output grouped by file, and the column of each match.
import { invokeDirect } from "../../lib/invoke";
import { readFile, searchFiles } from "../../lib/fileFunctions";
import type { FsEntry } from "../../lib/entries";

export interface SearchOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
  include: string;
}

export interface LineHit {
  line: number;
  text: string;
  column: number;
}

export interface FileHits {
  path: string;
  hits: LineHit[];
}

export interface SearchAnswer {
  files: FileHits[];
  names: FsEntry[];
  total: number;
  // The native search's own notes (output cut at its limit), shown as they are.
  notes: string[];
}

// The characters both native matchers (rg and the built-in walker) treat
// as syntax; escaping anything else is an error for one of them.
const META = /[\\.+*?()|[\]{}^$]/g;

export function searchPattern(query: string, o: Pick<SearchOptions, "caseSensitive" | "wholeWord" | "regex">): string {
  let p = o.regex ? query : query.replace(META, "\\$&");
  if (o.wholeWord) p = `\\b(?:${p})\\b`;
  return o.caseSensitive ? p : `(?i)${p}`;
}

// The same match in the page, for the column; null where the native
// syntax has no JavaScript equivalent (then the line start is used).
export function pageMatcher(query: string, o: Pick<SearchOptions, "caseSensitive" | "wholeWord" | "regex">): RegExp | null {
  const body = o.regex ? query : query.replace(/[\\^$.*+?()[\]{}|/]/g, "\\$&");
  try {
    return new RegExp(o.wholeWord ? `\\b(?:${body})\\b` : body, o.caseSensitive ? "u" : "iu");
  } catch {
    return null;
  }
}

export function matchColumn(text: string, matcher: RegExp | null): number {
  if (!matcher) return 1;
  const m = matcher.exec(text);
  return m ? m.index + 1 : 1;
}

// "path:line:text" is ambiguous when a file name holds ":<digits>:". Of the
// places the line could split, the first whose path ends in a file name
// with an extension wins ("src/odd:12:name.ts:1:x" is name.ts, line 1;
// "a.ts:3:see :12: below" is a.ts, line 3), else the first.
function splitHit(raw: string): { path: string; rest: string } | null {
  const at = /:(\d+):/g;
  let first: { path: string; rest: string } | null = null;
  for (let m = at.exec(raw); m; m = at.exec(raw)) {
    if (m.index === 0) continue;
    const cut = { path: raw.slice(0, m.index), rest: raw.slice(m.index + 1) };
    if (/\.[^/.]+$/.test(cut.path.slice(cut.path.lastIndexOf("/") + 1))) return cut;
    first ??= cut;
    at.lastIndex = m.index + 1;
  }
  return first;
}

export function parseGrepOutput(out: string, matcher: RegExp | null): { files: FileHits[]; notes: string[]; total: number } {
  const byPath = new Map<string, LineHit[]>();
  const notes: string[] = [];
  let total = 0;
  for (const raw of out.split("\n")) {
    if (!raw.trim()) continue;
    const cut = splitHit(raw);
    const path = cut?.path;
    const rest = cut?.rest ?? "";
    if (!path) {
      notes.push(raw);
      continue;
    }
    const colon = rest.indexOf(":");
    const line = Number(rest.slice(0, colon));
    const text = rest.slice(colon + 1);
    const list = byPath.get(path) ?? [];
    list.push({ line, text, column: matchColumn(text, matcher) });
    byPath.set(path, list);
    total += 1;
  }
  return { files: [...byPath].map(([path, hits]) => ({ path, hits })), notes, total };
}

export interface SearchIo {
  grep(pattern: string, path: string, glob?: string): Promise<string>;
  names(root: string, query: string, max: number): Promise<FsEntry[]>;
  readFile(path: string): Promise<string>;
}

export const nativeSearchIo: SearchIo = {
  grep: (pattern, path, glob) => invokeDirect<string>("grep_files", { pattern, path, ...(glob ? { glob } : {}) }).then((s) => (typeof s === "string" ? s : "")),
  names: (root, query, max) => searchFiles(root, query, max),
  readFile,
};

export const NAME_HITS = 50;

export async function searchWorkspace(root: string, query: string, o: SearchOptions, io: SearchIo = nativeSearchIo): Promise<SearchAnswer> {
  const matcher = pageMatcher(query, o);
  const include = o.include.trim() || undefined;
  const [out, names] = await Promise.all([
    io.grep(searchPattern(query, o), root, include),
    // File names are matched as plain text: a regular expression there
    // would find nothing the user meant.
    o.regex ? Promise.resolve([] as FsEntry[]) : io.names(root, query, NAME_HITS).catch(() => [] as FsEntry[]),
  ]);
  return { ...parseGrepOutput(out, matcher), names: names.filter((n) => !n.is_dir) };
}

// The walker's fallback trims the lines it reports; the file itself gives
// the true column.
export async function exactPosition(path: string, hit: LineHit, matcher: RegExp | null, io: Pick<SearchIo, "readFile"> = nativeSearchIo): Promise<{ line: number; column: number }> {
  try {
    const text = (await io.readFile(path)).split("\n")[hit.line - 1];
    if (text !== undefined) return { line: hit.line, column: matchColumn(text.replace(/\r$/, ""), matcher) };
  } catch {
    // Unreadable now: the reported column is the best there is.
  }
  return { line: hit.line, column: hit.column };
}
