// Routing of the file functions' calls: a cloud workspace's service, the
// local file store, the desktop host, or the demonstration answers.
import { cloudCommand } from "./cloudWorkspace";
import { DEMO_GIT_LOG, DEMO_GIT_STATUS, DEMO_SCRIPTS, DEMO_TOOLS, DemoProject, demoDiff } from "./demoProject";
import type { FsEntry } from "./entries";
import { invoke as hostInvoke } from "./host";
import { localFS } from "./localFs";
import { DEMO_ROOT, pathName } from "./paths";
import { isDesktop } from "./runMode";
import { workspaceContext } from "./workspaceContext";

type Args = Record<string, unknown>;

export const LOCAL_ROUTE_COMMANDS: ReadonlySet<string> = new Set([
  "read_dir",
  "read_file",
  "write_file",
  "create_file_cmd",
  "create_dir_cmd",
  "delete_path",
  "rename_path",
  "get_home_dir",
  "search_files",
]);

const MUTATIONS: ReadonlySet<string> = new Set(["write_file", "create_file_cmd", "create_dir_cmd", "delete_path", "rename_path"]);

export function isFsMutationCommand(command: string): boolean {
  return MUTATIONS.has(command);
}

const PROVIDER_COMMANDS: ReadonlySet<string> = new Set([
  ...["read_file", "write_file", "create_file_cmd", "create_dir_cmd", "read_dir", "delete_path", "rename_path", "search_files"],
  ...["git_status", "git_log", "git_stage", "git_unstage", "git_commit", "git_push", "git_pull", "git_diff"],
]);

export const demoProject = new DemoProject();

const text = (v: unknown) => (typeof v === "string" ? v : "");

function fsChanged(command: string, args: Args): void {
  const path = text(args.path) || text(args.from) || text(args.root);
  try {
    window.dispatchEvent(new CustomEvent("zem:fs_change", { detail: { command, path } }));
  } catch {
    // No window.
  }
}

// The store's failure texts as a user reads them.
export function readFailure(error: unknown, path: string): Error {
  const message = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  if (/not found|ENOENT|NotFoundError|No such file/i.test(message)) {
    return new Error(
      `Cannot open "${pathName(path)}".\nFile may have been moved or deleted. Try refreshing the file tree.`,
    );
  }
  if (/outside|blocked/i.test(message)) {
    return new Error(`Access blocked: "${path}" is outside the workspace.\nOpen the correct folder first.`);
  }
  return error instanceof Error ? error : new Error(message);
}

async function prepareStore(): Promise<void> {
  const ctx = workspaceContext();
  const path = ctx.activePath() || ctx.lastKnownPath();
  await localFS.init(path || undefined);
}

async function localRoute(command: string, args: Args): Promise<unknown> {
  await prepareStore();
  if (!localFS.ready) throw new Error("Open a local workspace folder first.");
  let result: unknown = null;
  switch (command) {
    case "read_dir": {
      const path = text(args.path);
      result = { entries: await localFS.list(path), path };
      break;
    }
    case "read_file": {
      const path = text(args.path);
      let content: string | null | undefined;
      try {
        content = await localFS.read(path);
      } catch (error) {
        throw readFailure(error, path);
      }
      if (content == null) throw new Error(`File empty or not found in workspace: ${path}`);
      return content;
    }
    case "write_file":
      await localFS.write(text(args.path), text(args.content));
      break;
    case "create_file_cmd":
      await localFS.write(text(args.path), "");
      break;
    case "create_dir_cmd":
      await localFS.mkdir(text(args.path));
      break;
    case "delete_path":
      await localFS.remove(text(args.path));
      break;
    case "rename_path":
      await localFS.rename(text(args.from), text(args.to));
      break;
    case "get_home_dir":
      return localFS.root || workspaceContext().activePath() || "";
    case "search_files": {
      const q = text(args.query).toLowerCase();
      const max = typeof args.max === "number" ? args.max : 50;
      const all: FsEntry[] = await localFS.list(text(args.root), true);
      return all
        .filter((e) => e.is_file && (e.name.toLowerCase().includes(q) || e.path.toLowerCase().includes(q)))
        .slice(0, max);
    }
  }
  if (isFsMutationCommand(command)) fsChanged(command, args);
  return result;
}

// Command execution in the cloud is switched off for this product.
export function runCommandInCloud(command: string, timeoutSecs = 30) {
  return {
    success: false,
    code: 1,
    stdout: "",
    stderr: `Cloud command execution is disabled for this workspace. Command not run: ${command.slice(0, 200)}`,
    timeoutSecs,
  };
}

function commandLine(args: Args): string {
  if (typeof args.command === "string") return args.command;
  const rest = Array.isArray(args.args) ? args.args.map(String) : [];
  return [text(args.tool), ...rest].filter(Boolean).join(" ");
}

async function demoRoute(command: string, args: Args, demo: boolean): Promise<unknown> {
  await new Promise((r) => setTimeout(r, 20));
  if (command === "run_tool_command") {
    return runCommandInCloud(commandLine(args), typeof args.timeoutSecs === "number" ? args.timeoutSecs : 30);
  }
  if (!demo && PROVIDER_COMMANDS.has(command)) {
    throw new Error("No workspace provider is active. Open a local folder or choose demo mode.");
  }
  const p = demoProject;
  switch (command) {
    case "get_home_dir":
      return DEMO_ROOT;
    case "read_dir":
      return { entries: p.readDir(text(args.path), args.showHidden === true), path: text(args.path) || DEMO_ROOT };
    case "read_file":
      return p.readFile(text(args.path));
    case "write_file":
      return p.write(text(args.path), text(args.content));
    case "create_file_cmd":
      return p.write(text(args.path), text(args.content));
    case "create_dir_cmd":
      return p.mkdir(text(args.path));
    case "delete_path":
      return p.remove(text(args.path));
    case "rename_path":
      return p.rename(text(args.from), text(args.to));
    case "search_files":
      return p.search(text(args.root), text(args.query), typeof args.max === "number" ? args.max : 50);
    case "detect_tools":
      return DEMO_TOOLS;
    case "package_scripts":
      return DEMO_SCRIPTS;
    case "git_status":
      return DEMO_GIT_STATUS;
    case "git_log":
      return DEMO_GIT_LOG.slice(0, typeof args.max === "number" ? args.max : 8);
    case "git_stage":
    case "git_unstage":
    case "git_commit":
    case "git_push":
    case "git_pull":
      return `${command.replace("git_", "git ")} simulated`;
    case "git_diff":
      return demoDiff(text(args.path));
    case "git_clone":
      return { success: true, code: 0, stdout: `Cloned ${text(args.repoUrl)} into ${text(args.parentDir)}`, stderr: "" };
    default:
      return null;
  }
}

export async function fsInvoke<T = unknown>(command: string, args: Args = {}): Promise<T> {
  const ref = workspaceContext().activeRef();
  if (ref?.kind === "cloud") {
    const served = await cloudCommand(ref, command, args);
    if (served !== undefined) return served as T;
  }
  const demo = ref?.kind === "demo";
  if (!demo) {
    if (LOCAL_ROUTE_COMMANDS.has(command)) return (await localRoute(command, args)) as T;
    if (isDesktop) return hostInvoke<T>(command, args);
  }
  return (await demoRoute(command, args, demo)) as T;
}
