// Modules and functions the app never reaches. knip walks the import graph
// from the pages' entries in production mode, where tests are not entries, so
// a module only tests import counts as unused, and so does a function only
// tests call. The compiler then tells an exported function or class from a
// constant or a type, which may stay exported for tests to read. Modules that
// other work will wire wait in a pending table; an entry that the app has
// started to use fails too, so the table only ever shrinks.
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, relative, sep } from "node:path";
import ts from "typescript";
import { codeFiles, TEST_FILE } from "./checkImports";

export interface UnusedRules {
  // The front-end folder; every other path is relative to it.
  root: string;
  // knip's configuration (entries and project files, production patterns).
  config: string;
  // Build and test tooling, which only tests and tools load: a folder ends
  // in "/", else a file.
  tooling: string[];
  // Subject of the open issue that wires them → files and "file#export"s.
  pending: Record<string, string[]>;
  // Where the pending table lives, for the messages.
  pendingFile: string;
  // Folders of the modules, searched for test tooling the app calls.
  moduleRoots: string[];
}

// The one mark of test tooling inside a production module: an exported
// function whose name ends in "ForTests" (a reset of the module's state, a
// seam a test swaps). Only tests may call it; the name says so at every call.
export const TEST_TOOLING = /ForTests$/;

export type ExportKind = "function" | "class" | "constant" | "type";

export interface UnusedExport {
  file: string;
  name: string;
  kind: ExportKind;
  line: number;
}

export type UnusedRule = "file" | "export" | "stale" | "tooling";

export interface UnusedFinding {
  rule: UnusedRule;
  entry: string;
  message: string;
}

export interface UnusedReport {
  findings: UnusedFinding[];
  // What knip found, tooling and pending included.
  files: string[];
  exports: UnusedExport[];
}

interface KnipIssue {
  file: string;
  files?: Array<{ name: string }>;
  exports?: Array<{ name: string; line: number }>;
}

// The package keeps its manifest out of its exports: find it above the main module.
function knipBin(): string {
  let dir = dirname(createRequire(import.meta.url).resolve("knip"));
  while (!existsSync(join(dir, "package.json"))) {
    if (dirname(dir) === dir) throw new Error("knip's package.json was not found above its main module");
    dir = dirname(dir);
  }
  const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")) as { bin: Record<string, string> };
  return join(dir, manifest.bin.knip);
}

export function runKnip(root: string, config: string): { files: string[]; exports: Array<{ file: string; name: string; line: number }> } {
  const args = [
    knipBin(),
    "--directory", root,
    "--config", config,
    "--production",
    "--include", "files,exports",
    "--reporter", "json",
    "--no-exit-code",
    "--no-progress",
    "--no-config-hints",
  ];
  const run = spawnSync(process.execPath, args, { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 });
  if (run.error) throw run.error;
  if (run.status !== 0) throw new Error(`knip exited with status ${run.status}: ${run.stderr || run.stdout}`);
  let parsed: { issues: KnipIssue[] };
  try {
    parsed = JSON.parse(run.stdout) as { issues: KnipIssue[] };
  } catch {
    throw new Error(`knip did not answer with its JSON report: ${run.stdout.slice(0, 2000)}${run.stderr}`);
  }
  const files: string[] = [];
  const exports: Array<{ file: string; name: string; line: number }> = [];
  for (const issue of parsed.issues) {
    for (const f of issue.files ?? []) files.push(f.name);
    for (const e of issue.exports ?? []) exports.push({ file: issue.file, name: e.name, line: e.line });
  }
  return { files: files.sort(), exports };
}

// A program over the modules that knip names, with the front end's own
// compiler options where it has a tsconfig.json.
function programFor(root: string, files: string[]): ts.Program {
  const configPath = join(root, "tsconfig.json");
  let options: ts.CompilerOptions = { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext, moduleResolution: ts.ModuleResolutionKind.Bundler, jsx: ts.JsxEmit.ReactJSX, strict: true };
  if (existsSync(configPath)) {
    const read = ts.readConfigFile(configPath, ts.sys.readFile);
    if (read.error) throw new Error(`${configPath}: ${ts.flattenDiagnosticMessageText(read.error.messageText, "\n")}`);
    options = ts.parseJsonConfigFileContent(read.config, ts.sys, root).options;
  }
  return ts.createProgram(files, { ...options, noEmit: true });
}

// What a module exports under a name, after every alias (`export { a as b }`,
// re-exports, `export default X`, `export const f = g`): a declared function
// or class, or a value the compiler types as callable or constructible.
function exportKind(checker: ts.TypeChecker, source: ts.SourceFile, name: string): ExportKind {
  const module = checker.getSymbolAtLocation(source);
  const found = module && checker.getExportsOfModule(module).find((s) => s.name === name);
  if (!found) throw new Error(`${source.fileName}: knip reports export ${name}, which the compiler does not find among the module's exports`);
  let symbol = found.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(found) : found;
  // `export const f = g` and `export default g`: the kind of g.
  for (let hops = 0; hops < 16; hops++) {
    const d = symbol.valueDeclaration;
    const init = d && ts.isVariableDeclaration(d) ? d.initializer : d && ts.isExportAssignment(d) ? d.expression : undefined;
    const target = init && ts.isIdentifier(init) ? checker.getSymbolAtLocation(init) : undefined;
    if (!target) break;
    symbol = target.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(target) : target;
  }
  if (symbol.flags & ts.SymbolFlags.Class) return "class";
  if (symbol.flags & (ts.SymbolFlags.Function | ts.SymbolFlags.Method)) return "function";
  if (!(symbol.flags & ts.SymbolFlags.Value)) return "type";
  if (symbol.flags & (ts.SymbolFlags.Enum | ts.SymbolFlags.ValueModule)) return "constant";
  const type = checker.getTypeOfSymbol(symbol);
  if (type.getConstructSignatures().length) return "class";
  if (type.getCallSignatures().length) return "function";
  return "constant";
}


// Exported functions named as test tooling, in every module that is not a test.
function testToolingExports(rules: UnusedRules): Array<{ file: string; name: string }> {
  const found: Array<{ file: string; name: string }> = [];
  for (const abs of rules.moduleRoots.flatMap((r) => codeFiles(join(rules.root, r)))) {
    const file = relative(rules.root, abs).split(sep).join("/");
    if (TEST_FILE.test(file) || covered(file, rules.tooling)) continue;
    const source = ts.createSourceFile(abs, readFileSync(abs, "utf8"), ts.ScriptTarget.Latest, true);
    for (const s of source.statements) {
      if (!(ts.getCombinedModifierFlags(s as ts.Declaration) & ts.ModifierFlags.Export)) continue;
      const names = ts.isFunctionDeclaration(s) && s.name ? [s.name.text] : ts.isVariableStatement(s) ? s.declarationList.declarations.flatMap((d) => (ts.isIdentifier(d.name) ? [d.name.text] : [])) : [];
      for (const name of names) if (TEST_TOOLING.test(name)) found.push({ file, name });
    }
  }
  return found;
}

function covered(file: string, paths: string[]): boolean {
  return paths.some((p) => (p.endsWith("/") ? file.startsWith(p) : file === p));
}

export function checkUnused(rules: UnusedRules): UnusedReport {
  const knip = runKnip(rules.root, rules.config);
  const program = programFor(rules.root, [...new Set(knip.exports.map((e) => join(rules.root, e.file)))]);
  const checker = program.getTypeChecker();
  const exports: UnusedExport[] = knip.exports.map((e) => {
    const source = program.getSourceFile(join(rules.root, e.file));
    if (!source) throw new Error(`${e.file}: the compiler could not read it`);
    return { ...e, kind: exportKind(checker, source, e.name) };
  });
  const findings: UnusedFinding[] = [];

  const pendingOf = new Map<string, string>();
  for (const [subject, entries] of Object.entries(rules.pending)) {
    for (const entry of entries) {
      if (pendingOf.has(entry)) findings.push({ rule: "stale", entry, message: `listed twice in ${rules.pendingFile}: under "${pendingOf.get(entry)}" and under "${subject}"` });
      pendingOf.set(entry, subject);
    }
  }

  const unusedFiles = new Set(knip.files);
  for (const file of knip.files) {
    if (covered(file, rules.tooling) || pendingOf.has(file)) continue;
    findings.push({
      rule: "file",
      entry: file,
      message: `${file}: no module the app loads imports it (only tests, or nothing); wire it into the flow that uses it, or remove it with its tests`,
    });
  }

  const callable = exports.filter((e) => e.kind === "function" || e.kind === "class");
  const unusedCallables = new Set(callable.map((e) => `${e.file}#${e.name}`));
  for (const e of callable) {
    const entry = `${e.file}#${e.name}`;
    if (covered(e.file, rules.tooling) || TEST_TOOLING.test(e.name) || pendingOf.has(entry) || pendingOf.has(e.file)) continue;
    findings.push({
      rule: "export",
      entry,
      message: `${e.file}:${e.line}: exported ${e.kind} ${e.name} is called by nothing but tests (or nothing); call it where the app needs it, or remove it (a test reaches it through what the app calls)`,
    });
  }

  for (const { file, name } of testToolingExports(rules)) {
    if (unusedFiles.has(file) || unusedCallables.has(`${file}#${name}`)) continue;
    findings.push({ rule: "tooling", entry: `${file}#${name}`, message: `${file}: ${name} is named as test tooling, yet the app calls it; name it for what it does` });
  }

  for (const [entry, subject] of pendingOf) {
    const hash = entry.indexOf("#");
    const stillUnused = hash < 0 ? unusedFiles.has(entry) : unusedCallables.has(entry) || unusedFiles.has(entry.slice(0, hash));
    if (stillUnused) continue;
    findings.push({
      rule: "stale",
      entry,
      message: `${entry} is no longer unused (or no longer exists): remove it from ${rules.pendingFile}, where "${subject}" waited to wire it`,
    });
  }
  return { findings, files: knip.files, exports };
}
