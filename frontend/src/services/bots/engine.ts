// User-defined bots that run a three-step plan — plan, execute, verify
// independently — with approvals, retries and runs kept across reloads.
// Writes, shell commands and the verification's test run always wait for
// the user, under every approval policy ("auto" included): the engine asks
// the one approval service and hands the runtime a grant for exactly the
// call the user saw. After a restart nothing replays on its own: unfinished
// runs come back paused with their approvals cleared.
import { broadcastElvyEvent } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { slugify } from "../../lib/slug";
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import { workspaceContext } from "../../lib/workspaceContext";
import { cancelApproval, requestApproval, type ApprovalAnswer } from "../approvals";
import { classifyToolCall } from "../agents/tools/approvalModes";
import { AGENT_TEMPLATES } from "../orchestration/catalogues";
import { safetySwitch } from "../security";
import { covers, fileGrantsFrom, grantFrom, type Grant } from "./grants";
import { contributedProjectBuilder, type BuiltProject, type ProjectBuilder, type ProjectPlan } from "./projectSlot";
import { absoluteIn, runtimeRegistry, type BotRuntime, type RuntimeTarget } from "./runtimes";

export const BOTS_KEY = "zemra.autonomous_bots.v1";
const repairScope = (runId: string) => `bot-run:${runId}`;
export const RUNS_KEY = "zemra.autonomous_task_runs.v1";
export const MAX_RUNS = 200;

export type ApprovalPolicy = "confirm_risky" | "manual" | "auto";
export type RunStatus =
  | "queued"
  | "running"
  | "paused"
  | "waiting_approval"
  | "waiting_dependency"
  | "verifying"
  | "recovering"
  | "completed"
  | "failed"
  | "cancelled";

export interface Bot {
  id: string;
  name: string;
  teluguName: string;
  role: string;
  purpose: string;
  character: string;
  model: string;
  allowedTools: string[];
  templateId: string;
  rudoId: string;
  runtimeTarget: RuntimeTarget;
  approvalPolicy: ApprovalPolicy;
  retryPolicy: { maxAttempts: number; backoffMs: number };
  verificationCriteria: { requireTestPass?: boolean; requireFileExists?: boolean | string[] };
  enabled: boolean;
  lastStatus: string;
  lastRunMs: number;
  systemPrompt?: string;
}

export interface ToolCallRecord {
  tool: string;
  args: Record<string, unknown>;
  status: string;
  result?: unknown;
  error?: string;
}

export interface Evidence {
  type: "file" | "test" | "lint" | "build";
  verified: boolean;
  summary: string;
  rawOutput: string;
  timestamp: string;
}

export interface PendingBotApproval {
  approvalId: string;
  tool: string;
  reason: string;
  riskLevel: string;
  createdAt: string;
  preview: string;
  stepIndex: number;
}

export interface TaskRun {
  id: string;
  botId: string;
  templateId: string;
  rudoId: string;
  userRequest: string;
  normalizedObjective: string;
  status: RunStatus;
  runtimeTarget: RuntimeTarget;
  currentStepIndex: number;
  totalSteps: 3;
  plan: Array<{ id: string; title: string; agent: string; status: string }>;
  toolCalls: ToolCallRecord[];
  pendingApprovals: PendingBotApproval[];
  evidence: Evidence[];
  heartbeat: number;
  startedAt: number;
  lastProgressAt: number;
  endedAt: number | null;
  retryCount: number;
  maxRetries: number;
  finalSummary: string;
  error: string;
  context: { rootPath: string; command?: string; filePath?: string; content?: string; query?: string; expectedFiles?: string[] };
  buildRequest: boolean;
  writtenFiles: string[];
  // A build request's project as the builder planned it, and, once built,
  // its files and whether a model wrote the main one.
  project?: ProjectPlan & { files?: string[]; byModel?: boolean; modelError?: string | null };
}

const TERMINAL: ReadonlySet<RunStatus> = new Set(["completed", "failed", "cancelled"]);
const SETTLED: ReadonlySet<RunStatus> = new Set(["completed", "failed", "cancelled", "waiting_approval", "waiting_dependency"]);
const UNFINISHED: ReadonlySet<RunStatus> = new Set(["queued", "running", "recovering", "verifying", "waiting_approval", "waiting_dependency"]);
// What always asks the user, whatever the bot's policy says.
const ALWAYS_ASK = new Set(["write_file", "shell_exec", "run_tool_command"]);
const CLASSIFIER_NAMES: Record<string, string> = { write_file: "Write", shell_exec: "Bash", read_file: "Read", search_code: "Grep", run_tool_command: "Bash" };

export const DENIED = "User denied tool approval.";
export const VERIFY_FAILED = "Independent verification failed after maximum retries.";
export const CHECK_FAILED = "The bot's own check of its work failed.";
const BUILD_REQUEST =
  /\b(?:build|create|generate|make|scaffold|develop|design|kavali|chey)\b.*\b(?:app|application|website|site|dashboard|project|tracker|saas|tool|system)\b/i;

// A request to make an application: what the project builder takes.
export const isBuildRequest = (text: string) => BUILD_REQUEST.test(String(text ?? ""));

export interface BotTemplate {
  id: string;
  name: string;
  role: string;
  allowedTools: string[];
  model: string;
  runtimeTarget: RuntimeTarget;
  verification: string;
  systemPrompt?: string;
}

const OWN_TEMPLATES: BotTemplate[] = [
  { id: "template_code_engineer", name: "Software & Systems Engineer", role: "engineer", allowedTools: ["read_file", "write_file", "search_code", "shell_exec"], model: "coding", runtimeTarget: "desktop", verification: "run_vitest_and_check_exit_code" },
  { id: "template_creator_reel", name: "Viral Launch Video Producer", role: "creator", allowedTools: ["furniture_scraper", "open_website", "write_file"], model: "fast", runtimeTarget: "workspace", verification: "verify_reel_mp4_artifact" },
  { id: "template_screen_companion", name: "Living Screen Companion & Gaze Guide", role: "companion", allowedTools: ["screen_guide", "execute_desktop_action", "system_stats"], model: "fast", runtimeTarget: "desktop", verification: "verify_overlay_status" },
  { id: "template_cloud_vault", name: "Autonomous Cloud Vault & Sync", role: "vault", allowedTools: ["read_file", "write_file", "open_website"], model: "pro", runtimeTarget: "cloud", verification: "verify_remote_runner_status" },
];

export const BOT_TEMPLATES: readonly BotTemplate[] = [
  ...OWN_TEMPLATES,
  ...AGENT_TEMPLATES.map((t) => ({
    id: t.id,
    name: t.name,
    role: t.id,
    allowedTools: t.suggestedTools,
    model: "coding",
    runtimeTarget: "desktop" as const,
    verification: "code_inspection",
    systemPrompt: t.systemPrompt,
  })),
];

function rand(n: number): string {
  return Math.random().toString(36).slice(2, 2 + n).padEnd(n, "0");
}

export type { BuiltProject, ProjectBuilder, ProjectPlan } from "./projectSlot";

export const NO_PROJECT_BUILDER = "The project builder is not available in this build. Give the bot a file path with content, a command or a search query.";

export interface EngineOptions {
  runtimes?: { getRuntime(target: string): BotRuntime };
  activeWorkspace?: () => string;
  // Unless given, the one handed in with contributeProjectBuilder.
  projectBuilder?: ProjectBuilder | null;
  persist?: boolean;
}

const kb = (n: number) => (n < 1024 ? `${n} bytes` : `${(n / 1024).toFixed(1)} KB`);

// What the user is shown for a project write: every file with its size,
// then the start of each.
function projectPreview(root: string, files: Array<{ path: string; content: string }>): string {
  const list = files.map((f) => `- ${f.path} (${kb(new TextEncoder().encode(f.content).length)})`).join("\n");
  let body = "";
  for (const f of files) {
    if (body.length > 6_000) break;
    body += `\n\n--- ${f.path} ---\n${f.content.slice(0, 1_200)}`;
  }
  return `Write ${files.length} file${files.length === 1 ? "" : "s"} in ${root}:\n${list}${body}`;
}

type Listener = (runs: TaskRun[]) => void;

export class AutonomousBotEngine {
  private bots: Bot[];
  private runs: TaskRun[];
  private readonly listeners = new Set<Listener>();
  private readonly driving = new Set<string>();
  private readonly grants = new Map<string, Grant[]>();
  private heartbeatTimer: ReturnType<typeof setInterval> | null = null;
  private readonly runtimes: { getRuntime(target: string): BotRuntime };
  private readonly activeWorkspace: () => string;
  private readonly builder: ProjectBuilder | null | undefined;
  // Built projects waiting for their write approval, by run.
  private readonly built = new Map<string, BuiltProject>();
  private readonly persist: boolean;
  // What the last write said, when storage refused it.
  lastStorageError = "";

  constructor(options: EngineOptions = {}) {
    this.runtimes = options.runtimes ?? runtimeRegistry;
    this.activeWorkspace = options.activeWorkspace ?? (() => workspaceContext().activePath());
    this.builder = options.projectBuilder;
    this.persist = options.persist !== false;
    this.bots = this.persist ? readJson<Bot[]>(BOTS_KEY, []).filter((b) => b && typeof b.id === "string") : [];
    this.runs = this.persist ? readJson<TaskRun[]>(RUNS_KEY, []).filter((r) => r && typeof r.id === "string") : [];
  }

  // ---- bots ----------------------------------------------------------------------

  listTemplates(): readonly BotTemplate[] {
    return BOT_TEMPLATES;
  }

  getTemplate(id: string): BotTemplate | null {
    return BOT_TEMPLATES.find((t) => t.id === id) ?? null;
  }

  private saveBots(): WriteResult {
    return this.store(BOTS_KEY, this.bots);
  }

  private store(key: string, value: unknown): WriteResult {
    if (!this.persist) return { ok: true } as WriteResult;
    let result: WriteResult;
    try {
      result = writeJson(key, value);
    } catch (error) {
      result = { ok: false, error: errorText(error) } as WriteResult;
    }
    this.lastStorageError = result.ok ? "" : (result as { error: string }).error;
    return result;
  }

  createBot(data: Partial<Bot>): Bot {
    const policy: ApprovalPolicy = data.approvalPolicy === "manual" || data.approvalPolicy === "auto" ? data.approvalPolicy : "confirm_risky";
    const target = (["desktop", "workspace", "cloud", "browser"] as const).includes(data.runtimeTarget as RuntimeTarget) ? (data.runtimeTarget as RuntimeTarget) : "desktop";
    const bot: Bot = {
      id: String(data.id || `bot_${Date.now()}_${rand(4)}`),
      name: String(data.name || "Bot"),
      teluguName: String(data.teluguName ?? ""),
      role: String(data.role ?? "assistant"),
      purpose: String(data.purpose ?? ""),
      character: String(data.character ?? "elvy"),
      model: String(data.model ?? "coding"),
      allowedTools: Array.isArray(data.allowedTools) ? data.allowedTools.map(String) : [],
      templateId: String(data.templateId ?? ""),
      rudoId: String(data.rudoId ?? ""),
      runtimeTarget: target,
      approvalPolicy: policy,
      retryPolicy: {
        maxAttempts: Number.isInteger(data.retryPolicy?.maxAttempts) ? Number(data.retryPolicy!.maxAttempts) : 3,
        backoffMs: Number.isFinite(data.retryPolicy?.backoffMs) ? Number(data.retryPolicy!.backoffMs) : 1_000,
      },
      verificationCriteria: { ...(data.verificationCriteria ?? {}) },
      enabled: data.enabled !== false,
      lastStatus: String(data.lastStatus ?? ""),
      lastRunMs: Number(data.lastRunMs ?? 0),
      ...(data.systemPrompt ? { systemPrompt: String(data.systemPrompt) } : {}),
    };
    this.bots = [bot, ...this.bots.filter((b) => b.id !== bot.id)];
    this.saveBots();
    return bot;
  }

  createBotFromTemplate(templateId: string, overrides: Partial<Bot> = {}): Bot {
    const t = this.getTemplate(templateId);
    if (!t) throw new Error(`Template not found: ${templateId}`);
    return this.createBot({
      name: t.name,
      role: t.role,
      model: t.model,
      allowedTools: t.allowedTools,
      runtimeTarget: t.runtimeTarget,
      templateId: t.id,
      verificationCriteria: { requireTestPass: true },
      ...(t.systemPrompt ? { systemPrompt: t.systemPrompt } : {}),
      ...overrides,
    });
  }

  getBot(id: string): Bot | null {
    return this.bots.find((b) => b.id === id) ?? null;
  }

  listBots(): Bot[] {
    return [...this.bots];
  }

  updateBot(id: string, patch: Partial<Bot>): Bot | null {
    const bot = this.getBot(id);
    if (!bot) return null;
    return this.createBot({ ...bot, ...patch, id });
  }

  deleteBot(id: string): boolean {
    const before = this.bots.length;
    this.bots = this.bots.filter((b) => b.id !== id);
    this.saveBots();
    return this.bots.length < before;
  }

  // ---- runs ----------------------------------------------------------------------

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  getTaskRun(id: string): TaskRun | null {
    const run = this.runs.find((r) => r.id === id);
    return run ? structuredClone(run) : null;
  }

  listTaskRuns(botId?: string): TaskRun[] {
    return this.runs.filter((r) => !botId || r.botId === botId).map((r) => structuredClone(r));
  }

  private live(id: string): TaskRun | null {
    return this.runs.find((r) => r.id === id) ?? null;
  }

  private projectBuilder(): ProjectBuilder | null {
    return this.builder === undefined ? contributedProjectBuilder() : this.builder;
  }

  private changed(run: TaskRun): void {
    if (TERMINAL.has(run.status)) this.built.delete(run.id);
    run.lastProgressAt = Date.now();
    this.runs = [run, ...this.runs.filter((r) => r.id !== run.id)].slice(0, MAX_RUNS);
    // A full storage never aborts a run: the run goes on in memory.
    this.store(RUNS_KEY, this.runs);
    const copy = this.listTaskRuns();
    for (const l of this.listeners) {
      try {
        l(copy);
      } catch {
        // A listener's failure is its own.
      }
    }
    this.tickHeartbeat();
  }

  private tickHeartbeat(): void {
    const anyRunning = this.runs.some((r) => r.status === "running" || r.status === "verifying" || r.status === "recovering");
    if (anyRunning && !this.heartbeatTimer) {
      this.heartbeatTimer = setInterval(() => {
        const now = Date.now();
        for (const r of this.runs) if (r.status === "running" || r.status === "verifying") r.heartbeat = now;
        if (!this.runs.some((r) => r.status === "running" || r.status === "verifying" || r.status === "recovering")) this.tickHeartbeat();
      }, 5_000);
    } else if (!anyRunning && this.heartbeatTimer) {
      clearInterval(this.heartbeatTimer);
      this.heartbeatTimer = null;
    }
  }

  private mascot(state: string, statusText: string, substatusText = ""): void {
    broadcastElvyEvent("elvy:mascot:state", { state, statusText, substatusText });
  }

  private targetFolder(context: Record<string, unknown>, request: string): string {
    const given = typeof context.rootPath === "string" && context.rootPath ? context.rootPath : typeof context.workspaceRoot === "string" ? context.workspaceRoot : "";
    if (given) return given;
    const active = this.activeWorkspace();
    if (!active) return "";
    // Under the active workspace, never the program's current folder; the
    // slug is never empty, "/" or dots only.
    return absoluteIn(active, `test-workspaces/${slugify(request, { maxLength: 30, fallback: "bot-task" })}`);
  }

  runTask(input: { botId: string; prompt: string; runtimeTarget?: RuntimeTarget; context?: Record<string, unknown> }): TaskRun {
    const bot = this.getBot(input.botId);
    if (!bot) throw new Error(`Bot not found: ${input.botId}`);
    if (!bot.enabled) throw new Error(`Bot is disabled: ${input.botId}`);
    const prompt = String(input.prompt ?? "").trim();
    const context = (input.context ?? {}) as Record<string, unknown>;
    const str = (k: string) => (typeof context[k] === "string" && context[k] ? String(context[k]) : undefined);
    const now = Date.now();
    const run: TaskRun = {
      id: `run_${now}_${rand(5)}`,
      botId: bot.id,
      templateId: bot.templateId,
      rudoId: bot.rudoId,
      userRequest: prompt,
      normalizedObjective: prompt.replace(/\s+/g, " "),
      status: "queued",
      runtimeTarget: input.runtimeTarget ?? bot.runtimeTarget,
      currentStepIndex: 0,
      totalSteps: 3,
      plan: [
        { id: "step_1_plan", title: "Normalize objective & plan work", agent: bot.name, status: "pending" },
        { id: "step_2_exec", title: "Execute task actions", agent: bot.name, status: "pending" },
        { id: "step_3_verify", title: "Independent verification & evidence check", agent: "reviewer", status: "pending" },
      ],
      toolCalls: [],
      pendingApprovals: [],
      evidence: [],
      heartbeat: now,
      startedAt: now,
      lastProgressAt: now,
      endedAt: null,
      retryCount: 0,
      maxRetries: bot.retryPolicy.maxAttempts,
      finalSummary: "",
      error: "",
      context: {
        rootPath: this.targetFolder(context, prompt),
        command: str("command") ?? /\brun\s+`([^`]+)`/i.exec(prompt)?.[1],
        filePath: str("filePath") ?? str("path"),
        content: typeof context.content === "string" ? context.content : undefined,
        query: str("query"),
        expectedFiles: Array.isArray(context.expectedFiles) ? context.expectedFiles.map(String) : undefined,
      },
      buildRequest: BUILD_REQUEST.test(prompt),
      writtenFiles: [],
    };
    this.changed(run);
    broadcastElvyEvent("elvy:orchestrator:progress", { taskId: run.id, step: 0, status: "queued" });
    setTimeout(() => void this.drive(run.id), 0);
    return structuredClone(run);
  }

  async waitForTask(runId: string, timeoutMs = 30_000): Promise<TaskRun> {
    const started = Date.now();
    for (;;) {
      const run = this.getTaskRun(runId);
      if (run && SETTLED.has(run.status)) return run;
      if (Date.now() - started >= timeoutMs) throw new Error(`Task run timed out after ${timeoutMs}ms: ${runId}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  }

  pauseTask(runId: string): TaskRun | null {
    const run = this.live(runId);
    if (!run || (run.status !== "running" && run.status !== "verifying" && run.status !== "recovering")) return this.getTaskRun(runId);
    run.status = "paused";
    this.changed(run);
    return this.getTaskRun(runId);
  }

  // Continues a paused run from its step. For a run waiting on an approval,
  // only a denial acts here: an approval comes from the user's answer in the
  // approval prompt, never from this call.
  resumeTask(runId: string, options: { approved?: boolean } = {}): TaskRun | null {
    const run = this.live(runId);
    if (!run) return null;
    if (run.status === "paused") {
      run.status = "running";
      this.changed(run);
      setTimeout(() => void this.drive(run.id), 0);
    } else if (run.status === "waiting_approval" && options.approved === false) {
      for (const p of run.pendingApprovals) cancelApproval(p.approvalId, DENIED);
      this.deny(run);
    }
    return this.getTaskRun(runId);
  }

  cancelTask(runId: string): TaskRun | null {
    const run = this.live(runId);
    if (!run || TERMINAL.has(run.status)) return this.getTaskRun(runId);
    const waiting = run.pendingApprovals.map((p) => p.approvalId);
    run.status = "cancelled";
    run.pendingApprovals = [];
    run.endedAt = Date.now();
    run.finalSummary = "Cancelled by user.";
    this.grants.delete(run.id);
    this.changed(run);
    for (const id of waiting) cancelApproval(id, "Task cancelled by user");
    this.mascot("idle", "రద్దు చేయబడింది (Cancelled)");
    return this.getTaskRun(runId);
  }

  // The user's own retry starts the count of automatic tries again.
  retryTask(runId: string): TaskRun | null {
    safetySwitch.resetAttempts(repairScope(runId));
    const run = this.live(runId);
    if (!run || !TERMINAL.has(run.status)) return this.getTaskRun(runId);
    Object.assign(run, { status: "queued", currentStepIndex: 0, retryCount: 0, evidence: [], toolCalls: [], pendingApprovals: [], endedAt: null, error: "", finalSummary: "", writtenFiles: [] });
    for (const s of run.plan) s.status = "pending";
    this.changed(run);
    setTimeout(() => void this.drive(run.id), 0);
    return this.getTaskRun(runId);
  }

  // After a restart: every unfinished run is paused with its approvals
  // cleared (the approval prompts died with the old page); the user resumes
  // it, and anything that acts asks again.
  recoverUnfinishedTasks(): TaskRun[] {
    const recovered: TaskRun[] = [];
    for (const run of this.runs) {
      if (!UNFINISHED.has(run.status) || this.driving.has(run.id)) continue;
      run.status = "paused";
      run.pendingApprovals = [];
      run.finalSummary = "Paused after a restart. Resume it to continue; actions ask for approval again.";
      recovered.push(run);
    }
    if (recovered.length) for (const r of recovered) this.changed(r);
    return recovered.map((r) => structuredClone(r));
  }

  // ---- the three steps -------------------------------------------------------------

  private fail(run: TaskRun, message: string): void {
    run.status = "failed";
    run.error = message;
    run.endedAt = Date.now();
    run.finalSummary = message;
    this.changed(run);
    this.setBotStatus(run.botId, "failed");
    this.mascot("error", "ఎర్రర్ ఏర్పడింది (Error)", message);
    broadcastElvyEvent("elvy:orchestrator:done", { taskId: run.id, success: false, summary: message, evidenceCount: 0 });
    setTimeout(() => this.mascot("idle", ""), 4_000);
  }

  private deny(run: TaskRun): void {
    run.status = "cancelled";
    run.error = DENIED;
    run.pendingApprovals = [];
    run.endedAt = Date.now();
    run.finalSummary = DENIED;
    this.grants.delete(run.id);
    this.changed(run);
    this.setBotStatus(run.botId, "cancelled");
    this.mascot("idle", "రద్దు చేయబడింది (Cancelled)", DENIED);
  }

  private setBotStatus(botId: string, status: string): void {
    const bot = this.getBot(botId);
    if (!bot) return;
    bot.lastStatus = status;
    bot.lastRunMs = Date.now();
    this.saveBots();
  }

  private takeGrant(run: TaskRun, tool: string, target: { path?: string; command?: string }): Grant | null {
    const list = this.grants.get(run.id) ?? [];
    const i = list.findIndex((g) => covers(g, tool, target));
    if (i < 0) return null;
    const [grant] = list.splice(i, 1);
    return grant;
  }

  // The user's permission for one call, as the approval service decides:
  // a grant, or null when the run now waits (or was stopped).
  private ask(run: TaskRun, bot: Bot, tool: string, call: { path?: string; command?: string; preview: string; args: Record<string, unknown>; reason: string }): Grant | null | "stop" {
    const held = this.takeGrant(run, tool, call);
    if (held) return held;
    const rating = classifyToolCall({ tool: CLASSIFIER_NAMES[tool] ?? tool, args: call.args } as never);
    const mustAsk = ALWAYS_ASK.has(tool) || bot.approvalPolicy === "manual" || (bot.approvalPolicy === "confirm_risky" && rating.risky);
    const outcome = requestApproval({
      surface: "bot",
      tool,
      action: tool === "write_file" ? "write_file" : tool === "read_file" || tool === "search_code" ? "read_file" : "shell_execution",
      path: call.path,
      command: call.command,
      preview: call.preview,
      reason: call.reason + (rating.risky ? ` (${rating.reason})` : ""),
      args: call.args,
      ask: mustAsk,
    });
    if (outcome.status === "denied") {
      this.fail(run, outcome.reason);
      return "stop";
    }
    if (outcome.status === "allowed") {
      return grantFrom({ approved: true, id: "", call: outcome.call, secondConfirmation: false, always: outcome.standing });
    }
    run.status = "waiting_approval";
    run.pendingApprovals = [
      {
        approvalId: outcome.id,
        tool,
        reason: call.reason,
        riskLevel: outcome.decision.riskLevel,
        createdAt: new Date().toISOString(),
        preview: call.preview.slice(0, 4000),
        stepIndex: run.currentStepIndex,
      },
    ];
    run.plan[run.currentStepIndex].status = "waiting_approval";
    this.changed(run);
    this.mascot("paused", "అనుమతి కావాలి (Approval Required)", `${bot.name} waits for your approval of ${tool}`);
    broadcastElvyEvent("elvy:orchestrator:approval", { taskId: run.id, approvalId: outcome.id, toolName: tool, reason: call.reason, riskLevel: outcome.decision.riskLevel, preview: call.preview.slice(0, 4000) });
    void outcome.answer.then((answer) => this.answered(run.id, outcome.id, answer));
    return null;
  }

  private answered(runId: string, approvalId: string, answer: ApprovalAnswer): void {
    const run = this.live(runId);
    if (!run || run.status !== "waiting_approval" || !run.pendingApprovals.some((p) => p.approvalId === approvalId)) return;
    if (!answer.approved) {
      this.deny(run);
      return;
    }
    const grant = grantFrom(answer);
    if (grant) this.grants.set(run.id, [...(this.grants.get(run.id) ?? []), grant]);
    run.pendingApprovals = [];
    run.status = run.currentStepIndex === 2 ? "verifying" : "running";
    this.changed(run);
    setTimeout(() => void this.drive(run.id), 0);
  }

  private stopped(id: string): boolean {
    const run = this.live(id);
    return !run || run.status === "paused" || run.status === "cancelled" || TERMINAL.has(run.status) || run.status === "waiting_approval";
  }

  private async drive(id: string): Promise<void> {
    if (this.driving.has(id)) return;
    this.driving.add(id);
    try {
      for (;;) {
        const run = this.live(id);
        if (!run) return;
        const bot = this.getBot(run.botId);
        if (!bot) return this.fail(run, `Bot not found: ${run.botId}`);
        if (run.status === "queued") run.status = "running";
        if (run.status !== "running" && run.status !== "verifying" && run.status !== "recovering") return;
        const runtime = this.runtimes.getRuntime(run.runtimeTarget);
        if (run.currentStepIndex === 0) {
          this.mascot("planning", "టాస్క్ ప్లాన్ చేస్తున్నాను (Planning)", run.normalizedObjective.slice(0, 80));
          const builder = run.buildRequest && bot.allowedTools.includes("write_file") ? this.projectBuilder() : null;
          if (builder && !run.project) {
            run.project = await builder.plan(run.userRequest);
            if (this.stopped(id)) return;
          }
          run.plan[0].status = "completed";
          run.currentStepIndex = 1;
          this.changed(run);
          continue;
        }
        if (run.currentStepIndex === 1) {
          run.status = "running";
          run.plan[1].status = "running";
          this.mascot("executing", "పని జరుగుతోంది (Working step 2/3)...", bot.name);
          const done = await this.execute(run, bot, runtime);
          if (!done || this.stopped(id)) return;
          run.plan[1].status = "completed";
          run.currentStepIndex = 2;
          run.status = "verifying";
          this.changed(run);
          continue;
        }
        run.status = "verifying";
        run.plan[2].status = "running";
        this.mascot("thinking", "Verifying", bot.name);
        const verdict = await this.verify(run, bot, runtime);
        if (verdict === "waiting" || this.stopped(id)) return;
        if (verdict === "passed") {
          run.status = "completed";
          run.plan[2].status = "completed";
          run.endedAt = Date.now();
          safetySwitch.resetAttempts(repairScope(run.id));
          run.finalSummary = `Bot ${bot.name} successfully verified and completed task. Evidence: ${run.evidence
            .filter((e) => e.verified)
            .map((e) => e.summary)
            .join("; ")}`;
          this.changed(run);
          this.setBotStatus(bot.id, "completed");
          this.mascot("celebrating", "పని పూర్తయ్యింది! (Done)", bot.name);
          broadcastElvyEvent("elvy:orchestrator:done", { taskId: run.id, success: true, summary: run.finalSummary, evidenceCount: run.evidence.length });
          setTimeout(() => this.mascot("idle", ""), 4_000);
          return;
        }
        if (run.retryCount < run.maxRetries) {
          // Another try after a failed check changes things without the
          // user: it stops while automatic changes are paused, and after
          // three for one run.
          const refused = safetySwitch.refuseRepair(repairScope(run.id), `${bot.name}'s run`);
          if (refused) return this.fail(run, `${CHECK_FAILED} ${refused}`);
          run.retryCount++;
          run.status = "recovering";
          run.plan[2].status = "pending";
          this.changed(run);
          await new Promise((r) => setTimeout(r, bot.retryPolicy.backoffMs * run.retryCount));
          if (this.live(id)?.status !== "recovering") return;
          run.status = "running";
          run.currentStepIndex = 1;
          run.evidence = [];
          this.changed(run);
          continue;
        }
        return this.fail(run, VERIFY_FAILED);
      }
    } catch (error) {
      const run = this.live(id);
      if (run && !TERMINAL.has(run.status)) this.fail(run, errorText(error));
    } finally {
      this.driving.delete(id);
    }
  }

  private record(run: TaskRun, call: ToolCallRecord): void {
    run.toolCalls.push(call);
    this.changed(run);
  }

  // true when the step finished its work; false when the run now waits or
  // ended.
  private async execute(run: TaskRun, bot: Bot, runtime: BotRuntime): Promise<boolean> {
    const may = (t: string) => bot.allowedTools.includes(t);
    const root = run.context.rootPath;
    const c = run.context;
    if (run.buildRequest && may("write_file") && !c.filePath && !c.command) return this.buildProject(run, bot, runtime);
    if (may("screen_guide") && !c.command && !c.filePath && !c.query) {
      broadcastElvyEvent("elvy:screen-guide:open", { taskId: run.id, prompt: run.userRequest });
      this.record(run, { tool: "screen_guide", args: { prompt: run.userRequest }, status: "ok", result: "Screen guide opened" });
      return true;
    }
    if (c.command && may("shell_exec")) {
      const grant = this.ask(run, bot, "shell_exec", { command: c.command, preview: c.command, args: { command: c.command }, reason: `${bot.name} wants to run a command in ${root || "the workspace"}.` });
      if (grant === "stop" || grant === null) return false;
      const command = String(grant.args.command ?? c.command);
      const r = await runtime.execCommand(command, { rootPath: root, grant });
      this.record(run, { tool: "shell_exec", args: { command }, status: r.status, result: { stdout: r.stdout.slice(0, 4000), exitCode: r.exitCode }, ...(r.status === "ok" ? {} : { error: r.reason || r.stderr }) });
      if (r.status === "simulated") {
        this.fail(run, `${runtime.name} did not run the command: ${r.reason}`);
        return false;
      }
      if (r.status !== "ok") {
        this.fail(run, `Command failed (exit ${r.exitCode ?? "none"}): ${(r.stderr || r.reason).slice(0, 300)}`);
        return false;
      }
      return true;
    }
    if (c.filePath && typeof c.content === "string" && may("write_file")) {
      return this.write(run, bot, runtime, c.filePath, c.content);
    }
    if (c.filePath && may("read_file")) {
      const r = await runtime.readFile(c.filePath, { rootPath: root });
      this.record(run, { tool: "read_file", args: { path: c.filePath }, status: r.status, result: { bytes: r.bytes }, ...(r.status === "ok" ? {} : { error: r.message }) });
      return true;
    }
    if (c.query && may("search_code")) {
      const grant = bot.approvalPolicy === "manual" ? this.ask(run, bot, "search_code", { preview: c.query, args: { query: c.query }, reason: `${bot.name} wants to search the workspace.` }) : undefined;
      if (grant === "stop" || grant === null) return false;
      const r = await runtime.searchCode(c.query, { rootPath: root });
      this.record(run, { tool: "search_code", args: { query: c.query }, status: r.simulated ? "simulated" : "ok", result: { matches: r.matches.length } });
      return true;
    }
    this.fail(run, `No executable action adapter is configured for ${bot.name}. Provide a workspace command, file path, search query, or a supported connector.`);
    return false;
  }

  // A build request: the project builder's files, shown to the user as one
  // write and written one by one through the runtime, each a tool call.
  private async buildProject(run: TaskRun, bot: Bot, runtime: BotRuntime): Promise<boolean> {
    const builder = this.projectBuilder();
    if (!builder) {
      this.fail(run, NO_PROJECT_BUILDER);
      return false;
    }
    const root = run.context.rootPath;
    if (!root) {
      this.fail(run, "Open a workspace first: the bot writes only inside the active workspace.");
      return false;
    }
    let project = this.built.get(run.id);
    if (!project) {
      project = await builder.build(run.userRequest, root);
      if (this.stopped(run.id)) return false;
      if (!project.files.length) {
        this.fail(run, "The project builder proposed no files for this request.");
        return false;
      }
      this.built.set(run.id, project);
      run.project = { ...(run.project ?? (await builder.plan(run.userRequest))), files: project.files.map((f) => f.path), byModel: project.byModel, modelError: project.modelError ?? null };
      this.changed(run);
    }
    const left = project.files.filter((f) => !run.writtenFiles.includes(f.path));
    if (left.length) {
      const files = left.map((f) => ({ path: absoluteIn(root, f.path), content: f.content }));
      const grant = this.ask(run, bot, "write_file", {
        path: root,
        preview: projectPreview(root, left),
        args: { path: root, files },
        reason: `${bot.name} wants to write ${left.length} project file${left.length === 1 ? "" : "s"} in ${root}.`,
      });
      if (grant === "stop" || grant === null) return false;
      const byPath = new Map(fileGrantsFrom(grant).map((g) => [g.path, g]));
      for (const f of left) {
        const full = absoluteIn(root, f.path);
        const each = byPath.get(full);
        if (!each) {
          this.fail(run, `The approval did not cover ${f.path}; nothing more was written.`);
          return false;
        }
        const r = await runtime.writeFile(full, String(each.args.content ?? ""), { rootPath: root, grant: each });
        this.record(run, { tool: "write_file", args: { path: full, bytes: f.content.length }, status: r.status, result: { bytes: r.bytes }, ...(r.status === "ok" ? {} : { error: r.message }) });
        if (r.status !== "ok") {
          this.fail(run, r.status === "simulated" ? `${runtime.name} did not write ${f.path}: ${r.message}` : r.message || `Could not write ${f.path}`);
          return false;
        }
        run.writtenFiles.push(f.path);
      }
    }
    run.evidence.push({ type: "build", verified: true, summary: project.byModel ? "Project files written by the model" : "Project files written from the fallback template", rawOutput: project.modelError ?? "", timestamp: new Date().toISOString() });
    return true;
  }

  private async write(run: TaskRun, bot: Bot, runtime: BotRuntime, path: string, content: string): Promise<boolean> {
    const root = run.context.rootPath;
    if (!root) {
      this.fail(run, "Open a workspace first: the bot writes only inside the active workspace.");
      return false;
    }
    const full = absoluteIn(root, path);
    const grant = this.ask(run, bot, "write_file", {
      path: full,
      preview: `${full}\n\n${content.slice(0, 4000)}`,
      args: { path: full, content },
      reason: `${bot.name} wants to write ${full}.`,
    });
    if (grant === "stop" || grant === null) return false;
    const r = await runtime.writeFile(String(grant.args.path), String(grant.args.content ?? ""), { rootPath: root, grant });
    this.record(run, { tool: "write_file", args: { path: full, bytes: content.length }, status: r.status, result: { bytes: r.bytes }, ...(r.status === "ok" ? {} : { error: r.message }) });
    if (r.status !== "ok") {
      this.fail(run, r.status === "simulated" ? `${runtime.name} did not write ${path}: ${r.message}` : r.message || `Could not write ${path}`);
      return false;
    }
    run.writtenFiles.push(path);
    return true;
  }

  private async verify(run: TaskRun, bot: Bot, runtime: BotRuntime): Promise<"passed" | "failed" | "waiting"> {
    const root = run.context.rootPath;
    const at = () => new Date().toISOString();
    const evidence: Evidence[] = run.evidence.filter((e) => e.type === "build");
    const required = Array.isArray(bot.verificationCriteria.requireFileExists)
      ? bot.verificationCriteria.requireFileExists
      : run.context.expectedFiles?.length
        ? run.context.expectedFiles
        : run.writtenFiles.slice(0, 5);
    for (const path of required) {
      const r = await runtime.readFile(path, { rootPath: root });
      let ok = r.status === "ok" && r.content.length > 0;
      let bytes = r.bytes;
      let unreadable = "";
      // On a runtime that can tell, the file must also be there on disk,
      // with a size: what was read may have come from an open editor.
      if (ok && runtime.fileSize) {
        const size = await runtime.fileSize(path, { rootPath: root }).catch((error: unknown) => ((unreadable = errorText(error)), null));
        ok = size !== null && size > 0;
        if (size !== null) bytes = size;
      }
      const summary = ok ? `Verified artifact: ${path} (${bytes} bytes)` : unreadable ? `Could not verify artifact: ${path}` : `Missing artifact: ${path}`;
      evidence.push({ type: "file", verified: ok, summary, rawOutput: r.status === "simulated" ? r.message : unreadable, timestamp: at() });
    }
    const test = root ? await runtime.readFile("test.js", { rootPath: root }) : null;
    if (test && test.status === "ok") {
      if (!runtime.runTool) {
        evidence.push({ type: "test", verified: false, summary: `${runtime.name} cannot run node test.js`, rawOutput: "", timestamp: at() });
      } else {
        const grant = this.ask(run, bot, "run_tool_command", { command: "node test.js", preview: `node test.js (in ${root})`, args: { tool: "node", args: ["test.js"] }, reason: `${bot.name} wants to run the workspace's test.js to verify its work.` });
        if (grant === "stop") return "waiting";
        if (grant === null) return "waiting";
        const r = await runtime.runTool("node", ["test.js"], { rootPath: root, grant });
        this.record(run, { tool: "run_tool_command", args: { command: "node test.js" }, status: r.status, result: { exitCode: r.exitCode } });
        evidence.push({ type: "test", verified: r.status === "ok" && r.exitCode === 0, summary: `node test.js exited ${r.exitCode ?? "without a code"}`, rawOutput: (r.stdout + r.stderr).slice(0, 4000), timestamp: at() });
      }
    } else if (bot.verificationCriteria.requireTestPass) {
      evidence.push({ type: "test", verified: false, summary: "Test pass required but no test.js was found in the workspace", rawOutput: "", timestamp: at() });
    }
    if (!evidence.length) {
      // Simulated answers are no evidence of anything.
      const real = run.toolCalls.filter((t) => t.status === "ok");
      evidence.push({ type: "build", verified: real.length > 0, summary: real.length ? `${real.length} tool call(s) succeeded` : "No tool call succeeded", rawOutput: "", timestamp: at() });
    }
    run.evidence = evidence;
    this.changed(run);
    return evidence.every((e) => e.verified) ? "passed" : "failed";
  }
}

let shared: AutonomousBotEngine | null = null;

// The one engine of this page; made on first use, with every run a
// restart left unfinished paused.
export function getAutonomousBotEngine(): AutonomousBotEngine {
  if (!shared) {
    shared = new AutonomousBotEngine();
    shared.recoverUnfinishedTasks();
  }
  return shared;
}

export const autonomousBotEngine = new Proxy({} as AutonomousBotEngine, {
  get(_t, key) {
    const engine = getAutonomousBotEngine();
    const value = (engine as unknown as Record<string | symbol, unknown>)[key];
    return typeof value === "function" ? (value as (...a: unknown[]) => unknown).bind(engine) : value;
  },
});
