// The engineer's build pipeline: one sentence in, a project folder that
// installs, passes its tests, builds and runs in the preview out. Every
// file write and every command goes through the approval service first and
// runs through the native runner as an argument list; a model's text only
// ever becomes file content, after the path, content and safety checks.
// Where no real runner exists the run stops "blocked" instead of pretending.
import type { ApprovalRequest } from "../approvals";
import { describeFindings, isScannableFile, scanCode, type SafetyFinding } from "../agents/scanCode";
import { isWithin, normalizeLexical, pathJoin } from "../../lib/paths";
import { buildProjectBlueprint, FIXED_FILES, SCRIPTS, type Blueprint } from "./blueprints";
import { classifyOperation, quickActionsFor, stripImageMarker, understandPrompt, type Operation } from "./intent";
import { imagePromptBlock, resolveSiteImages, type SiteImage } from "./siteImages";
import { commandsUnavailable, filterPatches, isRunnerFailure, isSensitivePath, mergePackageJson, summarizeFailure, unwrapAnswer, type ProposedFix } from "./patches";
import { filePrompt, WEBSITE_PROFILES } from "./filePrompts";
import { intentPrompt, mergeModelIntent, mergeModelPlan, planPrompt } from "./modelAnswers";
import { generateAppPlan, previewPortForProject, projectFolderName, type AppPlan } from "./plan";
import { inspectRuntimeArtifacts, type RuntimeReport } from "./monitor";
import { AUTONOMOUS_PAUSED, safetySwitch } from "../security";
import { ZemraAgentRunner, type RunnerOptions } from "../agents/loop/ZemraAgentRunner";
import { approvalServiceAsker, type PermissionRequest } from "../agents/loop/permissions";
import { accountManager } from "../providers/AccountManager";
import { readEngineerRouting } from "./routing";
import { appendWorkspaceJsonArray, captureWorkspaceSnapshot, readProjectFolder, writeWorkspaceMemoryFile } from "../workspace/workspaceState";

// The engineer's skill runs answer their permission requests on the cards
// of its chat, not in the app-wide approval prompt.
export const ENGINEER_SKILL_PRESENTER = "engineer-skill";

export interface EngineerSkillAgent {
  runSkill(name: string, args: string): Promise<{ status: string; result: string } | { status: string; result: string; iterations: number }>;
  abort(): void;
}
export type EngineerSkillAgentFactory = (options: Omit<RunnerOptions, "accountManager">) => EngineerSkillAgent;

const defaultSkillAgent: EngineerSkillAgentFactory = (options) => new ZemraAgentRunner({ ...options, accountManager: accountManager() });

export type EngineStage =
  | "idle"
  | "analyze_prompt"
  | "generate_plan"
  | "resolve_scaffold"
  | "generate_project"
  | "install_dependencies"
  | "run_dev"
  | "run_tests"
  | "build_production"
  | "connect_preview"
  | "detect_errors"
  | "fix_errors"
  | "ready"
  | "blocked"
  | "failed"
  | "stopped";

export const UI_STAGES: Readonly<Record<EngineStage, string>> = {
  idle: "idle",
  analyze_prompt: "analyzing",
  generate_plan: "planning",
  resolve_scaffold: "planning",
  generate_project: "generating",
  install_dependencies: "installing",
  run_dev: "running",
  run_tests: "validate",
  build_production: "validate",
  connect_preview: "previewing",
  detect_errors: "fixing",
  fix_errors: "fixing",
  ready: "ready",
  blocked: "blocked",
  failed: "failed",
  stopped: "stopped",
};

export interface StageResult {
  label: string;
  status: "running" | "success" | "error" | "blocked";
  logs: string[];
  errors: string[];
  blockingReason?: string;
  exitCode?: number;
}

export interface BuildCard {
  id: string;
  stage: string;
  title: string;
  subtitle: string;
  details: string[];
  status: "active" | "done" | "error" | "blocked";
}

export interface EngineerProject {
  id: string;
  name: string;
  root: string;
  workspaceRoot: string;
  scaffoldProfile: string;
  title: string;
  previewPort: number;
  previewUrl: string;
  createdAt: string;
  updatedAt: string;
  // The chat of the project, kept with it so a reopened project shows it.
  messages?: EngineerMessage[];
}

export interface BlockedState {
  stage: EngineStage;
  message: string;
  nextAction: string;
  command?: string;
}

export interface EngineerMessage {
  id: string;
  role: "user" | "assistant";
  text: string;
  at: string;
}

export interface EngineerState {
  stage: EngineStage;
  uiStage: string;
  timeline: Array<{ at: string; stage: EngineStage; uiStage: string }>;
  stageResults: Partial<Record<EngineStage, StageResult>>;
  cards: BuildCard[];
  messages: EngineerMessage[];
  currentProject: EngineerProject | null;
  previewPort: number;
  previewUrl: string;
  previewConnected: boolean;
  executionMode: "unknown" | "real" | "simulated" | "blocked";
  runtimeMonitor: RuntimeReport | null;
  blockedState: BlockedState | null;
  errors: string[];
  logs: string[];
  events: string[];
  streaming: boolean;
  quickActions: string[];
  plan: AppPlan | null;
  // Counts the changes the preview has to show: the frame reloads on each.
  previewRevision: number;
}

export function initialEngineerState(): EngineerState {
  return {
    stage: "idle",
    uiStage: "idle",
    timeline: [],
    stageResults: {},
    cards: [],
    messages: [],
    currentProject: null,
    previewPort: 0,
    previewUrl: "",
    previewConnected: false,
    executionMode: "unknown",
    runtimeMonitor: null,
    blockedState: null,
    errors: [],
    logs: [],
    events: [],
    streaming: false,
    quickActions: [],
    plan: null,
    previewRevision: 0,
  };
}

// The engine's small store: a state object replaced on every change, so a
// view can subscribe and render what it holds.
export class EngineerStore {
  private value: EngineerState = initialEngineerState();
  private readonly listeners = new Set<() => void>();
  get(): EngineerState {
    return this.value;
  }
  set(patch: Partial<EngineerState> | ((s: EngineerState) => Partial<EngineerState>)): void {
    const next = typeof patch === "function" ? patch(this.value) : patch;
    this.value = { ...this.value, ...next };
    for (const l of this.listeners) l();
  }
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

export interface ToolRun {
  success: boolean;
  code: number | null;
  stdout: string;
  stderr: string;
  simulated?: boolean;
}

export interface DevServerAnswer {
  success: boolean;
  port: number;
  reused?: boolean;
  stderr?: string;
  simulated?: boolean;
}

// What the engine needs of the host. The desktop wiring is in host.ts;
// tests pass their own.
export interface EngineerIO {
  desktop: boolean;
  readFile(path: string): Promise<string | null>;
  writeFile(path: string, content: string): Promise<void>;
  createDir(path: string): Promise<void>;
  runTool(root: string, tool: "npm", args: string[], timeoutSecs: number): Promise<ToolRun>;
  startDevServer(root: string, port: number): Promise<DevServerAnswer>;
  probe(url: string): Promise<boolean>;
  // Project-relative paths of the files under a folder of the project
  // (dependencies and build output left out); absent where nothing lists.
  listFiles?(root: string): Promise<string[]>;
  writeBinary?(path: string, base64: string): Promise<void>;
  // Photographs for a website, when an image account is connected.
  generateImage?: (prompt: string) => Promise<Uint8Array>;
  approve(request: ApprovalRequest): Promise<{ approved: boolean; reason: string }>;
  // A model's answer for a stage, or null when no route answers; absent
  // when no account could answer at all.
  model?: (prompt: string, stage: string, ctx?: { projectRoot?: string; retryCount?: number }) => Promise<string | null>;
  sleep(ms: number): Promise<void>;
}

export interface EngineContext {
  workspaceRoot: () => string;
  onOpenFile?: (path: string) => void;
  onProjectGenerated?: (project: EngineerProject) => void;
  // Told once a run settles, with what was asked and how it ended.
  onRunFinished?: (entry: RunRecord) => void;
  // "full": file edits run without asking. Dangerous actions of the
  // security setting and files with severe scan findings still ask.
  permissionLevel?: () => "ask" | "full";
}

export interface RunRecord {
  projectId: string;
  projectRoot: string;
  prompt: string;
  operation: Operation | "reopen" | "restart";
  stage: EngineStage;
  summary: string;
  at: string;
}

// What "workspace.json" of a workspace's ".zemra" folder holds: the last
// project generated or changed there, so the engineer opens on it again.
export interface WorkspaceRecord {
  name: string;
  root: string;
  projectRoot: string;
  projectName: string;
  scaffoldProfile: string;
  lastGeneration: { at: string; operation: Operation; prompt: string; files: number };
  planSummary: string;
  updatedAt: string;
}

export class EngineerBlockedError extends Error {
  constructor(
    message: string,
    readonly stage: EngineStage,
    readonly details: { nextAction: string; command?: string },
  ) {
    super(message);
    this.name = "EngineerBlockedError";
  }
}

export class EngineerValidationError extends Error {
  constructor(
    message: string,
    readonly stage: EngineStage,
    readonly details: { output?: string; exitCode?: number | null } = {},
  ) {
    super(message);
    this.name = "EngineerValidationError";
  }
}

class StoppedError extends Error {}

export const MESSAGES = {
  noWorkspace: "Choose a workspace folder before Engineer writes files.",
  noWorkspaceNext: "Use the save-path step to choose the project folder, then run the prompt again.",
  desktopBlocked: "Real command execution is unavailable in this runtime.",
  desktopBlockedNext: "Check the desktop terminal/runtime permissions, then rerun Engineer.",
  browserBlocked: "Browser Engineer created the project files, but npm install, tests, and localhost preview need a real runner.",
  browserBlockedNext: "Open the desktop app for local validation, or connect the Cloud Runner for browser execution.",
  noProjectToContinue: "Continue Work was requested, but no active generated project is available.",
  outsideWorkspace: "Current project is outside the active workspace.",
  notStabilized: "Continue Work did not stabilize the project.",
  noProjectToFix: "Fix Error requires an active generated project.",
  unverified: "Primary project files could not be verified after generation.",
  simulatedInstall: "Real command execution is unavailable. Engineer will not treat simulated installs as success.",
  noNpm: "NPM is not available in the current app runtime environment.",
  fixNoNpm: "NPM unavailable in app runtime. Project files are generated; install Node.js/NPM for run-and-fix.",
  fixSimulated: "Real command execution unavailable. Open the desktop app runtime for auto-fix validation.",
  fixTimeout: "Auto-fix timed out to prevent hanging. Use Retry to continue safely.",
  basicTemplate: "No active AI account — using basic template",
  projectReady: "✅ Project ready!",
  updated: "✅ Updated!",
  updatedDetail: "Changes applied. Preview refreshed.",
  writesDenied: "Engineer wrote nothing: the project files were not approved.",
  nestedProject: "Refusing to create a new project inside the active generated project. Start from the opened workspace root instead.",
} as const;

export const INSTALL_ARGS = ["install", "--ignore-scripts", "--no-audit", "--no-fund"] as const;
export const TEST_ARGS = ["run", "test", "--", "--run"] as const;
export const BUILD_ARGS = ["run", "build"] as const;
export const PROBE_TRIES = 30;
export const MAX_KEPT_MESSAGES = 50;
export const MAX_REPAIRS = 2;
export const FIX_ATTEMPTS = 2;
const FIX_BUDGET_MS = 12 * 60_000;
const LOG_CUT = 2400;

const now = () => new Date().toISOString();
let seq = 0;
const nextId = (p: string) => `${p}-${Date.now().toString(36)}-${(seq++).toString(36)}`;

const CANDIDATES = ["src/App.jsx", "src/main.jsx", "src/components/index.jsx", "server/index.js", "server/db.js", "vite.config.js", "package.json"];
const MAX_CHANGE_FILES = 12;
const SOURCE_FILE = /\.(?:jsx?|tsx?|mjs|css|html|json)$/;

// The order a change request shows the project's files in: the app, its
// other sources and styles, the server, the tests, then the configuration.
export function rankChangeCandidates(paths: readonly string[]): string[] {
  const rank = (p: string) => {
    if (p === "src/App.jsx") return 0;
    if (/\.test\.|\/tests?\//.test(p)) return 4;
    if (p.startsWith("src/")) return p.endsWith(".css") ? 2 : 1;
    if (p.startsWith("server/")) return 3;
    return 5;
  };
  return paths
    .filter((p) => SOURCE_FILE.test(p) && !/(?:^|\/)package-lock\.json$/.test(p) && !FIXED_FILES.has(p))
    .map((p, i) => ({ p, i, r: rank(p) }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.p);
}

// A file to write: text, or bytes in base64 (the site's photographs).
export interface ProjectFile {
  path: string;
  content: string;
  base64?: string;
}

function filesPreview(files: ReadonlyArray<ProjectFile>): string {
  return files
    .map((f) =>
      f.base64 !== undefined
        ? `── ${f.path} (image, ${Math.floor((f.base64.length * 3) / 4)} bytes)`
        : `── ${f.path} (${f.content.length} characters)\n${f.content.slice(0, 600)}${f.content.length > 600 ? "\n…" : ""}`,
    )
    .join("\n\n");
}

export class ExecutionStateEngine {
  private stopped = false;
  private running = false;
  private repairs = 0;
  private lastBlueprint: Blueprint | null = null;
  // Files the current change request wrote.
  private changedFiles = 0;

  constructor(
    readonly store: EngineerStore,
    private readonly io: EngineerIO,
    private readonly context: EngineContext,
  ) {}

  // ---- stage helpers ---------------------------------------------------------------

  private enter(stage: EngineStage, label: string = stage): void {
    if (this.stopped) throw new StoppedError("stopped");
    const uiStage = UI_STAGES[stage];
    this.store.set((s) => ({
      stage,
      uiStage,
      timeline: [...s.timeline, { at: now(), stage, uiStage }],
      stageResults: { ...s.stageResults, [stage]: { label, status: "running", logs: [], errors: [] } },
      events: [...s.events, `engineer:stage:${stage}`].slice(-120),
    }));
  }

  addStageLogs(stage: EngineStage, ...lines: string[]): void {
    this.store.set((s) => {
      const r = s.stageResults[stage] ?? { label: stage, status: "running" as const, logs: [], errors: [] };
      return { stageResults: { ...s.stageResults, [stage]: { ...r, logs: [...r.logs, ...lines] } }, logs: [...s.logs, ...lines].slice(-400) };
    });
  }

  addError(stage: EngineStage, error: string): void {
    this.store.set((s) => {
      const r = s.stageResults[stage] ?? { label: stage, status: "running" as const, logs: [], errors: [] };
      return { stageResults: { ...s.stageResults, [stage]: { ...r, errors: [...r.errors, error] } }, errors: [...s.errors, error].slice(-100) };
    });
  }

  private finishStage(stage: EngineStage, status: StageResult["status"], extra: Partial<StageResult> = {}): void {
    this.store.set((s) => {
      const r = s.stageResults[stage] ?? { label: stage, status, logs: [], errors: [] };
      return { stageResults: { ...s.stageResults, [stage]: { ...r, ...extra, status } } };
    });
  }

  markStageSuccess(stage: EngineStage, extra: Partial<StageResult> = {}): void {
    this.finishStage(stage, "success", extra);
  }

  markStageFailed(stage: EngineStage, error: string): void {
    this.addError(stage, error);
    this.finishStage(stage, "error");
  }

  markStageBlocked(stage: EngineStage, reason: string): void {
    this.finishStage(stage, "blocked", { blockingReason: reason });
  }

  private card(stage: string, title: string, subtitle: string, status: BuildCard["status"], details: string[] = []): void {
    this.store.set((s) => ({ cards: [...s.cards, { id: nextId("card"), stage, title, subtitle, details, status }] }));
  }

  private say(text: string): void {
    this.store.set((s) => ({ messages: [...s.messages, { id: nextId("msg"), role: "assistant", text, at: now() }] }));
  }

  // ---- public entry points ---------------------------------------------------------

  async run(prompt: string, options: { forceOperation?: Operation } = {}): Promise<void> {
    const text = String(prompt ?? "").trim();
    if (!text || this.running) return;
    this.running = true;
    this.stopped = false;
    this.repairs = 0;
    const state = this.store.get();
    this.store.set({
      errors: [],
      logs: [],
      blockedState: null,
      runtimeMonitor: null,
      stageResults: {},
      previewConnected: false,
      streaming: true,
      events: ["engineer:start"],
      // The image choice travels in the prompt; the chat shows the words.
      messages: [...state.messages, { id: nextId("msg"), role: "user", text: stripImageMarker(text).text.trim() || text, at: now() }],
    });
    const workspace = normalizeLexical(this.context.workspaceRoot() || "");
    let operation: Operation = options.forceOperation ?? "new_project";
    const before = state.currentProject?.id;
    try {
      if (!workspace || workspace === ".") {
        throw new EngineerBlockedError(MESSAGES.noWorkspace, "idle", { nextAction: MESSAGES.noWorkspaceNext });
      }
      const project = this.store.get().currentProject;
      operation = classifyOperation(stripImageMarker(text).text, !!project, options.forceOperation);
      await this.remember(workspace, "prompts.json", { prompt: text, operation, root: workspace });
      if (operation === "new_project") await this.newProject(text, workspace);
      else if (operation === "continue_project") await this.continueProject(text, workspace);
      else await this.fixProject(text, workspace);
      this.store.set((s) => ({ streaming: false, events: [...s.events, "engineer:complete"] }));
    } catch (error) {
      await this.fail(error, workspace);
    } finally {
      this.running = false;
      // A new build that made no project leaves the open one's history alone.
      if (operation !== "new_project" || this.store.get().currentProject?.id !== before) this.settled(stripImageMarker(text).text.trim() || text, operation);
    }
  }

  // The project keeps its chat, and its history learns how the run ended.
  private settled(prompt: string, operation: RunRecord["operation"]): void {
    const s = this.store.get();
    const project = s.currentProject;
    if (!project) return;
    const synced = { ...project, messages: s.messages.slice(-MAX_KEPT_MESSAGES) };
    this.store.set({ currentProject: synced });
    this.context.onProjectGenerated?.(synced);
    const last = s.cards.at(-1);
    this.context.onRunFinished?.({
      projectId: project.id,
      projectRoot: project.root,
      prompt,
      operation,
      stage: s.stage,
      summary: last ? [last.title, last.subtitle].filter(Boolean).join(" — ") : s.stage,
      at: now(),
    });
  }

  runFix(errorText: string): Promise<void> {
    return this.run(`Fix this error: ${errorText}`, { forceOperation: "fix_error" });
  }

  continueBuilding(prompt: string): Promise<void> {
    return this.run(prompt, { forceOperation: this.store.get().currentProject ? "continue_project" : undefined });
  }

  abort(): void {
    this.stopped = true;
    this.store.set((s) => ({
      streaming: false,
      stage: "stopped",
      uiStage: "stopped",
      timeline: [...s.timeline, { at: now(), stage: "stopped", uiStage: "stopped" }],
      cards: s.cards.map((c) => (c.status === "active" ? { ...c, status: "error" } : c)),
      blockedState: null,
      runtimeMonitor: null,
    }));
  }

  exportDebugReport(): Record<string, unknown> {
    const s = this.store.get();
    return {
      stage: s.stage,
      stageResults: s.stageResults,
      currentProject: s.currentProject,
      previewUrl: s.previewUrl,
      previewConnected: s.previewConnected,
      blockedState: s.blockedState,
      errors: s.errors,
      logs: s.logs,
      retries: this.repairs,
      timeline: s.timeline,
      at: now(),
    };
  }

  note(title: string, subtitle: string, status: BuildCard["status"] = "done"): void {
    this.card(this.store.get().stage, title, subtitle, status);
  }

  // "/<skill>": the skill runs in a coding agent bound to the current
  // project (nothing outside it, the engineer's manual or selected model),
  // with the skill's brief and tool list held by that agent. What it asks to
  // do waits on the permission cards of this chat; "✅ /<skill> done!" comes
  // only once the run finished.
  async executeSkill(name: string, args = "", makeAgent: EngineerSkillAgentFactory = defaultSkillAgent): Promise<void> {
    const skill = String(name ?? "").replace(/^\/+/, "").trim();
    const task = String(args ?? "").trim();
    if (!skill || this.running) return;
    this.running = true;
    this.stopped = false;
    this.store.set((s) => ({
      streaming: true,
      errors: [],
      blockedState: null,
      events: ["engineer:start"],
      messages: [...s.messages, { id: nextId("msg"), role: "user", text: `/${skill}${task ? ` ${task}` : ""}`, at: now() }],
    }));
    const log = (line: string) => this.store.set((s) => ({ logs: [...s.logs, line].slice(-400) }));
    let agent: EngineerSkillAgent | null = null;
    // Stop ends the agent's run as well.
    const off = this.store.subscribe(() => {
      if (this.stopped) agent?.abort();
    });
    try {
      const root = this.store.get().currentProject?.root || normalizeLexical(this.context.workspaceRoot() || "");
      if (!root || root === ".") throw new EngineerBlockedError(MESSAGES.noWorkspace, "idle", { nextAction: MESSAGES.noWorkspaceNext });
      const routing = readEngineerRouting();
      const where = (r: PermissionRequest) => r.path ?? r.command ?? r.action;
      agent = makeAgent({
        workspacePath: root,
        outsideWorkspace: false,
        selectedModel: routing.mode === "manual" && routing.model ? routing.model : "auto",
        approvalMode: this.context.permissionLevel?.() === "full" ? "auto_edit" : "manual",
        askPermission: approvalServiceAsker(undefined, (r) => log(`Permission request for ${where(r)} timed out after 120s — denying by default.`), {
          presenter: ENGINEER_SKILL_PRESENTER,
          onAnswer: (r, a) => this.card("skill", a.approved ? (a.always ? "Allowed always" : "Allowed") : "Denied", `${r.tool}: ${where(r)}`, a.approved ? "done" : "blocked", a.reason ? [a.reason] : []),
        }),
        afterRun: false,
        onLog: (e) => log(e.message),
        onMessage: (m) => {
          if (m.role === "assistant" && m.content.trim() && !m.isThinking) this.say(m.content);
        },
      });
      if (this.stopped) agent.abort();
      const result = await agent.runSkill(skill, task);
      if (!("iterations" in result) && result.result && this.store.get().messages.at(-1)?.text !== result.result) this.say(result.result);
      if (result.status === "done") this.card("skill", `✅ /${skill} done!`, "", "done");
      else if (result.status !== "aborted") this.card("skill", `/${skill} did not finish`, result.result, "error");
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      this.card("skill", `/${skill} failed`, message, "error");
      this.store.set((s) => ({ errors: [...s.errors, message].slice(-100) }));
    } finally {
      off();
      this.running = false;
      this.store.set((s) => ({ streaming: false, events: [...s.events, "engineer:complete"] }));
    }
  }

  // Opens a saved project in this engine (the workspace's project list, or
  // the workspace's own record of its last project): its chat and chips
  // come back, and what is typed next changes it.
  adopt(project: EngineerProject): void {
    const same = this.store.get().currentProject?.root === project.root;
    this.store.set((s) => ({
      currentProject: project,
      previewPort: project.previewPort,
      previewUrl: project.previewUrl,
      stage: "idle",
      uiStage: "idle",
      quickActions: quickActionsFor({ scaffoldProfile: project.scaffoldProfile }),
      ...(same ? {} : { messages: Array.isArray(project.messages) ? project.messages : [], cards: [], plan: null, previewConnected: false }),
      events: s.events,
    }));
  }

  // The workspace's "workspace.json" names the project last generated or
  // changed there; with no project of this workspace open, that project
  // becomes the open one. A record that points outside the workspace, or
  // at a folder that is gone, opens nothing.
  async resumeFromWorkspace(workspace: string, saved: readonly EngineerProject[] = []): Promise<EngineerProject | null> {
    const root = normalizeLexical(workspace || "");
    const openHere = () => {
      const current = this.store.get().currentProject;
      return !!current && isWithin(root, current.root);
    };
    if (!root || root === "." || this.running || openHere()) return null;
    const record = await this.readWorkspaceRecord(root);
    if (!record) return null;
    const projectRoot = normalizeLexical(record.projectRoot);
    if (!isWithin(root, projectRoot) || projectRoot === root) return null;
    if ((await this.io.readFile(pathJoin(projectRoot, "package.json")).catch(() => null)) == null) return null;
    if (this.running || openHere()) return null;
    const known = saved.find((p) => normalizeLexical(p.root) === projectRoot);
    const project: EngineerProject = known ?? {
      id: `eng-${record.projectName || "project"}-${Date.now().toString(36)}`,
      name: record.projectName || projectRoot.split("/").pop() || "project",
      root: projectRoot,
      workspaceRoot: root,
      scaffoldProfile: record.scaffoldProfile || "",
      title: record.projectName || "",
      previewPort: previewPortForProject(projectRoot),
      previewUrl: "",
      createdAt: record.lastGeneration?.at || now(),
      updatedAt: record.updatedAt || now(),
    };
    this.adopt(project);
    this.card("idle", `Continuing ${project.name}`, `The last project of ${record.name || root}: a request to add or change something goes to it; "build a …" starts a new project.`, "done");
    return project;
  }

  async readWorkspaceRecord(workspace: string): Promise<WorkspaceRecord | null> {
    const r = (await readProjectFolder(workspace).catch(() => ({})) as Record<string, unknown>)["workspace.json"] as Partial<WorkspaceRecord> | null | undefined;
    return r && typeof r === "object" && typeof r.projectRoot === "string" && r.projectRoot ? (r as WorkspaceRecord) : null;
  }

  private async writeWorkspaceRecord(workspace: string, project: EngineerProject, operation: Operation, prompt: string, files: number): Promise<void> {
    const plan = this.store.get().plan;
    const before = await this.readWorkspaceRecord(workspace);
    const record: WorkspaceRecord = {
      name: workspace.split("/").filter(Boolean).pop() ?? workspace,
      root: workspace,
      projectRoot: project.root,
      projectName: project.name,
      scaffoldProfile: project.scaffoldProfile,
      lastGeneration: { at: now(), operation, prompt: prompt.slice(0, 500), files },
      // A change keeps the summary of the plan the project was built from.
      planSummary: plan && operation === "new_project" ? plan.appSummary : before?.projectRoot === project.root ? before.planSummary : (plan?.appSummary ?? ""),
      updatedAt: now(),
    };
    await this.writeMemory(workspace, "workspace.json", record);
  }

  // "Restart App": the open project's server is started (or, while it
  // still runs, reused), the preview connects again and the frame reloads.
  restartApp(): Promise<boolean> {
    const project = this.store.get().currentProject;
    if (!project) {
      this.card(this.store.get().stage, "Nothing to restart", "Build or reopen a project first.", "error");
      return Promise.resolve(false);
    }
    return this.reopen(project, { restart: true });
  }

  // Opens a saved project and runs it again: its development server, the
  // preview, then ready. The starter's own dev script runs as it did when
  // the project was built; any other dev script is a command like every
  // other and waits for the user's approval first.
  async reopen(project: EngineerProject, o: { restart?: boolean } = {}): Promise<boolean> {
    if (this.running) return false;
    this.running = true;
    this.stopped = false;
    this.adopt(project);
    this.store.set({ errors: [], logs: [], blockedState: null, stageResults: {}, previewConnected: false, streaming: true, events: ["engineer:start"] });
    const root = project.root;
    try {
      if (!this.io.desktop) throw this.blockedError("run_dev", "npm run dev");
      const pkg = await this.io.readFile(pathJoin(root, "package.json"));
      if (pkg == null) throw new EngineerValidationError(`Cannot read ${pathJoin(root, "package.json")}: the project folder was moved or deleted.`, "run_dev");
      let dev = "";
      try {
        const scripts = (JSON.parse(pkg) as { scripts?: Record<string, unknown> }).scripts;
        dev = typeof scripts?.dev === "string" ? scripts.dev : "";
      } catch {
        throw new EngineerValidationError(`${pathJoin(root, "package.json")} is not valid JSON.`, "run_dev");
      }
      if (!dev) throw new EngineerValidationError(`${pathJoin(root, "package.json")} has no "dev" script.`, "run_dev");
      if (dev !== SCRIPTS.dev) {
        const answer = await this.io.approve({
          surface: "agent",
          tool: "run_tool_command",
          action: "engineer_command",
          preview: `npm run dev  →  ${dev}`,
          args: { root, tool: "npm", args: ["run", "dev"] },
          scope: `${root}|npm run dev|${dev}`,
        });
        if (!answer.approved) throw new EngineerValidationError(`npm run dev was not approved: ${answer.reason}`, "run_dev");
      }
      const { port, started } = await this.runApp(root);
      await this.connectPreview(root, port, started);
      const after = this.store.get();
      if (!after.previewConnected) throw new EngineerValidationError(started ? `Nothing answered at ${after.previewUrl}.` : "The development server did not start.", "connect_preview");
      this.enter("ready", "Ready");
      this.markStageSuccess("ready", {});
      const saved = { ...project, previewPort: port, previewUrl: after.previewUrl, updatedAt: now() };
      this.store.set((s) => ({ currentProject: saved, streaming: false, events: [...s.events, "engineer:complete"], previewRevision: s.previewRevision + 1 }));
      this.context.onProjectGenerated?.(saved);
      this.card("ready", o.restart ? `${project.name} reloaded` : `${project.name} reopened`, `Running at ${after.previewUrl}`, "done");
      this.say(`Running at ${after.previewUrl}`);
      return true;
    } catch (error) {
      if (error instanceof StoppedError || this.stopped) {
        this.store.set({ streaming: false });
        return false;
      }
      const message = error instanceof Error ? error.message : String(error);
      const stage = this.store.get().stage;
      if (error instanceof EngineerBlockedError) {
        this.markStageBlocked(stage, error.message);
        this.store.set({ blockedState: { stage: error.stage, message: error.message, nextAction: error.details.nextAction, command: error.details.command }, executionMode: "blocked" });
      } else this.markStageFailed(stage, message);
      this.card(stage, o.restart ? "Restart failed" : "Project reopen failed", message, "error");
      this.store.set((s) => ({ streaming: false, events: [...s.events, "engineer:error"] }));
      return false;
    } finally {
      this.running = false;
      this.settled(o.restart ? "Restart App" : `Reopen ${project.name}`, o.restart ? "restart" : "reopen");
    }
  }

  // ---- operations ------------------------------------------------------------------

  private async newProject(prompt: string, workspace: string): Promise<void> {
    this.enter("analyze_prompt", "Understanding the request");
    let intent = understandPrompt(prompt);
    let intentFromModel = false;
    if (this.io.model) {
      const answer = await this.io.model(intentPrompt(prompt, intent), "analyze_prompt").catch(() => null);
      const merged = mergeModelIntent(intent, answer);
      intent = merged.intent;
      intentFromModel = merged.used;
    }
    if (!intentFromModel) this.card("analyze_prompt", MESSAGES.basicTemplate, "The understanding step ran on local template rules.", "done");
    this.store.set({ quickActions: quickActionsFor(intent) });
    this.card("analyze_prompt", "Understood", intent.summary, "done", [
      `Build kind: ${intent.buildKind}`,
      `Scaffold profile: ${intent.scaffoldProfile}`,
      `Back end needed: ${intent.requiresBackend ? "yes" : "no"}`,
      `Database needed: ${intent.requiresDatabase ? "yes" : "no"}`,
      `Language: ${intent.detectedLanguage}`,
    ]);
    this.markStageSuccess("analyze_prompt");

    this.enter("generate_plan", "Planning");
    let plan = generateAppPlan(prompt, intent);
    let planFromModel = false;
    if (this.io.model) {
      const answer = await this.io.model(planPrompt(plan), "generate_plan").catch(() => null);
      const merged = mergeModelPlan(plan, answer);
      plan = merged.plan;
      planFromModel = merged.used;
    }
    this.store.set({ plan });
    if (!planFromModel) this.card("generate_plan", MESSAGES.basicTemplate, "The plan step ran on local template rules.", "done");
    this.card("generate_plan", `Plan: ${plan.title}`, plan.appSummary, "done", [...plan.buildSteps.split("\n"), ...(plan.modelNotes ? ["Model's notes:", ...plan.modelNotes.split("\n")] : [])]);
    await this.remember(workspace, "engineer-history.json", { kind: "plan", title: plan.title, scaffoldProfile: plan.scaffoldProfile });
    this.markStageSuccess("generate_plan");

    this.enter("resolve_scaffold", "Choosing the starter");
    const current = this.store.get().currentProject;
    if (current && isWithin(current.root, workspace) && normalizeLexical(current.root) !== workspace) {
      throw new EngineerValidationError(MESSAGES.nestedProject, "resolve_scaffold");
    }
    const name = await this.freeFolderName(workspace, projectFolderName(plan.title));
    const root = pathJoin(workspace, name);
    if (!isWithin(workspace, root)) throw new EngineerValidationError(`Refusing to generate outside the active workspace: ${root}`, "resolve_scaffold");
    this.markStageSuccess("resolve_scaffold");

    const generated = await this.generate(root, workspace, name, plan);
    const port = previewPortForProject(root);
    const project: EngineerProject = {
      id: `eng-${name}-${Date.now().toString(36)}`,
      name,
      root,
      workspaceRoot: workspace,
      scaffoldProfile: plan.scaffoldProfile,
      title: plan.title,
      previewPort: port,
      previewUrl: "",
      createdAt: now(),
      updatedAt: now(),
    };
    this.store.set({ currentProject: project, previewPort: port });
    for (const f of generated.blueprint.openFiles) this.context.onOpenFile?.(pathJoin(root, f));
    this.context.onProjectGenerated?.(project);
    await this.remember(workspace, "engineer-history.json", { kind: "generation", root, files: generated.blueprint.files.length });
    await this.writeWorkspaceRecord(workspace, project, "new_project", stripImageMarker(prompt).text.trim(), generated.blueprint.files.length);

    await this.install(root, generated.extraPackages);
    await this.validate(root, false);
  }

  private async continueProject(prompt: string, workspace: string): Promise<void> {
    const project = this.store.get().currentProject;
    if (!project) throw new EngineerValidationError(MESSAGES.noProjectToContinue, "generate_plan");
    if (!isWithin(workspace, project.root)) throw new EngineerValidationError(MESSAGES.outsideWorkspace, "generate_plan");
    this.enter("generate_plan", "Planning the change");
    this.markStageSuccess("generate_plan");
    this.changedFiles = 0;
    const result = await this.runAutonomousLocalFixLoop({ projectRoot: project.root, workspaceRoot: workspace, changeRequest: prompt, maxRetries: FIX_ATTEMPTS });
    if (this.changedFiles) await this.writeWorkspaceRecord(workspace, project, "continue_project", prompt, this.changedFiles);
    if (result.blocked) throw new EngineerBlockedError(result.error || MESSAGES.desktopBlocked, "fix_errors", { nextAction: MESSAGES.desktopBlockedNext });
    if (!result.ok) throw new EngineerValidationError(result.error ? `${MESSAGES.notStabilized} ${result.error}` : MESSAGES.notStabilized, "fix_errors");
    await this.validate(project.root, true);
  }

  private async fixProject(prompt: string, workspace: string): Promise<void> {
    const project = this.store.get().currentProject;
    if (!project) throw new EngineerValidationError(MESSAGES.noProjectToFix, "fix_errors");
    if (!isWithin(workspace, project.root)) throw new EngineerValidationError(MESSAGES.outsideWorkspace, "fix_errors");
    this.enter("generate_plan", "Planning the repair");
    this.markStageSuccess("generate_plan");
    const result = await this.runAutonomousLocalFixLoop({ projectRoot: project.root, workspaceRoot: workspace, errorText: prompt, maxRetries: FIX_ATTEMPTS });
    if (result.blocked) throw new EngineerBlockedError(result.error || MESSAGES.desktopBlocked, "fix_errors", { nextAction: MESSAGES.desktopBlockedNext });
    if (!result.ok) throw new EngineerValidationError(result.error || "The fix did not pass the checks.", "fix_errors");
    await this.validate(project.root, true);
  }

  // ---- generation ------------------------------------------------------------------

  private async freeFolderName(workspace: string, base: string): Promise<string> {
    for (let n = 1; n < 100; n++) {
      const name = n === 1 ? base : `${base}-${n}`;
      const existing = await this.io.readFile(pathJoin(workspace, name, "package.json")).catch(() => null);
      if (existing == null) return name;
    }
    return `${base}-${Date.now().toString(36)}`;
  }

  private async generate(root: string, workspace: string, name: string, plan: AppPlan): Promise<{ blueprint: Blueprint; extraPackages: Record<string, string> }> {
    this.enter("generate_project", "Generating the project");
    const blueprint = buildProjectBlueprint({ projectName: name, plan, port: previewPortForProject(root) });
    this.lastBlueprint = blueprint;
    let extraPackages: Record<string, string> = {};
    const images = await this.siteImages(plan);
    const imageBlock = imagePromptBlock(images);
    const files: ProjectFile[] = [];
    for (const file of blueprint.files) {
      let content = file.content;
      if (this.io.model && file.generation.kind === "model") {
        const answer = await this.io
          .model(filePrompt(file, plan, [...blueprint.files.map((f) => f.path), ...images.map((i) => i.path)], imageBlock), "generate_project", { projectRoot: root })
          .catch(() => null);
        if (answer && answer.trim().length > 50) {
          content = unwrapAnswer(answer, file.path);
          if (file.path === "package.json") {
            const merged = mergePackageJson(content, { name, scripts: blueprint.manifest.scripts, dependencies: blueprint.manifest.runtimeDependencies, devDependencies: blueprint.manifest.devDependencies });
            content = merged.content;
            extraPackages = merged.extraPackages;
          }
        } else {
          this.addStageLogs("generate_project", `All cloud providers failed for ${file.path}; using deterministic starter.`);
        }
      }
      files.push({ path: file.path, content });
    }
    for (const i of images) files.push({ path: i.path, content: i.content ?? "", ...(i.base64 !== undefined ? { base64: i.base64 } : {}) });
    await this.writeApproved(root, workspace, files, "generate_project", "Write the new project's files");
    const verified = await this.verifyPrimary(root, blueprint);
    this.addStageLogs("generate_project", `Generated ${files.length} files in ${root}`);
    if (!verified) throw new EngineerValidationError(MESSAGES.unverified, "generate_project");
    this.markStageSuccess("generate_project");
    this.card("generate_project", `Generated ${name}`, root, "done", files.map((f) => f.path));
    return { blueprint, extraPackages };
  }

  // The website profiles get their images before the files are written:
  // photographs when the prompt asked for real ones, placeholders else.
  private async siteImages(plan: AppPlan): Promise<SiteImage[]> {
    if (!WEBSITE_PROFILES.has(plan.scaffoldProfile)) return [];
    const wantsReal = plan.intent.wantsRealImages === true;
    const sections = plan.intent.planItems.filter((i) => !/responsive|styling|accessibility|^hero$/i.test(i));
    const images = await resolveSiteImages({
      title: plan.title,
      sections,
      request: plan.prompt,
      wantsReal,
      generate: this.io.writeBinary ? this.io.generateImage : undefined,
      log: (line) => this.addStageLogs("generate_project", line),
    });
    const photos = images.filter((i) => i.kind === "photo").length;
    this.card(
      "generate_project",
      photos ? "Real images generated" : "Placeholder images",
      photos ? `${photos} of ${images.length} images are photographs from your OpenAI account.` : wantsReal ? "No photograph could be made; the site uses placeholder images." : "The site uses placeholder images.",
      photos || !wantsReal ? "done" : "error",
      images.map((i) => `${i.path} (${i.kind === "photo" ? "photograph" : "placeholder"})`),
    );
    return images;
  }

  private async verifyPrimary(root: string, blueprint: Blueprint): Promise<boolean> {
    let all = blueprint.openFiles.length > 0;
    for (const rel of blueprint.openFiles) {
      const path = pathJoin(root, rel);
      let text = await this.io.readFile(path).catch(() => null);
      if (text == null) {
        const starter = blueprint.files.find((f) => f.path === rel);
        if (starter) {
          await this.io.writeFile(path, starter.content).catch(() => undefined);
          text = await this.io.readFile(path).catch(() => null);
        }
      }
      if (text == null) all = false;
    }
    return all;
  }

  // One approval for a set of writes: the user sees every path and its
  // content. Files with critical or high scan findings are asked about even
  // in Full Access, with the findings shown.
  private async writeApproved(root: string, workspace: string, files: ReadonlyArray<ProjectFile>, stage: EngineStage, what: string): Promise<void> {
    const findings: Array<{ path: string; findings: SafetyFinding[] }> = [];
    for (const f of files) {
      if (f.base64 !== undefined || !isScannableFile(f.path)) continue;
      const scan = scanCode(f.content);
      const severe = scan.findings.filter((x) => x.severity === "critical" || x.severity === "high");
      if (severe.length) findings.push({ path: f.path, findings: severe });
    }
    const full = this.context.permissionLevel?.() === "full";
    const warn = findings.map((f) => `${f.path}: ${describeFindings(f.findings)}`).join("\n");
    if (!full || findings.length) {
      const answer = await this.io.approve({
        surface: "agent",
        tool: "write_file",
        action: "write_file",
        path: root,
        reason: findings.length ? `Safety scan findings — review before anything runs:\n${warn}` : `${what} (${files.length} files).`,
        preview: filesPreview(files),
        args: { root, files: files.map((f) => f.path) },
        ask: true,
      });
      if (!answer.approved) throw new EngineerValidationError(`${MESSAGES.writesDenied} ${answer.reason}`.trim(), stage);
    }
    const dirs = new Set<string>();
    for (const f of files) {
      const parts = f.path.split("/").slice(0, -1);
      for (let i = 1; i <= parts.length; i++) dirs.add(parts.slice(0, i).join("/"));
    }
    await this.io.createDir(root);
    for (const d of [...dirs].sort()) await this.io.createDir(pathJoin(root, d));
    for (const f of files) {
      const path = pathJoin(root, f.path);
      if (!isWithin(workspace, path) || !isWithin(root, path)) throw new EngineerValidationError(`Refusing to generate outside the active workspace: ${path}`, stage);
      if (f.base64 !== undefined) {
        if (!this.io.writeBinary) throw new EngineerValidationError(`Cannot write the image ${f.path} here.`, stage);
        await this.io.writeBinary(path, f.base64);
        continue;
      }
      const before = await this.io.readFile(path).catch(() => null);
      if (before != null && before !== f.content) await captureWorkspaceSnapshot(path, before, workspace).catch(() => null);
      await this.io.writeFile(path, f.content);
    }
  }

  // ---- commands ----------------------------------------------------------------------

  private blockedError(stage: EngineStage, command?: string): EngineerBlockedError {
    return this.io.desktop
      ? new EngineerBlockedError(MESSAGES.desktopBlocked, stage, { nextAction: MESSAGES.desktopBlockedNext, command })
      : new EngineerBlockedError(MESSAGES.browserBlocked, stage, { nextAction: MESSAGES.browserBlockedNext, command });
  }

  // A command of the blueprint (its own scripts, fixed arguments) through
  // the approval service and the native runner.
  private async command(stage: EngineStage, root: string, args: readonly string[], timeoutSecs: number, action = "engineer_command"): Promise<ToolRun> {
    const line = `npm ${args.join(" ")}`;
    if (!this.io.desktop) throw this.blockedError(stage, line);
    const answer = await this.io.approve({ surface: "agent", tool: "run_tool_command", action, preview: line, args: { root, tool: "npm", args: [...args] }, scope: `${root}|${line}` });
    if (!answer.approved) throw new EngineerValidationError(`${line} was not approved: ${answer.reason}`, stage);
    let result: ToolRun;
    try {
      result = await this.io.runTool(root, "npm", [...args], timeoutSecs);
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      if (/not found|Tool not allowed/i.test(text)) throw new EngineerBlockedError(MESSAGES.noNpm, stage, { nextAction: MESSAGES.desktopBlockedNext, command: line });
      throw new EngineerValidationError(text, stage);
    }
    if (result.simulated) throw this.blockedError(stage, line);
    this.store.set({ executionMode: "real" });
    this.addStageLogs(stage, `$ ${line} (exit ${result.code ?? "?"})`, ...(result.stdout ? [result.stdout.slice(0, LOG_CUT)] : []), ...(result.stderr ? [result.stderr.slice(0, LOG_CUT)] : []));
    this.finishStage(stage, this.store.get().stageResults[stage]?.status ?? "running", { exitCode: result.code ?? undefined });
    return result;
  }

  private async install(root: string, extraPackages: Record<string, string>): Promise<void> {
    this.enter("install_dependencies", "Installing dependencies");
    const extras = Object.keys(extraPackages);
    if (extras.length) {
      // Packages a model added install only with the security setting's
      // dependency approval; without it the blueprint's packages install.
      const answer = await this.io.approve({
        surface: "agent",
        tool: "run_tool_command",
        action: "dependency_install",
        preview: `npm install --ignore-scripts (adds ${extras.map((e) => `${e}@${extraPackages[e]}`).join(", ")})`,
        args: { root, packages: extraPackages },
      });
      if (!answer.approved) {
        this.addStageLogs("install_dependencies", `Added packages were not approved (${extras.join(", ")}): ${answer.reason}`);
        await this.dropExtraPackages(root, extras);
      }
    }
    const result = await this.command("install_dependencies", root, INSTALL_ARGS, 300);
    if (!result.success) {
      const text = `${result.stderr}\n${result.stdout}`.trim();
      if (commandsUnavailable(text)) throw this.blockedError("install_dependencies", "npm install");
      throw new EngineerValidationError(`npm install failed: ${summarizeFailure(text).lines[0] ?? `exit ${result.code}`}`, "install_dependencies", { output: text, exitCode: result.code });
    }
    this.markStageSuccess("install_dependencies");
    this.card("install_dependencies", "Dependencies installed", "npm install --ignore-scripts", "done");
  }

  private async dropExtraPackages(root: string, names: readonly string[]): Promise<void> {
    const path = pathJoin(root, "package.json");
    const text = await this.io.readFile(path).catch(() => null);
    if (!text) return;
    try {
      const pkg = JSON.parse(text) as { dependencies?: Record<string, string>; devDependencies?: Record<string, string> };
      for (const n of names) {
        delete pkg.dependencies?.[n];
        delete pkg.devDependencies?.[n];
      }
      await this.io.writeFile(path, `${JSON.stringify(pkg, null, 2)}\n`);
    } catch {
      // The merged file is always JSON; nothing else to drop.
    }
  }

  private async validate(root: string, update: boolean): Promise<void> {
    for (const [stage, args, label] of [
      ["run_tests", TEST_ARGS, "Tests"],
      ["build_production", BUILD_ARGS, "Production build"],
    ] as const) {
      this.enter(stage, label);
      const result = await this.command(stage, root, args, 300);
      if (!result.success) {
        const text = `${result.stderr}\n${result.stdout}`.trim();
        if (commandsUnavailable(text)) throw this.blockedError(stage, `npm ${args.join(" ")}`);
        throw new EngineerValidationError(`${label} failed: ${summarizeFailure(text).lines[0] ?? `exit ${result.code}`}`, stage, { output: text, exitCode: result.code });
      }
      this.markStageSuccess(stage);
    }
    const { port, started } = await this.runApp(root);
    await this.connectPreview(root, port, started);
    this.monitor(root, true);
    this.enter("ready", "Ready");
    this.markStageSuccess("ready", {});
    const s = this.store.get();
    const project = s.currentProject ? { ...s.currentProject, previewPort: port, previewUrl: s.previewUrl, updatedAt: now() } : null;
    this.store.set((st) => ({ currentProject: project, previewRevision: st.previewRevision + 1 }));
    if (project) this.context.onProjectGenerated?.(project);
    this.card("ready", "App ready", "Production build validated", "done");
    if (update) this.card("ready", MESSAGES.updated, MESSAGES.updatedDetail, "done");
    else this.card("ready", MESSAGES.projectReady, `${project?.name ?? "The project"} is running.`, "done");
    this.say(update ? MESSAGES.updatedDetail : `${project?.name ?? "The project"} is ready.${s.previewConnected ? ` Running at ${s.previewUrl}` : ""}`);
  }

  private async runApp(root: string): Promise<{ port: number; started: boolean }> {
    this.enter("run_dev", "Starting the development server");
    const planned = previewPortForProject(root);
    try {
      const started = await this.io.startDevServer(root, planned);
      const port = started.port || planned;
      if (started.success) this.addStageLogs("run_dev", `${started.reused ? "Reusing" : "Started"} dev server at http://localhost:${port}`);
      else this.addStageLogs("run_dev", started.stderr ? `Dev server warning: ${started.stderr}` : `Project ready at ${root}. Run "npm run dev" in terminal to start preview.`);
      this.markStageSuccess("run_dev");
      return { port, started: started.success };
    } catch (error) {
      this.addStageLogs("run_dev", `Project ready at ${root}. Run "npm run dev" in terminal to start preview. ${error instanceof Error ? error.message : String(error)}`);
      this.markStageSuccess("run_dev");
      return { port: planned, started: false };
    }
  }

  // Up to thirty probes a second apart. A server that never answers leaves
  // the preview not connected: the view then falls back to the static
  // preview or shows the problem, never a live frame that is not there.
  // A server that did not start is not probed: whatever answers on its
  // port then is some other program, not this project.
  private async connectPreview(root: string, port: number, started: boolean): Promise<void> {
    this.enter("connect_preview", "Connecting the preview");
    const url = `http://localhost:${port}`;
    let connected = false;
    for (let i = 0; started && i < PROBE_TRIES && !connected; i++) {
      if (this.stopped) throw new StoppedError("stopped");
      connected = await this.io.probe(url).catch(() => false);
      if (!connected && i < PROBE_TRIES - 1) await this.io.sleep(1000);
    }
    this.store.set({ previewUrl: url, previewPort: port, previewConnected: connected });
    if (connected) {
      this.addStageLogs("connect_preview", `Preview ready at ${url}`);
      this.card("connect_preview", "Preview connected", url, "done");
    } else {
      this.addStageLogs("connect_preview", started ? `Preview not connected: nothing answered at ${url} after ${PROBE_TRIES} tries.` : `Preview not connected: the development server did not start.`);
      this.card("connect_preview", "Preview not connected", `Nothing answered at ${url}.`, "error");
    }
    const workspace = this.store.get().currentProject?.workspaceRoot || this.context.workspaceRoot();
    await this.writeMemory(workspace, "preview.json", { url, port, connected, updatedAt: now() });
    this.markStageSuccess("connect_preview");
    void root;
  }

  private monitor(root: string, primaryReadable: boolean): RuntimeReport {
    const s = this.store.get();
    const report = inspectRuntimeArtifacts({
      scaffoldProfile: s.currentProject?.scaffoldProfile ?? s.plan?.scaffoldProfile ?? "",
      projectRoot: root,
      primaryFilesReadable: primaryReadable,
      previewArtifact: s.stageResults.build_production?.status === "success",
      previewUrl: s.previewConnected ? s.previewUrl : "",
      stageResults: s.stageResults,
      errorLogs: s.errors,
    });
    this.store.set({ runtimeMonitor: report });
    return report;
  }

  // ---- the fix loop ----------------------------------------------------------------

  async runAutonomousLocalFixLoop(options: {
    projectRoot: string;
    workspaceRoot: string;
    changeRequest?: string;
    errorText?: string;
    maxRetries?: number;
  }): Promise<{ ok: boolean; projectRoot: string; retry: number; error?: string; blocked?: boolean }> {
    const { projectRoot, workspaceRoot } = options;
    const max = Math.max(1, options.maxRetries ?? 3);
    const started = Date.now();
    this.enter("fix_errors", "Fixing");
    if (!this.io.desktop) return { ok: false, projectRoot, retry: 0, error: MESSAGES.fixSimulated, blocked: true };
    let probe: ToolRun;
    try {
      probe = await this.io.runTool(projectRoot, "npm", ["--version"], 20);
    } catch {
      return { ok: false, projectRoot, retry: 0, error: MESSAGES.fixNoNpm };
    }
    if (probe.simulated) return { ok: false, projectRoot, retry: 0, error: MESSAGES.fixSimulated, blocked: true };
    if (!probe.success) return { ok: false, projectRoot, retry: 0, error: MESSAGES.fixNoNpm };

    if (options.changeRequest) {
      const applied = await this.askForFixes(projectRoot, workspaceRoot, `Change request: ${options.changeRequest}\nDo not regenerate the project from zero.`, [], "continue-work");
      if (applied === null) return { ok: false, projectRoot, retry: 0, error: "No model route answered the change request." };
    } else if (options.errorText) {
      const summary = summarizeFailure(options.errorText);
      await this.askForFixes(projectRoot, workspaceRoot, `Error:\n${summary.lines.join("\n") || options.errorText.slice(0, 2000)}`, summary.references.map((r) => r.path), "fix-error");
    }

    let lastError = "";
    for (let attempt = 1; attempt <= max; attempt++) {
      if (Date.now() - started > FIX_BUDGET_MS) return { ok: false, projectRoot, retry: attempt, error: MESSAGES.fixTimeout };
      const failure = await this.healthChecks(projectRoot);
      if (!failure) {
        this.markStageSuccess("fix_errors");
        return { ok: true, projectRoot, retry: attempt };
      }
      lastError = failure.lines[0] ?? "Checks failed.";
      if (isRunnerFailure(failure.raw)) {
        this.addStageLogs("fix_errors", "The runner could not be reached; repeating the attempt.");
        continue;
      }
      const applied = await this.askForFixes(
        projectRoot,
        workspaceRoot,
        `Error summary:\n${failure.lines.join("\n")}\n\nLogs:\n${failure.raw.slice(0, 10_000)}\n\nRetry: ${attempt}/${max}`,
        failure.references.map((r) => r.path),
        "auto-fix",
        attempt,
      );
      if (!applied) break;
    }
    return { ok: false, projectRoot, retry: max, error: lastError };
  }

  private async healthChecks(root: string): Promise<ReturnType<typeof summarizeFailure> | null> {
    for (const args of [TEST_ARGS, BUILD_ARGS]) {
      const r = await this.command("fix_errors", root, args, 180);
      if (!r.success) return summarizeFailure(`${r.stderr}\n${r.stdout}`);
    }
    return null;
  }

  // Asks the model for {summary, fixes} over the candidate files and applies
  // what passes the filter. Null when no model answered; otherwise the
  // number of files written.
  private async askForFixes(root: string, workspace: string, problem: string, referenced: string[], kind: string, retryCount = 0): Promise<number | null> {
    if (!this.io.model) return null;
    // A change request sees the project's own files; a repair the files its
    // error names, then the usual suspects.
    const listed = kind === "continue-work" ? await this.projectFiles(root) : [];
    const rels = [...new Set([...referenced.map((r) => this.relative(root, r)).filter((r): r is string => !!r), ...rankChangeCandidates(listed), ...CANDIDATES])]
      .filter((r) => !isSensitivePath(r))
      .slice(0, kind === "continue-work" ? MAX_CHANGE_FILES : 10);
    const current: Record<string, string> = {};
    for (const rel of rels) {
      const text = await this.io.readFile(pathJoin(root, rel)).catch(() => null);
      if (text != null) current[rel] = text.slice(0, 12_000);
    }
    const prompt = [
      "You repair a React and Vite project. Answer strict JSON {\"summary\": string, \"fixes\": [{\"path\": string, \"content\": string, \"reason\": string}]} with whole-file contents and project-relative paths.",
      problem,
      ...(listed.length ? [`Project files: ${listed.join(", ")}`] : []),
      ...Object.entries(current).map(([p, c]) => `--- ${p}\n${c}`),
    ].join("\n\n");
    const answer = await this.io.model(prompt, "fix_errors", { projectRoot: root, retryCount }).catch(() => null);
    if (!answer) return null;
    let fixes: ProposedFix[] = [];
    try {
      const start = answer.indexOf("{");
      const parsed = JSON.parse(answer.slice(start, answer.lastIndexOf("}") + 1)) as { fixes?: unknown };
      fixes = Array.isArray(parsed.fixes) ? (parsed.fixes as ProposedFix[]) : [];
    } catch {
      this.addStageLogs("fix_errors", "The model's answer was not JSON; nothing applied.");
      return 0;
    }
    const filtered = filterPatches(fixes, { projectRoot: root, workspaceRoot: workspace, current });
    for (const s of filtered.skipped) this.addStageLogs("fix_errors", s.message);
    const blueprintScripts = this.lastBlueprint?.manifest.scripts;
    const files: Array<{ path: string; content: string }> = [];
    for (const fix of filtered.accepted) {
      if (FIXED_FILES.has(fix.path) && kind === "continue-work") {
        this.addStageLogs("fix_errors", `Skipped invalid patch: ${fix.path} (kept as generated)`);
        continue;
      }
      let content = fix.content;
      if (fix.path === "package.json") {
        const before = await this.io.readFile(pathJoin(root, "package.json")).catch(() => null);
        const base = JSON.parse(before ?? "{}") as { name?: string; scripts?: Record<string, string>; dependencies?: Record<string, string>; devDependencies?: Record<string, string> };
        const merged = mergePackageJson(content, {
          name: base.name ?? "zemora-project",
          scripts: blueprintScripts ?? base.scripts ?? {},
          dependencies: base.dependencies ?? {},
          devDependencies: base.devDependencies ?? {},
        });
        // A repair installs nothing new: packages it adds wait for a new
        // build with the dependency approval.
        const kept = JSON.parse(merged.content) as Record<string, Record<string, string>>;
        for (const n of Object.keys(merged.extraPackages)) {
          delete kept.dependencies?.[n];
          delete kept.devDependencies?.[n];
        }
        content = `${JSON.stringify(kept, null, 2)}\n`;
        if (Object.keys(merged.extraPackages).length) this.addStageLogs("fix_errors", `Not added without a dependency approval: ${Object.keys(merged.extraPackages).join(", ")}`);
        if (content === before) continue;
      }
      files.push({ path: fix.path, content });
    }
    if (!files.length) return 0;
    await this.writeApproved(root, workspace, files, "fix_errors", kind === "continue-work" ? "Apply the requested change" : "Apply the fix");
    for (const f of files) this.addStageLogs("fix_errors", `Applied fix: ${f.path}`);
    this.changedFiles += files.length;
    await this.remember(workspace, "autofix-history.json", { kind, files: files.map((f) => f.path) });
    return files.length;
  }

  private async projectFiles(root: string): Promise<string[]> {
    if (!this.io.listFiles) return [];
    try {
      return (await this.io.listFiles(root)).filter((p) => !isSensitivePath(p)).slice(0, 200);
    } catch {
      return [];
    }
  }

  private relative(root: string, ref: string): string | null {
    const r = normalizeLexical(root).replace(/\/+$/, "");
    const p = ref.replace(/\\/g, "/");
    if (p.startsWith(`${r}/`)) return p.slice(r.length + 1);
    if (!p.startsWith("/") && !/^[A-Za-z]:/.test(p)) return p;
    return null;
  }

  // ---- failure and memory ----------------------------------------------------------

  private async fail(error: unknown, workspace: string): Promise<void> {
    const message = error instanceof Error ? error.message : String(error);
    const stage = this.store.get().stage;
    if (error instanceof StoppedError || this.stopped) {
      this.store.set({ streaming: false });
      return;
    }
    const blocked = error instanceof EngineerBlockedError || commandsUnavailable(message) || (!this.io.desktop && !(error instanceof EngineerValidationError));
    if (blocked) {
      const b = error instanceof EngineerBlockedError ? error : this.blockedError(stage);
      const desktopCase = b.message === MESSAGES.desktopBlocked || b.message === MESSAGES.browserBlocked || b.message === MESSAGES.noNpm;
      this.markStageBlocked(stage, b.message);
      this.enter("blocked", "Blocked");
      this.store.set({ blockedState: { stage: b.stage, message: b.message, nextAction: b.details.nextAction, command: b.details.command }, executionMode: "blocked" });
      this.card("blocked", this.io.desktop ? "Run blocked" : "Browser runtime blocked", b.message, "blocked", [b.details.nextAction]);
      if (!desktopCase && this.store.get().currentProject) this.monitor(this.store.get().currentProject!.root, true);
      this.store.set((s) => ({ streaming: false, events: [...s.events, "engineer:error"] }));
      return;
    }
    const project = this.store.get().currentProject;
    if (error instanceof EngineerValidationError && project && this.repairs < MAX_REPAIRS && this.io.model && !/not approved|wrote nothing/.test(message)) {
      // The automatic repair changes the project without being asked: it
      // waits while the user paused automatic changes, stops after three
      // for one project, and never runs twice at once.
      const scope = `engineer-repair:${project.root}`;
      const refused = safetySwitch.isPaused ? AUTONOMOUS_PAUSED : !safetySwitch.enterCallScope(scope) ? `A repair of ${project.name || project.root} is already running.` : null;
      const counted = refused ? refused : safetySwitch.refuseRepair(scope, project.name || project.root);
      if (counted) {
        if (!refused) safetySwitch.exitCallScope(scope);
        this.markStageFailed(stage, message);
        this.enter("failed", "Failed");
        this.card("failed", "Automatic repair refused", `${message} ${counted}`, "error");
        this.say(`${message} ${counted}`);
        this.store.set((s) => ({ streaming: false, events: [...s.events, "engineer:error"] }));
        return;
      }
      this.repairs++;
      this.markStageFailed(stage, message);
      try {
        this.enter("detect_errors", "Error detected");
        this.card("detect_errors", "Error detected", message, "error");
        this.markStageSuccess("detect_errors");
        const result = await this.runAutonomousLocalFixLoop({ projectRoot: project.root, workspaceRoot: workspace, errorText: error.details.output ?? message, maxRetries: FIX_ATTEMPTS });
        if (result.blocked) throw new EngineerBlockedError(result.error || MESSAGES.desktopBlocked, "fix_errors", { nextAction: MESSAGES.desktopBlockedNext });
        if (!result.ok) throw new EngineerValidationError(result.error || message, "fix_errors");
        await this.validate(project.root, true);
        safetySwitch.resetAttempts(scope);
        safetySwitch.exitCallScope(scope);
        this.store.set((s) => ({ streaming: false, events: [...s.events, "engineer:complete"] }));
      } catch (again) {
        safetySwitch.exitCallScope(scope);
        await this.fail(again, workspace);
      }
      return;
    }
    this.markStageFailed(stage, message);
    this.enter("failed", "Failed");
    this.card("failed", "Run failed", message, "error");
    this.say(message);
    if (project) this.monitor(project.root, true);
    this.store.set((s) => ({ streaming: false, events: [...s.events, "engineer:error"] }));
  }

  private async remember(workspace: string, file: string, entry: Record<string, unknown>): Promise<void> {
    if (!workspace) return;
    try {
      await this.io.createDir(pathJoin(workspace, ".zemra"));
      await appendWorkspaceJsonArray(file, { ...entry, at: now() }, workspace);
    } catch {
      // best-effort, as the other memory files
    }
  }

  // Memory files are best-effort: a failure to save them never changes the run.
  private async writeMemory(workspace: string, file: string, value: unknown): Promise<void> {
    if (!workspace) return;
    try {
      await this.io.createDir(pathJoin(workspace, ".zemra"));
      await writeWorkspaceMemoryFile(file, value, workspace);
    } catch {
      // best-effort
    }
  }
}
