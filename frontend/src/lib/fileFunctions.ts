// The file functions every panel uses: guards first, then the routing.
import { entryShape, type FsEntry } from "./entries";
import { guardPath, guardRoot } from "./guards";
import { fsInvoke } from "./fsRouting";
import { openNativeFolderDialog } from "./dialogs";
import { localFS } from "./localFs";
import { isAbsoluteLike, pathDir, pathJoin } from "./paths";
import { isDesktop } from "./runMode";
import { workspaceContext } from "./workspaceContext";

export { openFileDialog } from "./dialogs";

function entriesOf(reply: unknown): FsEntry[] {
  const list = Array.isArray(reply) ? reply : ((reply as { entries?: unknown[] })?.entries ?? []);
  return (list as Array<Record<string, unknown>>).map((e) =>
    entryShape({
      path: String(e.path ?? ""),
      name: typeof e.name === "string" ? e.name : undefined,
      is_dir: !!(e.is_dir ?? e.isDirectory),
      size: typeof e.size === "number" ? e.size : undefined,
      modified: typeof e.modified === "number" ? e.modified : undefined,
    }),
  );
}

export async function readDir(path: string, showHidden = false): Promise<FsEntry[]> {
  return entriesOf(await fsInvoke("read_dir", { path, showHidden }));
}

export async function readFile(path: string): Promise<string> {
  return fsInvoke<string>("read_file", { path, workspaceRoot: workspaceContext().activePath() || null });
}

export async function writeFile(path: string, content: string): Promise<void> {
  guardPath(path, "write file");
  await fsInvoke("write_file", { path, content });
  try {
    window.dispatchEvent(new CustomEvent("zemra-file-written", { detail: { path, content } }));
  } catch {
    // No window.
  }
}

export async function createFile(path: string): Promise<void> {
  guardPath(path, "create file");
  await fsInvoke("create_file_cmd", { path });
}

export async function deleteEntry(path: string): Promise<void> {
  guardPath(path, "delete path");
  await fsInvoke("delete_path", { path });
}

export async function renamePath(from: string, to: string): Promise<void> {
  guardPath(from, "rename path");
  guardPath(to, "rename path");
  await fsInvoke("rename_path", { from, to });
}

export async function createDir(path: string): Promise<void> {
  guardPath(path, "create folder");
  await fsInvoke("create_dir_cmd", { path });
}

export function getHomeDir(): Promise<string> {
  return fsInvoke<string>("get_home_dir", {});
}

export async function searchFiles(root: string, query: string, max = 50): Promise<FsEntry[]> {
  guardRoot(root, "search files");
  return entriesOf(await fsInvoke("search_files", { root, query, max }));
}

export function detectTools(): Promise<unknown> {
  return fsInvoke("detect_tools", {});
}

export async function packageScripts(root: string): Promise<Array<{ name: string; command: string }>> {
  guardRoot(root, "read package scripts");
  return fsInvoke("package_scripts", { root });
}

export interface ToolResult {
  success: boolean;
  code: number | null;
  stdout: string;
  stderr: string;
  sandboxed?: boolean;
}

// With a call id the run can be ended while it runs (cancelToolCommand).
export async function runToolCommand(root: string, tool: string, args: string[] = [], timeoutSecs = 30, callId?: string): Promise<ToolResult> {
  guardRoot(root, tool ? `run ${tool}` : "run command");
  if (/^python/i.test(tool) && args.length && isAbsoluteLike(args[0])) guardPath(args[0], "run python file");
  return fsInvoke("run_tool_command", { root, tool, args, timeoutSecs, ...(callId ? { callId } : {}) });
}

export async function runCommandLine(root: string, command: string, timeoutSecs = 120, callId?: string): Promise<ToolResult> {
  guardRoot(root, "run command");
  return fsInvoke("run_tool_command", { cwd: root, command, timeoutSecs, ...(callId ? { callId } : {}) });
}

// Ends a tool command started with that call id and its process group; a
// finished or unknown id is no error.
export async function cancelToolCommand(callId: string): Promise<void> {
  await fsInvoke("dev_runner_cancel", { callId });
}

async function git<T>(command: string, action: string, args: Record<string, unknown>): Promise<T> {
  guardRoot(args.root as string, action);
  return fsInvoke<T>(command, args);
}

export interface GitStatus {
  branch: string;
  staged: Array<{ path: string; status: string }>;
  unstaged: Array<{ path: string; status: string }>;
  untracked: Array<{ path: string; status: string }>;
  conflicts: Array<{ path: string; status: string }>;
  clean: boolean;
  raw: string;
}

export const gitStatus = (root: string) => git<GitStatus>("git_status", "read git status", { root });
export const gitLog = (root: string, max = 8) => git<string[]>("git_log", "read git log", { root, max });
export const gitStage = (root: string, path: string) => git("git_stage", "stage git file", { root, path });
export const gitUnstage = (root: string, path: string) => git("git_unstage", "unstage git file", { root, path });
export const gitCommit = (root: string, message: string) => git<string>("git_commit", "commit git changes", { root, message });
export const gitPush = (root: string) => git<string>("git_push", "push git changes", { root });
export const gitPull = (root: string) => git<string>("git_pull", "pull git changes", { root });
// A tracked file back to its committed content.
export const gitDiscardFile = (root: string, path: string) => git("git_discard_file", "discard git file", { root, path });
export const gitDiff = (root: string, path: string, fullContext = false) =>
  git<string>("git_diff", "read git diff", { root, path, fullContext });

export async function openFolderDialog(): Promise<string | null> {
  try {
    if (isDesktop) return await openNativeFolderDialog("Open Folder");
    return await localFS.pickBrowserFolder();
  } catch {
    return null;
  }
}

// What the workspace state needs of the file layer; it registers this when
// it loads.
export const workspaceFsRuntime = {
  readDir,
  readFile,
  writeFile,
  createDir,
  packageScripts,
  pathJoin,
  pathDir,
};

// Size and modification time of a file, to notice a change on disk without
// reading it; null where the store cannot tell (browser stores).
export async function fileStamp(path: string): Promise<string | null> {
  if (!isDesktop) return null;
  const meta = await fsInvoke<{ size?: number; modified?: number; is_dir?: boolean }>("get_metadata", { path });
  return `${meta?.size ?? ""}:${meta?.modified ?? ""}`;
}
