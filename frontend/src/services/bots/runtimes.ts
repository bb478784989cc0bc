// Where a bot's actions run: this computer's workspace (desktop and
// workspace targets), the cloud runner, or a browser target that can do
// nothing real. Each runtime writes and runs commands only with a grant
// from the user's approval; simulated answers say so and never count as
// success.
import { createShellAdapter, createWorkspaceAdapter } from "../agents/adapters";
import { normalizeLexical, resolveIn } from "../../lib/paths";
import { errorText } from "../../lib/invoke";
import { runToolCommand } from "../../lib/fileFunctions";
import { covers } from "./grants";
import { getCloudRunner, type CloudRunner } from "./cloudRunner";
import { storedAuthToken } from "../../lib/authToken";
import { fileSizeOnDisk } from "../orchestration/artifacts";

export type RuntimeTarget = "desktop" | "workspace" | "cloud" | "browser";

export interface ReadAnswer {
  status: "ok" | "error" | "simulated";
  path: string;
  content: string;
  bytes: number;
  message: string;
}
export interface WriteAnswer {
  status: "ok" | "error" | "approval_required" | "simulated";
  path: string;
  bytes: number;
  preview: string;
  message: string;
}
export interface ExecAnswer {
  status: "ok" | "error" | "approval_required" | "simulated";
  stdout: string;
  stderr: string;
  exitCode: number | null;
  command: string;
  evidence: string;
  reason: string;
  preview: string;
}
export interface ActOptions {
  rootPath?: string;
  grant?: unknown;
}

export interface BotRuntime {
  target: RuntimeTarget;
  name: string;
  isAvailable(): Promise<boolean> | boolean;
  readFile(path: string, options?: ActOptions): Promise<ReadAnswer>;
  writeFile(path: string, content: string, options?: ActOptions): Promise<WriteAnswer>;
  searchCode(query: string, options?: ActOptions): Promise<{ query: string; matches: unknown[]; simulated?: boolean }>;
  execCommand(command: string, options?: ActOptions): Promise<ExecAnswer>;
  // A program with an argument list, never through a shell.
  runTool?(tool: string, args: string[], options?: ActOptions): Promise<ExecAnswer>;
  // The size of a file as it is on disk; null when it is not there.
  fileSize?(path: string, options?: ActOptions): Promise<number | null>;
}

export const absoluteIn = (root: string, path: string) => normalizeLexical(resolveIn(root, String(path ?? "").replace(/\\/g, "/")));

const NEEDS_APPROVAL = "approval_required";

export function localRuntime(target: "desktop" | "workspace", name: string): BotRuntime {
  return {
    target,
    name,
    isAvailable: () => true,
    async readFile(path, options = {}) {
      const ws = createWorkspaceAdapter({ rootPath: options.rootPath });
      const r = await ws.readFile(path);
      if (r.simulated) return { status: "error", path, content: "", bytes: 0, message: r.message || `Cannot read ${path}` };
      return { status: "ok", path, content: r.content, bytes: r.content.length, message: "" };
    },
    async writeFile(path, content, options = {}) {
      const full = absoluteIn(options.rootPath ?? "", path);
      if (!covers(options.grant, "write_file", { path: full })) {
        return { status: NEEDS_APPROVAL, path, bytes: 0, preview: content.slice(0, 2000), message: "Writing files needs the user's approval." };
      }
      try {
        const r = await createWorkspaceAdapter({ rootPath: options.rootPath }).writeFile(path, content, { approved: true });
        if (r.status !== "ok") return { status: NEEDS_APPROVAL, path, bytes: 0, preview: "", message: r.message };
        return { status: "ok", path: r.path, bytes: r.bytes, preview: "", message: `Wrote ${r.path}` };
      } catch (error) {
        return { status: "error", path, bytes: 0, preview: "", message: errorText(error) };
      }
    },
    fileSize(path, options = {}) {
      return fileSizeOnDisk(absoluteIn(options.rootPath ?? "", path));
    },
    async searchCode(query, options = {}) {
      const r = await createWorkspaceAdapter({ rootPath: options.rootPath }).searchCode(query);
      return { query, matches: r.matches, ...(r.simulated ? { simulated: true } : {}) };
    },
    async execCommand(command, options = {}) {
      const base = { command, evidence: "", preview: command };
      if (!covers(options.grant, "shell_exec", { command })) {
        return { ...base, status: NEEDS_APPROVAL, stdout: "", stderr: "", exitCode: null, reason: "Shell commands need the user's approval." };
      }
      const r = await createShellAdapter({ rootPath: options.rootPath }).runCommand(command, { approved: true, doubleConfirmed: true });
      if (r.status === "approval_required" || r.status === "blocked") {
        return { ...base, status: r.status === "blocked" ? "error" : NEEDS_APPROVAL, stdout: r.stdout, stderr: r.stderr, exitCode: r.exitCode, reason: r.stderr };
      }
      const ok = r.status === "ok" && (r.exitCode ?? 0) === 0;
      return { ...base, status: ok ? "ok" : "error", stdout: r.stdout, stderr: r.stderr, exitCode: r.exitCode, evidence: `exit ${r.exitCode}`, reason: ok ? "" : r.stderr };
    },
    async runTool(tool, args, options = {}) {
      const command = [tool, ...args].join(" ");
      const base = { command, evidence: "", preview: command };
      if (!covers(options.grant, "run_tool_command", { command })) {
        return { ...base, status: NEEDS_APPROVAL, stdout: "", stderr: "", exitCode: null, reason: "Running a program needs the user's approval." };
      }
      try {
        const r = await runToolCommand(options.rootPath ?? "", tool, args, 60);
        const code = r.code ?? (r.success ? 0 : 1);
        return { ...base, status: r.success && code === 0 ? "ok" : "error", stdout: r.stdout ?? "", stderr: r.stderr ?? "", exitCode: code, evidence: `exit ${code}`, reason: "" };
      } catch (error) {
        return { ...base, status: "error", stdout: "", stderr: errorText(error), exitCode: null, reason: errorText(error) };
      }
    },
  };
}

const SIMULATED = "The browser target cannot act on files or programs; nothing was done.";

export const browserRuntime: BotRuntime = {
  target: "browser",
  name: "Browser (simulated)",
  isAvailable: () => true,
  async readFile(path) {
    return { status: "simulated", path, content: "", bytes: 0, message: SIMULATED };
  },
  async writeFile(path) {
    return { status: "simulated", path, bytes: 0, preview: "", message: SIMULATED };
  },
  async searchCode(query) {
    return { query, matches: [], simulated: true };
  },
  async execCommand(command) {
    return { status: "simulated", stdout: `Web query dispatched: ${command}`, stderr: "", exitCode: null, command, evidence: "", reason: SIMULATED, preview: command };
  },
};

// The runner is called with the signed-in session's token, read at each
// call (a sign-in after the page opened counts; signed out, the runner
// answers "Sign in to use the cloud runner.").
export function cloudRuntime(runnerFor: (token: string) => CloudRunner = getCloudRunner, token: () => string = () => storedAuthToken() ?? ""): BotRuntime {
  return {
    target: "cloud",
    name: "Cloud runner",
    async isAvailable() {
      try {
        await runnerFor(token()).checkStatus(1_000);
        return true;
      } catch {
        return false;
      }
    },
    async readFile(path) {
      return { status: "simulated", path, content: "", bytes: 0, message: "The cloud runner cannot read files back." };
    },
    async writeFile(path, content, options = {}) {
      const full = absoluteIn(options.rootPath ?? "", path);
      if (!covers(options.grant, "write_file", { path: full })) {
        return { status: NEEDS_APPROVAL, path, bytes: 0, preview: content.slice(0, 2000), message: "Uploading files needs the user's approval." };
      }
      try {
        await runnerFor(token()).uploadFiles([{ path, content }]);
        return { status: "ok", path, bytes: content.length, preview: "", message: `Uploaded ${path}` };
      } catch (error) {
        return { status: "error", path, bytes: 0, preview: "", message: errorText(error) };
      }
    },
    async searchCode(query) {
      return { query, matches: [], simulated: true };
    },
    async execCommand(command, options = {}) {
      const base = { command, evidence: "", preview: command };
      if (!covers(options.grant, "shell_exec", { command })) {
        return { ...base, status: NEEDS_APPROVAL, stdout: "", stderr: "", exitCode: null, reason: "Remote commands need the user's approval." };
      }
      try {
        const r = (await runnerFor(token()).exec(command)) as { success?: boolean; exitCode?: number; output?: string };
        const code = typeof r.exitCode === "number" ? r.exitCode : r.success ? 0 : 1;
        return { ...base, status: code === 0 ? "ok" : "error", stdout: String(r.output ?? ""), stderr: "", exitCode: code, evidence: `remote exit ${code}`, reason: "" };
      } catch (error) {
        return { ...base, status: "error", stdout: "", stderr: errorText(error), exitCode: null, reason: errorText(error) };
      }
    },
  };
}

class RuntimeRegistry {
  private readonly runtimes = new Map<RuntimeTarget, BotRuntime>();

  constructor() {
    this.register(localRuntime("desktop", "This computer"));
    this.register(localRuntime("workspace", "Active workspace"));
    this.register(cloudRuntime());
    this.register(browserRuntime);
  }

  register(runtime: BotRuntime): () => void {
    const before = this.runtimes.get(runtime.target);
    this.runtimes.set(runtime.target, runtime);
    return () => {
      if (this.runtimes.get(runtime.target) !== runtime) return;
      if (before) this.runtimes.set(runtime.target, before);
      else this.runtimes.delete(runtime.target);
    };
  }

  getRuntime(target: string): BotRuntime {
    return this.runtimes.get(target as RuntimeTarget) ?? this.runtimes.get("desktop")!;
  }

  async listAvailableRuntimes(): Promise<Array<{ target: RuntimeTarget; name: string; available: boolean }>> {
    return Promise.all(
      [...this.runtimes.values()].map(async (r) => ({ target: r.target, name: r.name, available: await Promise.resolve(r.isAvailable()).catch(() => false) })),
    );
  }
}

export const runtimeRegistry = new RuntimeRegistry();
