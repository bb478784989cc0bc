// The rest of the agent's hand-written tools: notebooks, the REPL, the
// PowerShell mapping, background monitors, worktrees, design, data and
// snippet helpers, HTTP calls and the small conversation tools. Programs
// run as argument lists through the native tool runner; a tool whose
// service is not built yet says so instead of pretending.
import { errorText, invokeDirect } from "../../../lib/invoke";
import { brainTools } from "../../../lib/nativeCommands";
import { readJson, writeJson } from "../../../lib/storage";
import { tokenOptimizer } from "../../providers/tokenOptimizer";
import { costTracker } from "../../providers/costTracker";
import { ZemSession } from "../../session/conversations";
import { clientRateLimit } from "../../session/rateLimit";
import { requiredContribution } from "../contributions";
import { parsedShape } from "./codeShape";
import { lspTool } from "./lspTool";
import { access, checkedWrite, readOrEmpty, relativeTo, runProgram, str } from "./coreTools";
import { askOutwardAction, assertSafeFetchUrl, assertSafePowerShellCommand, assertSafeShellCommand } from "./safety";
import type { BashResult, ZemraTool, ZemraToolContext } from "./types";

const outputOf = (r: BashResult) => [r.stdout, r.stderr].filter((s) => s && s.trim()).join("\n");

// ---- notebooks ---------------------------------------------------------------------

interface NotebookCell {
  id?: string;
  cell_type: string;
  source: string | string[];
  metadata?: Record<string, unknown>;
  outputs?: unknown[];
  execution_count?: number | null;
}

function sourceLines(text: string): string[] {
  return text.split(/(?<=\n)/);
}

// Edits one cell of a parsed notebook; answers the new notebook text.
export function editNotebook(raw: string, args: { cellId?: string; newSource?: string; cellType?: string; editMode?: string }): string {
  let nb: { cells?: NotebookCell[] } & Record<string, unknown>;
  try {
    nb = JSON.parse(raw);
  } catch (error) {
    throw new Error(`The notebook is not valid JSON (${errorText(error)}).`);
  }
  if (!nb || typeof nb !== "object" || !Array.isArray(nb.cells)) throw new Error("The notebook has no cells list.");
  const cells = nb.cells;
  const mode = args.editMode || "replace";
  if (!["replace", "insert", "delete"].includes(mode)) throw new Error(`Unknown editMode: ${mode} (use replace, insert or delete).`);
  const wanted = str(args.cellId).trim();
  let at = 0;
  if (wanted) {
    at = cells.findIndex((c, i) => c.id === wanted || String(i) === wanted || `cell-${i}` === wanted);
    if (at < 0) throw new Error(`Cell not found: ${wanted}`);
  }
  const type = args.cellType === "markdown" ? "markdown" : args.cellType === "raw" ? "raw" : "code";
  const fresh = (): NotebookCell =>
    type === "code" ? { cell_type: "code", source: sourceLines(str(args.newSource)), metadata: {}, outputs: [], execution_count: null } : { cell_type: type, source: sourceLines(str(args.newSource)), metadata: {} };
  if (mode === "delete") {
    if (!cells.length) throw new Error("The notebook has no cell to delete.");
    cells.splice(at, 1);
  } else if (mode === "insert") {
    cells.splice(cells.length ? at + 1 : 0, 0, fresh());
  } else {
    if (!cells.length) cells.push(fresh());
    else {
      const old = cells[at];
      const type2 = args.cellType ? type : old.cell_type;
      cells[at] =
        type2 === "code"
          ? { ...old, cell_type: "code", source: sourceLines(str(args.newSource)), outputs: [], execution_count: null }
          : { ...Object.fromEntries(Object.entries(old).filter(([k]) => k !== "outputs" && k !== "execution_count")), cell_type: type2, source: sourceLines(str(args.newSource)) } as NotebookCell;
    }
  }
  return `${JSON.stringify(nb, null, 2)}\n`;
}

async function notebookEdit(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const abs = access(ctx, args.notebookPath ?? args.path, "edit");
  if (!/\.ipynb$/i.test(abs)) throw new Error("NotebookEdit edits .ipynb notebooks only.");
  const before = await ctx.readFile(abs);
  const after = editNotebook(before, { cellId: str(args.cellId), newSource: str(args.newSource), cellType: str(args.cellType) || undefined, editMode: str(args.editMode) || undefined });
  const rel = relativeTo(ctx.workspacePath, abs);
  const done = await checkedWrite(ctx, abs, before, after, "edit");
  return done ? `Notebook edited: ${rel} (${str(args.editMode) || "replace"})` : `Edit cancelled by user: ${rel}`;
}

// ---- REPL, PowerShell, Monitor --------------------------------------------------------

// The code travels as its own argument; the fixed wrapper runs it as the
// body of a strict-mode function and prints the result as JSON.
const NODE_WRAPPER =
  'const code=process.argv[1];Promise.resolve().then(()=>(new Function(`"use strict";\\n${code}`))()).then(v=>{process.stdout.write(v===undefined?"undefined":JSON.stringify(v,null,2)??String(v))},e=>{process.stderr.write(String(e&&e.stack||e));process.exit(1)})';
const PYTHON_WRAPPER = "import sys\nexec(compile(sys.argv[1], '<repl>', 'exec'), {'__name__': '__repl__'})";

export function replArgv(language: string, code: string): { tool: string; args: string[] } {
  const lang = language.toLowerCase();
  if (lang === "python" || lang === "py" || lang === "python3") return { tool: "python3", args: ["-c", PYTHON_WRAPPER, code] };
  if (!lang || lang === "javascript" || lang === "js" || lang === "node") return { tool: "node", args: ["-e", NODE_WRAPPER, "--", code] };
  throw new Error(`REPL runs javascript or python, not ${language}.`);
}

async function repl(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const code = str(args.code);
  if (!code.trim()) throw new Error("REPL requires code.");
  const { tool, args: argv } = replArgv(str(args.language), code);
  const r = await runProgram(ctx, "REPL", tool, argv, 30);
  if (!r.success) throw new Error(`REPL error: ${outputOf(r) || `exit code ${r.code}`}`);
  return r.stdout || "undefined";
}

// PowerShell on Linux is pwsh. The tool runner starts a command line in
// pwsh when it is installed and in bash otherwise, so the first call asks
// which one answers before anything the model wrote runs.
let pwshProbe: Promise<boolean> | null = null;
export function forgetPwshProbeForTests() {
  pwshProbe = null;
}

async function hasPwsh(ctx: ZemraToolContext): Promise<boolean> {
  pwshProbe ??= ctx
    .runTool("pwsh", [...PWSH_FLAGS, "$PSVersionTable.PSEdition"], { timeoutSecs: 20 })
    .then((r) => r.success && /^(Core|Desktop)\s*$/.test(r.stdout.trim()))
    .catch(() => false);
  const found = await pwshProbe;
  if (!found) pwshProbe = null;
  return found;
}

// A command line of the Bash tool is always bash's; PowerShell is started by
// name with the script as one argument.
const PWSH_FLAGS = ["-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"];

export const NO_PWSH = "PowerShell is not installed on this machine. Install pwsh (PowerShell for Linux) to use this tool, or use Bash for shell commands.";

async function powerShell(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const command = assertSafePowerShellCommand(args.command);
  const cwd = access(ctx, args.cwd || ".", "run");
  if (!(await hasPwsh(ctx))) return NO_PWSH;
  if (!(await ctx.requestActionPermission("shell_execution", `pwsh -Command ${command}`, "high", { command, cwd }))) throw new Error("PowerShell cancelled by user.");
  const r = await ctx.runTool("pwsh", [...PWSH_FLAGS, command], { cwd, timeoutSecs: 120, signal: ctx.signal });
  if (!r.success) throw new Error(`${outputOf(r) || "no output"}\n(exit code ${r.code ?? "none"})`);
  return outputOf(r) || "(no output)";
}

async function monitor(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const command = assertSafeShellCommand(args.command);
  const cwd = access(ctx, args.cwd || ".", "run");
  const label = str(args.description).trim() || command.slice(0, 60);
  if (!(await ctx.requestActionPermission("shell_execution", command, "high", { command, cwd }))) throw new Error("Monitor cancelled by user.");
  const taskId = ctx.tasks.add({ label, description: command, priority: "medium", status: "running" });
  void ctx
    .bash(command, { cwd, timeoutSecs: 300, signal: ctx.signal })
    .then((r) => {
      const output = outputOf(r).slice(0, 2000);
      ctx.tasks.update(taskId, { status: r.success ? "completed" : "failed", output });
      ctx.postMessage?.(`## Monitor Complete [${taskId}]\n\n\`\`\`\n${output || "(no output)"}\n\`\`\``);
    })
    .catch((e) => {
      ctx.tasks.update(taskId, { status: ctx.signal?.aborted ? "stopped" : "failed", output: errorText(e) });
    });
  return { taskId, message: `Monitoring in the background: ${label}` };
}

// ---- schedules, teams -------------------------------------------------------------------

export const SCHEDULES_KEY = "zemra.agent.schedules.v1";
export interface ScheduleRecord {
  id: string;
  task: string;
  intervalMs: number;
  maxRuns: number;
  createdAt: string;
  workspacePath: string;
}

function scheduleCron(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const task = str(args.task).trim();
  if (!task) throw new Error("ScheduleCron requires a task.");
  const interval = Number(args.intervalMs);
  if (!Number.isFinite(interval) || interval <= 0) throw new Error("ScheduleCron requires a positive intervalMs.");
  const runs = Number(args.maxRuns ?? 10);
  const record: ScheduleRecord = {
    id: (str(args.id).trim() || `cron-${Date.now().toString(36)}`).replace(/[^\w.-]/g, "_").slice(0, 60),
    task: task.slice(0, 2000),
    intervalMs: Math.max(1000, Math.round(interval)),
    maxRuns: Number.isInteger(runs) && runs > 0 ? Math.min(runs, 1000) : 10,
    createdAt: new Date().toISOString(),
    workspacePath: ctx.workspacePath,
  };
  const list = readJson<ScheduleRecord[]>(SCHEDULES_KEY, []);
  const stored = writeJson(SCHEDULES_KEY, [record, ...(Array.isArray(list) ? list : []).filter((r) => r.id !== record.id)].slice(0, 100));
  if (!stored.ok) throw new Error(`The schedule was not saved: ${stored.error}`);
  return `Schedule ${record.id} saved: "${record.task.slice(0, 80)}" every ${record.intervalMs} ms, at most ${record.maxRuns} runs. The desktop app runs it while it is open (one catch-up run after a pause), and every change it makes waits for your approval.`;
}

function subAgents(ctx: ZemraToolContext) {
  if (!ctx.runSubAgent) throw new Error("A sub-agent cannot start further sub-agents.");
  return ctx.runSubAgent;
}

// Every task runs in a sub-agent of this run, so each of their writes and
// commands asks through the same approval path as the run's own.
async function swarm(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const tasks = Array.isArray(args.tasks) ? args.tasks.map((t) => str(t).trim()).filter(Boolean) : [];
  if (!tasks.length) throw new Error("Swarm requires at least one task.");
  const run = subAgents(ctx);
  const out = await (await requiredContribution("swarm", "Swarm")).runSubAgents({ tasks, maxWorkers: args.maxWorkers === undefined ? undefined : Number(args.maxWorkers), run: (task) => run(task, {}) });
  const failed = out.results.filter((r) => r.status === "error").length;
  ctx.postMessage?.(
    `## Swarm Complete\n\n${out.results.map((r) => `### ${r.task.slice(0, 80)}\n${r.status === "error" ? "Failed: " : ""}${r.result.slice(0, 500) || "(no result)"}`).join("\n\n")}`,
  );
  const done = out.results.length - failed;
  const head = failed ? `${done} of ${out.results.length} tasks completed in parallel; ${failed} failed` : `${done} tasks completed in parallel`;
  return out.skipped.length ? `${head}. ${out.skipped.length} more not started: a swarm runs at most ${out.results.length} tasks.` : head;
}

async function teamCreate(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const run = subAgents(ctx);
  const agentTeams = await requiredContribution("teams", "TeamCreate");
  const team = agentTeams.create(str(args.teamName), Array.isArray(args.agents) ? (args.agents as Array<Record<string, unknown>>) : []);
  ctx.postMessage?.(`## Team ${team.name}\n\n${team.members.map((m) => `- **${m.name}** (${m.role}): ${m.task}`).join("\n")}`);
  const members = await agentTeams.runMembers(team.name, (m) => run(`You are ${m.name}, a ${m.role} agent.\n\nTask: ${m.task}`, { context: `You are ${m.name}, a ${m.role} agent.` }));
  return members.map((m) => `${m.name}: ${m.status === "error" ? "failed: " : ""}${(m.result ?? "").slice(0, 200)}`).join("\n");
}

// ---- worktrees and git -----------------------------------------------------------------------

export function assertGitRef(value: unknown, label: string): string {
  const v = str(value).trim();
  if (!v || v.startsWith("-") || v.includes("..") || v.includes("@{") || !/^[A-Za-z0-9._/-]+$/.test(v) || v.endsWith(".lock") || v.endsWith("/")) {
    throw new Error(`Unsafe ${label}: ${v}`);
  }
  return v;
}

function parentOf(path: string): string {
  const p = path.replace(/\/+$/, "");
  return p.slice(0, p.lastIndexOf("/")) || "/";
}

async function git(ctx: ZemraToolContext, args: string[], timeout = 60) {
  return ctx.runTool("git", args, { cwd: access(ctx, ".", "run"), timeoutSecs: timeout, signal: ctx.signal });
}

async function enterWorktree(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const branch = assertGitRef(args.branch, "branch");
  const base = assertGitRef(args.baseBranch || "main", "base branch");
  const path = `${parentOf(access(ctx, ".", "run"))}/worktree-${branch.replace(/\//g, "-")}`;
  const line = `git worktree add ${path} -b ${branch} ${base}`;
  if (!(await ctx.requestActionPermission("shell_execution", line, "medium", { branch, baseBranch: base, path }))) throw new Error("EnterWorktree cancelled by user.");
  const r = await git(ctx, ["worktree", "add", path, "-b", branch, base]);
  if (!r.success) throw new Error(outputOf(r) || `git worktree add failed (exit ${r.code})`);
  return `Worktree ready at ${path} on branch ${branch} (from ${base}).`;
}

// Leaving keeps the worktree and the branch: removing either is a deletion,
// which agent tools never do.
async function exitWorktree(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const branch = assertGitRef(args.branch, "branch");
  const path = `${parentOf(access(ctx, ".", "run"))}/worktree-${branch.replace(/\//g, "-")}`;
  let merged = "";
  if (args.merge === true) {
    if (!(await ctx.requestActionPermission("shell_execution", `git merge ${branch}`, "medium", { branch }))) throw new Error("ExitWorktree cancelled by user.");
    const r = await git(ctx, ["merge", "--no-edit", branch]);
    if (!r.success) throw new Error(outputOf(r) || `git merge failed (exit ${r.code})`);
    merged = `Merged ${branch}. `;
  }
  return `${merged}The worktree at ${path} and the branch ${branch} are kept: agent tools never delete. Remove them yourself when done (git worktree remove ${path}; git branch -d ${branch}).`;
}

export function featureBranch(feature: string): string {
  const slug = feature
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 60);
  if (!slug) throw new Error("GitRudo requires a feature name.");
  return `feature/${slug}`;
}

async function gitRudo(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const branch = featureBranch(str(args.feature));
  const message = str(args.commitMessage).trim();
  const steps: string[][] = [["checkout", "-b", branch], ...(message ? [["add", "-u"], ["commit", "-m", message]] : []), ["push", "-u", "origin", branch]];
  const lines = steps.map((s) => `git ${s.map((a) => (/\s/.test(a) ? JSON.stringify(a) : a)).join(" ")}`).join("\n");
  if (!(await ctx.requestActionPermission("git_push", lines, "critical", { feature: args.feature, branch, commitMessage: message }))) throw new Error("GitRudo cancelled by user.");
  const out: string[] = [];
  for (const s of steps) {
    const r = await git(ctx, s, 120);
    out.push(`$ git ${s.join(" ")}\n${outputOf(r)}`);
    if (!r.success) throw new Error(`${out.join("\n")}\n(exit code ${r.code})`);
  }
  return out.join("\n");
}

// ---- HTTP -----------------------------------------------------------------------------

export async function httpCall(tool: string, args: Record<string, unknown>, ctx: ZemraToolContext, limitMs: number, maxBody: number) {
  const url = assertSafeFetchUrl(args.url);
  if (!clientRateLimit(`${tool}:${url.host}`, 20)) throw new Error(`${tool} rate limit exceeded (20/min). Try again shortly.`);
  const method = (str(args.method) || (tool === "RemoteTrigger" ? "POST" : "GET")).toUpperCase();
  if (!/^(GET|HEAD|POST|PUT|PATCH|DELETE|OPTIONS)$/.test(method)) throw new Error(`Unknown HTTP method: ${method}`);
  const headers: Record<string, string> = {};
  if (args.headers && typeof args.headers === "object") for (const [k, v] of Object.entries(args.headers as Record<string, unknown>)) headers[k] = str(v);
  const hasBody = method !== "GET" && method !== "HEAD" && args.body !== undefined;
  if (hasBody && !Object.keys(headers).some((k) => k.toLowerCase() === "content-type")) headers["Content-Type"] = "application/json";
  if (args.auth) headers.Authorization = `Bearer ${str(args.auth)}`;
  const shown = `${method} ${url.href}`;
  await askOutwardAction(ctx, tool, shown, { url: url.href, method });
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), limitMs);
  const onAbort = () => stop.abort();
  ctx.signal?.addEventListener("abort", onAbort, { once: true });
  const started = Date.now();
  try {
    const res = await fetch(url.href, {
      method,
      headers,
      credentials: "omit",
      signal: stop.signal,
      ...(hasBody ? { body: typeof args.body === "string" ? args.body : JSON.stringify(args.body) } : {}),
    });
    if (res.url) assertSafeFetchUrl(res.url);
    const raw = (await res.text()).slice(0, Math.max(maxBody, 10000));
    let body: unknown = raw.slice(0, maxBody);
    try {
      body = JSON.parse(raw);
    } catch {
      // Text stays text.
    }
    return { status: res.status, ok: res.ok, duration: Date.now() - started, headers: Object.fromEntries(res.headers.entries()), body, raw: raw.slice(0, 10000) };
  } catch (error) {
    if (stop.signal.aborted && !ctx.signal?.aborted) throw new Error(`${tool}: no answer from ${url.host} within ${limitMs / 1000} s`);
    throw new Error(`${tool} could not reach ${url.host} (${errorText(error)})`);
  } finally {
    clearTimeout(timer);
    ctx.signal?.removeEventListener("abort", onAbort);
  }
}

// ---- design ----------------------------------------------------------------------------

function hexToHsl(hex: string): [number, number, number] {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) throw new Error(`Not a hex colour: ${hex}`);
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, Math.round(l * 100)];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  const hue = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return [Math.round(hue * 60), Math.round(s * 100), Math.round(l * 100)];
}

export function palette(baseColor: string, darkMode: boolean): Record<string, string> {
  const [h, s, l] = hexToHsl(baseColor);
  const hsl = (hh: number, ss: number, ll: number) => `hsl(${((hh % 360) + 360) % 360}, ${ss}%, ${ll}%)`;
  return {
    primary: hsl(h, s, l),
    secondary: hsl(h + 30, s, l),
    accent: hsl(h + 180, Math.max(s, 40), darkMode ? 60 : 45),
    background: darkMode ? hsl(h, 10, 8) : hsl(h, 20, 98),
    surface: darkMode ? hsl(h, 10, 13) : hsl(h, 15, 94),
    text: darkMode ? hsl(h, 10, 92) : hsl(h, 15, 12),
    muted: darkMode ? hsl(h, 8, 60) : hsl(h, 8, 42),
    border: darkMode ? hsl(h, 10, 22) : hsl(h, 12, 84),
    success: "#22c55e",
    warning: "#f59e0b",
    error: "#ef4444",
  };
}

async function globFiles(ctx: ZemraToolContext, pattern: string, path: string): Promise<string[]> {
  const root = access(ctx, path || ".", "search");
  const found = await invokeDirect<string[]>("glob_files", { pattern, path: root });
  return (found ?? []).map(str).filter((p) => !/(^|\/)(\.git|node_modules|dist|\.proof-output)(\/|$)/.test(relativeTo(root, p)));
}

async function designTokens(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const files = (await globFiles(ctx, "**/*.css", str(args.path) || "src")).slice(0, 40);
  const colours = new Set<string>();
  const spacing = new Set<string>();
  const type = new Set<string>();
  for (const f of files) {
    const css = (await readOrEmpty(ctx, f)).content;
    for (const m of css.matchAll(/#[0-9a-fA-F]{3,8}\b|rgba?\([^)]*\)|hsla?\([^)]*\)/g)) if (colours.size < 80) colours.add(m[0]);
    for (const m of css.matchAll(/\b(?:margin|padding|gap)[\w-]*\s*:\s*([^;}\n]+)/g)) if (spacing.size < 80) spacing.add(m[1].trim());
    for (const m of css.matchAll(/\b(?:font-family|font-size|font-weight|line-height)\s*:\s*([^;}\n]+)/g)) if (type.size < 80) type.add(m[1].trim());
  }
  if (!files.length) return "No CSS files found.";
  return { files: files.length, colours: [...colours], spacing: [...spacing], typography: [...type] };
}

async function designReview(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const files = (await globFiles(ctx, "**/*.css", "src")).slice(0, 20);
  let budget = 9000;
  const parts: string[] = [];
  for (const f of files) {
    if (budget <= 0) break;
    const css = (await readOrEmpty(ctx, f)).content.slice(0, Math.min(1200, budget));
    budget -= css.length;
    parts.push(`/* ${relativeTo(ctx.workspacePath, f)} */\n${css}`);
  }
  const focus = str(args.focus) || "visual hierarchy, spacing, colour contrast, typography and responsiveness";
  return `Review this project's design with a focus on ${focus}. Give findings first, each with the file and a concrete fix.\n\n${parts.join("\n\n") || "(no CSS files under src)"}`;
}

// ---- data --------------------------------------------------------------------------------

export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = "";
  let quoted = false;
  const delim = text.split("\n", 1)[0].includes("\t") ? "\t" : ",";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') (cell += '"'), i++;
      else if (c === '"') quoted = false;
      else cell += c;
    } else if (c === '"' && cell === "") quoted = true;
    else if (c === delim) row.push(cell), (cell = "");
    else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      row.push(cell);
      if (row.some((x) => x !== "")) rows.push(row);
      row = [];
      cell = "";
    } else cell += c;
  }
  row.push(cell);
  if (row.some((x) => x !== "")) rows.push(row);
  return rows;
}

export function analyseRows(rows: Array<Record<string, unknown>>, column?: string) {
  const columns = rows.length ? Object.keys(rows[0]) : [];
  const stats: Record<string, { count: number; min: number; max: number; average: number; median: number }> = {};
  for (const col of column ? [column] : columns) {
    const nums = rows.map((r) => r[col]).filter((v) => v !== "" && v !== null && v !== undefined).map(Number).filter(Number.isFinite).sort((a, b) => a - b);
    if (!nums.length) continue;
    const mid = Math.floor(nums.length / 2);
    const median = nums.length % 2 ? nums[mid] : (nums[mid - 1] + nums[mid]) / 2;
    const round = (n: number) => Math.round(n * 100) / 100;
    stats[col] = { count: nums.length, min: nums[0], max: nums[nums.length - 1], average: round(nums.reduce((s, n) => s + n, 0) / nums.length), median: round(median) };
  }
  return { columns, stats };
}

async function dataAnalyze(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const abs = access(ctx, args.filePath, "read");
  const text = await ctx.readFile(abs);
  let rows: Array<Record<string, unknown>>;
  if (/\.json$/i.test(abs) || /^\s*[[{]/.test(text)) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch (error) {
      throw new Error(`DataAnalyze could not parse ${relativeTo(ctx.workspacePath, abs)} as JSON (${errorText(error)}).`);
    }
    rows = (Array.isArray(parsed) ? parsed : [parsed]).filter((r): r is Record<string, unknown> => !!r && typeof r === "object");
  } else {
    const [head, ...body] = parseCsv(text);
    if (!head) throw new Error(`No rows in ${relativeTo(ctx.workspacePath, abs)}.`);
    rows = body.map((cells) => Object.fromEntries(head.map((h, i) => [h.trim(), cells[i] ?? ""])));
  }
  const column = str(args.column).trim() || undefined;
  const { columns, stats } = analyseRows(rows, column);
  if (column && !columns.includes(column)) throw new Error(`Column not found: ${column} (columns: ${columns.join(", ")})`);
  const insights = Object.entries(stats).map(([c, s]) => `${c}: ${s.count} values from ${s.min} to ${s.max}, average ${s.average}`);
  return { rows: rows.length, columns, analysis: str(args.analysis) || "summary", stats, column: column ?? null, sample: rows.slice(0, 5), insights };
}

const SAMPLE_NAMES = ["Aarav Sharma", "Diya Patel", "Kabir Rao", "Meera Iyer", "Rohan Gupta", "Sara Khan"];

export function mockRows(schema: Record<string, unknown>, count: number, random: () => number = Math.random): Array<Record<string, unknown>> {
  const n = Math.max(1, Math.min(500, Math.floor(count) || 10));
  const pick = <T,>(list: T[]) => list[Math.floor(random() * list.length)];
  const digits = (k: number) => Array.from({ length: k }, () => Math.floor(random() * 10)).join("");
  const value = (type: string, i: number): unknown => {
    switch (type.toLowerCase()) {
      case "name": return pick(SAMPLE_NAMES);
      case "email": return `user${i + 1}@example.com`;
      case "phone": return `+91 9${digits(9)}`;
      case "id": return `ID-${digits(4)}`;
      case "date": return new Date(Date.now() - Math.floor(random() * 365) * 86_400_000).toISOString().slice(0, 10);
      case "amount": return Math.round(random() * 100000) / 100;
      case "status": return pick(["active", "inactive", "pending"]);
      case "boolean": return random() < 0.5;
      case "url": return `https://example.com/item/${i + 1}`;
      case "address": return `${1 + Math.floor(random() * 200)} MG Road, Bengaluru`;
      case "number": return Math.floor(random() * 1000);
      default: return `Sample text ${i + 1}`;
    }
  };
  return Array.from({ length: n }, (_, i) => Object.fromEntries(Object.entries(schema).map(([k, t]) => [k, value(str(t), i)])));
}

// ---- code helpers ------------------------------------------------------------------------

const HOOKS = ["useState", "useEffect", "useCallback", "useMemo", "useRef", "useReducer"];

export function addMissingHookImports(code: string): { code: string; added: string[] } {
  const used = HOOKS.filter((h) => new RegExp(`\\b${h}\\s*\\(`).test(code));
  const named = /import\s+(?:(\w+)\s*,\s*)?\{([^}]*)\}\s+from\s+["']react["'];?/.exec(code);
  const have = new Set((named?.[2] ?? "").split(",").map((s) => s.trim().split(/\s+as\s+/)[0]).filter(Boolean));
  const missing = used.filter((h) => !have.has(h));
  if (!missing.length) return { code, added: [] };
  if (named) {
    const list = [...have, ...missing].join(", ");
    return { code: code.replace(named[0], `import ${named[1] ? `${named[1]}, ` : ""}{ ${list} } from "react";`), added: missing };
  }
  const defaultOnly = /import\s+(\w+)\s+from\s+["']react["'];?/.exec(code);
  if (defaultOnly) return { code: code.replace(defaultOnly[0], `import ${defaultOnly[1]}, { ${missing.join(", ")} } from "react";`), added: missing };
  return { code: `import { ${missing.join(", ")} } from "react";\n${code}`, added: missing };
}

async function autoImport(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const abs = access(ctx, args.filePath, "edit");
  const before = await ctx.readFile(abs);
  const { code, added } = addMissingHookImports(before);
  const rel = relativeTo(ctx.workspacePath, abs);
  if (!added.length) return `No missing React hook imports in ${rel}.`;
  const done = await checkedWrite(ctx, abs, before, code, "edit");
  return done ? `Added ${added.join(", ")} to the react import of ${rel}.` : `Edit cancelled by user: ${rel}`;
}

const ident = (v: unknown, fallback: string) => (/^[A-Za-z_$][\w$]{0,60}$/.test(str(v)) ? str(v) : fallback);

export const SNIPPETS: Record<string, (p: Record<string, unknown>) => string> = {
  "react-component": (p) => {
    const n = ident(p.name, "MyComponent");
    return `export function ${n}() {\n  return <div className="${n.toLowerCase()}">${n}</div>;\n}\n`;
  },
  "react-hook": (p) => {
    const n = ident(p.name, "useValue");
    return `export function ${n}<T>(initial: T) {\n  const [value, setValue] = useState(initial);\n  return [value, setValue] as const;\n}\n`;
  },
  "api-route": (p) => {
    const path = str(p.path).replace(/[^\w/:-]/g, "") || "/api/items";
    return `app.get("${path}", async (req, res) => {\n  res.json({ ok: true });\n});\n`;
  },
  "zustand-store": (p) => {
    const n = ident(p.name, "useStore");
    return `export const ${n} = create<{ count: number; inc: () => void }>((set) => ({\n  count: 0,\n  inc: () => set((s) => ({ count: s.count + 1 })),\n}));\n`;
  },
  "fetch-hook": (p) => {
    const n = ident(p.name, "useFetch");
    return `export function ${n}<T>(url: string) {\n  const [data, setData] = useState<T | null>(null);\n  const [error, setError] = useState<Error | null>(null);\n  useEffect(() => {\n    const stop = new AbortController();\n    fetch(url, { signal: stop.signal }).then((r) => r.json()).then(setData, setError);\n    return () => stop.abort();\n  }, [url]);\n  return { data, error };\n}\n`;
  },
};

async function snippet(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const make = SNIPPETS[str(args.type)];
  if (!make) throw new Error(`Unknown snippet type: ${str(args.type)} (use ${Object.keys(SNIPPETS).join(", ")}).`);
  const abs = access(ctx, args.filePath, "edit");
  const { content: before } = await readOrEmpty(ctx, abs);
  const text = make((args.params && typeof args.params === "object" ? args.params : {}) as Record<string, unknown>);
  const marker = str(args.insertAfter);
  let after: string;
  if (marker) {
    const at = before.indexOf(marker);
    if (at < 0) throw new Error(`Marker not found in ${relativeTo(ctx.workspacePath, abs)}: ${marker.slice(0, 80)}`);
    const end = before.indexOf("\n", at + marker.length);
    const cut = end < 0 ? before.length : end + 1;
    after = `${before.slice(0, cut)}${end < 0 ? "\n" : ""}${text}${before.slice(cut)}`;
  } else after = `${before}${before && !before.endsWith("\n") ? "\n" : ""}${before ? "\n" : ""}${text}`;
  const rel = relativeTo(ctx.workspacePath, abs);
  const done = await checkedWrite(ctx, abs, before, after, before ? "edit" : "create");
  return done ? `Inserted a ${str(args.type)} snippet into ${rel}.` : `Edit cancelled by user: ${rel}`;
}

export function classifyError(error: string): string {
  const e = error.toLowerCase();
  if (/cannot find module|module not found|failed to resolve import/.test(e)) return "import";
  if (/npm err|enoent.*package\.json|peer dep|eresolve/.test(e)) return "package";
  if (/\bts\d{4}\b|type '.*' is not assignable|typescript/.test(e)) return "typescript";
  if (/enoent|eacces|eperm|no such file/.test(e)) return "filesystem";
  if (/cors|access-control-allow-origin/.test(e)) return "cors";
  if (/heap out of memory|out of memory|allocation failed/.test(e)) return "memory";
  if (/error\[e\d{4}\]|cargo|rustc|borrow/.test(e)) return "rust";
  if (/typeerror|referenceerror|undefined is not|cannot read propert/.test(e)) return "js-runtime";
  return "general";
}

const FIX_STRATEGY: Record<string, string> = {
  "js-runtime": "Find the value that is undefined or null at the failing line, trace where it comes from, and guard or initialise it there.",
  import: "Check the import path and the file's export; install the package only if it truly is missing (ask first).",
  package: "Read package.json and the lock file, align the versions, then reinstall after approval.",
  typescript: "Read the reported line, fix the type at its source rather than casting, and run the type check again.",
  filesystem: "Check that the path exists relative to the workspace and that the app may read it.",
  cors: "Call the API from a server route or configure the server's allowed origins; the browser cannot bypass CORS.",
  memory: "Find the unbounded data (a loop, a large file read at once) and stream or limit it.",
  rust: "Read the compiler's explanation for the error code and change ownership or lifetimes as it suggests.",
  general: "Reproduce the error, read the first error line of the output, make the smallest fix and verify it.",
};

const TELUGU: Array<[RegExp, string]> = [
  [/\bkavali\b/gi, "I need"], [/\bcheseyyi\b/gi, "implement"], [/\bcheyyi\b/gi, "do"], [/\bcheyandi\b/gi, "please do"], [/\bfix cheyyi\b/gi, "fix"],
  [/\bmarchu\b/gi, "change"], [/\bteeseyyi\b/gi, "remove"], [/\bkalupu\b/gi, "add"], [/\bchupinchu\b/gi, "show"], [/\bemiti\b/gi, "what"],
  [/\benduku\b/gi, "why"], [/\bela\b/gi, "how"], [/\bikkada\b/gi, "here"], [/\bakkada\b/gi, "there"], [/\bpani\b/gi, "work"],
  [/\bpanicheyadam ledu\b/gi, "not working"], [/\bbagundi\b/gi, "good"], [/\bkottadi\b/gi, "new one"],
];

export function translateTelugu(input: string): string {
  return TELUGU.reduce((s, [re, en]) => s.replace(re, en), input);
}

// ---- small tools -----------------------------------------------------------------------

const CONFIG_KEY = "zem-agent-config";

function config(args: Record<string, unknown>) {
  const all = readJson<Record<string, unknown>>(CONFIG_KEY, {});
  const map = all && typeof all === "object" && !Array.isArray(all) ? all : {};
  const action = str(args.action) || "list";
  const key = str(args.key).trim();
  if (action === "list") return map;
  if (!key) throw new Error(`Config ${action} requires a key.`);
  if (action === "get") return key in map ? map[key] : `No config value for ${key}`;
  if (action === "set") {
    const stored = writeJson(CONFIG_KEY, { ...map, [key]: args.value });
    if (!stored.ok) throw new Error(`Config not saved: ${stored.error}`);
    return `Config ${key} saved.`;
  }
  throw new Error(`Unknown Config action: ${action} (use get, set or list).`);
}

function structuredOutput(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const data = args.data;
  const format = str(args.format) || "json";
  let text: string;
  if (format === "table") {
    const rows = (Array.isArray(data) ? data : [data]).filter((r): r is Record<string, unknown> => !!r && typeof r === "object");
    const keys = rows.length ? Object.keys(rows[0]) : [];
    const cell = (v: unknown) => str(typeof v === "object" && v !== null ? JSON.stringify(v) : v).replace(/\|/g, "\\|").replace(/\n/g, " ");
    text = keys.length ? [`| ${keys.join(" | ")} |`, `| ${keys.map(() => "---").join(" | ")} |`, ...rows.map((r) => `| ${keys.map((k) => cell(r[k])).join(" | ")} |`)].join("\n") : "(no rows)";
  } else if (format === "list") {
    text = (Array.isArray(data) ? data : [data]).map((v, i) => `${i + 1}. ${typeof v === "object" ? JSON.stringify(v) : str(v)}`).join("\n");
  } else text = `\`\`\`json\n${JSON.stringify(data ?? null, null, 2)}\n\`\`\``;
  ctx.postMessage?.(text);
  return text;
}

function exportConversation(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const format = ["markdown", "text", "json"].includes(str(args.format)) ? str(args.format) : "markdown";
  const messages = ctx.messages?.() ?? [];
  const ext = format === "json" ? "json" : format === "text" ? "txt" : "md";
  const name = str(args.savePath).trim() || `zemra-conversation-${Date.now()}.${ext}`;
  const abs = access(ctx, name, "write");
  const body =
    format === "json"
      ? `${JSON.stringify(messages, null, 2)}\n`
      : messages.map((m) => (format === "text" ? `${m.role.toUpperCase()}:\n${m.content}` : `## ${m.role}\n\n${m.content}`)).join("\n\n") + "\n";
  return checkedWrite(ctx, abs, "", body, "create").then((done) => (done ? `Exported ${messages.length} messages to ${relativeTo(ctx.workspacePath, abs)}` : "Export cancelled by user."));
}

let contextBuiltAt = 0;

async function contextBuilder(args: Record<string, unknown>, ctx: ZemraToolContext) {
  if (Date.now() - contextBuiltAt < 10_000) return "Context recently built, skipping.";
  contextBuiltAt = Date.now();
  const root = access(ctx, ".", "read");
  const lines: string[] = [];
  const pkgText = (await readOrEmpty(ctx, `${root}/package.json`)).content;
  if (pkgText) {
    try {
      const pkg = JSON.parse(pkgText) as { name?: string; version?: string; scripts?: Record<string, string>; dependencies?: Record<string, string> };
      lines.push(`Package: ${pkg.name ?? "(unnamed)"} ${pkg.version ?? ""}`.trim());
      lines.push(`Scripts: ${Object.keys(pkg.scripts ?? {}).join(", ") || "none"}`);
      lines.push(`Dependencies: ${Object.keys(pkg.dependencies ?? {}).slice(0, 10).join(", ") || "none"}`);
    } catch {
      lines.push("package.json does not parse.");
    }
  }
  const entries = (p: string) => invokeDirect<Array<{ name: string; is_dir?: boolean }>>("read_dir", { path: p }).then((l) => (l ?? []).map((e) => `${e.name}${e.is_dir ? "/" : ""}`)).catch(() => [] as string[]);
  lines.push(`Root: ${(await entries(root)).join(", ")}`);
  if (str(args.depth) === "deep") lines.push(`src: ${(await entries(`${root}/src`)).join(", ") || "(none)"}`);
  const log = await ctx.runTool("git", ["log", "--oneline", "-3"], { cwd: root, timeoutSecs: 20 }).catch(() => null);
  if (log?.success) lines.push(`Recent commits:\n${log.stdout}`);
  return lines.join("\n");
}

async function suggest(_args: Record<string, unknown>, ctx: ZemraToolContext) {
  const root = access(ctx, ".", "read");
  const names = new Set(((await invokeDirect<Array<{ name: string }>>("read_dir", { path: root }).catch(() => [])) ?? []).map((e) => e.name));
  const pkg = (await readOrEmpty(ctx, `${root}/package.json`)).content;
  const obs: string[] = [];
  const tests = await globFiles(ctx, "**/*.{test,spec}.{js,jsx,ts,tsx}", ".").catch(() => []);
  if (!tests.length) obs.push("No tests found.");
  if (!names.has("README.md")) obs.push("No README.md.");
  if (!names.has("Dockerfile")) obs.push("No Dockerfile.");
  if (!names.has("tsconfig.json")) obs.push("No TypeScript configuration.");
  if (pkg && !/"lint"\s*:/.test(pkg)) obs.push("No lint script.");
  const next = ["/review", "/test", "/docs", "/security", "/refactor", "/explain", "/fix", "/deploy", "/health", "/plan"];
  return `## Observations\n${obs.map((o) => `- ${o}`).join("\n") || "- Nothing stands out."}\n\n## Next steps\n${next.map((c) => `- ${c}`).join("\n")}`;
}

async function projectHealth(_args: Record<string, unknown>, ctx: ZemraToolContext) {
  const checks: Array<[string, string[]]> = [
    ["build", ["run", "build"]],
    ["lint", ["run", "lint"]],
    ["test", ["test"]],
    ["typecheck", ["run", "typecheck"]],
    ["audit", ["audit", "--audit-level=moderate"]],
  ];
  const cwd = access(ctx, ".", "run");
  if (!(await ctx.requestActionPermission("shell_execution", checks.map(([, a]) => `npm ${a.join(" ")}`).join("\n"), "high", { cwd }))) throw new Error("ProjectHealth cancelled by user.");
  const lines: string[] = [];
  let passed = 0;
  for (const [label, argv] of checks) {
    if (ctx.signal?.aborted) break;
    const r = await ctx.runTool("npm", argv, { cwd, timeoutSecs: 120, signal: ctx.signal }).catch((e) => ({ success: false, code: null, stdout: "", stderr: errorText(e) }) as BashResult);
    if (r.success) passed++;
    lines.push(`${r.success ? "PASS" : "FAIL"} ${label}${r.success ? "" : `: ${outputOf(r).split("\n").slice(-3).join(" ").slice(0, 200)}`}`);
  }
  return `## Project Health: ${Math.round((passed / checks.length) * 100)}%\n${lines.join("\n")}`;
}

async function duplicateFinder(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const files = (await globFiles(ctx, "**/*.{js,jsx,ts,tsx,mjs,cjs}", str(args.path) || "src")).slice(0, 600);
  const where = new Map<string, Set<string>>();
  for (const f of files) {
    const text = (await readOrEmpty(ctx, f)).content;
    for (const name of (await parsedShape(f, text)).functions) {
      if (!where.has(name)) where.set(name, new Set());
      where.get(name)!.add(relativeTo(ctx.workspacePath, f));
    }
  }
  const dups = [...where].filter(([, s]) => s.size > 1).slice(0, 30);
  return dups.length ? dups.map(([n, s]) => `${n}: ${[...s].join(", ")}`).join("\n") : "No duplicate function names found.";
}

async function sqlQuery(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const db = access(ctx, args.dbPath, "read");
  const query = str(args.query).trim();
  if (!query) throw new Error("SQLQuery requires a query.");
  try {
    return await brainTools.sqlQuery({ dbPath: db, query, params: Array.isArray(args.params) ? args.params : [] });
  } catch (error) {
    return `SQL queries do not run inside the app (${errorText(error)}). Run it in a terminal:\nsqlite3 '${db.replace(/'/g, "'\\''")}' '${query.replace(/'/g, "'\\''")}'`;
  }
}

async function screenshot(args: Record<string, unknown>) {
  try {
    const shot = await brainTools.screenshotPreview<unknown>({ addWatermark: args.addWatermark !== false });
    return shot ?? "Screenshot capture unavailable in this runtime: no image came back";
  } catch (error) {
    return `Screenshot capture unavailable in this runtime: ${errorText(error)}`;
  }
}

function session(args: Record<string, unknown>) {
  const action = str(args.action) || "list";
  if (action === "list") return ZemSession.list().slice(0, 30).map((s) => `${s.id} ${s.name} (${s.messageCount} messages)`).join("\n") || "No saved sessions";
  if (action === "load") {
    const s = ZemSession.load(str(args.sessionId));
    if (!s) throw new Error(`Session not found: ${str(args.sessionId)}`);
    return { id: s.id, name: s.name, messages: s.messages.slice(-20) };
  }
  if (action === "delete") return "Agents do not delete conversations; delete it from the conversation history yourself.";
  throw new Error(`Unknown Session action: ${action} (use list or load).`);
}

function cost(args: Record<string, unknown>) {
  if (str(args.action) === "reset") return "The cost statistics are reset from the Accounts panel, not by the agent.";
  return costTracker.getStats();
}

function smartCompress(args: Record<string, unknown>, ctx: ZemraToolContext) {
  const level = str(args.level);
  if (level && ["none", "light", "medium", "aggressive", "auto"].includes(level)) tokenOptimizer.level = level as typeof tokenOptimizer.level;
  if (str(args.target) === "file" || args.content || args.filePath) {
    if (args.content) return tokenOptimizer.optimizeFile(str(args.content), str(args.filePath) || "text.txt", ctx.lastUserMessage);
    const abs = access(ctx, args.filePath, "read");
    return ctx.readFile(abs).then((text) => tokenOptimizer.optimizeFile(text, abs, ctx.lastUserMessage));
  }
  if (!ctx.compressHistory) throw new Error("SmartCompress: this run has no history to compress.");
  const { before, after } = ctx.compressHistory(level || undefined);
  const saved = before - after;
  return `Compressed history: ${before}->${after} tokens (saved ${saved}, ${before ? Math.round((saved / before) * 100) : 0}%)`;
}

// The engineer's own starters; it asks for every file in one approval and
// runs nothing, so the runner does not ask a second time.
async function scaffold(args: Record<string, unknown>, ctx: ZemraToolContext): Promise<string> {
  const prompt = str(args.prompt).trim();
  if (!prompt) throw new Error("ScaffoldProject needs a prompt describing the project.");
  const scaffoldProject = await requiredContribution("scaffold", "ScaffoldProject");
  const done = await scaffoldProject({ name: str(args.name).trim(), blueprint: prompt, root: ctx.workspacePath });
  if (!done.ok) throw new Error(done.error);
  return `Scaffolded ${done.files.length} files in ${done.projectRoot}:\n${done.files.join("\n")}`;
}

const tool = (name: string, icon: string, category: string, description: string, schema: Record<string, string>, execute: ZemraTool["execute"]): ZemraTool => ({ name, icon, category, description, schema, execute });

export const MORE_CORE_TOOLS: ZemraTool[] = [
  tool("SmartCompress", "minimize", "context", "Compress the run's history or a file's content to save tokens.", { level: "string?", target: '"history"|"file"?', content: "string?", filePath: "string?" }, smartCompress),
  tool("PowerShell", "terminal-square", "shell", "Run a PowerShell command with pwsh (when installed) after approval.", { command: "string", cwd: "string?" }, powerShell),
  tool("REPL", "square-code", "shell", "Run a JavaScript (node) or Python snippet after approval and return its result.", { code: "string", language: '"javascript"|"python"?' }, repl),
  tool("Monitor", "activity", "shell", "Run a long command in the background (300 s) and report when it ends.", { command: "string", description: "string", cwd: "string?" }, monitor),
  tool("NotebookEdit", "notebook-pen", "files", "Replace, insert or delete a cell of a Jupyter notebook.", { notebookPath: "string", cellId: "string?", newSource: "string", cellType: '"code"|"markdown"?', editMode: '"replace"|"insert"|"delete"?' }, notebookEdit),
  tool("ScaffoldProject", "blocks", "build", "Generate a starter project (game, website, app) in a new folder of the workspace; the files are shown for approval first.", { prompt: "string", name: "string?" }, scaffold),
  tool("Swarm", "network", "agents", "Run several tasks in parallel sub-agents.", { tasks: "string[]", maxWorkers: "number?" }, swarm),
  tool("TeamCreate", "users", "agents", "Create a team of role agents that work at the same time.", { teamName: "string", agents: "[{name, role, task}]" }, teamCreate),
  tool("TeamDelete", "users", "agents", "Dissolve a team.", { teamName: "string" }, async (a) => {
    const name = str(a.teamName).trim();
    if (!(await requiredContribution("teams", "TeamDelete")).delete(name)) throw new Error(`Team not found: ${name}`);
    return `Team ${name} dissolved`;
  }),
  tool("TaskOutput", "list", "tasks", "The output or result of a background task.", { taskId: "string" }, (a, ctx) => {
    const t = ctx.tasks.get(str(a.taskId));
    if (!t) throw new Error(`Task not found: ${str(a.taskId)}`);
    return t.output ?? `No output yet (${t.status}).`;
  }),
  tool("SendMessage", "send", "planning", "Send a message to the user.", { to: "string?", message: "string" }, async (a, ctx) => {
    const to = str(a.to) || "user";
    if (to !== "user") {
      (await requiredContribution("teams", "SendMessage")).send(to, "agent", str(a.message));
      return `Message sent to ${to}`;
    }
    ctx.postMessage?.(str(a.message));
    return `Message sent to ${to}`;
  }),
  tool("Brief", "message-square", "planning", "Post a short message to the user.", { message: "string", status: '"normal"|"proactive"?' }, (a, ctx) => (ctx.postMessage?.(str(a.message)), "Message sent")),
  tool("ScheduleCron", "calendar-clock", "tasks", "Save a task to run on an interval (the scheduler that runs it is not built yet).", { task: "string", intervalMs: "number", maxRuns: "number?", id: "string?" }, scheduleCron),
  tool("RemoteTrigger", "webhook", "web", "Send an HTTP request (POST by default) to a public address after approval.", { url: "string", method: "string?", body: "object?", headers: "object?" }, (a, ctx) =>
    httpCall("RemoteTrigger", a, ctx, 15000, 5000),
  ),
  tool("APIClient", "send", "web", "Call an HTTP API at a public address after approval.", { method: "string", url: "string", body: "object?", headers: "object?", auth: "string?" }, (a, ctx) =>
    httpCall("APIClient", a, ctx, 30000, 10000),
  ),
  tool("Config", "settings", "utility", "Get, set or list the agent's own settings.", { action: '"get"|"set"|"list"', key: "string?", value: "any?" }, config),
  tool("LSP", "code", "code", "Definitions, references, hover and diagnostics from the code editor.", { operation: '"definition"|"references"|"hover"|"diagnostics"', filePath: "string", line: "number?", character: "number?" }, (a, ctx) => lspTool(a, ctx)),
  tool("Session", "messages-square", "utility", "List or load the saved chat sessions.", { action: '"list"|"load"', sessionId: "string?" }, session),
  tool("Cost", "coins", "utility", "The model cost statistics of this session.", { action: '"summary"?' }, cost),
  tool("StructuredOutput", "table", "utility", "Show data as a JSON block, a Markdown table or a numbered list.", { data: "any", format: '"json"|"table"|"list"?' }, structuredOutput),
  tool("DesignReview", "scan-eye", "design", "Collect the project's stylesheets into a design review.", { focus: "string?" }, designReview),
  tool("Screenshot", "camera", "design", "Capture the preview as an image.", { addWatermark: "boolean?" }, screenshot),
  tool("ColorPicker", "palette", "design", "Derive a colour palette from a base colour as CSS custom properties.", { baseColor: "string?", darkMode: "boolean?" }, (a, ctx) => {
    const p = palette(str(a.baseColor) || "#34363a", a.darkMode !== false);
    const css = `:root {\n${Object.entries(p).map(([k, v]) => `  --color-${k}: ${v};`).join("\n")}\n}`;
    ctx.postMessage?.(`\`\`\`css\n${css}\n\`\`\``);
    return css;
  }),
  tool("DesignTokens", "swatch-book", "design", "List the colours, spacing and typography used in the stylesheets.", { path: "string?" }, designTokens),
  tool("SQLQuery", "database", "data", "Query an SQLite database file.", { dbPath: "string", query: "string", params: "any[]?" }, sqlQuery),
  tool("DataAnalyze", "chart-bar", "data", "Statistics of a CSV or JSON data file per numeric column.", { filePath: "string", analysis: "string?", column: "string?" }, dataAnalyze),
  tool("MockData", "dices", "data", "Generate sample rows for a schema (field → type).", { schema: "object", count: "number?" }, (a) => {
    if (!a.schema || typeof a.schema !== "object" || Array.isArray(a.schema)) throw new Error("MockData requires a schema object (field → type).");
    return mockRows(a.schema as Record<string, unknown>, Number(a.count ?? 10));
  }),
  tool("SmartFix", "wrench", "code", "Classify an error and give the fixing strategy for its kind.", { error: "string", context: "string?" }, (a) => {
    const kind = classifyError(str(a.error));
    return `Error class: ${kind}\nStrategy: ${FIX_STRATEGY[kind]}`;
  }),
  tool("CodeConvert", "arrow-left-right", "code", "Prepare a conversion of code between languages or styles.", { code: "string?", filePath: "string?", from: "string", to: "string" }, async (a, ctx) => {
    const code = a.filePath ? await ctx.readFile(access(ctx, a.filePath, "read")) : str(a.code);
    return `Convert this ${str(a.from)} code to ${str(a.to)}. Keep the behaviour identical and answer with the converted code only.\n\n\`\`\`\n${code.slice(0, 5000)}\n\`\`\``;
  }),
  tool("Suggest", "lightbulb", "planning", "Observations about the project and next steps.", { context: "string?" }, suggest),
  tool("Translate", "languages", "utility", "Turn transliterated Telugu words of a request into English.", { input: "string" }, (a) => translateTelugu(str(a.input))),
  tool("GitRudo", "git-pull-request", "git", "Create a feature branch, optionally commit tracked changes, and push it (after approval).", { feature: "string", commitMessage: "string?" }, gitRudo),
  tool("AutoImport", "import", "code", "Add missing React hook imports to a file.", { filePath: "string" }, autoImport),
  tool("Snippet", "scissors", "code", "Insert a ready snippet (react-component, react-hook, api-route, zustand-store, fetch-hook).", { type: "string", filePath: "string", insertAfter: "string?", params: "object?" }, snippet),
  tool("ProjectHealth", "heart-pulse", "testing", "Run build, lint, test, typecheck and audit and score the project.", {}, projectHealth),
  tool("DuplicateFinder", "copy", "analysis", "Function names defined in more than one file.", { path: "string?" }, duplicateFinder),
  tool("ContextBuilder", "layers", "context", "Summarise the project: package, scripts, entries and recent commits.", { depth: '"shallow"|"deep"?' }, contextBuilder),
  tool("ExportConversation", "download", "files", "Save the run's conversation as a file in the workspace.", { format: '"markdown"|"text"|"json"?', savePath: "string?" }, exportConversation),
  tool("EnterWorktree", "git-branch-plus", "git", "Create a git worktree on a new branch beside the workspace (after approval).", { branch: "string", baseBranch: "string?" }, enterWorktree),
  tool("ExitWorktree", "git-merge", "git", "Optionally merge a worktree's branch; the worktree itself is kept.", { branch: "string", merge: "boolean?" }, exitWorktree),
];

const ASKS_FIRST = new Set(["ScaffoldProject", "PowerShell", "REPL", "Monitor", "NotebookEdit", "RemoteTrigger", "APIClient", "GitRudo", "AutoImport", "Snippet", "ProjectHealth", "ExportConversation", "EnterWorktree", "ExitWorktree"]);
for (const t of MORE_CORE_TOOLS) if (ASKS_FIRST.has(t.name)) t.asksFirst = true;

// Kept for the analysis tools, which use the same listing.
export { globFiles, outputOf };
