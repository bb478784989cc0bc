// Unified diffs for write previews and the Diff tool: a longest-common-
// subsequence line diff (the `diff` package), so an inserted line shows as
// one addition rather than as every following line changed.
import { structuredPatch } from "diff";

function lines(text: string): string {
  const t = String(text ?? "").replace(/\r\n/g, "\n");
  // A trailing newline is not an extra empty line of the file.
  return t === "" || t.endsWith("\n") ? t : `${t}\n`;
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

const joined = (ls: string[]) => (ls.length ? `${ls.join("\n")}\n` : "");

export function createUnifiedDiff(oldText: string, newText: string, path = "file", context = 3): string {
  const a = lines(oldText);
  const b = lines(newText);
  const w = changedWindow(a ? a.slice(0, -1).split("\n") : [], b ? b.slice(0, -1).split("\n") : [], context);
  const patch = structuredPatch(`a/${path}`, `b/${path}`, joined(w.a), joined(w.b), "", "", { context });
  const out = [`--- a/${path}`, `+++ b/${path}`];
  for (const h of patch.hunks) {
    const oldStart = (h.oldLines === 0 ? h.oldStart - 1 : h.oldStart) + w.skipped;
    const newStart = (h.newLines === 0 ? h.newStart - 1 : h.newStart) + w.skipped;
    out.push(`@@ -${oldStart},${h.oldLines} +${newStart},${h.newLines} @@`);
    for (const l of h.lines) if (!l.startsWith("\\")) out.push(l);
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
