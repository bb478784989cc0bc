// A unified diff as side-by-side rows, and the two texts it joins.
export type DiffLineKind = "hunk" | "add" | "del" | "same";

export interface DiffLine {
  kind: DiffLineKind;
  text: string;
}

export interface SideBySideRow {
  kind: "hunk" | "same" | "change" | "del" | "add";
  left: string | null;
  right: string | null;
}

const HEADER = /^(?:diff --git|index |--- |\+\+\+ )/;

export function parseDiffLines(diff: string): DiffLine[] {
  const out: DiffLine[] = [];
  // Header lines come before a file's first hunk; inside a hunk "--- x" is
  // a deleted "-- x" (a SQL or Lua comment, say).
  let inHunk = false;
  for (const line of String(diff ?? "").split(/\r?\n/)) {
    if (line.startsWith("diff --git")) inHunk = false;
    if (!inHunk && HEADER.test(line)) continue;
    if (line.startsWith("@@")) {
      inHunk = true;
      out.push({ kind: "hunk", text: line });
    }
    // Exactly the one marker character goes: what follows it, spaces
    // included, is the line's own indentation.
    else if (line.startsWith("+")) out.push({ kind: "add", text: line.slice(1) });
    else if (line.startsWith("-")) out.push({ kind: "del", text: line.slice(1) });
    else if (line.startsWith(" ")) out.push({ kind: "same", text: line.slice(1) });
  }
  return out;
}

export function buildSideBySideRows(lines: readonly DiffLine[]): SideBySideRow[] {
  const rows: SideBySideRow[] = [];
  let i = 0;
  while (i < lines.length) {
    const l = lines[i];
    if (l.kind === "hunk" || l.kind === "same") {
      rows.push(l.kind === "hunk" ? { kind: "hunk", left: l.text, right: l.text } : { kind: "same", left: l.text, right: l.text });
      i++;
      continue;
    }
    const dels: string[] = [];
    const adds: string[] = [];
    while (i < lines.length && lines[i].kind === "del") dels.push(lines[i++].text);
    while (i < lines.length && lines[i].kind === "add") adds.push(lines[i++].text);
    const n = Math.max(dels.length, adds.length);
    for (let k = 0; k < n; k++) {
      if (k < dels.length && k < adds.length) rows.push({ kind: "change", left: dels[k], right: adds[k] });
      else if (k < dels.length) rows.push({ kind: "del", left: dels[k], right: null });
      else rows.push({ kind: "add", left: null, right: adds[k] });
    }
  }
  return rows;
}
