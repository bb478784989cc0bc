// Running a map node: the core service is asked for the run; when it is
// down the run is recorded locally, and a local run that could spend,
// publish, delete or sign waits for the owner's approval. Every run lands
// in the trace store.
import { productFetch, readReply } from "../../lib/productApi";
import { listTraces, saveTrace, type Trace } from "../agents/traces";
import { words, type CoreMode } from "./commands";
import { asLocalFallback, buildCoreGraph, mergeServiceGraph, type CoreGraph, type CoreNode, type GraphInputs } from "./graph";

export const CORE_TIMEOUT_MS = 8000;
export const ILLUSTRATION_NOT_AVAILABLE = "Illustration is not available yet.";
export const OWNER_APPROVAL_NOTE = "Safe Autopilot requires owner approval for this action.";

function timeout(ms: number): AbortSignal {
  return AbortSignal.timeout(ms);
}

function serviceError(reply: unknown, status: number, what: "graph" | "run"): Error {
  const r = (reply && typeof reply === "object" ? reply : {}) as { error?: unknown; message?: unknown };
  const text = typeof r.error === "string" && r.error ? r.error : typeof r.message === "string" && r.message ? r.message : `Core ${what} HTTP ${status}`;
  return new Error(text);
}

export async function fetchServiceGraph(): Promise<unknown> {
  const res = await productFetch("/api/core/graph", { method: "GET", signal: timeout(CORE_TIMEOUT_MS) });
  const reply = await readReply(res);
  if (!res.ok) throw serviceError(reply, res.status, "graph");
  return reply;
}

// The local graph, then the service's status over it; "Core local" with
// the reason when the service is unset, down or answers without nodes.
export async function loadCoreGraph(inputs: GraphInputs = {}, fetchGraph: () => Promise<unknown> = fetchServiceGraph): Promise<CoreGraph> {
  const local = buildCoreGraph(inputs);
  try {
    return mergeServiceGraph(local, await fetchGraph());
  } catch (error) {
    return asLocalFallback(local, (error as Error)?.message || String(error));
  }
}

export interface ServiceRun {
  id?: string;
  agentId?: string;
  status?: string;
  startedAt?: string;
  createdAt?: string;
  completedAt?: string;
  result?: { summary?: string };
  riskLevel?: string;
  pendingApprovals?: unknown[];
  approvals?: unknown[];
  auditId?: string;
}

export interface RunBody {
  tenantId: string;
  companyId: string;
  workspaceId: string;
  departmentId: string;
  mode: CoreMode;
  capabilityId: string;
  input: string;
}

export async function postServiceRun(body: RunBody): Promise<ServiceRun> {
  const res = await productFetch("/api/core/runs", { body, signal: timeout(CORE_TIMEOUT_MS) });
  const reply = await readReply(res);
  if (!res.ok) throw serviceError(reply, res.status, "run");
  const r = reply as { run?: ServiceRun } & ServiceRun;
  return r && typeof r === "object" && r.run && typeof r.run === "object" ? r.run : r;
}

export interface Illustration {
  url: string;
  provider: string;
}

export interface RunDeps {
  postRun?: (body: RunBody) => Promise<ServiceRun>;
  illustrate?: ((prompt: string) => Promise<Illustration>) | null;
  save?: (trace: Partial<Trace>) => { trace: Trace };
  tenantId?: string;
  companyId?: string;
  workspaceId?: string;
}

const APPROVAL_WORDS = words("live trade", "trade", "payment", "pay", "publish", "publish ad", "send to customer", "delete", "remove file", "remove files", "legal", "contract", "hire", "fire", "live campaign", "ad spend", "budget change", "increase budget");
const ADS_WORDS = words("ads", "paid media", "campaign", "ppc", "ad budget");
const FOOTAGE_WORDS = words("montage", "video", "storyboard", "render", "reel", "short");

const RUN_PREFIX = "core_";

function runId(): string {
  return `${RUN_PREFIX}${Date.now()}_${Math.random().toString(36).slice(2, 7)}`;
}

// The Core's last runs among every agent's traces (newest first): those of
// its own agent and those it numbered itself.
export function listCoreRuns(limit = 8): Trace[] {
  return listTraces()
    .filter((t) => t.agentId === "zemraagent" || String(t.id).startsWith(RUN_PREFIX))
    .slice(0, limit);
}

function isCreator(node: CoreNode): boolean {
  return node.id === "creator_studio" || node.parentId === "creator_studio" || /creator/.test(node.capabilityId || "");
}

export function localRun(mode: CoreMode, node: CoreNode, task: string, note = ""): Partial<Trace> {
  const needsApproval = mode === "approval_required" || node.riskLevel === "approval_required" || APPROVAL_WORDS.test(task);
  const tools = ["core.local_safe_run"];
  let hint = "";
  if (node.id === "ads_studio" || ADS_WORDS.test(task)) {
    tools.push("ads_studio.open", "rudo.flow_handoff");
    hint = " Hand over to the Ads studio to continue.";
  } else if (node.id === "media_studio" || FOOTAGE_WORDS.test(task)) {
    tools.push("footage_studio.open", "rudo.flow_handoff");
    hint = " Hand over to the Footage studio to continue.";
  }
  const now = new Date().toISOString();
  return {
    id: runId(),
    task,
    agentId: "zemraagent",
    toolsUsed: tools,
    status: needsApproval ? "approval_required" : "completed",
    startedAt: now,
    endedAt: now,
    resultSummary: `Local safe run: ${mode} for ${node.label}.${note ? ` ${note}` : ""}${hint}`,
    errors: [],
    route: { nodeId: node.id, departmentId: node.departmentId || node.parentId, source: "local_fallback" },
    command: mode,
    approvals: needsApproval ? [{ id: `${runId()}_approval`, status: "pending", reason: OWNER_APPROVAL_NOTE }] : [],
    outputs: [],
  };
}

export async function startCoreRun(mode: CoreMode, node: CoreNode, input = "", deps: RunDeps = {}): Promise<Trace> {
  const save = deps.save ?? saveTrace;
  const task = String(input || `${mode} ${node.label}`);

  if ((node.id === "media_illustration_engine" || node.capabilityId === "illustration_generate") && mode === "safe_execute") {
    try {
      if (!deps.illustrate) throw new Error(ILLUSTRATION_NOT_AVAILABLE);
      const image = await deps.illustrate(task);
      const now = new Date().toISOString();
      return save({
        id: runId(),
        task,
        agentId: "zemraagent",
        toolsUsed: ["zem-illustration-gen"],
        status: "completed",
        startedAt: now,
        endedAt: now,
        resultSummary: `Illustration drafted via ${image.provider}. Approval required before publish/send.`,
        outputs: [{ type: "image", url: image.url, provider: image.provider, prompt: task, style: "realistic" }],
        command: mode,
      }).trace;
    } catch (error) {
      return save(localRun(mode, node, task, `generation failed (${(error as Error).message})`)).trace;
    }
  }

  if (isCreator(node)) return save(localRun(mode, node, input || `ZEZ IVOZERI ${mode} run`)).trace;

  const body: RunBody = {
    tenantId: deps.tenantId ?? "local",
    companyId: deps.companyId ?? "company_default",
    workspaceId: deps.workspaceId ?? "",
    departmentId: node.type === "department" ? node.id : node.departmentId || node.parentId || "company_brain",
    mode,
    capabilityId: node.capabilityId || node.capabilities[0] || node.id || "core.command",
    input: task,
  };
  try {
    const run = await (deps.postRun ?? postServiceRun)(body);
    const now = new Date().toISOString();
    return save({
      id: String(run.id || runId()),
      task,
      agentId: String(run.agentId || "zemraagent"),
      toolsUsed: ["core.api_run"],
      status: String(run.status || "queued"),
      startedAt: String(run.startedAt || run.createdAt || now),
      endedAt: String(run.completedAt || now),
      resultSummary: String(run.result?.summary || `Core backend accepted ${mode} for ${node.label}. Risk: ${run.riskLevel || node.riskLevel}.`),
      errors: [],
      route: { nodeId: node.id, departmentId: body.departmentId, source: "core_api", auditId: run.auditId },
      command: mode,
      approvals: run.pendingApprovals ?? run.approvals ?? [],
      outputs: [],
    }).trace;
  } catch (error) {
    return save(localRun(mode, node, task, `Core API unavailable (${(error as Error)?.message || String(error)})`)).trace;
  }
}
