// The advanced analysis tools and the extended groups (code intelligence,
// testing, web and API, database, UI design, DevOps, docs, AI/ML,
// compatibility). Most read workspace files or search them through the
// native search; the ones that run a program run it as an argument list
// (npx only for tools already installed) after the user approves it. A
// program the agent's runner does not start (docker, sqlite3, ab, du, ps,
// lsof) is named with the line to run in a terminal instead.
import { errorText, invokeDirect } from "../../../lib/invoke";
import { tokenOptimizer, estimate } from "../../providers/tokenOptimizer";
import { ProjectMemory } from "../../memory/projectMemory";
import { access, checkedWrite, grepLines, htmlToText, readOrEmpty, relativeTo, runProgram, str } from "./coreTools";
import { codeShape, parsedShape } from "./codeShape";
import { globFiles, httpCall, outputOf, palette, parseCsv } from "./moreTools";
import { assertSafeFetchUrl } from "./safety";
import type { ZemraTool, ZemraToolContext } from "./types";
import { ProviderRegistry } from "../providerProfiles";

type Exec = ZemraTool["execute"];
const tool = (name: string, icon: string, category: string, description: string, schema: Record<string, string>, execute: Exec): ZemraTool => ({ name, icon, category, description, schema, execute });

const CODE_GLOB = "*.{js,jsx,ts,tsx,mjs,cjs}";

// A path argument handed to a program: inside the workspace, relative, and
// never read as one of the program's options.
function programPath(ctx: ZemraToolContext, value: unknown, fallback: string): string {
  const rel = relativeTo(ctx.workspacePath, access(ctx, str(value).trim() || fallback, "run"));
  return rel.startsWith("-") ? `./${rel}` : rel;
}

async function search(ctx: ZemraToolContext, pattern: string, path: unknown, fallback: string, glob: string | undefined, max = 30): Promise<string> {
  const root = access(ctx, str(path).trim() || fallback, "search");
  const lines = await grepLines(ctx, pattern, root, glob);
  if (!lines.length) return `No matches for ${pattern} in ${relativeTo(ctx.workspacePath, root)}`;
  return lines
    .slice(0, max)
    .map((l) => (l.startsWith(ctx.workspacePath) ? relativeTo(ctx.workspacePath, l.split(":")[0]) + l.slice(l.split(":")[0].length) : l))
    .join("\n");
}

const grepTool = (pattern: string | ((a: Record<string, unknown>) => string), fallback: string, glob?: string, max = 30): Exec => (a, ctx) =>
  search(ctx, typeof pattern === "string" ? pattern : pattern(a), a.path ?? a.target, fallback, glob, max);

async function codeOf(a: Record<string, unknown>, ctx: ZemraToolContext, max = 7000): Promise<{ code: string; label: string; path: string }> {
  const file = str(a.filePath ?? a.path).trim();
  if (file) {
    const abs = access(ctx, file, "read");
    return { code: (await ctx.readFile(abs)).slice(0, max), label: relativeTo(ctx.workspacePath, abs), path: abs };
  }
  const code = str(a.code ?? a.text ?? a.input);
  if (!code.trim()) throw new Error("Give filePath or code.");
  return { code: code.slice(0, max), label: "the given code", path: "" };
}

const promptTool = (make: (code: string, label: string, a: Record<string, unknown>) => string): Exec => async (a, ctx) => {
  const { code, label } = await codeOf(a, ctx);
  return make(code, label, a);
};

const fence = (code: string) => `\`\`\`\n${code}\n\`\`\``;

const program = (label: string, make: (a: Record<string, unknown>, ctx: ZemraToolContext) => [string, string[]], limit = 120, shape?: (out: string) => string): Exec => async (a, ctx) => {
  const [bin, argv] = make(a, ctx);
  const r = await runProgram(ctx, label, bin, argv, limit);
  const out = outputOf(r);
  const shaped = shape ? shape(out) : out.split("\n").slice(0, 60).join("\n");
  return r.success ? shaped || "(no output)" : `${label} failed (exit ${r.code}):\n${shaped}`;
};

const npx = (label: string, make: (a: Record<string, unknown>, ctx: ZemraToolContext) => string[], limit = 120) => program(label, (a, ctx) => ["npx", ["--no-install", ...make(a, ctx)]], limit);

const elsewhere = (label: string, programName: string, line: (a: Record<string, unknown>) => string): Exec => (a) =>
  `${label} does not run inside the agent: it needs ${programName}, which the agent's tool runner does not start. Run it in a terminal:\n${line(a)}`;

const shellWord = (v: unknown, fallback: string) => {
  const s = str(v).trim() || fallback;
  return /^[\w./:@=-]+$/.test(s) ? s : `'${s.replace(/'/g, "'\\''")}'`;
};

// ---- analyses -----------------------------------------------------------------------------

async function astAnalyze(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const { code, label, path } = await codeOf(a, ctx, 200_000);
  return { file: label, ...(await parsedShape(path, code)) };
}

async function dependencyGraph(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const files = (await globFiles(ctx, "**/*.{js,jsx,ts,tsx,mjs,cjs}", str(a.path) || "src")).slice(0, 300);
  const edges: Array<[string, string]> = [];
  for (const f of files) {
    const from = relativeTo(ctx.workspacePath, f);
    for (const imp of codeShape((await readOrEmpty(ctx, f)).content).imports) edges.push([from, imp]);
  }
  if (!edges.length) return "No imports found.";
  if (str(a.format) === "mermaid") return ["graph LR", ...edges.slice(0, 400).map(([x, y]) => `  ${JSON.stringify(x)} --> ${JSON.stringify(y)}`)].join("\n");
  return edges.slice(0, 400).map(([x, y]) => `${x} -> ${y}`).join("\n");
}

export function inferInterface(value: unknown, name = "Root"): string {
  const extra: string[] = [];
  const typeOf = (v: unknown, key: string): string => {
    if (v === null) return "null";
    if (Array.isArray(v)) return v.length ? `${typeOf(v[0], key)}[]` : "unknown[]";
    if (typeof v === "object") {
      const n = key.charAt(0).toUpperCase() + key.slice(1).replace(/\W/g, "");
      extra.push(inferInterface(v, n || "Item"));
      return n || "Item";
    }
    return typeof v;
  };
  if (!value || typeof value !== "object" || Array.isArray(value)) return `type ${name} = ${typeOf(value, "item")};`;
  const lines = Object.entries(value as Record<string, unknown>).map(([k, v]) => `  ${/^[A-Za-z_$][\w$]*$/.test(k) ? k : JSON.stringify(k)}: ${typeOf(v, k)};`);
  return [...extra, `interface ${name} {\n${lines.join("\n")}\n}`].join("\n\n");
}

async function codeMetrics(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const files = (await globFiles(ctx, "**/*.{js,jsx,ts,tsx,mjs,cjs,py}", str(a.path) || ".")).slice(0, 1000);
  let lines = 0;
  let comments = 0;
  let branches = 0;
  let tests = 0;
  for (const f of files) {
    const text = (await readOrEmpty(ctx, f)).content;
    const ls = text.split("\n");
    lines += ls.length;
    comments += ls.filter((l) => /^\s*(\/\/|#|\*|\/\*)/.test(l)).length;
    branches += codeShape(text).branches;
    if (/\.(test|spec)\./.test(f)) tests++;
  }
  return { files: files.length, lines, comments, testFiles: tests, testRatio: files.length ? Math.round((tests / files.length) * 100) / 100 : 0, estimatedComplexity: branches };
}

const SECURITY_RULES: Array<{ severity: string; rule: string; re: RegExp }> = [
  { severity: "critical", rule: "hardcoded-openai-key", re: /["'`]sk-[A-Za-z0-9_-]{20,}["'`]/ },
  { severity: "critical", rule: "hardcoded-secret", re: /\b(password|secret|token)\w*\s*[:=]\s*["'`][^"'`\s]{8,}["'`]/i },
  { severity: "high", rule: "dangerously-set-inner-html", re: /dangerouslySetInnerHTML/ },
  { severity: "high", rule: "inner-html-assignment", re: /\.innerHTML\s*=/ },
  { severity: "high", rule: "eval", re: /(^|[^.\w])eval\s*\(/ },
  { severity: "medium", rule: "plain-http", re: /http:\/\/(?!localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1\])[\w.-]+/ },
  { severity: "low", rule: "local-storage", re: /\blocalStorage\b/ },
];

export function securityFindings(text: string, file: string) {
  const out: Array<{ severity: string; rule: string; file: string; line: number; excerpt: string }> = [];
  text.split("\n").forEach((line, i) => {
    for (const r of SECURITY_RULES) if (r.re.test(line)) out.push({ severity: r.severity, rule: r.rule, file, line: i + 1, excerpt: line.trim().slice(0, 160) });
  });
  return out;
}

async function securityScan(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const files = [
    ...(await globFiles(ctx, "**/*.{js,jsx,ts,tsx,mjs,cjs,py}", str(a.path) || "src")).slice(0, 1000),
    ...(await globFiles(ctx, "**/.env*", ".").catch(() => [])).slice(0, 20),
  ];
  const order = ["critical", "high", "medium", "low"];
  const min = order.indexOf(str(a.severity) || "low");
  const findings = [];
  for (const f of files) findings.push(...securityFindings((await readOrEmpty(ctx, f)).content, relativeTo(ctx.workspacePath, f)));
  const kept = findings.filter((f) => order.indexOf(f.severity) <= (min < 0 ? 3 : min));
  // A finding names where a secret is, never the secret itself.
  return kept.length ? kept.slice(0, 200).map((f) => `[${f.severity}] ${f.rule} ${f.file}:${f.line}`).join("\n") : `No findings in ${files.length} files.`;
}

const PARALLAX_CSS = `.zem-parallax{will-change:transform;transition:transform .1s linear}
.zem-reveal{opacity:0;transform:translateY(24px);transition:opacity .6s ease,transform .6s ease}
.zem-reveal.is-visible{opacity:1;transform:none}
.zem-tilt{transition:transform .2s ease;transform-style:preserve-3d}
.zem-magnetic{transition:transform .2s ease}
@media (prefers-reduced-motion:reduce){.zem-parallax,.zem-reveal,.zem-tilt,.zem-magnetic{transition:none;transform:none;opacity:1}}
`;
const PARALLAX_JS = `(() => {
  if (matchMedia("(prefers-reduced-motion: reduce)").matches) return;
  const io = new IntersectionObserver((es) => es.forEach((e) => e.isIntersecting && e.target.classList.add("is-visible")));
  document.querySelectorAll(".zem-reveal").forEach((el) => io.observe(el));
  addEventListener("scroll", () => document.querySelectorAll("[data-speed]").forEach((el) => (el.style.transform = "translateY(" + scrollY * Number(el.dataset.speed || 0.2) + "px)")), { passive: true });
  document.querySelectorAll(".zem-tilt").forEach((el) => el.addEventListener("mousemove", (e) => { const r = el.getBoundingClientRect(); el.style.transform = "rotateX(" + ((e.clientY - r.top) / r.height - 0.5) * -8 + "deg) rotateY(" + ((e.clientX - r.left) / r.width - 0.5) * 8 + "deg)"; }));
  document.querySelectorAll(".zem-magnetic").forEach((el) => { el.addEventListener("mousemove", (e) => { const r = el.getBoundingClientRect(); el.style.transform = "translate(" + (e.clientX - r.left - r.width / 2) * 0.2 + "px," + (e.clientY - r.top - r.height / 2) * 0.2 + "px)"; }); el.addEventListener("mouseleave", () => (el.style.transform = "")); });
})();
`;

async function animationInject(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const root = access(ctx, str(a.projectPath) || ".", "write");
  const written: string[] = [];
  for (const [name, body] of [["zem-motion.css", PARALLAX_CSS], ["zem-motion.js", PARALLAX_JS]] as const) {
    const abs = access(ctx, `${root}/${name}`, "write");
    const before = await readOrEmpty(ctx, abs);
    if (!(await checkedWrite(ctx, abs, before.content, body, before.exists ? "overwrite" : "create"))) return `AnimationInject cancelled by user at ${name}.`;
    written.push(name);
  }
  const index = access(ctx, `${root}/index.html`, "edit");
  const html = await readOrEmpty(ctx, index);
  if (html.exists && !html.content.includes("zem-motion.css")) {
    const next = html.content.replace(/<\/head>/i, '  <link rel="stylesheet" href="zem-motion.css">\n  <script defer src="zem-motion.js"></script>\n</head>');
    if (next !== html.content && (await checkedWrite(ctx, index, html.content, next, "edit"))) written.push("index.html");
  }
  return `AnimationInject wrote ${written.join(", ")} in ${relativeTo(ctx.workspacePath, root)}.`;
}

const SECTIONS: Record<string, string> = {
  hero: '<section className="hero"><h1>{title}</h1><p>{subtitle}</p><a className="cta" href="#start">Get started</a></section>',
  features: '<section className="features">{items.map((f) => (<article key={f.title}><h3>{f.title}</h3><p>{f.text}</p></article>))}</section>',
  pricing: '<section className="pricing">{plans.map((p) => (<div key={p.name} className="plan"><h3>{p.name}</h3><strong>{p.price}</strong></div>))}</section>',
  testimonials: '<section className="testimonials">{quotes.map((q) => (<blockquote key={q.by}>{q.text}<cite>{q.by}</cite></blockquote>))}</section>',
  cta: '<section className="cta-band"><h2>{title}</h2><a href="#start">Start now</a></section>',
  navbar: '<nav className="navbar"><a href="/">{brand}</a><ul>{links.map((l) => (<li key={l.href}><a href={l.href}>{l.label}</a></li>))}</ul></nav>',
  footer: '<footer className="footer"><p>© {year} {brand}</p></footer>',
  stats: '<section className="stats">{stats.map((s) => (<div key={s.label}><strong>{s.value}</strong><span>{s.label}</span></div>))}</section>',
};

function componentGen(a: Record<string, unknown>) {
  const type = str(a.type).toLowerCase();
  const body = SECTIONS[type];
  if (!body) throw new Error(`Unknown section type: ${type} (use ${Object.keys(SECTIONS).join(", ")}).`);
  const name = type.charAt(0).toUpperCase() + type.slice(1);
  return `export function ${name}Section(props) {\n  const { title = "", subtitle = "", items = [], plans = [], quotes = [], brand = "", links = [], stats = [], year = new Date().getFullYear() } = props;\n  return (\n    ${body}\n  );\n}\n`;
}

async function commitHistory(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const days = Math.max(1, Math.min(3650, Math.floor(Number(a.days) || 30)));
  const argv = ["log", "--oneline", `--since=${days} days ago`, "--name-only", ...(str(a.author).trim() ? [`--author=${str(a.author).trim()}`] : [])];
  const r = await ctx.runTool("git", argv, { cwd: access(ctx, ".", "read"), timeoutSecs: 20, signal: ctx.signal });
  if (!r.success) throw new Error(outputOf(r) || "git log failed");
  const lines = r.stdout.split("\n").filter(Boolean);
  const commits = lines.filter((l) => /^[0-9a-f]{7,40} /.test(l));
  const counts = new Map<string, number>();
  for (const l of lines) if (!/^[0-9a-f]{7,40} /.test(l)) counts.set(l, (counts.get(l) ?? 0) + 1);
  const top = [...counts].sort((x, y) => y[1] - x[1]).slice(0, 12);
  return `${commits.length} commits in ${days} days\nMost changed:\n${top.map(([f, n]) => `${n} ${f}`).join("\n") || "(none)"}`;
}

async function envCheck(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const abs = access(ctx, str(a.envFile) || ".env.example", "read");
  const text = (await readOrEmpty(ctx, abs)).content;
  const declared = new Set([...text.matchAll(/^\s*(?:export\s+)?([A-Z_][A-Z0-9_]*)\s*=/gm)].map((m) => m[1]));
  const refs = await grepLines(ctx, "process\\.env\\.[A-Z_][A-Z0-9_]*|import\\.meta\\.env\\.[A-Z_][A-Z0-9_]*", access(ctx, ".", "search"), CODE_GLOB);
  const used = new Set(refs.flatMap((l) => [...l.matchAll(/env\.([A-Z_][A-Z0-9_]*)/g)].map((m) => m[1])));
  const missing = [...used].filter((v) => !declared.has(v));
  const unused = [...declared].filter((v) => !used.has(v));
  return `Declared: ${declared.size}, referenced: ${used.size}\nReferenced but not declared: ${missing.join(", ") || "none"}\nDeclared but not referenced: ${unused.join(", ") || "none"}`;
}

const BENCH_WRAPPER =
  'const code=process.argv[1],n=Math.max(1,Math.min(1e6,Number(process.argv[2])||1000));const f=new Function(`"use strict";\\n${code}`);for(let i=0;i<Math.min(50,n);i++)f();const t=process.hrtime.bigint();for(let i=0;i<n;i++)f();const ns=Number(process.hrtime.bigint()-t);process.stdout.write(JSON.stringify({iterations:n,totalMs:ns/1e6,perIterationUs:ns/n/1e3}))';

async function benchmark(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const code = str(a.code);
  if (!code.trim()) throw new Error("Benchmark requires code.");
  const r = await runProgram(ctx, "Benchmark", "node", ["-e", BENCH_WRAPPER, "--", code, String(Math.floor(Number(a.iterations) || 1000))], 60);
  if (!r.success) throw new Error(`Benchmark error: ${outputOf(r)}`);
  return `${str(a.label) || "snippet"}: ${r.stdout}`;
}

export function assertRevision(value: unknown): string {
  const v = str(value).trim();
  if (!/^[A-Za-z0-9._/-]+(?:[~^]\d*)*$/.test(v) || v.startsWith("-") || v.includes("..") || v.includes("@{")) throw new Error(`Unsafe git ref: ${v}`);
  return v;
}

async function rollback(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const ref = assertRevision(a.target);
  const root = access(ctx, ".", "run");
  const file = str(a.filePath).trim();
  const rel = file ? relativeTo(root, access(ctx, file, "edit")) : "";
  const git = (argv: string[]) => ctx.runTool("git", argv, { cwd: root, timeoutSecs: 30, signal: ctx.signal });
  if (a.dry !== false) {
    const r = rel ? await git(["show", `${ref}:${rel}`]) : await git(["diff", "HEAD", ref, "--stat"]);
    if (!r.success) throw new Error(outputOf(r) || "git failed");
    return `DRY RUN\n${r.stdout.slice(0, 5000)}`;
  }
  if (rel) {
    // The old content goes through the checked write: a copy is kept and
    // the user sees the diff.
    const r = await git(["show", `${ref}:${rel}`]);
    if (!r.success) throw new Error(outputOf(r) || `git show ${ref}:${rel} failed`);
    const abs = access(ctx, rel, "edit");
    const before = await readOrEmpty(ctx, abs);
    const old = `${r.stdout}\n`;
    const done = await checkedWrite(ctx, abs, before.content, old, "restore");
    return done ? `APPLIED\n${rel} is back at ${ref}.` : `Rollback cancelled by user: ${rel}`;
  }
  if (!(await ctx.requestActionPermission("shell_execution", `git revert --no-edit ${ref}`, "high", { target: ref }))) throw new Error("Rollback cancelled by user.");
  const r = await git(["revert", "--no-edit", ref]);
  if (!r.success) throw new Error(outputOf(r) || "git revert failed");
  return `APPLIED\n${outputOf(r).slice(0, 5000)}`;
}

const REVIEW_FOCUS: Record<string, string> = {
  security: "injection, unsafe input handling, secrets and authorisation",
  performance: "needless work, re-renders, large allocations and slow loops",
  readability: "naming, structure, duplication and comments",
  bugs: "wrong results, unhandled errors, races and edge cases",
  all: "bugs, security, performance and readability",
};

async function imageOptimize(_a: Record<string, unknown>, ctx: ZemraToolContext) {
  const images = (await globFiles(ctx, "**/*.{png,jpg,jpeg,gif,webp,svg,bmp}", ".")).slice(0, 200);
  if (!images.length) return "No images found.";
  const rows: string[] = [];
  for (const f of images) {
    const meta = await invokeDirect<{ size?: number }>("get_metadata", { path: f }).catch(() => null);
    const kb = meta?.size != null ? Math.round(meta.size / 1024) : null;
    const advice = kb == null ? "" : kb > 500 ? " — large: resize or convert to WebP/AVIF" : kb > 150 && !/\.(webp|svg)$/i.test(f) ? " — consider WebP" : "";
    rows.push(`${relativeTo(ctx.workspacePath, f)}${kb == null ? "" : ` ${kb} KB`}${advice}`);
  }
  return rows.join("\n");
}

async function versionBump(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const bump = str(a.bump);
  if (!["major", "minor", "patch"].includes(bump)) throw new Error("VersionBump requires bump: major, minor or patch.");
  const abs = access(ctx, `${str(a.workspacePath) || "."}/package.json`, "edit");
  const before = await ctx.readFile(abs).catch(() => "");
  const m = /("version"\s*:\s*")(\d+)\.(\d+)\.(\d+)([^"]*)"/.exec(before);
  if (!m) throw new Error("package.json version not found.");
  let [maj, min, pat] = [Number(m[2]), Number(m[3]), Number(m[4])];
  if (bump === "major") (maj++, (min = 0), (pat = 0));
  else if (bump === "minor") (min++, (pat = 0));
  else pat++;
  const version = `${maj}.${min}.${pat}`;
  const after = before.replace(m[0], `${m[1]}${version}"`);
  const done = await checkedWrite(ctx, abs, before, after, "edit");
  return done ? `Version bumped to ${version}.` : "VersionBump cancelled by user.";
}

export function explainRegex(source: string): string[] {
  const parts: string[] = [];
  const tokens: Array<[RegExp, (m: string) => string]> = [
    [/^\\d/, () => "a digit"], [/^\\w/, () => "a word character"], [/^\\s/, () => "white space"], [/^\\b/, () => "a word boundary"],
    [/^\\./, (m) => `a literal "${m[1]}"`], [/^\^/, () => "the start"], [/^\$/, () => "the end"], [/^\./, () => "any character"],
    [/^\[[^\]]*\]/, (m) => `one of ${m}`], [/^\((\?:)?/, (m) => (m === "(" ? "start of a group" : "start of a non-capturing group")], [/^\)/, () => "end of a group"],
    [/^\|/, () => "or"], [/^\*\??/, () => "repeated any number of times"], [/^\+\??/, () => "repeated one or more times"], [/^\?/, () => "optional"],
    [/^\{\d+(,\d*)?\}/, (m) => `repeated ${m.slice(1, -1)} times`], [/^[^\\^$.|?*+()[\]{}]+/, (m) => `the text "${m}"`],
  ];
  let rest = source;
  while (rest && parts.length < 80) {
    const hit = tokens.find(([re]) => re.test(rest));
    if (!hit) {
      parts.push(`"${rest[0]}"`);
      rest = rest.slice(1);
      continue;
    }
    const m = hit[0].exec(rest)![0];
    parts.push(hit[1](m));
    rest = rest.slice(m.length);
  }
  return parts;
}

function regexExplain(a: Record<string, unknown>) {
  const source = str(a.regex);
  if (!source || source.length > 300) throw new Error("RegexExplain takes a regular expression of 1 to 300 characters.");
  let re: RegExp;
  try {
    re = new RegExp(source, "g");
  } catch (error) {
    throw new Error(`Not a valid regular expression: ${errorText(error)}`);
  }
  const sample = str(a.sample).slice(0, 2000);
  const matches = sample ? [...sample.matchAll(re)].slice(0, 20).map((m) => m[0]) : [];
  return `Explanation: ${explainRegex(source).join(", ")}${sample ? `\nMatches in the sample: ${matches.length ? matches.map((x) => JSON.stringify(x)).join(", ") : "none"}` : ""}`;
}

const LOG_CAUSES: Array<[string, RegExp]> = [
  ["missing module or file", /cannot find module|enoent|no such file|module not found/i],
  ["network", /econnrefused|etimedout|enotfound|network|fetch failed|socket hang up/i],
  ["permission", /eacces|eperm|permission denied|forbidden|401|403/i],
  ["type or reference error", /typeerror|referenceerror|is not a function|undefined/i],
  ["out of memory", /out of memory|heap/i],
  ["syntax", /syntaxerror|unexpected token/i],
];

async function logAnalyzer(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const text = a.filePath ? (await ctx.readFile(access(ctx, a.filePath, "read"))).slice(-200_000) : str(a.text);
  const errors = text.split("\n").filter((l) => /\b(error|fatal|exception|fail(ed)?|panic)\b/i.test(l));
  if (!errors.length) return "No error lines found.";
  const groups = new Map<string, string[]>();
  for (const l of errors) {
    const cause = LOG_CAUSES.find(([, re]) => re.test(l))?.[0] ?? "other";
    groups.set(cause, [...(groups.get(cause) ?? []), l.trim().slice(0, 200)]);
  }
  return [...groups].map(([c, ls]) => `## ${c} (${ls.length})\n${ls.slice(0, 5).join("\n")}`).join("\n\n");
}

async function packageAudit(_a: Record<string, unknown>, ctx: ZemraToolContext) {
  const text = await ctx.readFile(access(ctx, "package.json", "read")).catch(() => "");
  if (!text) return "No package.json in the workspace.";
  let pkg: { dependencies?: Record<string, string>; devDependencies?: Record<string, string> };
  try {
    pkg = JSON.parse(text);
  } catch (error) {
    throw new Error(`package.json does not parse (${errorText(error)}).`);
  }
  const all = { ...(pkg.dependencies ?? {}), ...(pkg.devDependencies ?? {}) };
  const loose = Object.entries(all).filter(([, v]) => /^(\*|latest|x|>=)/.test(v) || v === "");
  const git = Object.entries(all).filter(([, v]) => /^(git|github:|https?:)/.test(v));
  const both = Object.keys(pkg.dependencies ?? {}).filter((k) => k in (pkg.devDependencies ?? {}));
  return `Dependencies: ${Object.keys(all).length}\nUnpinned: ${loose.map(([k, v]) => `${k}@${v}`).join(", ") || "none"}\nFrom git or URLs: ${git.map(([k]) => k).join(", ") || "none"}\nIn both lists: ${both.join(", ") || "none"}`;
}

async function bundleMap(_a: Record<string, unknown>, ctx: ZemraToolContext) {
  const rows: string[] = [];
  for (const dir of ["dist", "dist-web", "build", ".next"]) {
    const root = access(ctx, dir, "read");
    const files = await invokeDirect<string[]>("glob_files", { pattern: "**/*.{js,css,map,wasm}", path: root }).catch(() => [] as string[]);
    let total = 0;
    const sized: Array<[string, number]> = [];
    for (const f of (files ?? []).slice(0, 300)) {
      const size = (await invokeDirect<{ size?: number }>("get_metadata", { path: f }).catch(() => null))?.size ?? 0;
      total += size;
      sized.push([relativeTo(ctx.workspacePath, str(f)), size]);
    }
    if (!sized.length) continue;
    rows.push(`${dir}: ${Math.round(total / 1024)} KB in ${sized.length} files`, ...sized.sort((x, y) => y[1] - x[1]).slice(0, 10).map(([f, s]) => `  ${Math.round(s / 1024)} KB ${f}`));
  }
  return rows.join("\n") || "No build output found (dist, dist-web, build, .next).";
}

async function changelog(a: Record<string, unknown>, ctx: ZemraToolContext, title: string) {
  const since = str(a.sinceTag).trim();
  const argv = ["log", "--oneline", "-50", ...(since ? [`${assertRevision(since)}..HEAD`] : [])];
  const r = await ctx.runTool("git", argv, { cwd: access(ctx, ".", "read"), timeoutSecs: 20, signal: ctx.signal });
  if (!r.success) throw new Error(outputOf(r) || "git log failed");
  const groups: Record<string, string[]> = { Added: [], Fixed: [], Changed: [] };
  for (const l of r.stdout.split("\n").filter(Boolean)) {
    const msg = l.replace(/^[0-9a-f]+ /, "");
    (/\bfix/i.test(msg) ? groups.Fixed : /\b(add|feat|new)/i.test(msg) ? groups.Added : groups.Changed).push(msg);
  }
  const version = str(a.version) || "Unreleased";
  return `# ${title} ${version}\n\n${Object.entries(groups)
    .filter(([, l]) => l.length)
    .map(([g, l]) => `## ${g}\n${l.map((x) => `- ${x}`).join("\n")}`)
    .join("\n\n")}`;
}

// ---- extended helpers ---------------------------------------------------------------------

export function contrastRatio(a: string, b: string): number {
  const lum = (hex: string) => {
    const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
    if (!m) throw new Error(`Not a hex colour: ${hex}`);
    const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
    const [r, g, bl] = [0, 2, 4].map((i) => {
      const c = parseInt(h.slice(i, i + 2), 16) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return Math.round(((x + 0.05) / (y + 0.05)) * 100) / 100;
}

export function jsonPath(value: unknown, path: string): unknown {
  const steps = path.replace(/^\$\.?/, "").match(/[^.[\]]+|\[\d+\]/g) ?? [];
  let cur: unknown = value;
  for (const s of steps) {
    if (cur == null) return undefined;
    const key = /^\[\d+\]$/.test(s) ? Number(s.slice(1, -1)) : s;
    cur = (cur as Record<string | number, unknown>)[key];
  }
  return cur;
}

export function formatSql(sql: string): string {
  return sql
    .replace(/\s+/g, " ")
    .trim()
    .replace(/\b(select|from|where|group by|order by|having|limit|inner join|left join|right join|join|on|and|or|values|set|insert into|update|delete from)\b/gi, (m) => `\n${m.toUpperCase()}`)
    .replace(/^\n/, "")
    .split("\n")
    .map((l) => (/^(AND|OR|ON)\b/.test(l) ? `  ${l}` : l))
    .join("\n");
}

const POSITIVE = /\b(good|great|love|excellent|happy|fast|clean|nice|awesome|thanks|works)\b/gi;
const NEGATIVE = /\b(bad|hate|slow|broken|bug|crash|ugly|terrible|fails?|error|worst)\b/gi;

async function writeNew(ctx: ZemraToolContext, path: string, content: string, label: string) {
  const abs = access(ctx, path, "write");
  const before = await readOrEmpty(ctx, abs);
  const done = await checkedWrite(ctx, abs, before.content, content, before.exists ? "overwrite" : "create");
  return done ? `${label}: ${relativeTo(ctx.workspacePath, abs)}` : `${label} cancelled by user: ${relativeTo(ctx.workspacePath, abs)}`;
}

const componentName = (v: unknown) => {
  const n = str(v).trim();
  if (!/^[A-Z][A-Za-z0-9]{0,60}$/.test(n)) throw new Error(`A component name is PascalCase letters and digits: ${n}`);
  return n;
};

async function csvText(a: Record<string, unknown>, ctx: ZemraToolContext) {
  const abs = access(ctx, a.filePath ?? a.path, "read");
  return { abs, text: await ctx.readFile(abs) };
}

const fetchText = async (a: Record<string, unknown>, ctx: ZemraToolContext, method: string) => {
  const res = (await httpCall(method === "GET" ? "HTTPGet" : "HTTPPost", { ...a, method }, ctx, 30000, 10000)) as { status: number; raw: string; duration: number };
  return res;
};

// ---- the catalogue parts ------------------------------------------------------------------

const filePrompt = (what: string) => promptTool((code, label) => `${what}\n\n${label}:\n${fence(code)}`);

export const ADVANCED_TOOLS: ZemraTool[] = [
  tool("ASTAnalyze", "binary", "analysis", "Imports, exports, functions and branch count of a file.", { filePath: "string", analysis: "string?" }, astAnalyze),
  tool("DependencyGraph", "git-fork", "analysis", "The import graph of a folder as text or Mermaid.", { path: "string?", format: '"text"|"mermaid"?' }, dependencyGraph),
  tool("TypeInfer", "braces", "analysis", "A TypeScript interface from a JSON sample.", { json: "string?", code: "string?", name: "string?" }, (a) => {
    let v: unknown;
    try {
      v = JSON.parse(str(a.json ?? a.code));
    } catch (error) {
      throw new Error(`TypeInfer needs a JSON sample (${errorText(error)}).`);
    }
    return inferInterface(v, /^[A-Z][\w]*$/.test(str(a.name)) ? str(a.name) : "Root");
  }),
  tool("CodeMetrics", "gauge", "analysis", "Files, lines, comments, test ratio and estimated complexity.", { path: "string?" }, codeMetrics),
  tool("SecurityScan", "shield-alert", "security", "Scan code and .env files for keys, secrets, unsafe HTML and eval.", { path: "string?", severity: "string?" }, securityScan),
  tool("ParallaxGen", "layers", "design", "Animation CSS and script: parallax, entrances, tilt cards, magnetic buttons.", { style: "string?", theme: "string?" }, () => `/* zem-motion.css */\n${PARALLAX_CSS}\n// zem-motion.js\n${PARALLAX_JS}`),
  tool("AnimationInject", "sparkles", "design", "Write the animation system into a project and link it from index.html.", { projectPath: "string?", style: "string?" }, animationInject),
  tool("ComponentGen", "component", "design", "A React section: hero, features, pricing, testimonials, cta, navbar, footer, stats.", { type: "string", theme: "string?", animated: "boolean?" }, componentGen),
  tool("CommitHistory", "history", "git", "Commit count and the most-changed files of recent days.", { days: "number?", author: "string?" }, commitHistory),
  tool("EnvCheck", "settings", "config", "Environment variables of the example file against the sources' references.", { envFile: "string?" }, envCheck),
  tool("Benchmark", "timer", "analysis", "Time a JavaScript snippet with node (after approval).", { code: "string", iterations: "number?", label: "string?" }, benchmark),
  tool("Rollback", "undo-2", "git", "Show (dry) or restore a file or commit from a git ref.", { target: "string", filePath: "string?", dry: "boolean?" }, rollback),
  tool("AIReview", "scan-search", "analysis", "A review of code focused on security, performance, readability or bugs.", { filePath: "string?", code: "string?", focus: "string?" }, promptTool(
    (code, label, a) => `Review ${label} for ${REVIEW_FOCUS[str(a.focus)] ?? REVIEW_FOCUS.all}. List findings first, ordered by severity, each with its line and a fix.\n\n${fence(code)}`,
  )),
  tool("Explain", "book-open", "analysis", "An explanation of code at beginner, intermediate or expert level.", { filePath: "string?", code: "string?", level: "string?" }, promptTool(
    (code, label, a) => `Explain ${label} for a ${["beginner", "intermediate", "expert"].includes(str(a.level)) ? str(a.level) : "intermediate"} reader: purpose, structure and data flow.\n\n${fence(code)}`,
  )),
  tool("ImageOptimize", "image", "assets", "The project's images with their sizes and advice.", {}, imageOptimize),
  tool("AccessibilityCheck", "accessibility", "accessibility", "Common accessibility issues in JSX and HTML.", { path: "string?" }, grepTool("<img(?![^>]*\\balt=)|onClick=(?![^>]*\\brole=)|<button[^>]*>\\s*<|tabIndex=\"?[1-9]|<a(?![^>]*\\bhref=)", "src", "*.{jsx,tsx,html}", 60)),
  tool("LocaleExtract", "languages", "i18n", "Hard-coded UI strings that could become translation keys.", { path: "string?", format: "string?" }, grepTool(">\\s*[A-Z][A-Za-z ,.!?']{3,}\\s*<|placeholder=\"[A-Z][^\"]{3,}\"", "src", "*.{jsx,tsx,html}", 80)),
  tool("VersionBump", "tag", "release", "Bump the version in package.json (major, minor or patch).", { bump: '"major"|"minor"|"patch"', workspacePath: "string?" }, versionBump),
  tool("RouteMap", "route", "analysis", "Route declarations and navigation calls.", { path: "string?" }, grepTool("<Route|createBrowserRouter|path:|<Link|navigate\\(", "src", CODE_GLOB, 120)),
  tool("TestPlanGen", "clipboard-list", "testing", "A test plan for a file or feature.", { filePath: "string?", feature: "string?" }, async (a, ctx) => {
    if (!a.filePath) return `Write a test plan for ${str(a.feature) || "the feature"}: the contract, the happy path, edge cases, failures, and how to run it.`;
    const { code, label } = await codeOf(a, ctx);
    return `Write a test plan for ${label}: the contract of each export, the happy path, edge cases, failures.\n\n${fence(code)}`;
  }),
  tool("APISchema", "file-json", "api", "The endpoints the code calls through fetch or axios.", { path: "string?" }, grepTool("fetch\\(\\s*[`'\"][^`'\"]+|axios\\.(get|post|put|patch|delete)\\(\\s*[`'\"][^`'\"]+", "src", CODE_GLOB, 80)),
  tool("RegexExplain", "regex", "analysis", "Explain a regular expression and show its matches in a sample.", { regex: "string", sample: "string?" }, regexExplain),
  tool("LogAnalyzer", "scroll-text", "analysis", "Error lines of a log grouped by likely cause.", { text: "string?", filePath: "string?" }, logAnalyzer),
  tool("PackageAudit", "package", "package", "Unpinned, git-sourced and duplicated dependencies of package.json.", { path: "string?" }, packageAudit),
  tool("LicenseCheck", "scale", "package", "Licence declarations of the project and its files.", { path: "string?" }, grepTool("\"license\"\\s*:|SPDX-License-Identifier|^\\s*(MIT|Apache|GPL|BSD) License", ".", "*.{json,md,txt,js,ts,tsx,jsx,py}", 60)),
  tool("DeadCodeScan", "trash", "analysis", "Exports that nothing else in the folder imports.", { path: "string?" }, async (a, ctx) => {
    const files = (await globFiles(ctx, "**/*.{js,jsx,ts,tsx}", str(a.path) || "src")).slice(0, 500);
    const texts = await Promise.all(files.map(async (f) => [f, (await readOrEmpty(ctx, f)).content] as const));
    const unused: string[] = [];
    for (const [f, text] of texts) {
      for (const name of codeShape(text).exports) {
        const used = texts.some(([g, t]) => g !== f && new RegExp(`\\b${name}\\b`).test(t));
        if (!used) unused.push(`${relativeTo(ctx.workspacePath, f)}: ${name}`);
      }
    }
    return unused.slice(0, 100).join("\n") || "Every export is referenced somewhere.";
  }),
  tool("BundleMap", "package-open", "build", "Sizes of the build output's files.", {}, bundleMap),
  tool("FeatureFlagAudit", "flag", "analysis", "Feature flags and their checks.", { path: "string?" }, grepTool("feature[_-]?flag|isEnabled\\(|FEATURE_[A-Z_]+|flags?\\.[a-zA-Z]+", "src", CODE_GLOB, 80)),
  tool("CssAudit", "paintbrush", "ui", "!important, deep selectors and raw colours in stylesheets.", { path: "string?" }, grepTool("!important|(\\S+\\s+){4,}\\S+\\s*\\{|#[0-9a-fA-F]{6}\\b", "src", "*.{css,scss}", 80)),
  tool("ResponsiveCheck", "monitor-smartphone", "ui", "Media queries and fixed widths.", { path: "string?" }, grepTool("@media|width:\\s*\\d{4,}px|min-width|max-width", "src", "*.{css,scss,tsx,jsx}", 80)),
  tool("StateRudo", "database", "analysis", "React state: useState, useReducer, context and stores.", { path: "string?" }, grepTool("useState\\(|useReducer\\(|createContext\\(|create\\(\\(set|useStore\\(", "src", CODE_GLOB, 80)),
  tool("ErrorBoundaryAudit", "shield", "analysis", "Error boundaries and their use.", { path: "string?" }, grepTool("componentDidCatch|getDerivedStateFromError|ErrorBoundary", "src", CODE_GLOB, 60)),
  tool("ChangelogDraft", "file-clock", "release", "A changelog draft from recent commits.", { version: "string?", sinceTag: "string?" }, (a, ctx) => changelog(a, ctx, "Changelog")),
  tool("ReleaseNotes", "megaphone", "release", "Release notes from recent commits.", { version: "string?", sinceTag: "string?" }, (a, ctx) => changelog(a, ctx, "Release notes")),
];

export const EXTENDED_TOOLS: ZemraTool[] = [
  // code intelligence
  tool("ASTAnalyzeExtended", "binary", "code intelligence", "Imports, exports, functions and branches of a file, with line counts.", { filePath: "string" }, async (a, ctx) => {
    const { code, label } = await codeOf(a, ctx, 500_000);
    return { file: label, lines: code.split("\n").length, ...codeShape(code) };
  }),
  tool("ASTTransform", "wand", "code intelligence", "Prepare a structural transformation of a file.", { filePath: "string", transform: "string" }, promptTool((code, label, a) => `Apply this transformation to ${label}: ${str(a.transform)}. Use Edit for the change.\n\n${fence(code)}`)),
  tool("RefactorExtract", "scissors", "code intelligence", "Prepare extracting code into a function.", { filePath: "string", startLine: "number?", endLine: "number?", name: "string?" }, promptTool((code, label, a) => `Extract lines ${str(a.startLine) || "?"}-${str(a.endLine) || "?"} of ${label} into a function named ${str(a.name) || "extracted"}; use Edit.\n\n${fence(code)}`)),
  tool("RefactorInline", "merge", "code intelligence", "Prepare inlining a function at its call sites.", { filePath: "string", name: "string" }, promptTool((code, label, a) => `Inline ${str(a.name)} in ${label} at each call site and remove nothing else; use Edit.\n\n${fence(code)}`)),
  tool("ComplexityScore", "gauge", "code intelligence", "Branch count per function of a file.", { filePath: "string" }, async (a, ctx) => {
    const { code, label } = await codeOf(a, ctx, 500_000);
    const s = codeShape(code);
    return `${label}: ${s.branches} branches over ${s.functions.length} functions (${s.functions.length ? Math.round((s.branches / s.functions.length) * 10) / 10 : s.branches} per function)`;
  }),
  tool("DependencyGraphExtended", "git-fork", "code intelligence", "The import graph of a folder (text or Mermaid).", { path: "string?", format: "string?" }, dependencyGraph),
  tool("PerformanceProfile", "activity", "code intelligence", "Patterns in a file that often cost performance.", { filePath: "string" }, async (a, ctx) => {
    const { code, label } = await codeOf(a, ctx, 500_000);
    const hits = code.split("\n").map((l, i) => [i + 1, l] as const).filter(([, l]) => /useEffect\(\s*\(\)\s*=>|JSON\.parse\(|\.forEach\(.*\.forEach\(|setInterval\(|new RegExp\(|await .* in .*for/.test(l));
    return hits.length ? hits.slice(0, 40).map(([n, l]) => `${label}:${n}: ${l.trim()}`).join("\n") : `Nothing stands out in ${label}.`;
  }),
  tool("ASTSearch", "search-code", "code intelligence", "Search code for a pattern in JS/TS files.", { pattern: "string", path: "string?" }, grepTool((a) => str(a.pattern) || "(?!)", ".", "*.{ts,js,tsx,jsx}")),
  tool("RefactorRename", "text-cursor-input", "code intelligence", "Every use of a name (the places a rename must change).", { oldName: "string", newName: "string?", path: "string?" }, grepTool((a) => `\\b${str(a.oldName).replace(/[^\w$]/g, "")}\\b`, ".", "*.{ts,js,tsx,jsx}")),
  tool("APIUsageFind", "plug", "code intelligence", "Where an API or function is used.", { api: "string", path: "string?" }, grepTool((a) => str(a.api).replace(/[.*+?^${}()|[\]\\]/g, "\\$&") || "(?!)", ".", "*.{ts,js,tsx,jsx}")),
  tool("DeadCodeFind", "trash-2", "code intelligence", "Unused exports (npx --no-install ts-prune).", {}, npx("DeadCodeFind", () => ["ts-prune"])),
  tool("CircularDepFind", "refresh-ccw", "code intelligence", "Circular imports (npx --no-install madge).", { path: "string?" }, npx("CircularDepFind", (a, ctx) => ["madge", "--circular", "--extensions", "ts,js,tsx,jsx", programPath(ctx, a.path, "src")])),
  tool("BundleAnalyze", "package-open", "code intelligence", "Sizes of dist, dist-web, build and .next.", {}, bundleMap),
  tool("TypeCoverage", "shield-check", "code intelligence", "Type coverage (npx --no-install type-coverage).", {}, npx("TypeCoverage", () => ["type-coverage"])),
  tool("SecurityScanExtended", "shield-alert", "code intelligence", "npm audit and a search for secrets (after approval).", {}, async (a, ctx) => {
    const audit = await program("npm audit", () => ["npm", ["audit", "--audit-level=moderate"]])(a, ctx);
    const found = await search(ctx, "(password|secret|api_key|apikey|token)\\s*[:=]", ".", ".", CODE_GLOB);
    return `${audit}\n\n## Possible secrets\n${found}`;
  }),
  tool("SecretsFind", "key", "code intelligence", "Assignments that look like passwords, keys, secrets and tokens.", { path: "string?" }, grepTool("(password|passwd|secret|api[_-]?key|token)\\w*\\s*[:=]\\s*[\"'][^\"']{6,}", ".", undefined, 60)),
  tool("LintAutoFix", "sparkles", "code intelligence", "Fix lint problems with eslint --fix (after approval).", { target: "string?" }, npx("LintAutoFix", (a, ctx) => ["eslint", programPath(ctx, a.target, "src"), "--fix", "--ext", ".ts,.tsx,.js,.jsx"])),
  tool("FormatCode", "align-left", "code intelligence", "Format files with prettier --write (after approval).", { target: "string?" }, npx("FormatCode", (a, ctx) => ["prettier", "--write", programPath(ctx, a.target, "src")])),
  tool("ImportOptimize", "import", "code intelligence", "Organise imports (npx --no-install organize-imports-cli).", { target: "string?" }, npx("ImportOptimize", (a, ctx) => ["organize-imports-cli", programPath(ctx, a.target, "tsconfig.json")])),
  tool("DuplicateCode", "copy", "code intelligence", "Copied code blocks (npx --no-install jscpd).", { path: "string?" }, npx("DuplicateCode", (a, ctx) => ["jscpd", programPath(ctx, a.path, "src"), "--threshold", "10"])),
  // testing
  tool("TestGenUnit", "flask-conical", "testing", "Plan unit tests for a file.", { filePath: "string" }, filePrompt("Write unit tests for this code: each export's contract, the happy path, edge cases and failures; then run them.")),
  tool("TestGenE2E", "monitor-play", "testing", "Plan end-to-end tests for a feature.", { feature: "string" }, (a) => `Write end-to-end tests for ${str(a.feature) || "the feature"}: the user's path through the real interface, the failure paths, and the checks on what the user sees.`),
  tool("TestCoverage", "percent", "testing", "Run the tests with coverage (after approval).", {}, program("TestCoverage", () => ["npm", ["test", "--", "--coverage", "--coverageReporters=text"]], 180)),
  tool("TestFix", "bug", "testing", "Run the tests and keep only the failing lines (after approval).", {}, program("TestFix", () => ["npm", ["test"]], 180, (out) => out.split("\n").filter((l) => /FAIL|Error|expect/.test(l)).slice(0, 60).join("\n") || "No failing lines.")),
  tool("MockGenerate", "box", "testing", "Write mock metadata for a module under __mocks__.", { module: "string", exports: "string[]?" }, (a, ctx) => {
    const mod = str(a.module).trim();
    if (!/^[\w@./-]+$/.test(mod) || mod.includes("..")) throw new Error(`Not a module name: ${mod}`);
    const names = (Array.isArray(a.exports) ? a.exports.map(str) : []).filter((n) => /^[A-Za-z_$][\w$]*$/.test(n));
    return writeNew(ctx, `__mocks__/${mod.replace(/\//g, "__")}.js`, `// Mock of ${mod}\n${names.map((n) => `export const ${n} = () => undefined;`).join("\n")}\n`, "Mock written");
  }),
  tool("SnapshotUpdate", "camera", "testing", "Update test snapshots (after approval).", {}, program("SnapshotUpdate", () => ["npm", ["test", "--", "--updateSnapshot"]], 180)),
  tool("LoadTest", "zap", "testing", "Load-test an address with ab.", { url: "string", requests: "number?", concurrency: "number?" }, elsewhere("LoadTest", "ab (apache2-utils)", (a) => `ab -n ${Math.floor(Number(a.requests) || 100)} -c ${Math.floor(Number(a.concurrency) || 10)} ${shellWord(a.url, "http://127.0.0.1:3000/")}`)),
  tool("APITest", "send", "testing", "Call an API at a public address and show status and body (after approval).", { url: "string", method: "string?", body: "object?" }, (a, ctx) => httpCall("APITest", a, ctx, 30000, 5000)),
  // web and API
  tool("HTTPGet", "download", "web and API", "GET a public address (after approval).", { url: "string", headers: "object?" }, async (a, ctx) => {
    const r = await fetchText(a, ctx, "GET");
    return `HTTP ${r.status} (${r.duration} ms)\n${r.raw.slice(0, 5000)}`;
  }),
  tool("HTTPPost", "upload", "web and API", "POST JSON to a public address (after approval).", { url: "string", body: "object?", headers: "object?" }, async (a, ctx) => {
    const r = await fetchText(a, ctx, "POST");
    return `HTTP ${r.status} (${r.duration} ms)\n${r.raw.slice(0, 5000)}`;
  }),
  tool("WebScrape", "globe", "web and API", "A public page's text (after approval).", { url: "string", selector: "string?" }, async (a, ctx) => {
    const r = await fetchText(a, ctx, "GET");
    return htmlToText(r.raw).slice(0, 5000);
  }),
  tool("GraphQLQuery", "network", "web and API", "Send a GraphQL query to a public endpoint (after approval).", { url: "string", query: "string", variables: "object?" }, (a, ctx) =>
    httpCall("GraphQLQuery", { url: a.url, method: "POST", body: { query: str(a.query), variables: a.variables ?? {} } }, ctx, 30000, 10000),
  ),
  tool("WebhookTest", "webhook", "web and API", "Send a test event to a public webhook (after approval).", { url: "string", payload: "object?" }, (a, ctx) =>
    httpCall("WebhookTest", { url: a.url, method: "POST", body: a.payload ?? { event: "test", at: new Date().toISOString() } }, ctx, 15000, 5000),
  ),
  tool("OpenAPIParse", "file-json", "web and API", "The paths and methods of an OpenAPI JSON file.", { filePath: "string" }, async (a, ctx) => {
    const { text } = await csvText(a, ctx);
    let spec: { paths?: Record<string, Record<string, { summary?: string }>> };
    try {
      spec = JSON.parse(text);
    } catch (error) {
      throw new Error(`OpenAPIParse reads JSON specs (${errorText(error)}).`);
    }
    const rows = Object.entries(spec.paths ?? {}).flatMap(([p, ms]) => Object.entries(ms ?? {}).map(([m, op]) => `${m.toUpperCase()} ${p}${op?.summary ? ` — ${op.summary}` : ""}`));
    return rows.join("\n") || "No paths in the spec.";
  }),
  tool("JSONPath", "braces", "web and API", "The value at a path ($.a.b[0]) of a JSON file.", { filePath: "string", path: "string" }, async (a, ctx) => {
    const abs = access(ctx, a.filePath, "read");
    let data: unknown;
    try {
      data = JSON.parse(await ctx.readFile(abs));
    } catch (error) {
      throw new Error(`Not valid JSON (${errorText(error)}).`);
    }
    const v = jsonPath(data, str(a.path));
    return v === undefined ? `Nothing at ${str(a.path)}` : v;
  }),
  tool("URLShorten", "link", "web and API", "Shorten an address through a public shortener.", { url: "string" }, () =>
    "URLShorten is not available yet: sending workspace addresses to a third-party shortener needs a configured service, and none is configured."),
  // database
  tool("SchemaRead", "database", "database", "The schema of an SQLite database.", { dbPath: "string" }, async (a, ctx) => {
    const db = access(ctx, a.dbPath, "read");
    return elsewhere("SchemaRead", "sqlite3", () => `sqlite3 ${shellWord(relativeTo(ctx.workspacePath, db), "app.db")} .schema`)(a, ctx);
  }),
  tool("MigrationGen", "file-plus", "database", "Write a timestamped SQL migration file.", { name: "string", sql: "string?" }, (a, ctx) => {
    const name = str(a.name).toLowerCase().replace(/[^a-z0-9]+/g, "_").replace(/^_|_$/g, "");
    if (!name) throw new Error("MigrationGen requires a name.");
    const stamp = new Date().toISOString().replace(/\D/g, "").slice(0, 14);
    return writeNew(ctx, `migrations/${stamp}_${name}.sql`, `-- Migration: ${name}\n${str(a.sql) || "-- write the change here\n"}\n`, "Migration written");
  }),
  tool("SQLFormat", "align-left", "database", "Format an SQL statement.", { sql: "string" }, (a) => formatSql(str(a.sql))),
  tool("SQLExplain", "help-circle", "database", "Explain what an SQL statement does.", { sql: "string" }, (a) => `Explain this SQL step by step (tables, joins, filters, cost):\n${fence(formatSql(str(a.sql)))}`),
  tool("CSVRead", "table", "database", "The first rows of a CSV file.", { filePath: "string", rows: "number?" }, async (a, ctx) => {
    const { text } = await csvText(a, ctx);
    return text.split("\n").slice(0, Math.max(1, Math.min(200, Number(a.rows) || 10)) + 1).join("\n");
  }),
  tool("CSVToJSON", "file-json", "database", "Write a CSV file's rows as JSON beside it.", { filePath: "string" }, async (a, ctx) => {
    const { abs, text } = await csvText(a, ctx);
    const [head, ...rows] = parseCsv(text);
    if (!head) throw new Error("The CSV file has no rows.");
    const json = rows.map((r) => Object.fromEntries(head.map((h, i) => [h, r[i] ?? ""])));
    return writeNew(ctx, abs.replace(/\.[^./]*$/, "") + ".json", `${JSON.stringify(json, null, 2)}\n`, "JSON written");
  }),
  tool("DataClean", "eraser", "database", "Trimmed, de-duplicated rows of a CSV file (shown, not written).", { filePath: "string" }, async (a, ctx) => {
    const { text } = await csvText(a, ctx);
    const rows = parseCsv(text).map((r) => r.map((c) => c.trim()));
    const seen = new Set<string>();
    const kept = rows.filter((r) => (seen.has(JSON.stringify(r)) ? false : (seen.add(JSON.stringify(r)), true)));
    return `${rows.length - kept.length} duplicate rows dropped, ${kept.length} kept.\n${kept.slice(0, 20).map((r) => r.join(",")).join("\n")}`;
  }),
  // UI design
  tool("ComponentGenExtended", "component", "UI design", "Write a React component file.", { name: "string", path: "string?" }, (a, ctx) => {
    const n = componentName(a.name);
    return writeNew(ctx, `${str(a.path) || "src/components"}/${n}.tsx`, `export function ${n}() {\n  return <div className="${n.toLowerCase()}">${n}</div>;\n}\n`, "Component written");
  }),
  tool("A11yAudit", "accessibility", "UI design", "Accessibility issues in JSX and HTML.", { path: "string?" }, grepTool("<img(?![^>]*\\balt=)|<div[^>]*onClick|aria-hidden=\"true\"[^>]*tabIndex|<input(?![^>]*(aria-label|id=))", "src", "*.{jsx,tsx,html}", 60)),
  tool("TailwindSuggest", "wind", "UI design", "Tailwind classes for a stylesheet's common declarations.", { filePath: "string" }, async (a, ctx) => {
    const { code } = await codeOf(a, ctx, 100_000);
    const map: Array<[RegExp, string]> = [[/display:\s*flex/, "flex"], [/justify-content:\s*center/, "justify-center"], [/align-items:\s*center/, "items-center"], [/font-weight:\s*(bold|700)/, "font-bold"], [/text-align:\s*center/, "text-center"], [/border-radius:\s*\d/, "rounded"], [/position:\s*absolute/, "absolute"], [/width:\s*100%/, "w-full"]];
    const hits = map.filter(([re]) => re.test(code)).map(([, c]) => c);
    return hits.length ? `Classes to consider: ${hits.join(" ")}` : "No common declarations found.";
  }),
  tool("SVGOptimize", "file-image", "UI design", "Optimise an SVG with svgo into <name>_optimized.svg (after approval).", { filePath: "string" }, npx("SVGOptimize", (a, ctx) => {
    const p = programPath(ctx, a.filePath, "");
    if (!/\.svg$/i.test(p)) throw new Error("SVGOptimize takes an .svg file.");
    return ["svgo", p, "-o", p.replace(/\.svg$/i, "_optimized.svg")];
  })),
  tool("ColorPalette", "palette", "UI design", "A palette from a base colour.", { baseColor: "string?", darkMode: "boolean?" }, (a) => palette(str(a.baseColor) || "#34363a", a.darkMode !== false)),
  tool("ResponsiveCheckExtended", "monitor-smartphone", "UI design", "Media queries, fixed widths and viewport settings.", { path: "string?" }, grepTool("@media|width:\\s*\\d{4,}px|name=\"viewport\"|100vw", ".", "*.{css,scss,html,tsx,jsx}", 60)),
  // DevOps
  tool("DockerBuild", "container", "DevOps", "Build a container image.", { tag: "string?" }, elsewhere("DockerBuild", "docker", (a) => `docker build -t ${shellWord(a.tag, "app")} .`)),
  tool("DockerRun", "play", "DevOps", "Run a container image.", { image: "string", port: "string?" }, elsewhere("DockerRun", "docker", (a) => `docker run -d -p ${shellWord(a.port, "3000:3000")} ${shellWord(a.image, "app")}`)),
  tool("DockerCompose", "boxes", "DevOps", "Start compose services.", { service: "string?" }, elsewhere("DockerCompose", "docker", (a) => `docker compose up -d ${str(a.service) ? `${shellWord(a.service, "")} ` : ""}--build`)),
  tool("CIGenerate", "workflow", "DevOps", "Write a CI workflow that installs, builds and tests.", { node: "string?" }, (a, ctx) => {
    const node = /^\d{1,2}$/.test(str(a.node)) ? str(a.node) : "20";
    return writeNew(ctx, ".github/workflows/ci.yml", `name: CI\non: [push, pull_request]\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - uses: actions/checkout@v4\n      - uses: actions/setup-node@v4\n        with:\n          node-version: ${node}\n      - run: npm ci\n      - run: npm run build --if-present\n      - run: npm test\n`, "Workflow written");
  }),
  tool("EnvValidate", "settings", "DevOps", "Keys of .env.example missing from .env (names only, never values).", {}, async (_a, ctx) => {
    const keys = (t: string) => new Set([...t.matchAll(/^\s*(?:export\s+)?([A-Z_][A-Z0-9_]*)\s*=/gm)].map((m) => m[1]));
    const example = keys((await readOrEmpty(ctx, access(ctx, ".env.example", "read"))).content);
    const actual = keys((await readOrEmpty(ctx, access(ctx, ".env", "read"))).content);
    const missing = [...example].filter((k) => !actual.has(k));
    return `Missing from .env: ${missing.join(", ") || "none"}`;
  }),
  tool("HealthCheck", "heart-pulse", "DevOps", "Status and time of a public address.", { url: "string" }, async (a, ctx) => {
    const r = await fetchText(a, ctx, "GET");
    return `HTTP ${r.status} in ${r.duration} ms`;
  }),
  tool("LogStream", "scroll-text", "DevOps", "The last lines of a log file.", { filePath: "string", lines: "number?" }, async (a, ctx) => {
    const { text } = await csvText(a, ctx);
    return text.split("\n").slice(-Math.max(1, Math.min(500, Number(a.lines) || 50))).join("\n");
  }),
  tool("PortCheck", "plug-zap", "DevOps", "Which process listens on a port.", { port: "number" }, elsewhere("PortCheck", "ss or lsof", (a) => `ss -ltnp 'sport = :${Math.floor(Number(a.port) || 3000)}'`)),
  tool("ProcessList", "list", "DevOps", "Running node, python and java processes.", {}, elsewhere("ProcessList", "ps", () => "ps -eo pid,etime,args | grep -E 'node|python|java'")),
  tool("DiskUsage", "hard-drive", "DevOps", "Disk use of a folder.", { path: "string?" }, elsewhere("DiskUsage", "du", (a) => `du -sh ${shellWord(a.path, ".")}`)),
  // docs
  tool("JSDocGen", "file-text", "docs", "Prepare JSDoc comments for a file's functions.", { filePath: "string" }, filePrompt("Add JSDoc comments to each exported function of this file (parameters, return value, errors) with Edit; change no code.")),
  tool("ReadmeGen", "book", "docs", "Write README.md from the package metadata (after approval).", {}, async (_a, ctx) => {
    let pkg: { name?: string; description?: string; scripts?: Record<string, string> } = {};
    try {
      pkg = JSON.parse((await readOrEmpty(ctx, access(ctx, "package.json", "read"))).content || "{}");
    } catch {
      pkg = {};
    }
    const scripts = Object.keys(pkg.scripts ?? {}).map((s) => `- \`npm run ${s}\``).join("\n");
    return writeNew(ctx, "README.md", `# ${pkg.name ?? "Project"}\n\n${pkg.description ?? ""}\n\n## Getting started\n\n\`\`\`\nnpm install\n\`\`\`\n\n## Scripts\n\n${scripts || "- none"}\n`, "README written");
  }),
  tool("ChangelogGen", "file-clock", "docs", "The last 30 commits as a changelog.", {}, async (_a, ctx) => {
    const r = await ctx.runTool("git", ["log", "--oneline", "-30"], { cwd: access(ctx, ".", "read"), timeoutSecs: 20, signal: ctx.signal });
    if (!r.success) throw new Error(outputOf(r) || "git log failed");
    return r.stdout.split("\n").filter(Boolean).map((l) => `- ${l.replace(/^[0-9a-f]+ /, "")}`).join("\n");
  }),
  tool("CommentAdd", "message-square-plus", "docs", "Prepare comments that say why, not what.", { filePath: "string" }, filePrompt("Add comments to this file that explain why the code does what it does where that is not obvious; use Edit; change no code.")),
  tool("APIDocsGen", "book-open", "docs", "API docs with typedoc into docs/api (after approval).", {}, npx("APIDocsGen", () => ["typedoc", "--out", "docs/api", "src/"], 180)),
  tool("TranslateComment", "languages", "docs", "Prepare translating a file's comments.", { filePath: "string", language: "string?" }, promptTool((code, label, a) => `Translate the comments of ${label} into ${str(a.language) || "English"} with Edit; change no code.\n\n${fence(code)}`)),
  // AI/ML
  tool("PromptOptimize", "sparkles", "AI/ML", "Shorten a prompt without losing its instructions.", { prompt: "string" }, (a) => {
    const before = str(a.prompt);
    const after = tokenOptimizer.optimizePrompt(before);
    return `${after}\n\n(${estimate(before)} -> ${estimate(after)} tokens)`;
  }),
  tool("TokenCount", "hash", "AI/ML", "Estimated tokens of a text or file.", { text: "string?", filePath: "string?" }, async (a, ctx) => {
    const { code } = await codeOf(a, ctx, 5_000_000);
    return `Approx tokens: ${estimate(code)} (${code.length} characters)`;
  }),
  tool("VectorSearch", "search", "AI/ML", "Search the project memory by meaning.", { query: "string", limit: "number?" }, async (a, ctx) => {
    const memory = new ProjectMemory({ projectId: ctx.workspacePath });
    const hits = memory.searchMemory(str(a.query), { limit: Math.max(1, Math.min(20, Number(a.limit) || 5)) });
    return hits.length ? hits.map((h) => `[${h.type}] ${h.title}: ${h.summary.slice(0, 200)}`).join("\n") : "No memory matches.";
  }),
  tool("ClassifyText", "tags", "AI/ML", "Classify a text as bug, feature, question, docs or chore.", { text: "string" }, (a) => {
    const t = str(a.text).toLowerCase();
    return /\b(bug|crash|error|broken|fail)/.test(t) ? "bug" : /\b(add|feature|support|new)\b/.test(t) ? "feature" : /\?|\b(how|why|what)\b/.test(t) ? "question" : /\b(readme|docs?|document)/.test(t) ? "docs" : "chore";
  }),
  tool("SentimentAnalyze", "smile", "AI/ML", "Positive, negative or neutral by word counts.", { text: "string" }, (a) => {
    const t = str(a.text);
    const p = (t.match(POSITIVE) ?? []).length;
    const n = (t.match(NEGATIVE) ?? []).length;
    return { sentiment: p > n ? "positive" : n > p ? "negative" : "neutral", positive: p, negative: n };
  }),
  tool("SummarizeText", "text", "AI/ML", "The first sentences of a text or file.", { text: "string?", filePath: "string?", sentences: "number?" }, async (a, ctx) => {
    const { code } = await codeOf(a, ctx, 200_000);
    const parts = code.replace(/\s+/g, " ").match(/[^.!?]+[.!?]+/g) ?? [code];
    return parts.slice(0, Math.max(1, Math.min(20, Number(a.sentences) || 3))).join(" ").trim();
  }),
  // compatibility
  tool("FileStats", "file", "compatibility", "Lines, words and characters of a file.", { filePath: "string" }, async (a, ctx) => {
    const { code, label } = await codeOf(a, ctx, 50_000_000);
    return `${label}: ${code.split("\n").length} lines, ${code.split(/\s+/).filter(Boolean).length} words, ${code.length} characters`;
  }),
  tool("TodoFind", "list-todo", "compatibility", "TODO, FIXME, HACK and XXX notes.", { path: "string?" }, grepTool("\\b(TODO|FIXME|HACK|XXX)\\b", ".", undefined, 80)),
  tool("URLCheck", "link-2", "compatibility", "Whether a public address answers.", { url: "string" }, async (a, ctx) => {
    assertSafeFetchUrl(a.url);
    const r = await fetchText(a, ctx, "GET");
    return `${str(a.url)}: HTTP ${r.status} in ${r.duration} ms`;
  }),
  tool("ContrastCheck", "contrast", "compatibility", "WCAG contrast ratio of two hex colours.", { foreground: "string", background: "string" }, (a) => {
    const ratio = contrastRatio(str(a.foreground), str(a.background));
    return `Contrast ${ratio}:1 — AA ${ratio >= 4.5 ? "pass" : "fail"} (normal text), AA large ${ratio >= 3 ? "pass" : "fail"}, AAA ${ratio >= 7 ? "pass" : "fail"}`;
  }),
  tool("AnimationGen", "sparkles", "compatibility", "A CSS keyframe animation.", { name: "string?", type: '"fade"|"slide"|"scale"|"spin"?' }, (a) => {
    const n = /^[a-z][\w-]{0,40}$/i.test(str(a.name)) ? str(a.name) : "zem-anim";
    const frames: Record<string, string> = { fade: "from{opacity:0}to{opacity:1}", slide: "from{transform:translateY(16px);opacity:0}to{transform:none;opacity:1}", scale: "from{transform:scale(.9)}to{transform:scale(1)}", spin: "to{transform:rotate(360deg)}" };
    return `@keyframes ${n}{${frames[str(a.type)] ?? frames.fade}}\n.${n}{animation:${n} .4s ease both}\n@media (prefers-reduced-motion:reduce){.${n}{animation:none}}`;
  }),
  tool("ModelCompare", "scale", "compatibility", "Compare models for a task by cost, context and scores.", { task: "string?" }, async () => {
    const list = new ProviderRegistry().list();
    return list.slice(0, 12).map((p) => `${p.name}: cost ${p.costLevel}, context ${p.maxContext}, coding ${p.codingScore ?? 0}, reasoning ${p.reasoningScore ?? 0}`).join("\n");
  }),
  tool("CommitMessage", "git-commit", "compatibility", "A conventional commit message for the working-tree changes.", {}, async (_a, ctx) => {
    const r = await ctx.runTool("git", ["diff", "--stat", "HEAD"], { cwd: access(ctx, ".", "read"), timeoutSecs: 20, signal: ctx.signal });
    const files = r.stdout.split("\n").filter((l) => l.includes("|")).map((l) => l.split("|")[0].trim());
    if (!files.length) return "No changes to describe.";
    const kind = files.every((f) => /\.(md|txt)$/i.test(f)) ? "docs" : files.some((f) => /(test|spec)\./.test(f)) ? "test" : "feat";
    const scope = files[0].split("/").slice(-2, -1)[0] ?? "";
    return `${kind}${scope ? `(${scope})` : ""}: update ${files.length === 1 ? files[0] : `${files.length} files`}`;
  }),
  tool("BlogOutline", "notebook-text", "compatibility", "An outline for a blog post.", { topic: "string" }, (a) => `# ${str(a.topic) || "Topic"}\n\n1. The problem\n2. Why it matters\n3. The approach\n4. A worked example\n5. Pitfalls\n6. Summary and next steps`),
  tool("ReelScript", "clapperboard", "compatibility", "A short-video script outline.", { topic: "string", seconds: "number?" }, (a) => `Reel (${Math.floor(Number(a.seconds) || 30)} s): ${str(a.topic)}\n0-3 s hook\n3-20 s three quick points\n20-27 s the payoff\n27-30 s call to action`),
  tool("EmailWrite", "mail", "compatibility", "A draft email.", { to: "string?", purpose: "string" }, (a) => `Subject: ${str(a.purpose).slice(0, 60)}\n\nHi ${str(a.to) || "there"},\n\n${str(a.purpose)}\n\nBest regards,`),
  tool("JSONValidate", "check-circle", "compatibility", "Whether a JSON file or text parses.", { filePath: "string?", text: "string?" }, async (a, ctx) => {
    const { code, label } = await codeOf(a, ctx, 50_000_000);
    try {
      JSON.parse(code);
      return `${label}: valid JSON`;
    } catch (error) {
      return `${label}: invalid JSON (${errorText(error)})`;
    }
  }),
  tool("ReactComponentGen", "component", "compatibility", "Scaffold a React component file with props.", { name: "string", path: "string?" }, (a, ctx) => {
    const n = componentName(a.name);
    return writeNew(ctx, `${str(a.path) || "src/components"}/${n}.tsx`, `export interface ${n}Props {\n  title?: string;\n}\n\nexport function ${n}({ title = "${n}" }: ${n}Props) {\n  return <section>{title}</section>;\n}\n`, "Component written");
  }),
  tool("RAGPromptGen", "brain", "compatibility", "A retrieval-grounded prompt for a question.", { question: "string", context: "string?" }, (a) => `Answer the question using only the context. Say "not in the context" when it is not there.\n\nContext:\n${str(a.context)}\n\nQuestion: ${str(a.question)}`),
  tool("ZemTool1", "wrench", "compatibility", "A smoke-test tool.", { input: "string?" }, (a) => `ZemTool1 executed. Input: ${str(a.input) || "none"}`),
];


const ASKS_FIRST = new Set([
  "AnimationInject", "Benchmark", "Rollback", "VersionBump", "DeadCodeFind", "CircularDepFind", "TypeCoverage", "SecurityScanExtended", "LintAutoFix",
  "FormatCode", "ImportOptimize", "DuplicateCode", "TestCoverage", "TestFix", "MockGenerate", "SnapshotUpdate", "APITest", "HTTPGet", "HTTPPost",
  "WebScrape", "GraphQLQuery", "WebhookTest", "MigrationGen", "CSVToJSON", "ComponentGenExtended", "SVGOptimize", "CIGenerate", "HealthCheck",
  "ReadmeGen", "APIDocsGen", "URLCheck", "ReactComponentGen",
]);
for (const t of [...ADVANCED_TOOLS, ...EXTENDED_TOOLS]) if (ASKS_FIRST.has(t.name)) t.asksFirst = true;
