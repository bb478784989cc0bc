// The record every agent tool is, and what a tool is handed when it runs.
import type { ZemFileHistory } from "../../session/fileHistory";

export interface ZemraTool {
  name: string;
  icon: string;
  category: string;
  description: string;
  schema: Record<string, string>;
  generated?: boolean;
  // Asks the user itself (with its diff, command or address) before it
  // changes anything: it runs alone, and the mode's general question is
  // not asked on top.
  asksFirst?: boolean;
  execute: (args: Record<string, unknown>, ctx: ZemraToolContext) => Promise<unknown> | unknown;
}

export interface BashOptions {
  cwd?: string;
  timeoutSecs?: number;
  // The run's abort: a fired signal ends the command's process group.
  signal?: AbortSignal;
}

export interface BashResult {
  success: boolean;
  code: number | null;
  stdout: string;
  stderr: string;
  sandboxed?: boolean;
}

export interface Todo {
  task: string;
  status: string;
  priority?: string;
}

export interface BackgroundTask {
  id: string;
  label: string;
  description: string;
  priority: string;
  status: string;
  progress?: number;
  output?: string;
  ts: number;
}

export interface BackgroundTasks {
  add(task: Omit<BackgroundTask, "id" | "ts"> & { id?: string }): string;
  update(id: string, updates: Partial<BackgroundTask>): BackgroundTask;
  get(id: string): BackgroundTask | undefined;
  list(): BackgroundTask[];
}

export interface ZemraToolContext {
  workspacePath: string;
  outsideWorkspace: boolean;
  sessionId: string;
  signal?: AbortSignal;
  log: (level: "info" | "warn" | "error", message: string) => void;
  fileHistory: ZemFileHistory | null;
  readFile: (path: string) => Promise<string>;
  // Writes after the caller has its permission; creates the parent folder.
  writeFile: (path: string, content: string) => Promise<string>;
  // Runs a shell command line (the Bash tool's job) in the workspace.
  bash: (command: string, options?: BashOptions) => Promise<BashResult>;
  // Runs one program with an argument list, never through a shell.
  runTool: (tool: string, args: string[], options?: BashOptions) => Promise<BashResult>;
  requestFilePermission: (path: string, diff: string, operation: string) => Promise<boolean>;
  requestActionPermission: (action: string, detail: string, riskLevel: string, args?: Record<string, unknown>) => Promise<boolean>;
  recordFileChange: (path: string, snapshotId?: string) => void;
  onAskUser?: (q: { question: string; options: string[]; default: string }) => Promise<string>;
  onTodoUpdate?: (todos: Todo[]) => void;
  // Entering plan mode shows the plan to the user; leaving it is asked of
  // the user (requestPlanExit answers true only after their Approve).
  setPlanMode?: (on: boolean, plan?: string) => void;
  requestPlanExit?: () => Promise<boolean>;
  // Runs a task in a sub-agent sharing this run's workspace, permissions
  // and file history; absent inside a sub-agent.
  runSubAgent?: (task: string, options: { context?: string; allowedTools?: string[] }) => Promise<string>;
  tasks: BackgroundTasks;
  // Posts a message of the agent's own into the conversation (Brief,
  // SendMessage, Monitor's report).
  postMessage?: (content: string) => void;
  // The run's conversation so far, oldest first.
  messages?: () => Array<{ role: string; content: string }>;
  // Compresses the run's history in place; answers the token estimates.
  compressHistory?: (level?: string) => { before: number; after: number };
  lastUserMessage: string;
  usedTools: () => string[];
  allTools: () => ZemraTool[];
}
