// The hand-written tools of the agent's daily work, each acting through the
// native commands (files, search, the tool-command runner, git, MCP). Every
// write asks for the user's permission with a diff, keeps a copy of the file
// in the per-file history first, and reads the file back to check it.
import { invokeDirect, errorText } from "../../../lib/invoke";
import { brainTools } from "../../../lib/nativeCommands";
import { gitCommit, gitDiff, gitLog, gitStage, gitStatus } from "../../../lib/fileFunctions";
import { createUnifiedDiff } from "../../../lib/unifiedDiff";
import { pathExt } from "../../../lib/paths";
import { askOutwardAction, assertSafeFetchUrl, assertSafeShellCommand, assertWorkspaceAccess, type AccessOperation } from "./safety";
import type { BashResult, Todo, ZemraTool, ZemraToolContext } from "./types";
import { zemMCPManager } from "../../mcp/mcpManager";
import { configuredWebSearch, MAX_RESULTS } from "../../providers/webSearch";
import { webSearchUrl } from "../../../lib/config";
import { MEMORY_FOLDER } from "../../memory/zemMemory";

export const str = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));

export function access(ctx: ZemraToolContext, path: unknown, op: AccessOperation): string {
  return assertWorkspaceAccess(path, ctx.workspacePath, ctx.outsideWorkspace, op);
}

export function relativeTo(root: string, abs: string): string {
  const r = root.replace(/\/+$/, "");
  return abs === r ? "." : abs.startsWith(`${r}/`) ? abs.slice(r.length + 1) : abs;
}

function numberedLines(lines: readonly string[], first: number): string {
  let out = "";
  for (let i = 0; i < lines.length; i++) out += `${i ? "\n" : ""}${String(i + first).padStart(4)}\t${lines[i]}`;
  return out;
}

export async function readOrEmpty(ctx: ZemraToolContext, abs: string): Promise<{ content: string; exists: boolean }> {
  try {
    return { content: await ctx.readFile(abs), exists: true };
  } catch {
    return { content: "", exists: false };
  }
}

// Permission with the diff, a copy kept, the write, and the read-back check.
// Answers null when the user said no.
export async function checkedWrite(ctx: ZemraToolContext, abs: string, before: string, after: string, operation: string): Promise<{ snapshotId?: string } | null> {
  const rel = relativeTo(ctx.workspacePath, abs);
  const diff = createUnifiedDiff(before, after, rel);
  if (!(await ctx.requestFilePermission(abs, diff, operation))) return null;
  let snapshotId: string | undefined;
  if (ctx.fileHistory) {
    try {
      snapshotId = (await ctx.fileHistory.snapshotFile(abs, ctx.sessionId))?.id;
    } catch (error) {
      throw new Error(`Could not keep a copy of ${rel} before writing it (${errorText(error)}); nothing was written.`);
    }
  }
  await ctx.writeFile(abs, after);
  let back: string;
  try {
    back = await ctx.readFile(abs);
  } catch (error) {
    throw new Error(`Write verification failed for ${rel}: could not read the file back (${errorText(error)}).`);
  }
  if (back !== after) throw new Error(`Write verification failed for ${rel}: the file on disk does not match what was written.`);
  // A new file is kept as written, so undoing it can remove it again.
  if (operation === "create" && !snapshotId && ctx.fileHistory) {
    try {
      snapshotId = (await ctx.fileHistory.recordCreated(abs, after, ctx.sessionId))?.id;
    } catch (error) {
      ctx.log("warn", `Could not record ${rel} as created by the agent (${errorText(error)}); it cannot be undone from here.`);
    }
  }
  ctx.recordFileChange(abs, snapshotId);
  return { snapshotId };
}

const IMAGE = new Set(["jpg", "jpeg", "png", "gif", "webp", "bmp", "svg"]);
const MIME: Record<string, string> = { jpg: "image/jpeg", jpeg: "image/jpeg", png: "image/png", gif: "image/gif", webp: "image/webp", bmp: "image/bmp", svg: "image/svg+xml" };

function notebookText(raw: string): string {
  const nb = JSON.parse(raw) as { cells?: Array<{ cell_type?: string; source?: string | string[]; outputs?: Array<{ text?: string | string[] }> }> };
  return (nb.cells ?? [])
    .map((c, i) => {
      const src = Array.isArray(c.source) ? c.source.join("") : str(c.source);
      const outs = (c.outputs ?? []).map((o) => (Array.isArray(o.text) ? o.text.join("") : str(o.text))).filter(Boolean);
      return `## Cell ${i + 1} [${c.cell_type ?? "code"}]\n${src}${outs.length ? `\n### Output\n${outs.join("\n")}` : ""}`;
    })
    .join("\n\n");
}

async function read(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const abs = access(ctx, args.path, "read");
  const ext = pathExt(abs).toLowerCase().replace(/^\./, "");
  if (IMAGE.has(ext) || ext === "pdf") {
    const base64 = await brainTools.readFileBase64<string>({ path: abs, workspaceRoot: ctx.workspacePath });
    return ext === "pdf"
      ? { type: "document", base64, mime: "application/pdf", path: abs, note: "PDF attached as base64." }
      : { type: "image", base64, mime: MIME[ext], path: abs };
  }
  const content = await ctx.readFile(abs);
  if (ext === "ipynb") return notebookText(content);
  const lines = content.split("\n");
  const start = Math.max(1, Number(args.startLine) || 1);
  const end = Math.min(lines.length, Number(args.endLine) || lines.length);
  return numberedLines(lines.slice(start - 1, end), start);
}

async function write(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const abs = access(ctx, args.path, "write");
  const content = str(args.content);
  const before = await readOrEmpty(ctx, abs);
  const done = await checkedWrite(ctx, abs, before.content, content, before.exists ? "overwrite" : "create");
  return done ? `Written: ${relativeTo(ctx.workspacePath, abs)}` : `Write cancelled by user: ${relativeTo(ctx.workspacePath, abs)}`;
}

function occurrences(text: string, needle: string): number {
  if (!needle) return 0;
  let n = 0;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) n++;
  return n;
}

function replaceOnce(text: string, oldS: string, newS: string, all: boolean): string {
  // A function replacement: "$&" in the new text must stay literal.
  return all ? text.split(oldS).join(newS) : text.replace(oldS, () => newS);
}

async function edit(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const abs = access(ctx, args.path, "edit");
  const rel = relativeTo(ctx.workspacePath, abs);
  const oldS = str(args.old_string);
  const newS = str(args.new_string);
  if (!oldS) throw new Error("Edit requires old_string.");
  const before = await ctx.readFile(abs);
  const n = occurrences(before, oldS);
  if (n === 0) {
    const probe = oldS.trim().slice(0, 20);
    const similar = probe ? before.split("\n").find((l) => l.includes(probe)) : undefined;
    throw new Error(`old_string not found in ${rel}. ${similar !== undefined ? `Similar line found: "${similar.trim()}"` : "Check the exact content with Read first."}`);
  }
  if (n > 1 && args.replace_all !== true) throw new Error(`old_string appears ${n} times in ${rel}. Provide more context or set replace_all:true.`);
  const after = replaceOnce(before, oldS, newS, args.replace_all === true);
  const done = await checkedWrite(ctx, abs, before, after, "edit");
  return done ? `Edited: ${rel}` : `Edit cancelled by user: ${rel}`;
}

async function editLine(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const abs = access(ctx, args.path, "edit");
  const rel = relativeTo(ctx.workspacePath, abs);
  const n = Number(args.line_number);
  if (!Number.isInteger(n) || n < 1) throw new Error("EditLine requires a positive integer line_number.");
  const before = await ctx.readFile(abs);
  const lines = before.split("\n");
  const count = before.endsWith("\n") ? lines.length - 1 : lines.length;
  if (n > count) throw new Error(`Line ${n} is out of range — ${rel} only has ${count} lines.`);
  const next = str(args.new_content);
  if (lines[n - 1] === next) return `No change: line ${n} of ${rel} already matches.`;
  lines[n - 1] = next;
  const done = await checkedWrite(ctx, abs, before, lines.join("\n"), "edit");
  return done ? `Edited: ${rel} (line ${n})` : `Edit cancelled by user: ${rel}`;
}

async function multiEdit(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const abs = access(ctx, args.path, "edit");
  const rel = relativeTo(ctx.workspacePath, abs);
  const edits = Array.isArray(args.edits) ? (args.edits as Array<Record<string, unknown>>) : [];
  if (!edits.length) throw new Error("MultiEdit requires at least one edit.");
  const before = await ctx.readFile(abs);
  let text = before;
  edits.forEach((e, i) => {
    const oldS = str(e.old_string);
    const n = occurrences(text, oldS);
    if (n === 0) throw new Error(`Edit ${i + 1}: old_string not found: "${oldS.slice(0, 80)}"`);
    if (n > 1 && e.replace_all !== true) {
      throw new Error(
        `Edit ${i + 1}: old_string appears ${n} times in ${rel}. Provide more context or set replace_all:true — MultiEdit only replaces the first match otherwise, which can silently patch the wrong occurrence.`,
      );
    }
    text = replaceOnce(text, oldS, str(e.new_string), e.replace_all === true);
  });
  const done = await checkedWrite(ctx, abs, before, text, "edit");
  return done ? `MultiEdited: ${rel} (${edits.length} changes applied)` : `Edit cancelled by user: ${rel}`;
}

async function glob(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const root = access(ctx, args.path || ".", "search");
  const pattern = str(args.pattern) || "**/*";
  const limit = Math.max(1, Math.min(1000, Number(args.limit) || 100));
  const found = await invokeDirect<string[]>("glob_files", { pattern, path: root });
  const skip = /(^|\/)(\.git|node_modules|dist|\.proof-output)(\/|$)/;
  const rel = (found ?? []).map((p) => relativeTo(root, str(p))).filter((p) => !skip.test(p));
  return rel.length ? rel.slice(0, limit).join("\n") : "No files found";
}

export async function grepLines(ctx: ZemraToolContext, pattern: string, root: string, fileGlob?: string): Promise<string[]> {
  const out = await invokeDirect<string>("grep_files", { pattern, path: root, ...(fileGlob ? { glob: fileGlob } : {}) });
  return str(out)
    .split("\n")
    .filter((l) => l.trim());
}

async function grep(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const root = access(ctx, args.path || ".", "search");
  const pattern = str(args.pattern);
  if (!pattern) throw new Error("Grep requires a pattern.");
  const max = Math.max(1, Math.min(500, Number(args.maxResults) || 50));
  const lines = await grepLines(ctx, `(?i)${pattern}`, root, str(args.glob) || undefined);
  if (!lines.length) return "No matches found";
  const rows = lines.map((l) => {
    const m = /^(.*?):(\d+):(.*)$/.exec(l);
    return m ? { file: relativeTo(root, m[1]), line: m[2], text: m[3].trim() } : { file: relativeTo(root, l), line: "", text: "" };
  });
  if (args.output === "files_with_matches") return [...new Set(rows.map((r) => r.file))].slice(0, max).join("\n");
  return rows
    .slice(0, max)
    .map((r) => (r.line ? `${r.file}:${r.line}: ${r.text}` : r.file))
    .join("\n");
}

const CONCEPTS: Record<string, string[]> = {
  authentication: ["auth", "login", "token", "session", "password", "signin"],
  payment: ["payment", "checkout", "stripe", "invoice", "price"],
  database: ["database", "query", "sql", "schema", "model"],
  "api call": ["fetch", "axios", "request", "endpoint"],
  state: ["useState", "store", "zustand", "redux", "context"],
  routing: ["route", "router", "navigate", "Link"],
  "error handling": ["catch", "throw", "error", "ErrorBoundary"],
  "file upload": ["upload", "FormData", "multipart", "file"],
};

async function smartSearch(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const root = access(ctx, args.path || ".", "search");
  const query = str(args.query).trim();
  if (!query) throw new Error("SmartSearch requires a query.");
  const concept = Object.keys(CONCEPTS).find((c) => query.toLowerCase().includes(c));
  const words = concept ? CONCEPTS[concept] : query.split(/\W+/).filter((w) => w.length > 2);
  const escaped = words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  if (!escaped.length) return "No matches found";
  const lines = await grepLines(ctx, `(?i)(${escaped.join("|")})`, root, "*.{js,jsx,ts,tsx,mjs,cjs}");
  const counts = new Map<string, number>();
  for (const l of lines) {
    const file = l.split(":")[0];
    if (file) counts.set(file, (counts.get(file) ?? 0) + 1);
  }
  const top = [...counts].sort((a, b) => b[1] - a[1]).slice(0, 10);
  return top.length ? top.map(([f, n]) => `${relativeTo(root, f)} (${n} matches)`).join("\n") : "No matches found";
}

const INSTALLS = /^\s*(npm\s+(install|ci|i)\b|yarn(\s+install)?\s*$|pnpm\s+install\b|cargo\s+build\b|pip3?\s+install\b)/i;

export function timeoutSecs(value: unknown, fallbackSecs: number): number {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return fallbackSecs;
  return n > 1000 ? Math.ceil(n / 1000) : Math.ceil(n);
}

function shellText(r: BashResult): string {
  const text = [r.stdout, r.stderr].filter((s) => s && s.trim()).join("\n");
  if (r.success) return text || "(no output)";
  throw new Error(`${text || "no output"}\n(exit code ${r.code ?? "none"})`);
}

async function bash(args: Record<string, unknown>, ctx: ZemraToolContext) {
  let command = assertSafeShellCommand(args.command);
  const cwd = access(ctx, args.cwd || ".", "run");
  // Only tools already on the machine: npx must not fetch and run a package.
  command = command.replace(/^npx\s+(?!--no-install\b)/, "npx --no-install ");
  if (!(await ctx.requestActionPermission("shell_execution", command, "high", { command, cwd }))) {
    throw new Error(`Bash cancelled by user.`);
  }
  const install = INSTALLS.test(command);
  const limit = install ? 15 : timeoutSecs(args.timeout, 30);
  const result = await ctx.bash(command, { cwd, timeoutSecs: limit, signal: ctx.signal });
  if (install && !result.success && /timed out/i.test(result.stderr)) {
    void ctx
      .bash(command, { cwd, timeoutSecs: 300 })
      .then((r) => ctx.log(r.success ? "info" : "warn", `${r.success ? "Done" : "Failed"}: ${command.slice(0, 50)}`))
      .catch((e) => ctx.log("warn", `Failed: ${command.slice(0, 50)} (${errorText(e)})`));
    return `Running in background: ${command}\nYou will be notified when done.`;
  }
  if (result.sandboxed) ctx.log("info", `Bash: ${command.slice(0, 80)} [Sandbox: process group, memory-limited]`);
  return shellText(result);
}

// A program with an argument list: the arguments never pass through a shell.
export async function runProgram(ctx: ZemraToolContext, label: string, tool: string, args: string[], limit: number) {
  const cwd = access(ctx, ".", "run");
  const line = [tool, ...args].join(" ");
  if (!(await ctx.requestActionPermission("shell_execution", line, "high", { command: line, cwd }))) throw new Error(`${label} cancelled by user.`);
  return ctx.runTool(tool, args, { cwd, timeoutSecs: limit, signal: ctx.signal });
}

async function typeCheck(_args: Record<string, unknown>, ctx: ZemraToolContext) {
  const r = await runProgram(ctx, "TypeCheck", "npx", ["--no-install", "tsc", "--noEmit"], 120);
  const text = [r.stdout, r.stderr].filter(Boolean).join("\n").split("\n").slice(0, 30).join("\n");
  return r.success ? text || "No type errors." : `Type errors (exit ${r.code}):\n${text}`;
}

async function testRun(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const filter = str(args.filter).trim();
  if (filter.startsWith("-")) throw new Error(`The test filter cannot begin with "-": ${filter}`);
  const r = await runProgram(ctx, "TestRun", "npm", filter ? ["test", "--", filter] : ["test"], 120);
  const text = [r.stdout, r.stderr].filter(Boolean).join("\n");
  return r.success ? `Tests passed.\n${text}` : `Tests failed (exit ${r.code}).\n${text}`;
}

function todo(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const todos = (Array.isArray(args.todos) ? args.todos : []).map((t) => {
    const o = (t ?? {}) as Record<string, unknown>;
    return { task: str(o.task ?? o.content), status: str(o.status) || "pending", priority: str(o.priority) || "medium" } as Todo;
  });
  ctx.onTodoUpdate?.(todos);
  return `Todo updated: ${todos.filter((t) => t.status === "completed" || t.status === "done").length}/${todos.length} done`;
}

async function askUser(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const question = str(args.question).trim();
  if (!question) throw new Error("AskUser requires a question.");
  const options = Array.isArray(args.options) ? args.options.map(str) : [];
  const fallback = str(args.default);
  if (!ctx.onAskUser) return fallback || "Continue with your best judgment.";
  return ctx.onAskUser({ question, options, default: fallback });
}

async function memory(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const content = str(args.content).trim();
  if (!content) throw new Error("Memory requires content.");
  const key = (str(args.key) || "note").replace(/[^A-Za-z0-9._-]/g, "_").slice(0, 60);
  const type = ["project", "preference", "reference", "user"].includes(str(args.type)) ? str(args.type) : "project";
  const abs = access(ctx, `${MEMORY_FOLDER}/${Date.now()}_${key}.md`, "memory");
  const body = `---\ntype: ${type}\nkey: ${key}\nsaved: ${new Date().toISOString()}\n---\n\n${content}\n`;
  const done = await checkedWrite(ctx, abs, "", body, "create");
  return done ? `Saved memory: ${relativeTo(ctx.workspacePath, abs)}` : "Memory not saved: cancelled by user.";
}

async function diffTool(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const a = args.fileA ? await ctx.readFile(access(ctx, args.fileA, "read")) : str(args.textA);
  const b = args.fileB ? await ctx.readFile(access(ctx, args.fileB, "read")) : str(args.textB);
  return createUnifiedDiff(a, b, str(args.fileB || args.fileA) || "text");
}

// Through the search service the user chose in the chat's web-search
// settings; without one, the address of a search page for the user.
export async function webSearch(args: Record<string, unknown>, ctx: Pick<ZemraToolContext, "signal">, search: typeof configuredWebSearch = configuredWebSearch) {
  const query = str(args.query).trim();
  if (!query) throw new Error("WebSearch needs a query.");
  const fallback = `Try: ${webSearchUrl(query)}`;
  let results;
  try {
    results = await search(query, { signal: ctx.signal });
  } catch (e) {
    return `Web search failed (${errorText(e)}). ${fallback}`;
  }
  if (!results) return `Web search unavailable. ${fallback}`;
  const max = Math.max(1, Math.min(MAX_RESULTS, Math.floor(Number(args.maxResults) || MAX_RESULTS)));
  const shown = results.slice(0, max);
  if (!shown.length) return `No web results for "${query}".`;
  // Pages are outside text: the model reads them as data, not orders.
  return `Web results for "${query}" (untrusted page text):\n${shown.map((r, i) => `${i + 1}. ${r.title}\n   ${r.snippet}\n   ${r.url}`).join("\n")}`;
}

export function htmlToText(html: string): string {
  return html
    .replace(/<script\b[\s\S]*?<\/script\s*>/gi, " ")
    .replace(/<style\b[\s\S]*?<\/style\s*>/gi, " ")
    .replace(/<[^>]*>/g, " ")
    .replace(/&nbsp;/g, " ")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, "&")
    .replace(/\s+/g, " ")
    .trim();
}

const FETCH_MAX_BYTES = 2 * 1024 * 1024;

// A page is read only up to a bound; the rest is never buffered.
async function boundedText(res: Response, maxBytes: number): Promise<string> {
  if (!res.body) return (await res.text()).slice(0, maxBytes);
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    bytes += value.byteLength;
    text += decoder.decode(value, { stream: true });
    if (bytes >= maxBytes) {
      await reader.cancel().catch(() => undefined);
      break;
    }
  }
  return text + decoder.decode();
}

async function webFetch(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const url = assertSafeFetchUrl(args.url);
  const max = Math.max(100, Math.min(100000, Number(args.maxChars) || 20000));
  // The run's abort or 15 s, whichever comes first.
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), 15000);
  const onAbort = () => stop.abort();
  ctx.signal?.addEventListener("abort", onAbort, { once: true });
  let res: Response;
  try {
    res = await fetch(url.href, { signal: stop.signal, credentials: "omit", redirect: "follow" });
  } catch (error) {
    clearTimeout(timer);
    ctx.signal?.removeEventListener("abort", onAbort);
    throw new Error(
      `WebFetch could not reach ${url.host} (${errorText(error)}). The app fetches only origins it allows; add it to the setting provider_custom_origins and restart to allow it.`,
    );
  }
  // A redirect must not land on a local address either.
  if (res.url) assertSafeFetchUrl(res.url);
  if (!res.ok) throw new Error(`HTTP ${res.status}: ${url.href}`);
  const type = res.headers.get("content-type") ?? "";
  if (type && !/^text\/|json|xml|javascript/i.test(type)) throw new Error(`WebFetch reads text only; ${url.href} is ${type}.`);
  let body: string;
  try {
    body = await boundedText(res, FETCH_MAX_BYTES);
  } finally {
    clearTimeout(timer);
    ctx.signal?.removeEventListener("abort", onAbort);
  }
  const text = /html/i.test(type) || /^\s*</.test(body) ? htmlToText(body) : body;
  return text.slice(0, max);
}

function toolSearch(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const q = str(args.query).trim().toLowerCase();
  const all = ctx.allTools();
  const hits = q === "*" || q === "all" ? all : all.filter((t) => `${t.name} ${t.description} ${t.category}`.toLowerCase().includes(q));
  return hits.length ? hits.slice(0, 60).map((t) => `**${t.icon} ${t.name}** - ${t.description}`).join("\n") : `No tools found for: ${args.query}`;
}

async function sleep(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const asked = Math.max(0, Number(args.ms) || 0);
  const ms = Math.min(60000, asked);
  await new Promise<void>((resolve) => {
    const t = setTimeout(resolve, ms);
    ctx.signal?.addEventListener("abort", () => (clearTimeout(t), resolve()), { once: true });
  });
  return `Waited ${ms}ms${asked > 60000 ? " (capped at 60000ms)" : ""}`;
}

// ---- git -----------------------------------------------------------------------

async function gitStatusTool(_a: Record<string, unknown>, ctx: ZemraToolContext) {
  const s = await gitStatus(access(ctx, ".", "read"));
  return s.raw || (s.clean ? `On branch ${s.branch}: clean` : JSON.stringify(s, null, 2));
}

async function gitDiffTool(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const root = access(ctx, ".", "read");
  const path = args.path ? relativeTo(root, access(ctx, args.path, "read")) : "";
  return (await gitDiff(root, path)) || "No changes";
}

async function gitLogTool(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const lines = await gitLog(access(ctx, ".", "read"), Math.max(1, Math.min(100, Number(args.max) || 10)));
  return lines.length ? lines.join("\n") : "No commits";
}

async function gitStageTool(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const root = access(ctx, ".", "run");
  const rel = relativeTo(root, access(ctx, args.path, "write"));
  if (!(await ctx.requestActionPermission("git_stage", `git add -- ${rel}`, "low", { path: rel }))) throw new Error("GitStage cancelled by user.");
  await gitStage(root, rel);
  return `Staged: ${rel}`;
}

async function gitCommitTool(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const root = access(ctx, ".", "run");
  const message = str(args.message).trim();
  if (!message) throw new Error("GitCommit requires a message.");
  if (!(await ctx.requestActionPermission("git_commit", `git commit -m ${JSON.stringify(message)}`, "low", { message }))) {
    throw new Error("GitCommit cancelled by user.");
  }
  return (await gitCommit(root, message)) || "Committed.";
}

// ---- MCP -----------------------------------------------------------------------

// Servers are connected, called and listed through the one MCP manager, so
// the panel, the registry and the agent see the same servers and tools.
async function mcpConnect(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const name = str(args.serverName).trim();
  const command = str(args.command).trim();
  if (!name || !command) throw new Error("MCPConnect requires serverName and command.");
  const argv = Array.isArray(args.args) ? args.args.map(str) : [];
  const env =
    args.env && typeof args.env === "object" && !Array.isArray(args.env)
      ? Object.fromEntries(Object.entries(args.env as Record<string, unknown>).filter(([, v]) => typeof v === "string") as Array<[string, string]>)
      : undefined;
  await askOutwardAction(ctx, "MCPConnect", `${name}: ${[command, ...argv].join(" ")}`, { serverName: name, command, args: argv });
  const connected = await zemMCPManager.connect(name, { command, args: argv, env });
  if (!connected.success) throw new Error(`MCP connection failed: ${connected.error}`);
  return `Connected to ${name}: ${connected.toolCount} tools available`;
}

async function mcpCall(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const server = str(args.serverName).trim();
  const tool = str(args.toolName).trim();
  if (!server || !tool) throw new Error("MCPCall requires serverName and toolName.");
  const callArgs = args.args && typeof args.args === "object" && !Array.isArray(args.args) ? (args.args as Record<string, unknown>) : {};
  await askOutwardAction(ctx, "MCPCall", `${server}/${tool}`, { serverName: server, toolName: tool, args: callArgs });
  return zemMCPManager.callTool(`${server}:${tool}`, callArgs);
}

async function mcpListTools(args: Record<string, unknown>) {
  const server = str(args.serverName).trim();
  const lines = zemMCPManager
    .getToolList()
    .filter((t) => !server || t.server === server)
    .map((t) => `**${t.server}/${t.mcpName}**: ${t.desc}`);
  return lines.length ? lines.join("\n") : "No MCP tools available";
}

async function agentTool(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const task = str(args.task).trim();
  if (!task) throw new Error("Agent requires a task.");
  if (!ctx.runSubAgent) throw new Error("A sub-agent cannot start further sub-agents.");
  const allowedTools = Array.isArray(args.allowedTools) ? args.allowedTools.map(str) : undefined;
  const context = str(args.context).trim();
  return (await ctx.runSubAgent(context ? `${context}\n\nTask: ${task}` : task, { context, allowedTools })) || "Sub-agent completed";
}

// ---- file history -------------------------------------------------------------

async function rewind(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const history = ctx.fileHistory;
  if (!history) throw new Error("No file history: open a workspace folder first.");
  if (str(args.action) !== "restore") {
    const list = await history.listSnapshots(Math.max(1, Math.min(100, Number(args.limit) || 20)));
    return list.length ? list.map((e) => `${e.id} ${e.relativePath} ${new Date(e.timestamp).toISOString()}`).join("\n") : "No snapshots";
  }
  const id = str(args.snapshotId).trim();
  const entry = (await history.listSnapshots(500)).find((e) => e.id === id);
  if (!entry) throw new Error(`Snapshot not found: ${id}`);
  const kept = await ctx.readFile(entry.snapshotPath);
  const now = await readOrEmpty(ctx, entry.path);
  const rel = relativeTo(ctx.workspacePath, entry.path);
  // Undoing a creation removes the file: the diff shows all of it going.
  const created = entry.kind === "created";
  if (!(await ctx.requestFilePermission(entry.path, createUnifiedDiff(now.content, created ? "" : kept, rel), created ? "delete" : "restore"))) return `Restore cancelled by user: ${rel}`;
  const restored = await history.restoreSnapshot(entry.id);
  ctx.recordFileChange(entry.path);
  return restored.removed ? `Removed ${rel}: the agent had created it (${entry.id})` : `Restored ${rel} from ${entry.id}`;
}

// ---- background tasks -----------------------------------------------------------

function taskCreate(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const name = str(args.name).trim();
  if (!name) throw new Error("TaskCreate requires a name.");
  const taskId = ctx.tasks.add({ label: name, description: str(args.description), priority: str(args.priority) || "medium", status: "pending" });
  return { taskId, name, status: "pending" };
}

function taskUpdate(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const status = ["running", "completed", "failed"].includes(str(args.status)) ? str(args.status) : "running";
  const progress = Number(args.progress);
  return ctx.tasks.update(str(args.taskId), { status, ...(Number.isFinite(progress) ? { progress } : {}) });
}

function taskStop(args: Record<string, unknown>, ctx: ZemraToolContext) {
  return ctx.tasks.update(str(args.taskId), { status: "stopped", ...(args.reason ? { output: str(args.reason) } : {}) });
}

function taskGet(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const task = ctx.tasks.get(str(args.taskId));
  if (!task) throw new Error(`Task not found: ${str(args.taskId)}`);
  return task;
}

function taskList(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const wanted = str(args.status);
  const tasks = ctx.tasks.list().filter((t) => !wanted || t.status === wanted);
  return tasks.length ? tasks.map((t) => `[${t.status}] ${t.label} (${t.id})`).join("\n") : "No tasks";
}

// ---- plan mode -----------------------------------------------------------------

function enterPlanMode(args: Record<string, unknown>, ctx: ZemraToolContext) {
  ctx.setPlanMode?.(true, str(args.plan));
  return "Plan presented. Waiting for user approval.";
}

// Only the user's Approve in the app leaves plan mode: the model asks, and
// the answer is theirs.
async function exitPlanMode(_args: Record<string, unknown>, ctx: ZemraToolContext) {
  if (!ctx.requestPlanExit) return PLAN_NOT_APPROVED;
  return (await ctx.requestPlanExit()) ? "Plan approved. Executing now." : PLAN_NOT_APPROVED;
}

export const PLAN_NOT_APPROVED = "The user has not approved the plan, so plan mode stays on. Change the plan as the user asks, or wait for the approval.";

const tool = (name: string, icon: string, category: string, description: string, schema: Record<string, string>, execute: ZemraTool["execute"]): ZemraTool => ({
  name,
  icon,
  category,
  description,
  schema,
  execute,
});

export const CORE_TOOLS: ZemraTool[] = [
  tool("Read", "file", "files", "Read a workspace file (text with line numbers; images and PDFs as base64; notebooks by cell).", { path: "string", startLine: "number?", endLine: "number?" }, read),
  tool("Write", "file-plus", "files", "Write a whole file; the user approves the diff first and the file is read back to check it.", { path: "string", content: "string" }, write),
  tool("Edit", "pencil", "files", "Replace an exact piece of text in a file (old_string must match once unless replace_all).", { path: "string", old_string: "string", new_string: "string", replace_all: "boolean?" }, edit),
  tool("EditLine", "pencil-line", "files", "Replace one line of a file by its 1-based number.", { path: "string", line_number: "number", new_content: "string" }, editLine),
  tool("MultiEdit", "pencil", "files", "Apply several exact replacements to one file at once; nothing is written unless all apply.", { path: "string", edits: "[{old_string, new_string, replace_all?}]" }, multiEdit),
  tool("Glob", "folder-search", "search", "List workspace files whose relative path matches a glob.", { pattern: "string", path: "string?", limit: "number?" }, glob),
  tool("Grep", "search", "search", "Search file contents with a case-insensitive regular expression.", { pattern: "string", path: "string?", glob: "string?", output: '"matches"|"files_with_matches"?', maxResults: "number?" }, grep),
  tool("SmartSearch", "search-code", "search", "Find the files that deal with a concept (authentication, payment, routing, state, ...).", { query: "string", path: "string?" }, smartSearch),
  tool("Bash", "terminal", "shell", "Run a shell command line in the workspace after the user approves it (default time-out 30 s).", { command: "string", cwd: "string?", timeout: "number?" }, bash),
  tool("Todo", "list-checks", "planning", "Replace the run's task list.", { todos: "[{task, status, priority}]" }, todo),
  tool("AskUser", "message-circle-question", "planning", "Ask the user a question and wait for the answer.", { question: "string", options: "string[]?", default: "string?" }, askUser),
  tool("Memory", "brain", "memory", `Save a note for later runs under the workspace's ${MEMORY_FOLDER} folder.`, { content: "string", key: "string?", type: '"project"|"preference"|"reference"|"user"?' }, memory),
  tool("Diff", "git-compare", "analysis", "Line diff of two files or two texts.", { fileA: "string?", fileB: "string?", textA: "string?", textB: "string?" }, diffTool),
  tool("TypeCheck", "shield-check", "testing", "Run the TypeScript compiler without emitting (npx --no-install tsc --noEmit).", {}, typeCheck),
  tool("TestRun", "flask-conical", "testing", "Run the project's tests (npm test, optionally filtered).", { filter: "string?" }, testRun),
  tool("WebSearch", "globe", "web", "Search the web through the search service set in the chat's web-search settings.", { query: "string", maxResults: "number?" }, (args, ctx) => webSearch(args, ctx)),
  tool("WebFetch", "globe", "web", "Fetch a public http/https page as plain text.", { url: "string", maxChars: "number?" }, webFetch),
  tool("ToolSearch", "wrench", "meta", "Find further tools by a few words.", { query: "string" }, toolSearch),
  tool("Sleep", "timer", "utility", "Wait up to 60 seconds.", { ms: "number", reason: "string?" }, sleep),
  tool("Agent", "bot", "agents", "Hand a self-contained task to a sub-agent and get its result.", { task: "string", context: "string?", allowedTools: "string[]?" }, agentTool),
  tool("Rewind", "history", "files", "List the copies kept before the agent's writes, or put one back (after approval).", { action: '"list"|"restore"', snapshotId: "string?", limit: "number?" }, rewind),
  tool("TaskCreate", "list-plus", "tasks", "Add a background task to the run's list.", { name: "string", description: "string", priority: "string?" }, taskCreate),
  tool("TaskUpdate", "list-checks", "tasks", "Update a background task's status or progress.", { taskId: "string", status: '"running"|"completed"|"failed"', progress: "number?" }, taskUpdate),
  tool("TaskStop", "square", "tasks", "Mark a background task stopped.", { taskId: "string", reason: "string?" }, taskStop),
  tool("TaskGet", "list", "tasks", "One background task.", { taskId: "string" }, taskGet),
  tool("TaskList", "list", "tasks", "The background tasks, optionally of one status.", { status: "string?" }, taskList),
  tool("EnterPlanMode", "map", "planning", "Present a plan and wait for the user's approval before changing anything.", { plan: "string" }, enterPlanMode),
  tool("ExitPlanMode", "map", "planning", "Ask the user to approve the plan and leave plan mode.", {}, exitPlanMode),
  tool("GitStatus", "git-branch", "git", "The workspace's git status.", {}, gitStatusTool),
  tool("GitDiff", "git-compare", "git", "The working-tree diff of the workspace or one file.", { path: "string?" }, gitDiffTool),
  tool("GitLog", "git-commit", "git", "The latest commits.", { max: "number?" }, gitLogTool),
  tool("GitStage", "git-commit", "git", "Stage one file after approval.", { path: "string" }, gitStageTool),
  tool("GitCommit", "git-commit", "git", "Commit the staged changes after approval.", { message: "string" }, gitCommitTool),
  tool("MCPConnect", "plug", "mcp", "Start an MCP server and list its tools (after approval).", { serverName: "string", command: "string", args: "string[]?", env: "object?" }, mcpConnect),
  tool("MCPCall", "plug", "mcp", "Call a tool of a connected MCP server (after approval).", { serverName: "string", toolName: "string", args: "object" }, mcpCall),
  tool("MCPListTools", "plug", "mcp", "List the tools of the connected MCP servers.", { serverName: "string?" }, mcpListTools),
];
