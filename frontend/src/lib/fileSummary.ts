// A source file's outline from patterns alone (no parser): what it imports
// and exports, its functions, components, routes, endpoints, environment
// keys and open TODOs, and a one-line summary of them.
export interface FileSummary {
  kind: string;
  imports: string[];
  exports: string[];
  functions: string[];
  components: string[];
  routes: Array<{ method: string; path: string }>;
  endpoints: Array<{ method: string; path: string }>;
  envKeys: string[];
  todos: string[];
  summary: string;
  keywords: string[];
}

export const SUMMARY_EXTENSIONS = new Set(["js", "jsx", "ts", "tsx", "css", "json", "md", "rs", "toml", "html", "yml", "yaml", "cjs", "mjs"]);

function extOf(path: string): string {
  const name = String(path ?? "").split(/[\\/]/).pop() ?? "";
  return name.includes(".") ? name.slice(name.lastIndexOf(".") + 1).toLowerCase() : "";
}

export function isSummarizable(path: string): boolean {
  const name = String(path ?? "").split(/[\\/]/).pop() ?? "";
  if (/^\.env(\..*)?$/i.test(name)) return false;
  return SUMMARY_EXTENSIONS.has(extOf(path));
}

export function kindOf(path: string): string {
  const ext = extOf(path);
  if (ext === "md") return "markdown";
  if (ext === "css" || ext === "scss") return "style";
  if (ext === "json") return "json";
  if (ext === "rs" || ext === "toml") return "rust-desktop";
  return "code";
}

function all(re: RegExp, text: string, group = 1): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(re)) if (m[group]) out.push(m[group]);
  return out;
}

const distinct = <T>(xs: T[]): T[] => [...new Set(xs)];

export function summarizeFile(path: string, content: string): FileSummary {
  const text = String(content ?? "");
  const kind = kindOf(path);
  const imports = distinct([...all(/import\s+[^'"`;]*?from\s+['"]([^'"]+)['"]/g, text), ...all(/import\s+['"]([^'"]+)['"]/g, text)]);
  const exports = distinct(all(/export\s+(?:default\s+)?(?:async\s+)?(?:class|function\*?|const|let|var)\s+([A-Za-z_$][\w$]*)/g, text));
  const functions = distinct([
    ...all(/function\s*\*?\s*([A-Za-z_$][\w$]*)\s*\(/g, text),
    ...all(/(?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*=\s*(?:async\s*)?\(/g, text),
  ]);
  const components = functions.filter((f) => /^[A-Z]/.test(f));
  const routes = [...text.matchAll(/\b(?:app|router)\.(get|post|put|patch|delete|use)\s*\(\s*['"`]([^'"`]+)['"`]/g)].map((m) => ({
    method: m[1].toUpperCase(),
    path: m[2],
  }));
  const endpoints = [...routes, ...[...text.matchAll(/\bfetch\s*\(\s*['"`]([^'"`]+)['"`]/g)].map((m) => ({ method: "FETCH", path: m[1] }))];
  const envKeys = distinct([...all(/process\.env\.([A-Za-z_][\w]*)/g, text), ...all(/import\.meta\.env\.([A-Za-z_][\w]*)/g, text)]);
  const todos = text
    .split("\n")
    .filter((l) => /\b(?:TODO|FIXME|HACK)\b/.test(l))
    .map((l) => l.trim().slice(0, 200))
    .slice(0, 20);
  const summary =
    `${kind} file with ${imports.length} imports, ${exports.length} exports, ${functions.length} functions, ` +
    `${components.length} components, ${endpoints.length} endpoints, ${todos.length} todos. Env keys: ${envKeys.length ? envKeys.join(", ") : "none"}.`;
  const keywords = distinct([extOf(path), kind, ...imports, ...exports, ...functions, ...components, ...envKeys].filter(Boolean)).slice(0, 40);
  return { kind, imports, exports, functions, components, routes, endpoints, envKeys, todos, summary, keywords };
}
