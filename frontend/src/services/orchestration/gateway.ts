// The one entry point through which the workspaces and the companion hand a
// request to whichever workspace should do it: normalise, route, build the
// run context, run the handler (or the caller's executor), trace, announce,
// and turn the answer into a work packet. Approval claims in an incoming
// context are dropped here: only the approval service can grant a call.
import { stripApprovalClaims } from "../approvals";
import { saveTrace, type Trace } from "../agents/traces";
import { errorText } from "../../lib/invoke";
import { catalogueContextBlocks } from "./catalogues";
import { normalizeZemAgentResult, type ZemAgentResult } from "./packets";
import { normalizeZemAgentRequest, routeZemAgentRequest, ZemAgentRouter, type Destination, type ZemAgentRequest, type ZemAgentRoute } from "./routing";

export const GATEWAY_HANDLER_REQUIRED = "Gateway handler requires a destination and function";
export const CROSS_HANDLER_REQUIRED = "Cross-workspace handler requires a destination and function";

export interface ExecutorInput {
  request: ZemAgentRequest;
  route: ZemAgentRoute;
  context: Record<string, unknown>;
  runId: string;
}
export type GatewayExecutor = (input: ExecutorInput) => unknown | Promise<unknown>;

export interface GatewayRun {
  runId: string;
  mode: "shadow" | "route_only" | "execute";
  status: string;
  request: ZemAgentRequest;
  route: ZemAgentRoute;
  context: Record<string, unknown>;
  startedAt: string;
  endedAt?: string;
  output?: unknown;
  result?: ZemAgentResult;
  error?: string;
}

export interface GatewayEvent {
  type: "zemra:agent:routed" | "zemra:agent:started" | "zemra:agent:completed" | "zemra:agent:failed";
  detail: Record<string, unknown>;
}

const CATALOGUE_KEYS = ["apiConnectors", "forgeRecipes", "guardrailPatterns", "spatialGraphPatterns", "adPlatforms", "creatorLanes"];

function random(n: number): string {
  return Math.random().toString(36).slice(2, 2 + n).padEnd(n, "0");
}

function str(v: unknown): string {
  return typeof v === "string" ? v.trim() : "";
}

// The run context: the caller's context without catalogue entries and
// without any approval claim, the request's ids and the knowledge blocks.
export function createZemAgentContext(rawRequest: Partial<ZemAgentRequest>, runtimeContext: Record<string, unknown> = {}): Record<string, unknown> {
  const request = normalizeZemAgentRequest(rawRequest);
  const runtime = stripApprovalClaims(runtimeContext ?? {}) as Record<string, unknown>;
  const requestContext = stripApprovalClaims(request.context) as Record<string, unknown>;
  const base: Record<string, unknown> = {};
  for (const [k, v] of Object.entries({ ...requestContext, ...runtime })) if (!CATALOGUE_KEYS.includes(k)) base[k] = v;
  const project = (runtime.project && typeof runtime.project === "object" ? runtime.project : {}) as Record<string, unknown>;
  const workspaceRoot = str(runtime.workspaceRoot) || str(project.workspaceRoot) || str(runtime.rootPath);
  const projectId = request.projectId || str(runtime.projectId) || str(project.id) || str(runtime.workspaceName);
  return {
    ...base,
    source: request.source,
    workspaceId: request.workspaceId || str(runtime.workspaceId),
    projectId,
    sessionId: request.sessionId,
    currentFile: request.activeFile,
    selection: request.selection,
    openFiles: Array.isArray(runtime.openFiles) ? runtime.openFiles : [],
    project: { ...project, workspaceRoot, projectRoot: str(project.projectRoot) || str(runtime.projectRoot) || workspaceRoot },
    userPrompt: request.input,
    knowledge: catalogueContextBlocks(request.input, { apiConnectors: runtimeContext?.apiConnectors }),
  };
}

function announceWindow(type: string, detail: unknown): void {
  if (typeof window === "undefined") return;
  try {
    window.dispatchEvent(new CustomEvent(type, { detail }));
  } catch {
    // Announcements never change the run.
  }
}

export class ZemAgentGateway {
  readonly router: ZemAgentRouter;
  private readonly traceWriter: (trace: Partial<Trace>) => unknown;
  private readonly handlers = new Map<string, GatewayExecutor>();
  private readonly listeners = new Set<(event: GatewayEvent) => void>();

  constructor(options: { router?: ZemAgentRouter; traceWriter?: (trace: Partial<Trace>) => unknown } = {}) {
    this.router = options.router ?? new ZemAgentRouter();
    this.traceWriter = options.traceWriter ?? saveTrace;
  }

  register(destination: string, handler: GatewayExecutor): () => void {
    if (!destination || typeof handler !== "function") throw new Error(GATEWAY_HANDLER_REQUIRED);
    this.handlers.set(destination, handler);
    return () => {
      if (this.handlers.get(destination) === handler) this.handlers.delete(destination);
    };
  }

  subscribe(listener: (event: GatewayEvent) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private announce(type: GatewayEvent["type"], detail: Record<string, unknown>): void {
    for (const l of this.listeners) {
      try {
        l({ type, detail });
      } catch {
        // A listener's failure is its own.
      }
    }
    announceWindow(type, detail);
  }

  private begin(rawRequest: Partial<ZemAgentRequest> | string, runtimeContext: Record<string, unknown>, mode: GatewayRun["mode"]): GatewayRun {
    const request = normalizeZemAgentRequest(rawRequest);
    const route = this.router.route(request);
    return {
      runId: `zem-run-${Date.now()}-${random(6)}`,
      mode,
      status: "routed",
      request,
      route,
      context: createZemAgentContext(request, runtimeContext),
      startedAt: new Date().toISOString(),
    };
  }

  private trace(run: GatewayRun): void {
    const summary =
      run.error ||
      run.result?.summary ||
      (typeof (run.output as { output?: unknown })?.output === "string" ? String((run.output as { output: string }).output) : "") ||
      (typeof (run.output as { text?: unknown })?.text === "string" ? String((run.output as { text: string }).text) : "") ||
      `${run.route.destination} route completed`;
    try {
      this.traceWriter({
        id: `trace-${run.runId}`,
        task: run.request.input,
        agentId: "zem_agent_gateway",
        status: run.status,
        startedAt: run.startedAt,
        endedAt: run.endedAt ?? new Date().toISOString(),
        resultSummary: summary.slice(0, 500),
        errors: run.error ? [run.error] : [],
        route: { source: run.request.source, capability: run.route.capability, destination: run.route.destination },
        ...(run.route.destination === "orchestrator" ? { orchestrationId: run.runId } : {}),
      });
    } catch {
      // A full storage never aborts a run.
    }
  }

  observe(request: Partial<ZemAgentRequest> | string, runtimeContext: Record<string, unknown> = {}): GatewayRun {
    const run = this.begin(request, runtimeContext, "shadow");
    this.announce("zemra:agent:routed", { runId: run.runId, route: run.route, request: run.request });
    return run;
  }

  async execute(rawRequest: Partial<ZemAgentRequest> | string, options: { context?: Record<string, unknown>; executor?: GatewayExecutor } = {}): Promise<GatewayRun> {
    const run = this.begin(rawRequest, options.context ?? {}, "execute");
    const executor = options.executor ?? this.handlers.get(run.route.destination);
    if (!executor) {
      run.mode = "route_only";
      run.endedAt = new Date().toISOString();
      this.trace(run);
      return run;
    }
    run.status = "running";
    this.announce("zemra:agent:started", { runId: run.runId, route: run.route, mode: run.mode, status: run.status });
    try {
      const output = await executor({ request: run.request, route: run.route, context: run.context, runId: run.runId });
      const status = str((output as { status?: unknown })?.status) || "completed";
      run.output = output;
      run.status = status;
      run.result = normalizeZemAgentResult(output, status, { runId: run.runId, workspaceId: run.request.workspaceId, projectId: run.request.projectId, sessionId: run.request.sessionId });
      run.endedAt = new Date().toISOString();
      this.trace(run);
      this.announce("zemra:agent:completed", { runId: run.runId, route: run.route, status, summary: run.result.summary, packetId: run.result.packet.id });
      return run;
    } catch (error) {
      run.status = "error";
      run.error = errorText(error);
      run.endedAt = new Date().toISOString();
      this.trace(run);
      this.announce("zemra:agent:failed", { runId: run.runId, route: run.route, error: run.error });
      throw error;
    }
  }
}

// ---- requests that need an application build and a workflow -----------------------

export interface CrossStep {
  id: string;
  destination: string;
  // "running": the workspace took its part and goes on with it (a build
  // waiting for the user's approvals); the next step starts meanwhile.
  status: "pending" | "running" | "completed" | "waiting_handler" | "error";
  dependsOn: string | null;
  input: string;
  summary?: string;
  error?: string;
}

export interface CrossPlan {
  id: string;
  input: string;
  status: "planned" | "running" | "waiting_handler" | "error" | "completed";
  runId: string;
  steps: CrossStep[];
  endedAt?: string;
}

export interface CrossResult {
  status: CrossPlan["status"];
  plan: CrossPlan;
  outputs: unknown[];
  artifacts: unknown[];
  // Set when a destination had no handler.
  output?: string;
  // One line a step, for the person who asked.
  summary: string;
}

const HANDLER_ALIASES: Record<string, string> = { flow: "rudo" };
const STEP_LABELS: Record<string, string> = { engineer: "Engineer", flow: "Rudo", rudo: "Rudo", code: "Code", agent: "Agent", system: "System" };
const STILL_RUNNING = new Set(["running", "started", "waiting_approval"]);

const stepLabel = (destination: string) => STEP_LABELS[destination] ?? destination;

function summaryOf(out: unknown): string {
  const o = (out ?? {}) as { summary?: unknown; text?: unknown; output?: unknown };
  for (const v of [o.summary, o.text, o.output]) if (typeof v === "string" && v.trim()) return v.trim();
  return "";
}

// One line a step: what its workspace said, or why it did not run.
export function summarizeCrossPlan(plan: CrossPlan): string {
  return plan.steps
    .map((step, i) => {
      const label = stepLabel(step.destination);
      if (step.status === "waiting_handler") return `${step.destination} workspace adapter is not available.`;
      if (step.status === "error") return `${label}: ${step.error ?? "Step failed."}`;
      if (step.status === "pending") return `${label}: not started, because ${stepLabel(plan.steps[i - 1]?.destination ?? "")} did not finish its part.`;
      return `${label}: ${step.summary || (step.status === "running" ? "started." : "done.")}`;
    })
    .join("\n");
}

export class CrossWorkspaceOrchestrator {
  // The newest registration of a destination answers; when it goes (its
  // view closed), the one before it answers again.
  private readonly handlers = new Map<string, GatewayExecutor[]>();

  constructor(options: { handlers?: Record<string, GatewayExecutor> } = {}) {
    for (const [d, h] of Object.entries(options.handlers ?? {})) this.register(d, h);
  }

  // A fallback answers only while no other registration of the destination
  // is there, whenever either was made.
  register(destination: string, handler: GatewayExecutor, { fallback = false }: { fallback?: boolean } = {}): () => void {
    if (!destination || typeof handler !== "function") throw new Error(CROSS_HANDLER_REQUIRED);
    const others = (this.handlers.get(destination) ?? []).filter((h) => h !== handler);
    this.handlers.set(destination, fallback ? [handler, ...others] : [...others, handler]);
    return () => {
      const rest = (this.handlers.get(destination) ?? []).filter((h) => h !== handler);
      if (rest.length) this.handlers.set(destination, rest);
      else this.handlers.delete(destination);
    };
  }

  handlerOf(destination: string): GatewayExecutor | undefined {
    const own = this.handlers.get(destination) ?? this.handlers.get(HANDLER_ALIASES[destination] ?? "");
    return own?.at(-1);
  }

  async execute(input: ExecutorInput): Promise<CrossResult> {
    const delegates: Destination[] = input.route.delegates?.length ? input.route.delegates : ["engineer", "flow"];
    const plan: CrossPlan = {
      id: `cross-plan-${Date.now()}-${random(5)}`,
      input: input.request.input,
      status: "running",
      runId: input.runId,
      steps: delegates.map((destination, i) => ({
        id: `cross-step-${i + 1}`,
        destination,
        status: "pending",
        dependsOn: i ? `cross-step-${i}` : null,
        input: input.request.input,
      })),
    };
    const outputs: unknown[] = [];
    const artifacts: unknown[] = [];
    const done = (): CrossResult => {
      plan.endedAt = new Date().toISOString();
      const waiting = plan.steps.find((st) => st.status === "waiting_handler");
      return { status: plan.status, plan, outputs, artifacts, ...(waiting ? { output: `${waiting.destination} workspace adapter is not available.` } : {}), summary: summarizeCrossPlan(plan) };
    };
    for (const step of plan.steps) {
      const handler = this.handlerOf(step.destination);
      if (!handler) {
        step.status = "waiting_handler";
        plan.status = "waiting_handler";
        return done();
      }
      step.status = "running";
      try {
        const out = await handler({ ...input, route: { ...input.route, destination: step.destination as Destination } });
        outputs.push(out);
        const list = (out as { artifacts?: unknown[] })?.artifacts;
        if (Array.isArray(list)) artifacts.push(...list);
        const status = str((out as { status?: unknown })?.status);
        if (status === "error") {
          step.status = "error";
          step.error = String((out as { error?: unknown }).error ?? "Step failed.");
          plan.status = "error";
          break;
        }
        step.status = STILL_RUNNING.has(status) ? "running" : "completed";
        step.summary = summaryOf(out);
      } catch (error) {
        step.status = "error";
        step.error = errorText(error);
        plan.status = "error";
        break;
      }
    }
    if (plan.status === "running" && !plan.steps.some((s) => s.status === "running")) plan.status = "completed";
    return done();
  }
}

// What a build workspace shows of itself, as far as a hand-off needs it.
export interface BuildWorkspaceState {
  stage: string;
  uiStage?: string;
  plan: { title?: string } | null;
  currentProject: { title?: string; name?: string; root?: string } | null;
  messages: readonly unknown[];
  errors: readonly string[];
  blockedState: { message: string } | null;
}

export interface BuildWorkspace {
  // The workspace's own submit: the same path as a prompt typed there.
  submit(input: string): Promise<unknown>;
  state(): BuildWorkspaceState;
  subscribe(listener: () => void): () => void;
}

export const BUILD_WORKSPACE_BUSY = "The engineer is busy with another build; ask again when it has finished.";
const FAILED_STAGES = new Set(["blocked", "failed", "stopped"]);

// A build step of a cross-workspace request: the input goes to the
// workspace as its own prompt, and the step ends once the workspace has
// taken it (its plan is made) or the build settled, so the next step does
// not wait on the build's approvals. What it reports is what the
// workspace shows.
export function buildHandoff(workspace: BuildWorkspace, { takenMs = 60_000 }: { takenMs?: number } = {}): GatewayExecutor {
  return async ({ request }) => {
    const before = workspace.state();
    let settled = false;
    let failure: unknown = null;
    const run = workspace.submit(request.input).then(
      () => void (settled = true),
      (error: unknown) => {
        settled = true;
        failure = error ?? new Error("The build failed.");
      },
    );
    const taken = () => {
      const s = workspace.state();
      return (!!s.plan && s.plan !== before.plan) || s.currentProject !== before.currentProject;
    };
    await new Promise<void>((resolve) => {
      let stop: () => void = () => undefined;
      const timer = setTimeout(() => finish(), takenMs);
      const finish = () => {
        clearTimeout(timer);
        stop();
        resolve();
      };
      const check = () => {
        if (settled || taken()) finish();
      };
      stop = workspace.subscribe(check);
      void run.then(check);
      check();
    });
    if (failure) throw failure;
    const s = workspace.state();
    if (settled && s.messages.length === before.messages.length) return { status: "error", error: BUILD_WORKSPACE_BUSY };
    const title = String(s.currentProject?.title || s.currentProject?.name || s.plan?.title || request.input);
    const project = s.currentProject ?? { title, stage: s.stage };
    const artifacts = [{ type: "project", project }];
    if (settled && FAILED_STAGES.has(s.stage)) {
      return { status: "error", error: s.blockedState?.message || s.errors.at(-1) || `The engineer stopped (${s.uiStage || s.stage}).`, artifacts };
    }
    if (settled) return { status: "completed", summary: s.stage === "ready" ? `built "${title}".` : `finished "${title}" (${s.uiStage || s.stage}).`, artifacts };
    if (!taken()) return { status: "running", summary: `has the request but has not planned it yet (${s.uiStage || s.stage}); see the Engineer workspace.`, artifacts };
    return { status: "running", summary: `started "${title}" (${s.uiStage || s.stage}). It goes on in the Engineer workspace.`, artifacts };
  };
}

export const defaultCrossWorkspaceOrchestrator = new CrossWorkspaceOrchestrator();
export const defaultZemAgentGateway = new ZemAgentGateway();
defaultZemAgentGateway.register("orchestrator", (input) => defaultCrossWorkspaceOrchestrator.execute(input));
