// The agents' view of the workspace and the shell, over the file and
// command functions every panel uses (their guards apply here too). A
// missing native layer never throws from a read: reads, searches and
// listings answer `simulated` with a message, which the runner counts as
// an error. A write or a command that fails is reported as failed.
import * as files from "../../lib/fileFunctions";
import { normalizeLexical, resolveIn } from "../../lib/paths";
import { errorText } from "../../lib/invoke";
import { isFullControlEnabled } from "../security";

export interface OpenFile {
  path: string;
  content: string;
}

export interface Permit {
  approved?: boolean;
  doubleConfirmed?: boolean;
}

export interface AdapterOptions {
  rootPath?: string;
  workspaceRoot?: string;
  projectRoot?: string;
  openedFiles?: OpenFile[];
  openFiles?: OpenFile[];
  currentFilePath?: string;
  selectedCode?: string;
  project?: unknown;
  readFile?: (path: string) => Promise<string>;
  writeFile?: (path: string, content: string) => Promise<void>;
  searchCode?: (query: string, max: number) => Promise<SearchMatch[]>;
  listFiles?: (root: string) => Promise<string[]>;
  runCommand?: (command: string, root: string, timeoutSecs: number) => Promise<CommandOutcome>;
}

export interface SearchMatch {
  path: string;
  preview?: string;
}

export interface ReadAnswer {
  path: string;
  content: string;
  simulated?: boolean;
  message?: string;
}

export interface CommandOutcome {
  success?: boolean;
  code?: number | null;
  exitCode?: number | null;
  stdout?: string;
  text?: string;
  stderr?: string;
}

const forward = (p: string) => String(p ?? "").replace(/\\/g, "/");
const IGNORED = ["node_modules", "dist", "build", ".git", "target", "coverage", ".next", "vendor"];

function rootOf(o: AdapterOptions): string {
  return String(o.rootPath || o.workspaceRoot || o.projectRoot || "");
}

function openOf(o: AdapterOptions): OpenFile[] {
  return (o.openedFiles ?? o.openFiles ?? []).filter((f) => f && typeof f.path === "string");
}

function matchesPath(candidate: string, wanted: string): boolean {
  const c = forward(candidate);
  const w = forward(wanted).replace(/^\.\//, "");
  return c === w || c.endsWith(`/${w}`);
}

function previewAround(content: string, index: number): string {
  const start = Math.max(0, index - 80);
  return content.slice(start, start + 220);
}

export function searchOpenFiles(open: OpenFile[], query: string): SearchMatch[] {
  const q = query.toLowerCase();
  const out: SearchMatch[] = [];
  for (const f of open) {
    const at = String(f.content ?? "").toLowerCase().indexOf(q);
    if (at >= 0) out.push({ path: f.path, preview: previewAround(String(f.content), at) });
  }
  return out;
}

export function isEnvFile(path: string): boolean {
  const name = forward(path).split("/").pop() ?? "";
  return name === ".env" || name.startsWith(".env.");
}

export function createWorkspaceAdapter(options: AdapterOptions = {}) {
  const root = rootOf(options);
  const open = openOf(options);
  const snapshots = new Map<string, { path: string; content: string }>();
  const absolute = (path: string) => normalizeLexical(resolveIn(root, forward(path)));

  async function readFile(path: string): Promise<ReadAnswer> {
    if (!path) throw new Error("readFile requires path");
    let failure = "";
    try {
      const content = options.readFile ? await options.readFile(absolute(path)) : await files.readFile(absolute(path));
      const value = content as unknown;
      const text =
        typeof value === "string" ? value : String((value as { content?: string; text?: string })?.content ?? (value as { text?: string })?.text ?? "");
      return { path, content: text };
    } catch (error) {
      failure = errorText(error);
    }
    const openFile = open.find((f) => matchesPath(f.path, path));
    if (openFile) return { path, content: String(openFile.content ?? "") };
    if (options.selectedCode && options.currentFilePath && matchesPath(options.currentFilePath, path)) {
      return { path, content: options.selectedCode };
    }
    return { path, content: "", simulated: true, message: failure || "Workspace read unavailable" };
  }

  async function writeFile(path: string, content: string, permit: Permit = {}) {
    if (!path) throw new Error("writeFile requires path");
    if (permit.approved !== true) return { status: "approval_required" as const, message: "writeFile requires approval metadata." };
    const target = absolute(path);
    if (options.writeFile) await options.writeFile(target, content);
    else await files.writeFile(target, content);
    return { status: "ok" as const, path: target, bytes: content.length };
  }

  async function searchCode(query: string, max = 50): Promise<{ matches: SearchMatch[]; simulated?: boolean; message?: string }> {
    const q = String(query ?? "").trim();
    if (!q) return { matches: [] };
    if (options.searchCode) return { matches: await options.searchCode(q, max) };
    if (open.length) return { matches: searchOpenFiles(open, q).slice(0, max) };
    if (root) {
      try {
        const found = await files.searchFiles(root, q, max);
        return { matches: found.slice(0, max).map((e) => ({ path: e.path })) };
      } catch (error) {
        return { matches: [], simulated: true, message: errorText(error) };
      }
    }
    return { matches: [], simulated: true, message: "search_code needs a workspace search adapter." };
  }

  const keep = (path: string) => !forward(path).split("/").some((part) => IGNORED.includes(part));

  async function listFiles(): Promise<{ files: string[]; simulated?: boolean; message?: string }> {
    try {
      const listed = options.listFiles ? await options.listFiles(root) : (await files.readDir(root)).map((e) => e.path);
      return { files: listed.filter(keep) };
    } catch (error) {
      return { files: open.map((f) => f.path).filter(keep), simulated: true, message: errorText(error) };
    }
  }

  // Secrets files are never read in bulk: an agent asking for "all files"
  // must not pick up the keys of the project.
  async function readManyFiles(paths: string[]) {
    const out: Array<ReadAnswer | { path: string; error: string }> = [];
    for (const p of paths ?? []) {
      if (isEnvFile(p)) continue;
      try {
        out.push(await readFile(p));
      } catch (error) {
        out.push({ path: p, error: errorText(error) });
      }
    }
    return out;
  }

  function getCurrentContext() {
    return { rootPath: root, currentFilePath: options.currentFilePath ?? "", selectedCode: options.selectedCode ?? "", openedFiles: open.map((f) => f.path) };
  }

  async function createSnapshot(path: string): Promise<string> {
    const current = await readFile(path);
    const id = `snapshot:${Date.now()}:${Math.random().toString(36).slice(2, 8)}:${path}`;
    snapshots.set(id, { path, content: current.simulated ? "" : current.content });
    return id;
  }

  async function rollbackWrite(snapshotId: string, permit: Permit = {}) {
    const snap = snapshots.get(snapshotId);
    if (!snap) return { status: "error" as const, error: "Snapshot not found" };
    try {
      const written = await writeFile(snap.path, snap.content, permit);
      if (written.status !== "ok") return { status: "error" as const, error: "Rollback write failed" };
      return { status: "rolled_back" as const, path: snap.path };
    } catch (error) {
      return { status: "error" as const, error: `Rollback write failed: ${errorText(error)}` };
    }
  }

  return { rootPath: root, readFile, writeFile, searchCode, listFiles, readManyFiles, getCurrentContext, createSnapshot, rollbackWrite };
}

export type WorkspaceAdapter = ReturnType<typeof createWorkspaceAdapter>;

const CRITICAL = /(?<![\w-])(?:rm\s+-rf|del\s+\/s|format|shutdown|reboot|sudo\s+rm|diskpart|mkfs|chmod\s+-R\s+777)(?![\w-])/i;
const MEDIUM = /(?<![\w-])(?:npm\s+install|git\s+push|git\s+commit|python|node|cargo|webkitgtk)(?![\w-])/i;

export type CommandRisk = "critical" | "medium" | "low";

export function getCommandRisk(command: string): CommandRisk {
  const c = String(command ?? "");
  if (CRITICAL.test(c)) return "critical";
  if (MEDIUM.test(c)) return "medium";
  return "low";
}

export function validateCommand(command: string): { valid: boolean; reason: string; riskLevel: CommandRisk } {
  const c = String(command ?? "").trim();
  const riskLevel = getCommandRisk(c);
  if (!c) return { valid: false, reason: "Empty command", riskLevel };
  if (riskLevel === "critical" && !isFullControlEnabled()) {
    return { valid: false, reason: "Dangerous command blocked while Full Computer Control is OFF", riskLevel };
  }
  return { valid: true, reason: "Command requires approval before execution", riskLevel };
}

export interface ShellAnswer {
  status: "ok" | "error" | "blocked" | "approval_required";
  stdout: string;
  stderr: string;
  exitCode: number | null;
  preview?: { type: "shell"; command: string; riskLevel: CommandRisk; reason: string };
}

export function createShellAdapter(options: AdapterOptions & { timeoutSecs?: number } = {}) {
  const root = rootOf(options);
  async function runCommand(command: string, permit: Permit = {}): Promise<ShellAnswer> {
    const check = validateCommand(command);
    if (!check.valid) return { status: "blocked", stdout: "", stderr: check.reason, exitCode: 1 };
    const preview = { type: "shell" as const, command, riskLevel: check.riskLevel, reason: check.reason };
    if (permit.approved !== true) return { status: "approval_required", stdout: "", stderr: "Shell execution requires approval.", exitCode: null, preview };
    if (check.riskLevel === "critical" && permit.doubleConfirmed !== true) {
      return { status: "approval_required", stdout: "", stderr: "shell_execution requires a second confirmation.", exitCode: null, preview };
    }
    try {
      const result: CommandOutcome = options.runCommand
        ? await options.runCommand(command, root, options.timeoutSecs ?? 120)
        : await files.runCommandLine(root, command, options.timeoutSecs ?? 120);
      return {
        status: result.success === false ? "error" : "ok",
        stdout: String(result.stdout ?? result.text ?? ""),
        stderr: String(result.stderr ?? ""),
        exitCode: result.code ?? result.exitCode ?? 0,
      };
    } catch (error) {
      return { status: "error", stdout: "", stderr: errorText(error), exitCode: 1 };
    }
  }
  return { validateCommand, getCommandRisk, runCommand };
}

export type ShellAdapter = ReturnType<typeof createShellAdapter>;
