// A line-by-position diff for write previews: cheap, and enough to show the
// user what an agent is about to put in a file.

export function createUnifiedDiff(oldText: string, newText: string, path = "file"): string {
  const split = (t: string) => (t === "" ? [] : String(t ?? "").replace(/\r\n/g, "\n").split("\n"));
  const a = split(oldText);
  const b = split(newText);
  const out = [`--- a/${path}`, `+++ b/${path}`, `@@ -1,${a.length} +1,${b.length} @@`];
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (i < a.length && i < b.length && a[i] === b[i]) out.push(` ${a[i]}`);
    else {
      if (i < a.length) out.push(`-${a[i]}`);
      if (i < b.length) out.push(`+${b[i]}`);
    }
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
