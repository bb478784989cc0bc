// Go to File: the workspace's files matched against what the user typed,
// letters in order with gaps allowed, recent files first, and ":N" for a
// line.
import { invokeDirect } from "../../lib/invoke";

export interface QuickOpenQuery {
  text: string;
  // 0 when no line was asked for.
  line: number;
}

// "cart:12" is cart at line 12; ":12" alone is line 12 of the file open now.
export function parseQuickOpen(raw: string): QuickOpenQuery {
  const m = /^(.*?):(\d+)(?::\d+)?\s*$/.exec(raw.trim());
  if (!m) return { text: raw.trim(), line: 0 };
  return { text: m[1].trim(), line: Number(m[2]) };
}

export interface FuzzyMatch {
  score: number;
  // Indexes of the matched characters in the candidate, for highlighting.
  positions: number[];
}

const isBoundary = (s: string, i: number) => i === 0 || "/\\._- ".includes(s[i - 1]) || (s[i] >= "A" && s[i] <= "Z" && s[i - 1] >= "a" && s[i - 1] <= "z");

// Every query character must appear in order (case-insensitive). Matches in
// the file's name, at word starts and in runs score higher; a shorter path
// breaks ties.
export function fuzzyMatch(query: string, candidate: string): FuzzyMatch | null {
  const q = query.replace(/\s+/g, "").toLowerCase();
  if (!q) return { score: 0, positions: [] };
  const c = candidate.toLowerCase();
  const nameStart = Math.max(candidate.lastIndexOf("/"), candidate.lastIndexOf("\\")) + 1;
  // Prefer the match that lies in the file name: search it from the back.
  const tryFrom = (start: number): number[] | null => {
    const pos: number[] = [];
    let at = start;
    for (const ch of q) {
      const i = c.indexOf(ch, at);
      if (i < 0) return null;
      pos.push(i);
      at = i + 1;
    }
    return pos;
  };
  const positions = tryFrom(nameStart) ?? tryFrom(0);
  if (!positions) return null;
  let score = 0;
  positions.forEach((p, k) => {
    score += 1;
    if (p >= nameStart) score += 2;
    if (isBoundary(candidate, p)) score += 3;
    if (k > 0 && positions[k - 1] === p - 1) score += 4;
  });
  if (c.slice(nameStart).startsWith(q)) score += 10;
  if (c.slice(nameStart) === q || c.slice(nameStart).replace(/\.[^.]*$/, "") === q) score += 10;
  score -= candidate.length / 100;
  return { score, positions };
}

export interface Ranked {
  path: string;
  positions: number[];
  recent: boolean;
}

// With no query, the recent files (newest first) and then the rest by path;
// with a query, the best matches, a recent file ahead of an equal one.
export function rankFiles(query: string, files: readonly string[], recent: readonly string[], limit = 200): Ranked[] {
  const recentIndex = new Map(recent.map((p, i) => [p, i]));
  if (!query.trim()) {
    const recents = recent.filter((p) => files.includes(p)).map((path) => ({ path, positions: [], recent: true }));
    const rest = files.filter((p) => !recentIndex.has(p)).slice().sort().map((path) => ({ path, positions: [], recent: false }));
    return [...recents, ...rest].slice(0, limit);
  }
  const scored: Array<Ranked & { score: number }> = [];
  for (const path of files) {
    const m = fuzzyMatch(query, path);
    if (!m) continue;
    const r = recentIndex.get(path);
    scored.push({ path, positions: m.positions, recent: r !== undefined, score: m.score + (r !== undefined ? 5 - r / 100 : 0) });
  }
  scored.sort((a, b) => b.score - a.score || a.path.localeCompare(b.path));
  return scored.slice(0, limit).map(({ path, positions, recent }) => ({ path, positions, recent }));
}

// Folders nobody opens a file from by name; the native listing already
// leaves out what the project's ignore files name.
const SKIP = /(^|\/)(\.git|node_modules|\.zemra|\.zem-[^/]*)(\/|$)/;

export const LIST_LIMIT = 20_000;

// The workspace's files relative to its root, through the native listing.
export async function listWorkspaceFiles(root: string, glob: (pattern: string, path: string) => Promise<string[]> = nativeGlob): Promise<string[]> {
  const base = root.replace(/\/+$/, "");
  const found = await glob("**", base);
  const out: string[] = [];
  for (const p of found ?? []) {
    const rel = p.startsWith(`${base}/`) ? p.slice(base.length + 1) : p;
    if (!rel || SKIP.test(rel)) continue;
    out.push(rel);
    if (out.length >= LIST_LIMIT) break;
  }
  return out;
}

const nativeGlob = (pattern: string, path: string) => invokeDirect<string[]>("glob_files", { pattern, path });
