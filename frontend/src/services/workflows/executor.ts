// Runs one workflow graph: order, joins, branches, error routes, variables
// and the built-in node kinds. Everything outside the app goes through the
// injected clients.
import { asText, evaluateCondition, readPath, referenceRoot, resolveValue, substitute } from "./expressions";
import { connectorUnavailable, emptyCredentialResolver, type CredentialResolver, type WorkflowConnectorRegistry } from "./plug";
import { getNodeDefinition, isLegacyBlueprint } from "./registry";

export type NodeStatus = "Ready" | "Pending" | "Running" | "Done" | "Error" | "Skipped";

export interface WorkflowNode {
  id: string;
  type?: string;
  typeId?: string;
  label?: string;
  config?: Record<string, unknown>;
}
export interface WorkflowEdge {
  id?: string;
  source?: string;
  target?: string;
  from?: string;
  to?: string;
  branch?: string;
  condition?: string;
  sourceHandle?: string;
  label?: string;
}
export interface WorkflowGraph {
  workflowId?: string;
  id?: string;
  name?: string;
  nodes: WorkflowNode[];
  edges: WorkflowEdge[];
}

export interface NodeResult {
  data?: unknown;
  output?: unknown;
  branch?: string;
  nextNodeId?: string;
  response?: unknown;
  meta?: Record<string, unknown>;
}

export interface NodeState {
  status: NodeStatus;
  startedAt?: string;
  finishedAt?: string;
  output?: unknown;
  error?: string;
}

export interface LogLine {
  id: string;
  timestamp: string;
  level: "info" | "warn" | "error";
  nodeId?: string;
  message: string;
  stack?: string;
}

export interface ExecutionState {
  workflowId: string;
  runId: string;
  trigger: Record<string, unknown>;
  variables: Record<string, unknown>;
  nodeStates: Record<string, NodeState>;
  nodeResults: Record<string, NodeResult>;
  logs: LogLine[];
  halted: boolean;
  startedAt: string;
  finishedAt?: string;
}

export interface AgentClient {
  run(input: { prompt: string; model: string; nodeConfig: Record<string, unknown>; signal?: AbortSignal }): Promise<unknown>;
}
export interface IllustrateClient {
  generate(input: { prompt: string; style: string; aspectRatio: string; provider: string; model: string; signal?: AbortSignal }): Promise<{ url: string; provider?: string; model?: string }>;
}
export interface HttpRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: unknown;
  timeoutMs: number;
  signal?: AbortSignal;
}
export interface HttpResponse {
  status: number;
  statusText: string;
  ok: boolean;
  headers: Record<string, string>;
  body: unknown;
}
export type HttpClient = (request: HttpRequest) => Promise<HttpResponse>;
export type MediaExecutor = (input: { node: NormalNode; workflow: WorkflowGraph; runId: string; signal?: AbortSignal }) => Promise<unknown>;
// Asked before a node marked approvalRequired runs; a denial is the node's error.
export type NodeApprover = (input: { node: NormalNode; config: Record<string, unknown>; workflowId: string; runId: string }) => Promise<{ approved: boolean; reason: string }>;

export interface NodeContext {
  node: NormalNode;
  config: Record<string, unknown>;
  state: ExecutionState;
  input: Record<string, unknown>;
  signal?: AbortSignal;
  incoming: WorkflowEdge[];
}
export type NodeExecutorFn = (ctx: NodeContext) => Promise<NodeResult | unknown> | NodeResult | unknown;

export interface ExecutorOptions {
  strictVariables?: boolean;
  signal?: AbortSignal;
  onStateChange?: (state: ExecutionState) => void;
  resumeState?: ExecutionState;
  runId?: string;
  variables?: Record<string, unknown>;
  nodeExecutors?: Record<string, NodeExecutorFn>;
  agentClient?: AgentClient;
  illustrateClient?: IllustrateClient;
  httpClient?: HttpClient;
  mediaExecutor?: MediaExecutor;
  connectorRegistry?: WorkflowConnectorRegistry;
  credentialResolver?: CredentialResolver;
  fetchImpl?: typeof fetch;
  approver?: NodeApprover;
}

export interface NormalNode {
  id: string;
  type: string;
  typeId?: string;
  label?: string;
  config: Record<string, unknown>;
}

export const CANCELLED = "Rudo run cancelled";
// What a reference may start with; anything else is a mistake in the flow.
export const REFERENCE_ROOTS = ["input", "nodes", "trigger", "vars", "variables", "workflow", "data", "lead", "ai", "media", "date"];
// Fields a node kind reads as paths or per item with its own substitution,
// so the pass before the node leaves them as written.
const OWN_FIELDS: Record<string, string[]> = {
  "logic-filter": ["condition"],
  "logic-transform": ["mapping"],
  "logic-loop": ["list"],
  "logic-switch": ["field"],
};
const PRODUCTION_PREFIX = /^(trigger|ai|media|msg|email|social|crm|data|file|pm|dev|fin|logic)-/;
const LIVE_CATEGORIES = new Set(["messaging", "email", "social", "crm", "data", "storage", "project", "devops", "finance"]);
const MAX_WAIT_MS = 30_000;

function cancelError(): Error {
  const e = new Error(CANCELLED);
  e.name = "AbortError";
  return e;
}

function nowIso(): string {
  return new Date().toISOString();
}

function randomHex(n: number): string {
  let s = "";
  while (s.length < n) s += Math.floor(Math.random() * 16).toString(16);
  return s;
}

function deepCopy<T>(v: T): T {
  return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T);
}

function edgeBranch(e: WorkflowEdge): string {
  for (const v of [e.branch, e.condition, e.sourceHandle, e.label]) if (typeof v === "string" && v.trim()) return v.trim();
  return "";
}

function parseJsonMaybe(v: unknown): unknown {
  if (typeof v !== "string") return v;
  const t = v.trim();
  if (!t) return v;
  try {
    return JSON.parse(t);
  } catch {
    return v;
  }
}

function normaliseAnswer(answer: unknown): unknown {
  if (typeof answer === "string") {
    const parsed = parseJsonMaybe(answer);
    return typeof parsed === "string" ? { text: answer } : parsed;
  }
  return answer;
}

export function normaliseType(raw: unknown): string {
  const t = String(raw ?? "").trim();
  if (t === "ifelse") return "if_else";
  if (t === "http") return "http_request";
  return t;
}

// The app's own HTTP call: a non-2xx status is a result, not an error.
export async function builtinHttp(request: HttpRequest, fetchImpl: typeof fetch = fetch): Promise<HttpResponse> {
  const controller = new AbortController();
  const onAbort = () => controller.abort();
  request.signal?.addEventListener("abort", onAbort, { once: true });
  const timer = setTimeout(() => controller.abort(), request.timeoutMs);
  try {
    const headers: Record<string, string> = { ...request.headers };
    let body: BodyInit | undefined;
    if (request.body !== undefined && request.body !== "" && !["GET", "HEAD"].includes(request.method)) {
      if (typeof request.body === "string") body = request.body;
      else {
        body = JSON.stringify(request.body);
        if (!Object.keys(headers).some((k) => k.toLowerCase() === "content-type")) headers["Content-Type"] = "application/json";
      }
    }
    const res = await fetchImpl(request.url, { method: request.method, headers, body, signal: controller.signal });
    const out: Record<string, string> = {};
    res.headers.forEach((v, k) => (out[k] = v));
    const type = res.headers.get("content-type") ?? "";
    const text = await res.text();
    let parsed: unknown = text;
    if (type.includes("application/json")) {
      try {
        parsed = JSON.parse(text);
      } catch {
        parsed = text;
      }
    }
    return { status: res.status, statusText: res.statusText, ok: res.ok, headers: out, body: parsed };
  } catch (e) {
    if (request.signal?.aborted) throw cancelError();
    if (controller.signal.aborted) throw new Error(`Request to ${request.url} timed out after ${request.timeoutMs} ms`);
    throw e;
  } finally {
    clearTimeout(timer);
    request.signal?.removeEventListener("abort", onAbort);
  }
}

function headersFrom(raw: unknown, base: Record<string, string> = {}): Record<string, string> {
  const parsed = parseJsonMaybe(raw);
  const out = { ...base };
  if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
    for (const [k, v] of Object.entries(parsed as Record<string, unknown>)) out[k] = asText(v);
  }
  return out;
}

function aiPrompt(type: string, c: Record<string, unknown>, input: Record<string, unknown>): string {
  const sub = (v: unknown, fallback: string) => {
    const text = substitute(v, input).trim();
    return text || fallback;
  };
  const src = asText(input.input);
  switch (type) {
    case "ai-write-content":
      return `Write a ${sub(c.type, "content asset")} about: ${sub(c.topic ?? "{{input}}", src)}. Tone: ${sub(c.tone, "Professional")}. Length: ${sub(c.length, "500 words")}.`;
    case "ai-write-email":
      return `Write a ${sub(c.tone, "professional")} email for this purpose: ${sub(c.purpose ?? "{{input}}", src)}. Length: ${sub(c.length, "Medium")}. Return subject and body.`;
    case "ai-classify":
      return `Classify this text into one category: ${sub(c.categories, "general, urgent, sales, support")}.\n\n${src}`;
    case "ai-sentiment":
      return `Analyze sentiment and return JSON with sentiment, score, and reason:\n\n${src}`;
    case "ai-lead-score":
      return `Score this lead from 1-100 using criteria:\n${sub(c.criteria, "")}\n\nLead data:\n${JSON.stringify(input, null, 2)}`;
    case "ai-extract":
      return `Extract structured data. Fields: ${sub(c.prompt, "name,email,amount,date")}.\nText:\n${JSON.stringify(input.input, null, 2)}`;
    default:
      return sub(c.prompt, "") || sub(c.question, "") || sub(c.task, "") || src;
  }
}

export class WorkflowExecutor {
  private readonly workflowId: string;
  private readonly nodes: NormalNode[];
  private readonly byId = new Map<string, NormalNode>();
  private readonly outgoing = new Map<string, WorkflowEdge[]>();
  private readonly incoming = new Map<string, WorkflowEdge[]>();
  private readonly edges: WorkflowEdge[];
  private graphError: string | null = null;
  private state: ExecutionState;
  private readonly registered: Record<string, NodeExecutorFn>;

  constructor(
    private readonly workflow: WorkflowGraph,
    private readonly options: ExecutorOptions = {},
  ) {
    this.workflowId = String(workflow.workflowId || workflow.id || workflow.name || "workflow");
    this.nodes = (workflow.nodes ?? []).map((n) => ({
      ...n,
      id: String(n.id),
      type: normaliseType(n.type || n.typeId),
      config: n.config && typeof n.config === "object" ? n.config : {},
    }));
    for (const n of this.nodes) {
      this.byId.set(n.id, n);
      this.outgoing.set(n.id, []);
      this.incoming.set(n.id, []);
    }
    const edges: WorkflowEdge[] = [];
    (workflow.edges ?? []).forEach((e, i) => {
      const source = e.source ?? e.from;
      const target = e.target ?? e.to;
      if (!source || !target) {
        this.graphError ??= `Invalid edge at index ${i}: source and target are required`;
        return;
      }
      const edge = { ...e, source: String(source), target: String(target) };
      if (!this.byId.has(edge.source)) this.graphError ??= `Invalid workflow graph: edge.source references missing node ${edge.source}`;
      else if (!this.byId.has(edge.target)) this.graphError ??= `Invalid workflow graph: edge.target references missing node ${edge.target}`;
      else {
        edges.push(edge);
        this.outgoing.get(edge.source)!.push(edge);
        this.incoming.get(edge.target)!.push(edge);
      }
    });
    this.edges = edges;
    this.state = this.freshState({});
    this.registered = {
      webhook: (ctx) => this.runWebhook(ctx),
      zem_agent: (ctx) => this.runZemAgent(ctx),
      if_else: (ctx) => this.runIfElse(ctx),
      http_request: (ctx) => this.runHttpRequest(ctx),
      ...(options.nodeExecutors ?? {}),
    };
  }

  getExecutionState(): ExecutionState {
    return this.state;
  }

  getExecutionOrder(): string[] {
    const indeg = new Map<string, number>();
    for (const n of this.nodes) indeg.set(n.id, 0);
    for (const e of this.edges) indeg.set(e.target!, (indeg.get(e.target!) ?? 0) + 1);
    const placed = new Set<string>();
    const order: string[] = [];
    const queue = this.nodes.filter((n) => indeg.get(n.id) === 0).map((n) => n.id);
    const queued = new Set(queue);
    const visit = (id: string) => {
      placed.add(id);
      order.push(id);
      for (const e of this.outgoing.get(id) ?? []) {
        const t = e.target!;
        if (placed.has(t)) continue;
        const d = (indeg.get(t) ?? 0) - 1;
        indeg.set(t, d);
        if (d <= 0 && !queued.has(t)) {
          queued.add(t);
          queue.push(t);
        }
      }
    };
    while (order.length < this.nodes.length) {
      while (queue.length) {
        const id = queue.shift()!;
        if (!placed.has(id)) visit(id);
      }
      if (order.length >= this.nodes.length) break;
      let pick: NormalNode | null = null;
      for (const n of this.nodes) {
        if (placed.has(n.id)) continue;
        if (!pick || (indeg.get(n.id) ?? 0) < (indeg.get(pick.id) ?? 0)) pick = n;
      }
      if (!pick) break;
      indeg.set(pick.id, 0);
      queued.add(pick.id);
      queue.push(pick.id);
    }
    return order;
  }

  private freshState(trigger: Record<string, unknown>): ExecutionState {
    const resume = this.options.resumeState;
    const nodeStates: Record<string, NodeState> = {};
    for (const n of this.nodes) {
      const prev = resume?.nodeStates?.[n.id];
      nodeStates[n.id] = prev && (prev.status === "Done" || prev.status === "Skipped") ? { ...prev } : { status: "Ready" };
    }
    return {
      workflowId: this.workflowId,
      runId: this.options.runId ?? `run_${Date.now()}_${randomHex(8)}`,
      trigger,
      variables: resume ? deepCopy(resume.variables) : { ...(this.options.variables ?? {}) },
      nodeStates,
      nodeResults: resume ? deepCopy(resume.nodeResults) : {},
      logs: resume ? deepCopy(resume.logs) : [],
      halted: false,
      startedAt: nowIso(),
    };
  }

  private emit(): void {
    try {
      this.options.onStateChange?.(this.state);
    } catch {
      // A watcher's failure must not stop the run.
    }
  }

  private log(level: LogLine["level"], message: string, nodeId?: string, stack?: string): void {
    this.state.logs.push({ id: `log_${this.state.logs.length + 1}`, timestamp: nowIso(), level, nodeId, message, ...(stack ? { stack } : {}) });
    this.emit();
  }

  private setNode(id: string, patch: Partial<NodeState>): void {
    this.state.nodeStates[id] = { ...this.state.nodeStates[id], ...patch };
    this.emit();
  }

  // The node a branch leads to. Unlabelled edges are read by position
  // ("true" the first, "false" the second); once any edge carries a label,
  // only an edge with that label leads anywhere, so an If / Else wired only
  // on "false" never runs that node when the condition holds.
  getNextNodeId(source: string, branch?: string): string | undefined {
    const out = (this.outgoing.get(source) ?? []).filter((e) => edgeBranch(e) !== "error");
    if (!out.length) return undefined;
    if (!branch) return out[0].target;
    const match = out.find((e) => edgeBranch(e) === branch);
    if (match) return match.target;
    if (out.some((e) => edgeBranch(e))) return undefined;
    if (branch === "true") return out[0]?.target;
    if (branch === "false") return out[1]?.target;
    return undefined;
  }

  async execute(trigger: Record<string, unknown> = {}, startNodeId?: string): Promise<ExecutionState> {
    this.state = this.freshState(trigger);
    if (this.graphError) throw new Error(this.graphError);
    const signal = this.options.signal;
    const order = this.getExecutionOrder();
    const position = new Map(order.map((id, i) => [id, i]));
    const required = new Map<string, number>();
    for (const n of this.nodes) {
      const count = (this.incoming.get(n.id) ?? []).filter((e) => (position.get(e.source!) ?? 0) < (position.get(n.id) ?? 0)).length;
      const any = String(n.config.joinStrategy ?? "").toLowerCase() === "any";
      required.set(n.id, count === 0 ? 0 : any ? 1 : count);
    }
    const hasEdges = this.edges.length > 0;
    const parked = (id: string) => hasEdges && !(this.incoming.get(id) ?? []).length && !(this.outgoing.get(id) ?? []).length;
    let starts: string[];
    if (startNodeId) starts = this.byId.has(startNodeId) ? [startNodeId] : [];
    else starts = order.filter((id) => required.get(id) === 0 && !parked(id));
    if (!starts.length) throw new Error("Workflow has no start node");

    this.log("info", `Workflow ${this.workflowId} started`);
    const satisfied = new Map<string, number>();
    const executed = new Set<string>();
    const queue: string[] = [...starts];
    const queued = new Set(queue);
    const enqueue = (id: string) => {
      if (!queued.has(id) && !executed.has(id)) {
        queued.add(id);
        queue.push(id);
      }
    };

    while (queue.length && !this.state.halted) {
      if (signal?.aborted) throw cancelError();
      const id = queue.shift()!;
      const node = this.byId.get(id);
      if (!node || executed.has(id)) continue;
      this.setNode(id, { status: "Running", startedAt: nowIso(), error: undefined });
      try {
        const result = await this.runNode(node);
        if (signal?.aborted) throw cancelError();
        this.state.nodeResults[id] = result;
        this.setNode(id, { status: "Done", finishedAt: nowIso(), output: result.output !== undefined ? result.output : result.data });
        this.log("info", `Node ${id} completed`, id);
        executed.add(id);
        for (const edge of this.selectEdges(id, result)) {
          const t = edge.target!;
          if (executed.has(t)) continue;
          const s = (satisfied.get(t) ?? 0) + 1;
          satisfied.set(t, s);
          if (s >= (required.get(t) ?? 1)) enqueue(t);
        }
      } catch (err) {
        if (signal?.aborted) throw cancelError();
        const e = err instanceof Error ? err : new Error(String(err));
        this.setNode(id, { status: "Error", finishedAt: nowIso(), error: e.message });
        this.log("error", e.message, id, e.stack);
        executed.add(id);
        const onError = (node.config.onError ?? {}) as Record<string, unknown>;
        let target: string | undefined;
        if (typeof onError.nextNodeId === "string" && this.byId.has(onError.nextNodeId)) target = onError.nextNodeId;
        else {
          const branch = typeof onError.branch === "string" && onError.branch ? onError.branch : "error";
          target = (this.outgoing.get(id) ?? []).find((edge) => edgeBranch(edge) === branch)?.target;
        }
        if (target) {
          if (!queued.has(target)) {
            enqueue(target);
            this.log("warn", `Node ${id} failed; routing to ${target}`, id);
          }
        } else if (onError.strategy === "continue") {
          for (const edge of this.outgoing.get(id) ?? []) if (edgeBranch(edge) !== "error") enqueue(edge.target!);
        } else {
          this.state.halted = true;
        }
      }
    }
    const end = nowIso();
    for (const n of this.nodes) {
      const s = this.state.nodeStates[n.id];
      if (s.status === "Ready" || s.status === "Pending") this.state.nodeStates[n.id] = { ...s, status: "Skipped", finishedAt: end };
    }
    this.state.finishedAt = end;
    if (this.state.halted) this.log("warn", "Workflow halted");
    else this.log("info", "Workflow completed");
    return this.state;
  }

  private selectEdges(id: string, result: NodeResult): WorkflowEdge[] {
    const out = this.outgoing.get(id) ?? [];
    if (!out.length) return [];
    if (result.nextNodeId) return out.filter((e) => e.target === result.nextNodeId);
    if (result.branch) return out.filter((e) => edgeBranch(e) === result.branch);
    return out.filter((e) => edgeBranch(e) !== "error");
  }

  private resultOutput(id: string): unknown {
    const r = this.state.nodeResults[id];
    if (!r) return undefined;
    const node = this.byId.get(id);
    const out = r.output !== undefined ? r.output : r.data;
    // A trigger's data is what it received.
    if (node?.type.startsWith("trigger-") && out && typeof out === "object" && "payload" in out) return (out as { payload: unknown }).payload;
    return node && isAiNode(node) ? plainText(out) : out;
  }

  // The nearest node before this one (through its incoming edges) of a kind:
  // whether there is one at all, and the nearest that has a result.
  private upstream(id: string, kind: (n: NormalNode) => boolean): { exists: boolean; id?: string } {
    const seen = new Set([id]);
    let frontier = [id];
    let exists = false;
    while (frontier.length) {
      const next: string[] = [];
      for (const at of frontier)
        for (const e of this.incoming.get(at) ?? []) {
          const src = e.source!;
          if (seen.has(src)) continue;
          seen.add(src);
          next.push(src);
          const n = this.byId.get(src);
          if (n && kind(n)) {
            exists = true;
            if (this.state.nodeResults[src]) return { exists, id: src };
          }
        }
      frontier = next;
    }
    return { exists };
  }

  // Everything a reference in a node's settings can read. `input` is the
  // output of the node the run came from (the first incoming edge whose
  // source ran); a node that starts the run reads the trigger's body.
  private referenceScope(node?: NormalNode): Record<string, unknown> {
    const t = this.state.trigger as Record<string, unknown>;
    const v = this.state.variables;
    const body = t.body;
    const from = node ? (this.incoming.get(node.id) ?? []).find((e) => this.state.nodeResults[e.source!]) : undefined;
    const input = from ? this.resultOutput(from.source!) : body !== undefined ? body : v.input !== undefined ? v.input : "";
    const nodes: Record<string, unknown> = {};
    for (const n of this.nodes) if (n.label && this.state.nodeResults[n.id]) nodes[n.label] = this.state.nodeResults[n.id];
    Object.assign(nodes, this.state.nodeResults);
    let ai: unknown = v.ai;
    if (ai === undefined && node) {
      const found = this.upstream(node.id, isAiNode);
      const out = found.id ? this.resultOutput(found.id) : undefined;
      ai = found.id ? { output: out, nodeId: found.id, label: this.byId.get(found.id)?.label ?? "" } : undefined;
    }
    let media: unknown = v.media;
    if (media === undefined && node) {
      const found = this.upstream(node.id, (n) => n.type.startsWith("media-"));
      media = found.id ? this.resultOutput(found.id) : undefined;
    }
    return {
      input,
      trigger: t,
      vars: v,
      variables: v,
      nodes,
      workflow: { workflowId: this.workflowId, runId: this.state.runId, name: this.workflow.name ?? this.workflowId },
      data: v.data !== undefined ? v.data : body !== undefined ? body : {},
      lead: v.lead ?? {},
      ai: ai ?? {},
      media: media ?? {},
      date: nowIso().slice(0, 10),
    };
  }

  // Why a reference that found nothing cannot mean anything here, or null
  // when it names something real that simply has no value (yet).
  private unknownReference(node: NormalNode, path: string): string | null {
    const root = referenceRoot(path);
    const label = node.label || node.id;
    if (!REFERENCE_ROOTS.includes(root)) return `a reference starts with ${REFERENCE_ROOTS.join(", ")}.`;
    if (root === "nodes") {
      const name = path.replace(/\[(\d+)\]/g, ".$1").split(".")[1]?.trim();
      if (name && !this.byId.has(name) && !this.nodes.some((n) => n.label === name)) return `this flow has no node "${name}".`;
    }
    if (root === "ai" && this.state.variables.ai === undefined && !this.upstream(node.id, isAiNode).exists) return `no AI step comes before "${label}".`;
    if (root === "media" && this.state.variables.media === undefined && !this.upstream(node.id, (n) => n.type.startsWith("media-")).exists) return `no media step comes before "${label}".`;
    return null;
  }

  private inputRecord(node?: NormalNode): Record<string, unknown> {
    return this.referenceScope(node);
  }

  private async runNode(node: NormalNode): Promise<NodeResult> {
    const own = new Set(OWN_FIELDS[node.type] ?? []);
    const resolvable = Object.fromEntries(Object.entries(node.config).filter(([k]) => !own.has(k)));
    const resolved = resolveValue(resolvable, this.referenceScope(node), {
      strict: this.options.strictVariables !== false,
      unknown: (path) => this.unknownReference(node, path),
    }) as Record<string, unknown>;
    const config = { ...node.config, ...resolved };
    if (config.approvalRequired === true || config.approvalRequired === "true") {
      if (!this.options.approver) throw new Error(`${node.label || node.id} needs approval, and no one can answer it in this run`);
      const answer = await this.options.approver({ node, config, workflowId: this.workflowId, runId: this.state.runId });
      if (this.options.signal?.aborted) throw cancelError();
      if (!answer.approved) throw new Error(`Approval denied: ${answer.reason || "Denied."}`);
    }
    const ctx: NodeContext = { node, config, state: this.state, input: this.inputRecord(node), signal: this.options.signal, incoming: this.incoming.get(node.id) ?? [] };
    const registered = this.registered[node.type];
    let result: NodeResult;
    if (registered) result = this.asResult(await registered(ctx));
    else if (PRODUCTION_PREFIX.test(node.type)) result = await this.runProduction(ctx);
    else throw new Error(`Unsupported node type: ${node.type || "(empty)"}`);
    if ((node.type === "if_else" || node.type === "logic-if-else") && result.branch) {
      const next = this.getNextNodeId(node.id, result.branch);
      result = next ? { ...result, nextNodeId: next } : { ...result, nextNodeId: undefined };
    }
    return result;
  }

  private asResult(value: unknown): NodeResult {
    if (value && typeof value === "object" && ("data" in value || "output" in value)) return value as NodeResult;
    return { data: value, output: value };
  }

  // ---- registered kinds -------------------------------------------------------------

  private runWebhook({ config }: NodeContext): NodeResult {
    const t = this.state.trigger as Record<string, unknown>;
    const path = typeof config.path === "string" ? config.path : "";
    if (path && typeof t.path === "string" && t.path !== path) throw new Error(`Webhook path mismatch. Expected ${path}, received ${t.path}`);
    const out = {
      path: t.path ?? path,
      method: t.method ?? config.method ?? "POST",
      body: t.body ?? {},
      headers: t.headers ?? {},
      query: t.query ?? {},
      params: t.params ?? {},
      receivedAt: nowIso(),
    };
    return { data: out, output: out };
  }

  private async runZemAgent({ config, input, signal }: NodeContext): Promise<NodeResult> {
    if (!this.options.agentClient) throw new Error("A live Zemora agent account is required for this node");
    const prompt = substitute(config.prompt ?? "{{input}}", input);
    const model = String(config.model || "groq-llama3");
    const answer = normaliseAnswer(await this.options.agentClient.run({ prompt, model, nodeConfig: config, signal }));
    return { data: { prompt, model }, output: answer, meta: { provider: "groq" } };
  }

  private runIfElse({ config }: NodeContext): NodeResult {
    const ok = evaluateCondition(config.condition);
    const branch = ok ? "true" : "false";
    return { data: ok, output: ok, branch };
  }

  private async runHttpRequest({ node, config, signal }: NodeContext): Promise<NodeResult> {
    const url = String(config.url ?? "").trim();
    if (!url) throw new Error(`HTTP node ${node.id} requires config.url`);
    const req: HttpRequest = {
      url,
      method: String(config.method || "GET").toUpperCase(),
      headers: headersFrom(config.headers),
      body: parseJsonMaybe(config.body),
      timeoutMs: Number(config.timeoutMs) > 0 ? Number(config.timeoutMs) : 30_000,
      signal,
    };
    const res = this.options.httpClient ? await this.options.httpClient(req) : await builtinHttp(req, this.options.fetchImpl);
    return { data: res.body, output: res, meta: { status: res.status } };
  }

  // ---- production nodes --------------------------------------------------------------

  private async runProduction(ctx: NodeContext): Promise<NodeResult> {
    const { node, config, input, signal } = ctx;
    const type = node.type;
    const out = (value: unknown, extra: Partial<NodeResult> = {}): NodeResult => ({ data: value, output: value, ...extra });
    if (type.startsWith("trigger-")) return out({ trigger: type, config, receivedAt: nowIso(), payload: (this.state.trigger as Record<string, unknown>).body ?? {} });

    const registry = this.options.connectorRegistry;
    if (registry?.has(type)) {
      const result = await registry.execute(type, config, {
        fetchImpl: this.options.fetchImpl ?? fetch,
        signal,
        variables: input,
        resolveCredential: this.options.credentialResolver ?? registry.resolveCredential ?? emptyCredentialResolver,
      });
      const manifest = registry.manifest(type);
      return out(result, {
        ...(typeof result?.branch === "string" ? { branch: result.branch } : {}),
        meta: { connector: manifest?.id ?? type, version: manifest?.version ?? "" },
      });
    }

    if (type.startsWith("media-")) {
      if (!this.options.mediaExecutor) throw new Error("A local or remote Media Rudo runtime is required");
      return this.asResult(await this.options.mediaExecutor({ node, workflow: this.workflow, runId: this.state.runId, signal }));
    }

    if (type === "dev-http-request" || type === "dev-webhook-send") {
      const url = String(config.url ?? "").trim();
      if (!url) throw new Error(`${type} requires a live URL`);
      const req: HttpRequest = {
        url,
        method: String(config.method || "POST").toUpperCase(),
        headers: headersFrom(config.headers, { "Content-Type": "application/json" }),
        body: parseJsonMaybe(substitute(config.body ?? config.payload ?? "", input) || undefined),
        timeoutMs: Number(config.timeoutMs) > 0 ? Number(config.timeoutMs) : 30_000,
        signal,
      };
      const res = this.options.httpClient ? await this.options.httpClient(req) : await builtinHttp(req, this.options.fetchImpl);
      return { data: res.body, output: res, meta: { status: res.status } };
    }

    switch (type) {
      case "logic-if-else": {
        const cond = typeof config.condition === "boolean" ? config.condition : substitute(config.condition, input);
        const ok = evaluateCondition(cond);
        const branch = ok ? "true" : "false";
        return out(ok, { branch });
      }
      case "logic-loop": {
        const path = String(config.list || "input").replace(/[{}]/g, "").trim() || "input";
        const v = readPath(input, path);
        const items = Array.isArray(v) ? v : v === undefined ? [] : [v];
        return out({ items, count: items.length });
      }
      case "logic-wait": {
        const units: Record<string, number> = { seconds: 1000, minutes: 60_000, hours: 3_600_000, days: 86_400_000 };
        const duration = Number(config.duration ?? 1);
        const unit = String(config.unit || "seconds");
        const ms = Math.min(MAX_WAIT_MS, Math.max(0, (Number.isFinite(duration) ? duration : 1) * (units[unit] ?? 1000)));
        await new Promise<void>((resolve, reject) => {
          if (signal?.aborted) return reject(cancelError());
          const timer = setTimeout(() => {
            signal?.removeEventListener("abort", onAbort);
            resolve();
          }, ms);
          const onAbort = () => {
            clearTimeout(timer);
            reject(cancelError());
          };
          signal?.addEventListener("abort", onAbort, { once: true });
        });
        return out({ waited: ms, unit });
      }
      case "logic-transform": {
        const mapping = parseJsonMaybe(config.mapping);
        const value: Record<string, unknown> = {};
        if (mapping && typeof mapping === "object" && !Array.isArray(mapping)) {
          for (const [k, path] of Object.entries(mapping as Record<string, unknown>)) value[k] = readPath(input, String(path).replace(/[{}]/g, "").trim());
        }
        return out(value);
      }
      case "logic-set-variable": {
        const key = String(config.key ?? "").trim();
        if (key) this.state.variables[key] = config.value;
        return out({ key, value: config.value });
      }
      case "logic-switch": {
        const field = String(config.field || "input").replace(/[{}]/g, "").trim() || "input";
        const v = readPath(input, field);
        const cases = parseJsonMaybe(config.cases);
        const map = cases && typeof cases === "object" && !Array.isArray(cases) ? (cases as Record<string, unknown>) : {};
        const key = asText(v);
        const branch = map[key] !== undefined ? asText(map[key]) : map.default !== undefined ? asText(map.default) : key || "default";
        return out(v, { branch });
      }
      case "logic-merge": {
        const values = ctx.incoming
          .map((e) => this.state.nodeResults[e.source!])
          .filter(Boolean)
          .map((r) => (r.output !== undefined ? r.output : r.data));
        const mode = String(config.mode || "Combine arrays").toLowerCase();
        if (mode.includes("first")) return out(values[0]);
        if (mode.includes("array")) return out(values.flatMap((v) => (Array.isArray(v) ? v : [v])));
        return out(values);
      }
      case "logic-filter": {
        const d = input.data;
        const i = input.input;
        const list = Array.isArray(d) ? d : Array.isArray(i) ? i : isEmpty(d) ? (isEmpty(i) ? [] : [i]) : [d];
        const dedupField = String(config.dedup ?? "").trim();
        const seen = new Set<string>();
        const items = list.filter((item) => {
          const cond = substitute(config.condition || "true", { ...input, item });
          if (!evaluateCondition(cond)) return false;
          if (dedupField) {
            const k = asText(readPath(item, dedupField));
            if (seen.has(k)) return false;
            seen.add(k);
          }
          return true;
        });
        return out({ items, count: items.length });
      }
      case "logic-aggregate": {
        const items = Array.isArray(input.data) ? input.data : Array.isArray(input.input) ? input.input : [];
        const field = String(config.field ?? "").trim();
        const nums = items.map((it) => Number(field ? readPath(it, field) : it)).filter((n) => Number.isFinite(n));
        const op = String(config.operation || "Count").toLowerCase();
        let value: unknown;
        if (op === "sum") value = nums.reduce((a, b) => a + b, 0);
        else if (op === "average") value = nums.length ? nums.reduce((a, b) => a + b, 0) / nums.length : 0;
        else if (op === "min") value = nums.length ? Math.min(...nums) : null;
        else if (op === "max") value = nums.length ? Math.max(...nums) : null;
        else if (op.includes("group")) {
          const groups: Record<string, unknown[]> = {};
          for (const it of items) {
            const k = String(field ? readPath(it, field) : it);
            (groups[k] ??= []).push(it);
          }
          value = groups;
        } else value = items.length;
        return out({ operation: config.operation || "Count", field, value, count: items.length });
      }
      case "logic-respond-webhook": {
        const s = Number(config.status ?? 200);
        const status = Math.min(599, Math.max(100, Number.isFinite(s) ? Math.round(s) : 200));
        const response = { status, body: parseJsonMaybe(config.body) };
        return out(response, { response });
      }
      case "data-csv-generate":
        return out(csvFrom(config, input));
      case "email-parse": {
        if (!this.options.agentClient) throw new Error("A live Zemora account is required to parse email");
        const source = !isEmpty(input.input) ? input.input : !isEmpty(input.data) ? input.data : input;
        const prompt = `Extract these fields from the email and return JSON only: ${config.fields || "name, email, amount, date"}.\n\n${JSON.stringify(source, null, 2)}`;
        return out(normaliseAnswer(await this.options.agentClient.run({ prompt, model: String(config.model || "auto"), nodeConfig: config, signal })));
      }
      case "fin-expense-report": {
        const items = Array.isArray(input.data) ? input.data : [];
        const total = items.reduce((sum: number, it) => sum + (Number((it as Record<string, unknown>)?.amount) || 0), 0);
        return out({ period: config.period || "Monthly", items, count: items.length, total, generatedAt: nowIso() });
      }
      case "ai-image-gen": {
        const prompt = substitute(config.prompt, input).trim();
        if (!prompt) throw new Error("AI Image Generate requires a prompt");
        if (!this.options.illustrateClient) throw new Error("A live image provider is required for AI Image Generate");
        const style = String(config.style || "flat");
        const aspectRatio = String(config.size || config.aspectRatio || "1024x1024");
        const provider = String(config.provider || "auto");
        const model = String(config.model || "");
        const r = await this.options.illustrateClient.generate({ prompt, style, aspectRatio, provider, model, signal });
        return out({ url: r.url, prompt, style, aspectRatio, provider: r.provider ?? provider, model: r.model ?? model });
      }
    }
    if (type.startsWith("ai-")) {
      if (!this.options.agentClient) throw new Error("A live Zemora agent account is required for this node");
      const prompt = aiPrompt(type, config, input);
      return out(normaliseAnswer(await this.options.agentClient.run({ prompt, model: String(config.model || "auto"), nodeConfig: config, signal })));
    }
    if (isLegacyBlueprint(type)) throw new Error(`${type} is a legacy blueprint node. Replace it with a production connector node.`);
    const def = getNodeDefinition(type);
    if (def && LIVE_CATEGORIES.has(def.category) && type !== "dev-code-run" && type !== "dev-docker") throw new Error(connectorUnavailable(type));
    throw new Error(`${type} has no live executor. Configure its Live API endpoint or choose a supported production node.`);
  }
}

function isAiNode(n: NormalNode): boolean {
  return n.type.startsWith("ai-") || n.type === "zem_agent";
}

// An AI answer that is only text ({text}) reads as that text.
function plainText(out: unknown): unknown {
  if (out && typeof out === "object" && !Array.isArray(out)) {
    const keys = Object.keys(out);
    if (keys.length === 1 && keys[0] === "text") return (out as { text: unknown }).text;
  }
  return out;
}

function isEmpty(v: unknown): boolean {
  if (v === undefined || v === null || v === "") return true;
  if (Array.isArray(v)) return v.length === 0;
  if (typeof v === "object") return Object.keys(v as object).length === 0;
  return false;
}

function csvCell(v: unknown): string {
  const text = asText(v);
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function csvFrom(config: Record<string, unknown>, input: Record<string, unknown>) {
  const src = Array.isArray(input.data) ? input.data : Array.isArray(input.input) ? input.input : [];
  const rows: Record<string, unknown>[] = src.map((r) => (r && typeof r === "object" && !Array.isArray(r) ? (r as Record<string, unknown>) : { value: r }));
  const listed = String(config.columns ?? "")
    .split(",")
    .map((c) => c.trim())
    .filter(Boolean);
  const columns = listed.length ? listed : [...new Set(rows.flatMap((r) => Object.keys(r)))];
  const lines = [columns.map(csvCell).join(","), ...rows.map((r) => columns.map((c) => csvCell(r[c])).join(","))];
  const csv = lines.join("\r\n");
  const filename = String(config.filename || "").trim() && !/\{\{/.test(String(config.filename)) ? String(config.filename) : "rudo-output.csv";
  return { filename, mimeType: "text/csv", rows, csv, url: `data:text/csv;charset=utf-8,${encodeURIComponent(csv)}` };
}
