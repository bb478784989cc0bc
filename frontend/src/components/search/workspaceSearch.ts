// Find in files: the query as the native line search's pattern, its
// "path:line:text" output grouped by file, and the column of each match.
import { invokeDirect } from "../../lib/invoke";
import { readFile, searchFiles, writeFile } from "../../lib/fileFunctions";
import type { FsEntry } from "../../lib/entries";

export interface SearchOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
  include: string;
  exclude: string;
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
  writeFile(path: string, content: string): Promise<void>;
}

export const nativeSearchIo: SearchIo = {
  grep: (pattern, path, glob) => invokeDirect<string>("grep_files", { pattern, path, ...(glob ? { glob } : {}) }).then((s) => (typeof s === "string" ? s : "")),
  names: (root, query, max) => searchFiles(root, query, max),
  readFile,
  writeFile: async (path, content) => {
    await writeFile(path, content);
  },
};

// "*.ts, src/**" as a test of a path relative to the root. A pattern
// without a slash may match at any depth ("*.ts", "node_modules"); one with
// a slash starts at the root; either also covers what lies below a
// matching folder. Braces give alternatives ("*.{js,ts}").
export function globList(text: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let cur = "";
  for (const ch of text) {
    if (ch === "{") depth++;
    if (ch === "}") depth = Math.max(0, depth - 1);
    if (ch === "," && depth === 0) {
      if (cur.trim()) out.push(cur.trim());
      cur = "";
    } else cur += ch;
  }
  if (cur.trim()) out.push(cur.trim());
  return out;
}

export function globTest(patterns: string): ((relPath: string) => boolean) | null {
  const list = globList(patterns);
  if (list.length === 0) return null;
  const res = list.map((g) => {
    let body = "";
    const pattern = g.replace(/\\/g, "/").replace(/^\.\//, "").replace(/\/+$/, "");
    for (let i = 0; i < pattern.length; i++) {
      const ch = pattern[i];
      if (ch === "*" && pattern[i + 1] === "*") {
        body += pattern[i + 2] === "/" ? "(?:.*/)?" : ".*";
        i += pattern[i + 2] === "/" ? 2 : 1;
      } else if (ch === "*") body += "[^/]*";
      else if (ch === "?") body += "[^/]";
      else if (ch === "{") body += "(?:";
      else if (ch === "}") body += ")";
      else if (ch === ",") body += "|";
      else body += ch.replace(/[.+^$()|[\]\\]/g, "\\$&");
    }
    const anchored = pattern.includes("/") ? "^" : "(?:^|/)";
    return new RegExp(`${anchored}${body}(?:/.*)?$`);
  });
  return (relPath) => res.some((r) => r.test(relPath.replace(/\\/g, "/")));
}

const relTo = (root: string, p: string) => {
  const base = root.replace(/\/+$/, "");
  return p.startsWith(`${base}/`) ? p.slice(base.length + 1) : p;
};

// Keeps the files the include list names (all without one) and drops the
// ones the exclude list names.
export function keepFile(root: string, o: Pick<SearchOptions, "include" | "exclude">): (path: string) => boolean {
  const inc = globTest(o.include);
  const exc = globTest(o.exclude);
  return (path) => {
    const rel = relTo(root, path);
    return (!inc || inc(rel)) && !(exc && exc(rel));
  };
}

export const NAME_HITS = 50;

export async function searchWorkspace(root: string, query: string, o: SearchOptions, io: SearchIo = nativeSearchIo): Promise<SearchAnswer> {
  const matcher = pageMatcher(query, o);
  // One include pattern of a file name narrows the native search itself
  // (rg anchors a pattern with a slash at its own working folder, not the
  // root); the lists are applied to its answer either way, since the
  // built-in walker takes no pattern at all.
  const single = globList(o.include);
  const include = single.length === 1 && !/[{/\\]/.test(single[0]) ? single[0] : undefined;
  const keep = keepFile(root, o);
  const [out, names] = await Promise.all([
    io.grep(searchPattern(query, o), root, include),
    // File names are matched as plain text: a regular expression there
    // would find nothing the user meant.
    o.regex ? Promise.resolve([] as FsEntry[]) : io.names(root, query, NAME_HITS).catch(() => [] as FsEntry[]),
  ]);
  const parsed = parseGrepOutput(out, matcher);
  const files = parsed.files.filter((f) => keep(f.path));
  return {
    files,
    notes: parsed.notes,
    total: files.reduce((n, f) => n + f.hits.length, 0),
    names: names.filter((n) => !n.is_dir && keep(n.path)),
  };
}

export interface LineChange {
  line: number;
  before: string;
  after: string;
}

export interface FileReplace {
  path: string;
  count: number;
  // The text read for the preview: the file is written only while it still holds it.
  before: string;
  after: string;
  lines: LineChange[];
}

// The whole-file replacement of every match. With a regular expression the
// replacement may name its groups ($1); otherwise it is taken literally.
export function replaceInText(text: string, query: string, o: Pick<SearchOptions, "caseSensitive" | "wholeWord" | "regex">, replacement: string): { text: string; count: number; lines: LineChange[] } {
  const m = pageMatcher(query, o);
  if (!m || !query) return { text, count: 0, lines: [] };
  const global = new RegExp(m.source, `${m.flags}g`);
  let count = 0;
  const out = text.replace(global, (...args) => {
    count += 1;
    if (!o.regex) return replacement;
    // The groups come before the offset argument.
    const groups = args.slice(1, args.findIndex((a) => typeof a === "number"));
    return replacement.replace(/\$(\d+|&)/g, (all, g: string) => (g === "&" ? String(args[0]) : ((groups[Number(g) - 1] as string | undefined) ?? all)));
  });
  const a = text.split("\n");
  const b = out.split("\n");
  const lines: LineChange[] = [];
  if (a.length === b.length) {
    a.forEach((line, i) => {
      if (line !== b[i]) lines.push({ line: i + 1, before: line, after: b[i] });
    });
  }
  return { text: out, count, lines };
}

// What Replace All would do, file by file, read from the files as they are.
export async function planReplace(files: readonly FileHits[], query: string, o: SearchOptions, replacement: string, io: Pick<SearchIo, "readFile"> = nativeSearchIo): Promise<FileReplace[]> {
  const plan: FileReplace[] = [];
  for (const f of files) {
    const before = await io.readFile(f.path);
    const r = replaceInText(before, query, o, replacement);
    if (r.count > 0) plan.push({ path: f.path, count: r.count, before, after: r.text, lines: r.lines });
  }
  return plan;
}

export interface ReplaceOutcome {
  written: string[];
  // File → why it was left as it was.
  skipped: Array<{ path: string; reason: string }>;
}

export const CHANGED_SINCE_PREVIEW = "changed since the preview; search again";

// Writes the planned files; one that changed after the preview is left.
export async function applyReplace(plan: readonly FileReplace[], io: Pick<SearchIo, "readFile" | "writeFile"> = nativeSearchIo): Promise<ReplaceOutcome> {
  const out: ReplaceOutcome = { written: [], skipped: [] };
  for (const f of plan) {
    try {
      if ((await io.readFile(f.path)) !== f.before) {
        out.skipped.push({ path: f.path, reason: CHANGED_SINCE_PREVIEW });
        continue;
      }
      await io.writeFile(f.path, f.after);
      out.written.push(f.path);
    } catch (e) {
      out.skipped.push({ path: f.path, reason: e instanceof Error ? e.message : String(e) });
    }
  }
  return out;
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
