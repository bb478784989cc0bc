// What a model's answer may change in a project, and how failures are read
// back. A model never writes a shell line: its package.json keeps the
// blueprint's scripts, packages it adds are listed for a separate approval,
// and every file it proposes passes the path, content and shape checks here
// before anything is written.
import { isWithin, normalizeLexical, resolveIn } from "../../lib/paths";

export const MAX_PATCH_CHARS = 1_500_000;

// Files no provider sees and no patch writes: environment files, keys,
// credentials, the repository's own data.
export const SENSITIVE_PATHS: readonly RegExp[] = [
  /(^|\/)\.env(\.[^/]*)?$/i,
  /(^|\/)\.git(\/|$)/i,
  /(^|\/)\.ssh(\/|$)/i,
  /(^|\/)id_(rsa|ed25519)[^/]*$/i,
  /\.(pem|p12|pfx|jks|keystore|key)$/i,
  /(^|\/)credentials?\.json$/i,
  /(^|\/)\.npmrc$/i,
  /(^|\/)secrets?\.(json|ya?ml|toml)$/i,
  /(^|\/)node_modules(\/|$)/i,
];

export function isSensitivePath(path: string): boolean {
  const p = String(path ?? "").replace(/\\/g, "/");
  return SENSITIVE_PATHS.some((re) => re.test(p));
}

// The absolute path a model's relative path names, or null when it leaves
// the project or the workspace ("..", an absolute path elsewhere, "/p2"
// next to "/p").
export function resolvePatchPath(projectRoot: string, workspaceRoot: string, path: string): string | null {
  const raw = String(path ?? "").trim();
  if (!raw || raw.includes("\u0000")) return null;
  const full = normalizeLexical(resolveIn(projectRoot, raw.replace(/\\/g, "/")));
  if (!isWithin(projectRoot, full) || (workspaceRoot && !isWithin(workspaceRoot, full))) return null;
  if (full === normalizeLexical(projectRoot)) return null;
  return full;
}

const SCRIPT_FILE = /\.(?:[cm]?js|jsx|tsx?)$/i;

// Whether the braces, brackets and parentheses of a script balance once
// comments, strings and template texts are taken out.
export function bracketProblem(code: string): string | null {
  const stack: string[] = [];
  const pairs: Record<string, string> = { ")": "(", "]": "[", "}": "{" };
  const s = String(code ?? "");
  let i = 0;
  const n = s.length;
  while (i < n) {
    const c = s[i];
    const d = s[i + 1];
    if (c === "/" && d === "/") {
      while (i < n && s[i] !== "\n") i++;
      continue;
    }
    if (c === "/" && d === "*") {
      const end = s.indexOf("*/", i + 2);
      if (end < 0) return "unterminated comment";
      i = end + 2;
      continue;
    }
    if (c === '"' || c === "'") {
      const start = i;
      i++;
      while (i < n && s[i] !== c && s[i] !== "\n") i += s[i] === "\\" ? 2 : 1;
      // A lone quote in JSX text ("don't") is not a string: read on after it.
      i = s[i] === c ? i + 1 : start + 1;
      continue;
    }
    if (c === "`") {
      i++;
      while (i < n && s[i] !== "`") {
        if (s[i] === "\\") i += 2;
        else if (s[i] === "$" && s[i + 1] === "{") {
          stack.push("{");
          i += 2;
          break;
        } else i++;
      }
      if (i < n && s[i] === "`") i++;
      continue;
    }
    if (c === "(" || c === "[" || c === "{") stack.push(c);
    else if (c === ")" || c === "]" || c === "}") {
      if (stack.pop() !== pairs[c]) return `unbalanced ${c}`;
    }
    i++;
  }
  return stack.length ? `unclosed ${stack[stack.length - 1]}` : null;
}

export interface ProposedFix {
  path: string;
  content: string;
  reason?: string;
}

export interface AcceptedFix {
  path: string;
  fullPath: string;
  content: string;
  reason: string;
}

export interface FilterResult {
  accepted: AcceptedFix[];
  skipped: Array<{ path: string; message: string }>;
}

const DANGEROUS_CONTENT: ReadonlyArray<[RegExp, string]> = [
  [/\beval\s*\(/, "uses eval("],
  [/\bprocess\s*\.\s*(?:exit|kill)\b/, "ends or signals processes"],
];

export function filterPatches(
  fixes: readonly ProposedFix[],
  { projectRoot, workspaceRoot, current = {} }: { projectRoot: string; workspaceRoot: string; current?: Record<string, string> },
): FilterResult {
  const out: FilterResult = { accepted: [], skipped: [] };
  for (const fix of fixes ?? []) {
    const path = typeof fix?.path === "string" ? fix.path.trim() : "";
    const content = typeof fix?.content === "string" ? fix.content : "";
    if (!path || !content.trim()) continue;
    const full = resolvePatchPath(projectRoot, workspaceRoot, path);
    if (!full || isSensitivePath(path) || isSensitivePath(full)) {
      out.skipped.push({ path, message: `Skipped unsafe patch path: ${path}` });
      continue;
    }
    if (content.length > MAX_PATCH_CHARS) {
      out.skipped.push({ path, message: `Skipped oversized patch: ${path}` });
      continue;
    }
    const danger = DANGEROUS_CONTENT.find(([re]) => re.test(content));
    const shape = danger ? danger[1] : SCRIPT_FILE.test(path) ? bracketProblem(content) : null;
    if (shape) {
      out.skipped.push({ path, message: `Skipped invalid patch: ${path} (${shape})` });
      continue;
    }
    const rel = full.slice(normalizeLexical(projectRoot).replace(/\/+$/, "").length + 1);
    if (current[rel] === content) continue;
    out.accepted.push({ path: rel, fullPath: full, content, reason: String(fix.reason ?? "") });
  }
  return out;
}

// ---- package.json answers --------------------------------------------------------

export interface PackageAnswer {
  content: string;
  // Packages the answer adds beyond the blueprint's; they install only
  // after the security setting's dependency approval.
  extraPackages: Record<string, string>;
  error?: string;
}

const PACKAGE_NAME = /^(?:@[a-z0-9][a-z0-9._-]*\/)?[a-z0-9][a-z0-9._-]*$/;
const VERSION_RANGE = /^[\^~]?\d+(?:\.\d+){0,2}(?:-[0-9A-Za-z.-]+)?$/;

// The model's package.json with the blueprint's name, scripts and
// dependencies put back; added packages survive only with a plain registry
// name and version range (no git, file or URL specifiers, no option-like
// names), and are reported for approval.
export function mergePackageJson(answer: string, blueprint: { name: string; scripts: Record<string, string>; dependencies: Record<string, string>; devDependencies: Record<string, string> }): PackageAnswer {
  let parsed: Record<string, unknown> = {};
  let error: string | undefined;
  try {
    const value = JSON.parse(answer) as unknown;
    if (value && typeof value === "object" && !Array.isArray(value)) parsed = value as Record<string, unknown>;
    else error = "package.json answer is not an object";
  } catch {
    error = "package.json answer is not JSON";
  }
  const extras: Record<string, string> = {};
  const take = (field: unknown, base: Record<string, string>): Record<string, string> => {
    const out: Record<string, string> = { ...base };
    if (field && typeof field === "object") {
      for (const [name, version] of Object.entries(field as Record<string, unknown>)) {
        if (name in base || typeof version !== "string") continue;
        if (!PACKAGE_NAME.test(name) || !VERSION_RANGE.test(version.trim())) continue;
        out[name] = version.trim();
        extras[name] = version.trim();
      }
    }
    return out;
  };
  const merged = {
    ...(typeof parsed.description === "string" ? { description: parsed.description.slice(0, 300) } : {}),
    name: blueprint.name,
    private: true,
    version: "0.0.1",
    type: "module",
    scripts: { ...blueprint.scripts },
    dependencies: take(parsed.dependencies, blueprint.dependencies),
    devDependencies: take(parsed.devDependencies, blueprint.devDependencies),
  };
  return { content: `${JSON.stringify(merged, null, 2)}\n`, extraPackages: extras, ...(error ? { error } : {}) };
}

// ---- reading failures ------------------------------------------------------------

const ERROR_LINE = /error|failed|exception|cannot find|not found|unexpected|syntax/i;
// "src/App.jsx:12:5", "/home/u/p/src/App.jsx:12:5", "C:\p\App.jsx:12:5",
// "server/index.js:40".
const FILE_REF = /(?:[A-Za-z]:\\[^\s:()'"]+|\/[^\s:()'"]+|\b(?:src|server|app|lib)\/[^\s:()'"]+):(\d+)(?::(\d+))?/g;

export interface FileReference {
  path: string;
  line: number;
  column?: number;
}

export function errorReferences(output: string): FileReference[] {
  const out: FileReference[] = [];
  const seen = new Set<string>();
  for (const m of String(output ?? "").matchAll(FILE_REF)) {
    const path = m[0].slice(0, m[0].length - m[1].length - 1 - (m[2] ? m[2].length + 1 : 0));
    const key = `${path}:${m[1]}:${m[2] ?? ""}`;
    if (seen.has(key) || path.includes("node_modules")) continue;
    seen.add(key);
    out.push({ path, line: Number(m[1]), ...(m[2] ? { column: Number(m[2]) } : {}) });
  }
  return out;
}

export function summarizeFailure(output: string): { lines: string[]; references: FileReference[]; raw: string } {
  const text = String(output ?? "");
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l && ERROR_LINE.test(l))
    .slice(0, 30);
  return { lines, references: errorReferences(text), raw: text.slice(0, 12_000) };
}

const RUNNER_FAILURE = /failed to fetch|net::err_|econnrefused|econnreset|etimedout|enotfound|ehostunreach|socket hang up|fetch failed|could not connect to|connection refused|\bcors\b/i;

export function isRunnerFailure(output: string): boolean {
  return RUNNER_FAILURE.test(String(output ?? ""));
}

const COMMANDS_UNAVAILABLE =
  /real command execution|simulated command|desktop app runtime|npm (?:is )?(?:unavailable|not found)|npm install was not run|requires? a real runner|local dev server unavailable|not available in the current app runtime/i;

export function commandsUnavailable(text: string): boolean {
  return COMMANDS_UNAVAILABLE.test(String(text ?? ""));
}

// The text inside a model's code fence, or the whole answer; for
// package.json the last JSON object of the answer.
export function unwrapAnswer(answer: string, path: string): string {
  const text = String(answer ?? "");
  const fence = /```[^\n]*\n([\s\S]*?)```/.exec(text);
  let body = fence ? fence[1] : text;
  if (/package\.json$/.test(path)) {
    const start = body.indexOf("{");
    const end = body.lastIndexOf("}");
    body = start >= 0 && end > start ? body.slice(start, end + 1) : body;
  }
  if (/\.test\.[jt]sx?$/.test(path)) body = body.replace(/(["'])@testing-library\/jest-dom\1/g, '"@testing-library/jest-dom/vitest"');
  return body.replace(/\s+$/, "") + "\n";
}
