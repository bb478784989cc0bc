// Unified diffs for write previews and the Diff tool: a longest-common-
// subsequence line diff (the `diff` package), so an inserted line shows as
// one addition rather than as every following line changed.
import { diffArrays } from "diff";

function splitLines(text: string): string[] {
  const t = String(text ?? "").replace(/\r\n/g, "\n");
  if (t === "") return [];
  // A trailing newline is not an extra empty line of the file.
  return (t.endsWith("\n") ? t.slice(0, -1) : t).split("\n");
}

// The lines both texts share at the start and at the end take no part in the
// diff beyond its context, so only what lies between (with `context` lines
// either side) is compared. An edit of one line in a long file compares a
// handful of lines.
function changedWindow(a: string[], b: string[], context: number): { skipped: number; a: string[]; b: string[] } {
  const most = Math.min(a.length, b.length);
  let head = 0;
  while (head < most && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < most - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const skipped = Math.max(0, head - context);
  const kept = Math.max(0, tail - context);
  return { skipped, a: a.slice(skipped, a.length - kept), b: b.slice(skipped, b.length - kept) };
}

interface Hunk {
  oldStart: number;
  newStart: number;
  oldLines: number;
  newLines: number;
  lines: string[];
}

// The changes grouped into hunks: each keeps `context` shared lines either
// side, and two changes closer than twice that share one hunk.
function hunksOf(a: string[], b: string[], context: number): Hunk[] {
  const hunks: Hunk[] = [];
  let hunk: Hunk | null = null;
  let oldLine = 1;
  let newLine = 1;
  let before: string[] = [];
  const parts = diffArrays(a, b);
  parts.forEach((part, i) => {
    const values = part.value as string[];
    if (part.added || part.removed) {
      if (!hunk) {
        const lead = before.slice(Math.max(0, before.length - context));
        hunk = { oldStart: oldLine - lead.length, newStart: newLine - lead.length, oldLines: lead.length, newLines: lead.length, lines: lead.map((l) => ` ${l}`) };
        hunks.push(hunk);
      }
      for (const l of values) hunk.lines.push(`${part.added ? "+" : "-"}${l}`);
      if (part.added) {
        hunk.newLines += values.length;
        newLine += values.length;
      } else {
        hunk.oldLines += values.length;
        oldLine += values.length;
      }
      return;
    }
    if (hunk) {
      const last = i === parts.length - 1;
      const keep = !last && values.length <= 2 * context ? values : values.slice(0, context);
      for (const l of keep) hunk.lines.push(` ${l}`);
      hunk.oldLines += keep.length;
      hunk.newLines += keep.length;
      if (keep.length < values.length || last) hunk = null;
    }
    before = values;
    oldLine += values.length;
    newLine += values.length;
  });
  return hunks;
}

export function createUnifiedDiff(oldText: string, newText: string, path = "file", context = 3): string {
  const w = changedWindow(splitLines(oldText), splitLines(newText), context);
  const out = [`--- a/${path}`, `+++ b/${path}`];
  for (const h of hunksOf(w.a, w.b, context)) {
    const oldStart = (h.oldLines === 0 ? h.oldStart - 1 : h.oldStart) + w.skipped;
    const newStart = (h.newLines === 0 ? h.newStart - 1 : h.newStart) + w.skipped;
    out.push(`@@ -${oldStart},${h.oldLines} +${newStart},${h.newLines} @@`);
    out.push(...h.lines);
  }
  return out.join("\n");
}

export function summarizeDiff(diff: string): { added: number; removed: number; files: string[]; summary: string } {
  let added = 0;
  let removed = 0;
  const files: string[] = [];
  for (const line of String(diff ?? "").split("\n")) {
    if (line.startsWith("+++ b/")) files.push(line.slice(6));
    else if (line.startsWith("+") && !line.startsWith("+++")) added++;
    else if (line.startsWith("-") && !line.startsWith("---")) removed++;
  }
  return { added, removed, files, summary: `${added} additions, ${removed} deletions` };
}
