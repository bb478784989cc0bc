// The front end's import rules, deny by default: every module sits in a unit
// of the layer table and imports only the units its row names; units never
// import each other round in a cycle; inside a unit with a tier table, every
// folder sits in one tier and imports only the tiers below it and the
// folders of its own tier its row names; no folders and no modules import
// each other round; one module touches the host's injected objects; bare
// specifiers name runtime dependencies. Tests, and modules only tests import,
// are outside the rules: they never ship.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import ts from "typescript";

export interface Unit {
  name: string;
  // Paths relative to the front-end folder: a folder ends in "/", else a file.
  paths: string[];
  // Units this one may import besides itself.
  may: string[];
}

// The order of the folders inside one unit, lowest tier first. A member is a
// folder of the unit's root, or a module directly in it by its file name.
export interface Tier {
  name: string;
  // Member → the members of this tier it may import besides itself.
  members: Record<string, string[]>;
}

export interface TierTable {
  unit: string;
  // The unit's folder, relative to the front-end folder, ending in "/".
  root: string;
  tiers: Tier[];
}

export interface Rules {
  // The front-end folder; every other path is relative to it.
  root: string;
  // Folders whose modules the rules cover (tests among them are found by name).
  moduleRoots: string[];
  // Folders that hold tests only.
  testRoots: string[];
  units: Unit[];
  // The one module that may reach the host's injected objects.
  hostModule: string;
  // Units that may import the host module directly.
  hostImporters: string[];
  // Package names non-test modules may import.
  packages: string[];
  tiers?: TierTable;
}

export type Rule = "table" | "unplaced" | "direction" | "cycle" | "host" | "host-import" | "package" | "unresolved";

export interface Finding {
  rule: Rule;
  file: string;
  message: string;
}

export interface Report {
  findings: Finding[];
  // Checked module → its unit.
  modules: Map<string, string>;
  // "from→to" for every pair of units some import links.
  links: Set<string>;
  // Checked module of the tiered unit → its member.
  members: Map<string, string>;
}

export function formatFinding(f: Finding): string {
  return f.file ? `${f.file}: ${f.message}` : f.message;
}

const CODE = /\.(?:[cm]?[jt]sx?)$/;
export const TEST_FILE = /\.(?:test|spec)\.[cm]?[jt]sx?$/;
const HOST_GLOBAL = /(?:^|[^\w$])(__ZEMORA__|__ZEMORA_INTERNALS__|__TAURI\w*)(?![\w$])/;
const EXTENSIONS = [".ts", ".tsx", ".d.ts", ".mts", ".cts", ".js", ".jsx", ".mjs", ".cjs"];

interface Reference {
  specifier: string | null; // null: computed, cannot be placed
  how: string;
}

// Every way a module names another: static and type imports, re-exports,
// side-effect imports, dynamic import() with a literal (template literals
// without substitutions too), require(), `import x = require()`, and
// `new URL("…", import.meta.url)`.
export function references(fileName: string, text: string): { refs: Reference[]; hostGlobals: string[] } {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false, scriptKind(fileName));
  const refs: Reference[] = [];
  const hostGlobals = new Set<string>();
  const literal = (node: ts.Node | undefined): string | null =>
    node && (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) ? node.text : null;

  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node)) {
      refs.push({ specifier: literal(node.moduleSpecifier), how: node.importClause ? "import" : "side-effect import" });
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier) {
      refs.push({ specifier: literal(node.moduleSpecifier), how: "re-export" });
    } else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) {
      refs.push({ specifier: literal(node.moduleReference.expression), how: "import = require" });
    } else if (ts.isImportTypeNode(node)) {
      const arg = node.argument;
      refs.push({ specifier: ts.isLiteralTypeNode(arg) ? literal(arg.literal) : null, how: "type import" });
    } else if (ts.isCallExpression(node)) {
      if (node.expression.kind === ts.SyntaxKind.ImportKeyword) {
        refs.push({ specifier: literal(node.arguments[0]), how: "dynamic import" });
      } else if (ts.isIdentifier(node.expression) && node.expression.text === "require" && node.arguments.length === 1) {
        refs.push({ specifier: literal(node.arguments[0]), how: "require" });
      } else if (isImportMeta(node.expression, "glob")) {
        refs.push({ specifier: null, how: "import.meta.glob" });
      }
    } else if (ts.isNewExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "URL") {
      const [first, base] = node.arguments ?? [];
      if (base && isImportMeta(base, "url")) refs.push({ specifier: literal(first), how: "new URL" });
    }
    if (ts.isIdentifier(node) || ts.isPrivateIdentifier(node)) {
      const hit = HOST_GLOBAL.exec(node.text);
      if (hit) hostGlobals.add(hit[1]);
    } else if (ts.isStringLiteralLike(node) || ts.isTemplateHead(node) || ts.isTemplateMiddle(node) || ts.isTemplateTail(node)) {
      const hit = HOST_GLOBAL.exec(node.text);
      if (hit) hostGlobals.add(hit[1]);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return { refs, hostGlobals: [...hostGlobals].sort() };
}

function isImportMeta(node: ts.Node, property: string): boolean {
  return (
    ts.isPropertyAccessExpression(node) &&
    node.name.text === property &&
    ts.isMetaProperty(node.expression) &&
    node.expression.keywordToken === ts.SyntaxKind.ImportKeyword
  );
}

function scriptKind(fileName: string): ts.ScriptKind {
  if (fileName.endsWith(".tsx")) return ts.ScriptKind.TSX;
  if (fileName.endsWith(".jsx")) return ts.ScriptKind.JSX;
  if (/\.[cm]?js$/.test(fileName)) return ts.ScriptKind.JS;
  return ts.ScriptKind.TS;
}

export function codeFiles(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .sort()
    .flatMap((name) => {
      if (name === "node_modules") return [];
      const p = join(dir, name);
      return statSync(p).isDirectory() ? codeFiles(p) : CODE.test(name) ? [p] : [];
    });
}

function isFile(p: string): boolean {
  try {
    return statSync(p).isFile();
  } catch {
    return false;
  }
}

// Bundler resolution of a relative specifier: the file itself, the file with
// a code extension (a ".js" specifier may name its ".ts" source), or the
// folder's index module.
export function resolveRelative(fromFile: string, specifier: string): string | null {
  const bare = specifier.replace(/[?#].*$/, "");
  const base = resolve(dirname(fromFile), bare);
  const candidates = [base, ...EXTENSIONS.map((e) => base + e)];
  const js = /\.([cm]?)js(x?)$/.exec(base);
  if (js) candidates.push(base.slice(0, -js[0].length) + `.${js[1]}ts${js[2]}`);
  candidates.push(...EXTENSIONS.map((e) => join(base, `index${e}`)));
  return candidates.find(isFile) ?? null;
}

export function packageName(specifier: string): string {
  const parts = specifier.split("/");
  return specifier.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0];
}

function isRelative(specifier: string): boolean {
  return specifier === "." || specifier === ".." || specifier.startsWith("./") || specifier.startsWith("../");
}

interface Edge {
  from: string; // relative to root
  to: string; // relative to root
  specifier: string;
  how: string;
}

export function checkImports(rules: Rules): Report {
  const findings: Finding[] = [];
  const rel = (p: string) => relative(rules.root, p).split(sep).join("/");
  const units = new Map(rules.units.map((u) => [u.name, u]));

  for (const u of rules.units) {
    for (const m of u.may) {
      if (!units.has(m)) findings.push({ rule: "table", file: "", message: `layer table: ${u.name} may import ${m}, which is not in the table` });
    }
  }
  for (const cycle of cycles(rules.units.map((u) => u.name), (n) => units.get(n)!.may.filter((m) => units.has(m) && m !== n))) {
    findings.push({ rule: "table", file: "", message: `layer table: the rows allow a cycle ${[...cycle, cycle[0]].join(" → ")}` });
  }

  const unitOf = (file: string): string | null => {
    let best: { name: string; length: number } | null = null;
    for (const u of rules.units) {
      for (const p of u.paths) {
        const hit = p.endsWith("/") ? file.startsWith(p) : file === p;
        if (hit && (!best || p.length > best.length)) best = { name: u.name, length: p.length };
      }
    }
    return best?.name ?? null;
  };

  const moduleFiles = rules.moduleRoots.flatMap((r) => codeFiles(join(rules.root, r))).map(rel);
  const testFiles = new Set([
    ...moduleFiles.filter((f) => TEST_FILE.test(f)),
    ...rules.testRoots.flatMap((r) => codeFiles(join(rules.root, r))).map(rel),
  ]);
  const all = [...new Set([...moduleFiles, ...testFiles])];

  const edges: Edge[] = [];
  const bare: Array<{ from: string; specifier: string; how: string }> = [];
  const unresolved: Finding[] = [];
  const hostGlobals = new Map<string, string[]>();
  for (const file of all) {
    const abs = join(rules.root, file);
    const { refs, hostGlobals: globals } = references(abs, readFileSync(abs, "utf8"));
    if (globals.length) hostGlobals.set(file, globals);
    for (const ref of refs) {
      if (ref.specifier === null) {
        unresolved.push({ rule: "unresolved", file, message: `${ref.how} with a computed specifier cannot be checked; name the module literally` });
      } else if (isRelative(ref.specifier)) {
        const target = resolveRelative(abs, ref.specifier);
        if (target) edges.push({ from: file, to: rel(target), specifier: ref.specifier, how: ref.how });
        else unresolved.push({ rule: "unresolved", file, message: `${ref.how} "${ref.specifier}" does not resolve to a file` });
      } else if (ref.specifier.startsWith("/") || /^[a-z]+:\/\//i.test(ref.specifier)) {
        unresolved.push({ rule: "unresolved", file, message: `${ref.how} "${ref.specifier}" is an absolute address; import modules by relative path` });
      } else {
        bare.push({ from: file, specifier: ref.specifier, how: ref.how });
      }
    }
  }

  // Modules only tests (or other such modules) import are test support.
  const importers = new Map<string, Set<string>>();
  for (const e of edges) {
    if (!importers.has(e.to)) importers.set(e.to, new Set());
    importers.get(e.to)!.add(e.from);
  }
  const support = new Set(moduleFiles.filter((f) => !testFiles.has(f) && [...(importers.get(f) ?? [])].some((i) => testFiles.has(i))));
  for (let changed = true; changed; ) {
    changed = false;
    for (const f of support) {
      if ([...importers.get(f)!].some((i) => !testFiles.has(i) && !support.has(i))) {
        support.delete(f);
        changed = true;
      }
    }
  }
  const modules = new Set(moduleFiles);
  const checked = (f: string) => modules.has(f) && !testFiles.has(f) && !support.has(f);

  for (const f of unresolved) if (checked(f.file)) findings.push(f);

  const placed = new Map<string, string>();
  for (const file of moduleFiles.filter(checked)) {
    const unit = unitOf(file);
    if (unit) placed.set(file, unit);
    else {
      const parts = file.split("/");
      const what = parts.length > 2 ? `folder "${parts.slice(0, 2).join("/")}"` : "this file";
      findings.push({ rule: "unplaced", file, message: `${what} is not placed in the layer table` });
    }
  }

  const between = new Map<string, Edge>(); // "a→b" → first import seen
  for (const e of edges) {
    const from = placed.get(e.from);
    if (!from) continue;
    if (testFiles.has(e.to)) {
      findings.push({ rule: "direction", file: e.from, message: `${e.how} "${e.specifier}" reaches the test ${e.to}` });
      continue;
    }
    const to = unitOf(e.to);
    if (!to) {
      findings.push({ rule: "direction", file: e.from, message: `${e.how} "${e.specifier}" reaches ${e.to}, outside every unit of the layer table` });
      continue;
    }
    if (to !== from) {
      if (!between.has(`${from}→${to}`)) between.set(`${from}→${to}`, e);
      const may = units.get(from)!.may;
      if (!may.includes(to)) {
        const allowed = [from, ...may].join(", ");
        findings.push({ rule: "direction", file: e.from, message: `${e.how} "${e.specifier}" reaches ${to} (${e.to}); ${from} may import only ${allowed}` });
      }
    }
    if (e.to === rules.hostModule && e.from !== rules.hostModule && !rules.hostImporters.includes(from)) {
      findings.push({ rule: "host-import", file: e.from, message: `${e.how} "${e.specifier}" reaches ${rules.hostModule}; only ${rules.hostImporters.join(", ")} may call the host directly` });
    }
  }

  const unitNames = [...new Set(placed.values())];
  for (const u of rules.units) {
    if (!unitNames.includes(u.name)) findings.push({ rule: "table", file: "", message: `layer table: no module sits in ${u.name}` });
  }
  for (const cycle of cycles(unitNames, (n) => unitNames.filter((m) => between.has(`${n}→${m}`)))) {
    const links = [...cycle, cycle[0]].slice(1).map((to, i) => between.get(`${cycle[i]}→${to}`)!);
    findings.push({
      rule: "cycle",
      file: "",
      message: `import cycle between layers ${[...cycle, cycle[0]].join(" → ")}: ${links.map((e) => `${e.from} → ${e.to}`).join(", ")}`,
    });
  }

  findings.push(...checkTiers(rules.tiers, placed, edges));
  findings.push(...moduleCycles(placed, edges));
  const members = new Map<string, string>();
  if (rules.tiers) for (const file of placed.keys()) if (file.startsWith(rules.tiers.root)) members.set(file, memberOf(rules.tiers.root, file));

  for (const [file, globals] of hostGlobals) {
    if (file === rules.hostModule || !placed.has(file)) continue;
    findings.push({ rule: "host", file, message: `reaches the host's injected ${globals.join(", ")}; only ${rules.hostModule} may` });
  }

  const packages = new Set(rules.packages);
  for (const b of bare) {
    if (!placed.has(b.from)) continue;
    const name = packageName(b.specifier);
    if (!packages.has(name)) {
      findings.push({ rule: "package", file: b.from, message: `${b.how} "${b.specifier}": ${name} is not a dependency in package.json` });
    }
  }
  return { findings, modules: placed, links: new Set(between.keys()), members };
}

// The folder (or, directly in the root, the file) a module of the tiered
// unit belongs to.
function memberOf(root: string, file: string): string {
  return file.slice(root.length).split("/")[0];
}

function checkTiers(table: TierTable | undefined, placed: Map<string, string>, edges: Edge[]): Finding[] {
  if (!table) return [];
  const findings: Finding[] = [];
  const tierOf = new Map<string, number>();
  table.tiers.forEach((tier, level) => {
    for (const member of Object.keys(tier.members)) {
      const earlier = tierOf.get(member);
      if (earlier !== undefined) findings.push({ rule: "table", file: "", message: `tier table: ${member} is in both ${table.tiers[earlier].name} and ${tier.name}` });
      else tierOf.set(member, level);
    }
  });
  const mayOf = (member: string) => table.tiers[tierOf.get(member)!].members[member];
  for (const [member, level] of tierOf) {
    const tier = table.tiers[level];
    for (const other of tier.members[member]) {
      const at = tierOf.get(other);
      if (at === undefined) findings.push({ rule: "table", file: "", message: `tier table: ${member} may import ${other}, which is not in the tier table` });
      else if (at < level) findings.push({ rule: "table", file: "", message: `tier table: ${member} names ${other}, which ${table.tiers[at].name} below it holds; the tiers below need no row` });
      else if (at > level) findings.push({ rule: "table", file: "", message: `tier table: ${member} (${tier.name}) names ${other} of ${table.tiers[at].name}, a higher tier` });
    }
  }
  for (const tier of table.tiers) {
    const names = Object.keys(tier.members);
    for (const cycle of cycles(names, (n) => tier.members[n].filter((m) => m !== n && names.includes(m)))) {
      findings.push({ rule: "table", file: "", message: `tier table: the rows of ${tier.name} allow a cycle ${[...cycle, cycle[0]].join(" → ")}` });
    }
  }

  const inRoot = (file: string) => file.startsWith(table.root) && placed.get(file) === table.unit;
  const seen = new Set<string>();
  for (const file of placed.keys()) {
    if (!inRoot(file)) continue;
    const member = memberOf(table.root, file);
    seen.add(member);
    if (!tierOf.has(member)) {
      const what = file.slice(table.root.length).includes("/") ? `folder "${table.root}${member}"` : "this file";
      findings.push({ rule: "unplaced", file, message: `${what} is not placed in the tier table of ${table.unit}` });
    }
  }
  for (const member of tierOf.keys()) {
    if (!seen.has(member)) findings.push({ rule: "table", file: "", message: `tier table: no module sits in ${table.root}${member}` });
  }

  const between = new Map<string, Edge>();
  for (const e of edges) {
    if (!inRoot(e.from) || !inRoot(e.to)) continue;
    const from = memberOf(table.root, e.from);
    const to = memberOf(table.root, e.to);
    if (from === to || !tierOf.has(from) || !tierOf.has(to)) continue;
    if (!between.has(`${from}→${to}`)) between.set(`${from}→${to}`, e);
    const [level, target] = [tierOf.get(from)!, tierOf.get(to)!];
    const here = table.tiers[level];
    if (target > level) {
      findings.push({
        rule: "direction",
        file: e.from,
        message: `${e.how} "${e.specifier}" reaches ${to} (${e.to}) in ${table.tiers[target].name}, above ${here.name}; ${from} may import only the tiers below ${here.name}${sideways(mayOf(from))}`,
      });
    } else if (target === level && !mayOf(from).includes(to)) {
      findings.push({
        rule: "direction",
        file: e.from,
        message: `${e.how} "${e.specifier}" reaches ${to} (${e.to}) beside it in ${here.name}; ${from} may import only the tiers below ${here.name}${sideways(mayOf(from))}`,
      });
    }
  }
  // A row names only what its folder imports, so a permission nobody uses
  // cannot let a new import in unseen.
  for (const [member, level] of tierOf) {
    for (const other of table.tiers[level].members[member]) {
      if (tierOf.get(other) === level && seen.has(member) && !between.has(`${member}→${other}`)) {
        findings.push({ rule: "table", file: "", message: `tier table: ${member} may import ${other} but imports nothing of it; drop the name` });
      }
    }
  }
  const names = [...tierOf.keys()];
  for (const cycle of cycles(names, (n) => names.filter((m) => between.has(`${n}→${m}`)))) {
    const links = [...cycle, cycle[0]].slice(1).map((to, i) => between.get(`${cycle[i]}→${to}`)!);
    findings.push({
      rule: "cycle",
      file: "",
      message: `import cycle between folders of ${table.root}: ${[...cycle, cycle[0]].join(" → ")}: ${links.map((e) => `${e.from} → ${e.to}`).join(", ")}`,
    });
  }
  return findings;
}

function sideways(may: string[]): string {
  return may.length ? ` and, beside it, ${may.join(", ")}` : "";
}

// Two modules that reach each other, by any path, cannot be read or loaded
// one before the other.
function moduleCycles(placed: Map<string, string>, edges: Edge[]): Finding[] {
  const next = new Map<string, string[]>();
  for (const e of edges) {
    if (!placed.has(e.from) || !placed.has(e.to) || e.from === e.to) continue;
    const list = next.get(e.from) ?? [];
    if (!list.includes(e.to)) list.push(e.to);
    next.set(e.from, list);
  }
  return cycles([...placed.keys()], (n) => next.get(n) ?? []).map((cycle) => ({
    rule: "cycle" as const,
    file: "",
    message: `import cycle between modules: ${[...cycle, cycle[0]].join(" → ")}`,
  }));
}

// Strongly connected groups of more than one node, each listed along a path
// that closes on its first node.
function cycles(nodes: string[], next: (n: string) => string[]): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const on = new Set<string>();
  const groups: string[][] = [];
  let counter = 0;
  const connect = (v: string): void => {
    index.set(v, counter);
    low.set(v, counter++);
    stack.push(v);
    on.add(v);
    for (const w of next(v)) {
      if (!index.has(w)) {
        connect(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (on.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) === index.get(v)) {
      const group: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        on.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1) groups.push(closedPath(new Set(group), next));
    }
  };
  for (const n of nodes) if (!index.has(n)) connect(n);
  return groups;
}

// A walk inside the group from its first member back to it, for the message.
function closedPath(group: Set<string>, next: (n: string) => string[]): string[] {
  const start = [...group].sort()[0];
  const seen = new Map<string, string>([[start, ""]]);
  const queue = [start];
  while (queue.length) {
    const v = queue.shift()!;
    for (const w of next(v)) {
      if (!group.has(w)) continue;
      if (w === start) {
        const path: string[] = [];
        for (let p = v; p; p = seen.get(p)!) path.unshift(p);
        return path;
      }
      if (!seen.has(w)) {
        seen.set(w, v);
        queue.push(w);
      }
    }
  }
  return [...group];
}
