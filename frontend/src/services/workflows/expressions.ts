// Variable references and conditions inside node configuration.

export function readPath(root: unknown, path: string): unknown {
  const parts = String(path ?? "")
    .replace(/\[(\d+)\]/g, ".$1")
    .split(".")
    .map((p) => p.trim())
    .filter(Boolean);
  let cur: unknown = root;
  for (const part of parts) {
    if (cur === null || cur === undefined) return undefined;
    if (typeof cur !== "object") return undefined;
    cur = (cur as Record<string, unknown>)[part];
  }
  return cur;
}

export function asText(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "object") {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

const WHOLE = /^\{\{\s*([^{}]+?)\s*\}\}$/;
const INNER = /\{\{\s*([^{}]+?)\s*\}\}/g;

export class UnresolvedVariableError extends Error {}
export class UnknownReferenceError extends Error {}

// "{{1}}", "{{2}}": numbered placeholders of a message template a service
// fills itself; they are text, not references.
const NUMBERED = /^\d+$/;

export const referenceRoot = (path: string) => path.split(/[.[]/)[0].trim();

// Resolves every reference against a scope before a node runs. A reference
// that cannot mean anything in this flow (`unknown` answers why) fails
// whatever the mode; a known one whose value is missing becomes empty text,
// or fails in strict mode.
export function resolveValue(
  value: unknown,
  scope: Record<string, unknown>,
  options: { strict: boolean; unknown?: (path: string) => string | null },
): unknown {
  const lookup = (path: string) => {
    const found = readPath(scope, path);
    if (found !== undefined) return found;
    const why = options.unknown?.(path);
    if (why) throw new UnknownReferenceError(`Unknown reference {{${path}}}: ${why}`);
    if (options.strict) throw new UnresolvedVariableError(`Unable to resolve workflow variable: {{${path}}}`);
    return undefined;
  };
  const walk = (v: unknown): unknown => {
    if (typeof v === "string") {
      const whole = WHOLE.exec(v);
      if (whole && !NUMBERED.test(whole[1])) {
        const found = lookup(whole[1]);
        return found === undefined ? "" : found;
      }
      return v.replace(INNER, (match, path: string) => (NUMBERED.test(path) ? match : asText(lookup(path))));
    }
    if (Array.isArray(v)) return v.map(walk);
    if (v && typeof v === "object") {
      const out: Record<string, unknown> = {};
      for (const [k, item] of Object.entries(v)) out[k] = walk(item);
      return out;
    }
    return v;
  };
  return walk(value);
}

// A node's own substitution: every "{{key}}" read against its input record,
// objects as JSON, missing values as empty text.
export function substitute(text: unknown, record: Record<string, unknown>): string {
  return String(text ?? "").replace(INNER, (_m, path: string) => asText(readPath(record, path)));
}

function literal(raw: string): unknown {
  const t = raw.trim();
  if ((t.startsWith('"') && t.endsWith('"') && t.length >= 2) || (t.startsWith("'") && t.endsWith("'") && t.length >= 2)) return t.slice(1, -1);
  if (/^true$/i.test(t)) return true;
  if (/^false$/i.test(t)) return false;
  if (/^null$/i.test(t)) return null;
  if (/^-?\d+(\.\d+)?$/.test(t)) return Number(t);
  return t;
}

const OPERATORS = ["===", "!==", "==", "!=", ">=", "<=", ">", "<"];

function findOperator(text: string): { op: string; at: number; len: number } | null {
  let best: { op: string; at: number; len: number } | null = null;
  for (const op of OPERATORS) {
    const at = text.indexOf(op);
    if (at > 0 && (!best || at < best.at)) best = { op, at, len: op.length };
  }
  for (const word of ["contains", "matches"]) {
    const m = new RegExp(`\\s${word}\\s`, "i").exec(text);
    if (m && (!best || m.index < best.at)) best = { op: word, at: m.index, len: m[0].length };
  }
  return best;
}

function toNumber(v: unknown): number {
  if (typeof v === "number") return v;
  if (typeof v === "string" && v.trim() !== "") return Number(v);
  return NaN;
}

// True only for a real comparison that holds, the word true, or a number
// other than zero. Prose without an operator ("all approval gates approved")
// is never true.
export function evaluateCondition(raw: unknown): boolean {
  if (typeof raw === "boolean") return raw;
  if (typeof raw === "number") return Number.isFinite(raw) && raw !== 0;
  const text = String(raw ?? "").trim();
  if (!text) return false;
  if (/\s\|\|\s/.test(text)) return text.split(/\s\|\|\s/).some((part) => evaluateCondition(part));
  if (/\s&&\s/.test(text)) return text.split(/\s&&\s/).every((part) => evaluateCondition(part));
  if (/^true$/i.test(text)) return true;
  if (/^false$/i.test(text)) return false;
  const found = findOperator(text);
  if (!found) return isTruthyLiteral(literal(text));
  const left = literal(text.slice(0, found.at));
  const right = literal(text.slice(found.at + found.len));
  switch (found.op.toLowerCase()) {
    case "===":
    case "==":
      return left === right;
    case "!==":
    case "!=":
      return left !== right;
    case ">":
      return toNumber(left) > toNumber(right);
    case ">=":
      return toNumber(left) >= toNumber(right);
    case "<":
      return toNumber(left) < toNumber(right);
    case "<=":
      return toNumber(left) <= toNumber(right);
    case "contains":
      return String(left ?? "").includes(String(right ?? ""));
    case "matches": {
      const pattern = String(right ?? "").replace(/^\/(.*)\/$/, "$1");
      try {
        return new RegExp(pattern).test(String(left ?? ""));
      } catch {
        return false;
      }
    }
  }
  return false;
}

function isTruthyLiteral(v: unknown): boolean {
  if (v === true) return true;
  if (typeof v === "number") return Number.isFinite(v) && v !== 0;
  return false;
}

// Whether a condition text is something the evaluator can decide, rather than
// prose that would always read as false.
export function isReadableCondition(raw: unknown): boolean {
  if (typeof raw === "boolean" || typeof raw === "number") return true;
  const text = String(raw ?? "").trim();
  if (!text) return true;
  const parts = text.split(/\s\|\|\s|\s&&\s/);
  return parts.every((part) => {
    const p = part.trim();
    if (/^(true|false)$/i.test(p) || /^-?\d+(\.\d+)?$/.test(p) || WHOLE.test(p)) return true;
    return findOperator(p) !== null;
  });
}
