// Tabular data for the table calculator: JSON rows or delimited text.

export type Row = Record<string, unknown>;

export const NO_ROWS = "calculate_table requires tabular data (CSV string or JSON array of objects).";

function cell(raw: string): unknown {
  const trimmed = raw.trim().replace(/^"(.*)"$/s, "$1").replace(/^'(.*)'$/s, "$1");
  return trimmed !== "" && Number.isFinite(Number(trimmed)) ? Number(trimmed) : trimmed;
}

// A tab anywhere makes the whole text tab-separated: pasted spreadsheet
// cells often hold commas inside numbers and names.
export function splitDelimited(text: string): { headers: string[]; rows: Row[] } {
  const lines = String(text ?? "")
    .split(/\r?\n/)
    .filter((l) => l.trim() !== "");
  if (!lines.length) return { headers: [], rows: [] };
  const delimiter = text.includes("\t") ? "\t" : ",";
  const headers = lines[0].split(delimiter).map((h) => String(cell(h)));
  const rows = lines.slice(1).map((line) => {
    const cells = line.split(delimiter);
    const row: Row = {};
    headers.forEach((h, i) => (row[h] = cell(cells[i] ?? "")));
    return row;
  });
  return { headers, rows };
}

export function toRows(data: unknown): { headers: string[]; rows: Row[] } {
  let value = data;
  if (typeof value === "string") {
    const trimmed = value.trim();
    if (trimmed.startsWith("[") || trimmed.startsWith("{")) {
      try {
        value = JSON.parse(trimmed);
      } catch {
        return splitDelimited(trimmed);
      }
    } else return splitDelimited(trimmed);
  }
  if (value && typeof value === "object" && !Array.isArray(value)) value = [value];
  if (!Array.isArray(value)) return { headers: [], rows: [] };
  const rows = value.filter((r): r is Row => !!r && typeof r === "object" && !Array.isArray(r));
  const headers: string[] = [];
  for (const r of rows) for (const k of Object.keys(r)) if (!headers.includes(k)) headers.push(k);
  return { headers, rows };
}

const OPERATIONS: ReadonlyArray<[RegExp, string, (v: number[]) => number]> = [
  [/sum|\+/, "SUM", (v) => v.reduce((a, b) => a + b, 0)],
  [/avg|average|mean/, "AVERAGE", (v) => (v.length ? v.reduce((a, b) => a + b, 0) / v.length : 0)],
  [/min/, "MIN", (v) => (v.length ? Math.min(...v) : 0)],
  [/max/, "MAX", (v) => (v.length ? Math.max(...v) : 0)],
  [/count/, "COUNT", (v) => v.length],
  [
    /median/,
    "MEDIAN",
    (v) => {
      if (!v.length) return 0;
      const s = [...v].sort((a, b) => a - b);
      const m = Math.floor(s.length / 2);
      return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
    },
  ],
];

export interface TableAnswer {
  success: true;
  column: string;
  formula: string;
  result: number;
  rowCount: number;
  numericValuesCount: number;
  headers: string[];
}

export function calculateTable(args: Record<string, unknown>): TableAnswer {
  const { headers, rows } = toRows(args.data ?? args.table ?? args.rows);
  if (!rows.length) throw new Error(NO_ROWS);
  const column = String(args.column ?? args.col ?? headers[headers.length - 1] ?? "");
  const wanted = String(args.operation ?? args.op ?? args.formula ?? "sum").toLowerCase();
  const [, name, apply] = OPERATIONS.find(([pattern]) => pattern.test(wanted)) ?? OPERATIONS[0];
  const values = rows
    .map((r) => r[column])
    .map((v) => (typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN))
    .filter((v) => Number.isFinite(v));
  return {
    success: true,
    column,
    formula: `${name}(${column})`,
    result: Math.round(apply(values) * 10000) / 10000,
    rowCount: rows.length,
    numericValuesCount: values.length,
    headers,
  };
}
