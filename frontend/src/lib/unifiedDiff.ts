// Unified diffs for write previews and the Diff tool: a longest-common-
// subsequence line diff (the `diff` package), so an inserted line shows as
// one addition rather than as every following line changed.
import { structuredPatch } from "diff";

function lines(text: string): string {
  const t = String(text ?? "").replace(/\r\n/g, "\n");
  // A trailing newline is not an extra empty line of the file.
  return t === "" || t.endsWith("\n") ? t : `${t}\n`;
}

export function createUnifiedDiff(oldText: string, newText: string, path = "file", context = 3): string {
  const patch = structuredPatch(`a/${path}`, `b/${path}`, lines(oldText), lines(newText), "", "", { context });
  const out = [`--- a/${path}`, `+++ b/${path}`];
  for (const h of patch.hunks) {
    const oldStart = h.oldLines === 0 ? h.oldStart - 1 : h.oldStart;
    const newStart = h.newLines === 0 ? h.newStart - 1 : h.newStart;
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
