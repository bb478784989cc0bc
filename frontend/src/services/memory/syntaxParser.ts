// Syntax trees for the analysis tools, from WebAssembly grammars. The
// runtime starts once per page and each grammar loads the first time a file
// of its language is parsed; a file the parser cannot handle gives null.
import { Language, Parser, Query, type Node, type Tree } from "web-tree-sitter";

export type GrammarName =
  | "bash" | "c" | "c_sharp" | "cpp" | "css" | "dart" | "go" | "html" | "java" | "javascript"
  | "kotlin" | "lua" | "php" | "python" | "ruby" | "rust" | "swift" | "tsx" | "typescript";

export interface SyntaxAssets {
  // Where the runtime's own .wasm is (an address or a file path).
  runtime(): Promise<string>;
  // The grammar's .wasm as an address or bytes.
  grammar(name: GrammarName): Promise<string | Uint8Array>;
}

const defaultAssets: SyntaxAssets = {
  runtime: async () => (await import("./grammarAssets")).RUNTIME_URL,
  grammar: async (name) => {
    const url = (await import("./grammarAssets")).GRAMMAR_URLS[name];
    if (!url) throw new Error(`No grammar for ${name} in this build.`);
    // Fetched here so the bytes come from this build's own assets.
    const res = await fetch(url);
    if (!res.ok) throw new Error(`The ${name} grammar could not be loaded (HTTP ${res.status}).`);
    return new Uint8Array(await res.arrayBuffer());
  },
};

let assets: SyntaxAssets = defaultAssets;
let ready: Promise<void> | null = null;
const languages = new Map<GrammarName, Promise<Language>>();
const queryCache = new Map<string, Query | null>();

export function setSyntaxAssetsForTests(next: SyntaxAssets | null): void {
  assets = next ?? defaultAssets;
  ready = null;
  loadLine = Promise.resolve();
  languages.clear();
  queryCache.clear();
}

function init(): Promise<void> {
  ready ??= assets
    .runtime()
    .then((location) => Parser.init({ locateFile: () => location }))
    .catch((e) => {
      ready = null;
      throw e;
    });
  return ready;
}

// The runtime links one grammar module at a time: two loads running
// together corrupt each other, so they wait in line.
let loadLine: Promise<unknown> = Promise.resolve();

function loadLanguage(name: GrammarName): Promise<Language> {
  let p = languages.get(name);
  if (!p) {
    const turn = loadLine.catch(() => {}).then(async () => {
      await init();
      return Language.load(await assets.grammar(name));
    });
    loadLine = turn;
    p = turn
      .catch((e) => {
        languages.delete(name);
        throw e;
      });
    languages.set(name, p);
  }
  return p;
}

const BY_EXTENSION: Record<string, string> = {
  js: "javascript", jsx: "javascript", mjs: "javascript", cjs: "javascript",
  ts: "typescript", mts: "typescript", cts: "typescript", tsx: "typescript",
  py: "python", rs: "rust", go: "go", java: "java", kt: "kotlin", kts: "kotlin",
  c: "c", h: "c", cc: "cpp", cpp: "cpp", cxx: "cpp", hpp: "cpp", hh: "cpp",
  cs: "csharp", css: "css", html: "html", htm: "html", php: "php", rb: "ruby",
  swift: "swift", dart: "dart", lua: "lua", sh: "shell", bash: "shell", zsh: "shell",
};

const GRAMMAR_OF: Record<string, GrammarName> = {
  javascript: "javascript", typescript: "typescript", python: "python", rust: "rust", go: "go", java: "java",
  kotlin: "kotlin", c: "c", cpp: "cpp", csharp: "c_sharp", css: "css", html: "html", php: "php", ruby: "ruby",
  swift: "swift", dart: "dart", lua: "lua", shell: "bash",
};

export function languageOf(path: string): { lang: string; grammar: GrammarName } | null {
  const name = String(path ?? "").split(/[\\/]/).pop() ?? "";
  const ext = name.includes(".") ? name.slice(name.lastIndexOf(".") + 1).toLowerCase() : "";
  const lang = BY_EXTENSION[ext];
  if (!lang) return null;
  return { lang, grammar: ext === "tsx" ? "tsx" : GRAMMAR_OF[lang] };
}

export interface ParsedFile {
  tree: Tree;
  // The file's language ("typescript" for .ts and .tsx alike).
  lang: string;
  // The grammar that parsed it.
  language: GrammarName;
}

export async function parseFile(path: string, content: string): Promise<ParsedFile | null> {
  try {
    const found = languageOf(path);
    if (!found || typeof content !== "string") return null;
    const language = await loadLanguage(found.grammar);
    const parser = new Parser();
    try {
      parser.setLanguage(language);
      const tree = parser.parse(content);
      return tree ? { tree, lang: found.lang, language: found.grammar } : null;
    } finally {
      parser.delete();
    }
  } catch {
    return null;
  }
}

// ---- queries --------------------------------------------------------------------------

type QueryKind = "imports" | "exports" | "functions" | "branches";
type QueryFamily = "javascript" | "python" | "rust" | "go" | "java";

const FAMILY: Partial<Record<GrammarName, QueryFamily>> = {
  javascript: "javascript", typescript: "javascript", tsx: "javascript", python: "python", rust: "rust", go: "go", java: "java",
};

const QUERIES: Record<QueryFamily, Record<QueryKind, string>> = {
  javascript: {
    imports: "(import_statement source: (string) @source) @import",
    exports: `(export_statement declaration: [
        (function_declaration name: (_) @name)
        (class_declaration name: (_) @name)
        (lexical_declaration (variable_declarator name: (_) @name))
      ])
      (export_statement (export_clause (export_specifier name: (_) @name)))`,
    functions: `(function_declaration name: (_) @name) @fn
      (variable_declarator name: (_) @name value: (arrow_function)) @fn
      (method_definition name: (_) @name) @fn`,
    branches: "[(if_statement) (for_statement) (for_in_statement) (while_statement) (switch_statement) (catch_clause)] @branch",
  },
  python: {
    imports: "[(import_statement) (import_from_statement)] @import",
    exports: `(module [(function_definition name: (identifier) @name) (class_definition name: (identifier) @name)])
      (module (decorated_definition definition: [(function_definition name: (identifier) @name) (class_definition name: (identifier) @name)]))`,
    functions: "(function_definition name: (identifier) @name) @fn",
    branches: "[(if_statement) (elif_clause) (for_statement) (while_statement) (except_clause)] @branch",
  },
  rust: {
    imports: "(use_declaration) @import",
    exports: `[(function_item (visibility_modifier) name: (_) @name)
      (struct_item (visibility_modifier) name: (_) @name)
      (enum_item (visibility_modifier) name: (_) @name)
      (trait_item (visibility_modifier) name: (_) @name)]`,
    functions: "(function_item name: (identifier) @name) @fn",
    branches: "[(if_expression) (for_expression) (while_expression) (loop_expression) (match_arm)] @branch",
  },
  go: {
    imports: "(import_spec path: (_) @source) @import",
    exports: `(function_declaration name: (identifier) @name)
      (method_declaration name: (field_identifier) @name)
      (type_spec name: (type_identifier) @name)`,
    functions: `(function_declaration name: (identifier) @name) @fn
      (method_declaration name: (field_identifier) @name) @fn`,
    branches: "[(if_statement) (for_statement) (expression_switch_statement) (type_switch_statement) (select_statement)] @branch",
  },
  java: {
    imports: "(import_declaration) @import",
    exports: `(class_declaration (modifiers) @mods name: (identifier) @name)
      (interface_declaration (modifiers) @mods name: (identifier) @name)
      (method_declaration (modifiers) @mods name: (identifier) @name)`,
    functions: "(method_declaration name: (identifier) @name) @fn",
    branches: "[(if_statement) (for_statement) (enhanced_for_statement) (while_statement) (switch_expression) (catch_clause)] @branch",
  },
};

// Whether the parser has queries for the file's language (otherwise every
// query answers nothing and a caller should fall back to its own reading).
export function hasQueries(parsed: ParsedFile): boolean {
  return FAMILY[parsed.language] !== undefined;
}

function queryFor(parsed: ParsedFile, kind: QueryKind): Query | null {
  const family = FAMILY[parsed.language];
  if (!family) return null;
  const key = `${parsed.language}:${kind}`;
  if (!queryCache.has(key)) {
    try {
      queryCache.set(key, new Query(parsed.tree.language, QUERIES[family][kind]));
    } catch {
      queryCache.set(key, null);
    }
  }
  return queryCache.get(key) ?? null;
}

function capturesOf(parsed: ParsedFile | null, kind: QueryKind): Array<Record<string, Node>> {
  if (!parsed) return [];
  const q = queryFor(parsed, kind);
  if (!q) return [];
  try {
    return q.matches(parsed.tree.rootNode).map((m) => Object.fromEntries(m.captures.map((c) => [c.name, c.node])));
  } catch {
    return [];
  }
}

const MODULE_NAME: Record<QueryFamily, (text: string) => string> = {
  javascript: (t) => t.replace(/^['"`]|['"`]$/g, ""),
  python: (t) => /^from\s+([\w.]+)/.exec(t)?.[1] ?? /^import\s+([\w.]+)/.exec(t)?.[1] ?? t,
  rust: (t) => t.replace(/^(?:pub(?:\([^)]*\))?\s+)?use\s+/, "").replace(/;\s*$/, "").trim(),
  go: (t) => t.replace(/^"|"$/g, ""),
  java: (t) => t.replace(/^import\s+(?:static\s+)?/, "").replace(/;\s*$/, "").trim(),
};

function distinct(list: string[]): string[] {
  return [...new Set(list.filter(Boolean))];
}

export function getImports(parsed: ParsedFile | null): string[] {
  const family = parsed ? FAMILY[parsed.language] : undefined;
  if (!family) return [];
  return distinct(capturesOf(parsed, "imports").map((c) => MODULE_NAME[family]((c.source ?? c.import).text)));
}

export function getExports(parsed: ParsedFile | null): string[] {
  const family = parsed ? FAMILY[parsed.language] : undefined;
  if (!family) return [];
  let found = capturesOf(parsed, "exports");
  if (family === "go") found = found.filter((c) => /^[A-Z]/.test(c.name.text));
  if (family === "java") found = found.filter((c) => /^public\b/.test(c.mods?.text ?? ""));
  if (family === "python") found = found.filter((c) => !c.name.text.startsWith("_"));
  return distinct(found.map((c) => c.name.text));
}

export function getFunctions(parsed: ParsedFile | null): Array<{ name: string; line: number }> {
  return capturesOf(parsed, "functions").map((c) => ({ name: c.name.text, line: (c.fn ?? c.name).startPosition.row + 1 }));
}

export function getBranchCount(parsed: ParsedFile | null): number {
  return capturesOf(parsed, "branches").length;
}
