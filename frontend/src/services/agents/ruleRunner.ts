// A deterministic agent run without a model: the request is routed, tool
// calls are inferred from its words, read-only tools run at once and tools
// that change something wait for the user's approval in the interface.
import { broadcastElvyEvent } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { getSystemControlMode } from "../security";
import { agentContribution, type AgentTemplate, type AgentTemplateSource } from "./contributions";
import { createShellAdapter, createWorkspaceAdapter, type AdapterOptions } from "./adapters";
import { defaultAgentRegistry, type Agent, type AgentRegistry } from "./agentRegistry";
import { parseCommand, type RoutedAction } from "./commandRouter";
import { EngineRouter } from "./engineRouter";
import { defaultToolRegistry, APPROVAL_NOT_FOUND, APPROVAL_ID_REQUIRED, type ToolEnvelope, type ToolRegistry } from "./toolRegistry";
import { getElvyPersona } from "./personas";
import { SkillRegistry } from "./skillRegistry";
import { saveTrace, type Trace } from "./traces";
import { MemoryRetriever, ProjectMemory } from "../memory/projectMemory";
import { projectIdFor } from "../memory/ragEngine";
import { evaluateRagSample } from "../memory/ragQuality";
import { modelRouter as defaultModelRouter, type ModelRouter } from "../providers/modelRouter";

// An agent template (a named role with its own instructions) as the
// template catalogue answers it; the page's catalogue is handed in at start.
export type { AgentTemplate, AgentTemplateSource } from "./contributions";
export const TEMPLATES_NOT_AVAILABLE = (id: string) => `Agent templates are not available yet: the template "${id}" is only named in the plan.`;
export const MEMORY_MATCHES = 5;

export interface RetrievalQuality {
  contextPrecision: number;
  method: string;
  contexts: number;
}

export interface PlannedCall {
  name: string;
  args: Record<string, unknown>;
}

export interface RunContext extends AdapterOptions {
  draft?: string;
  complexity?: string;
  [key: string]: unknown;
}

export interface PendingToolCall {
  approvalId: string;
  toolName: string;
  riskLevel: string;
  label: string;
  description: string;
  reason: string;
  preview: unknown;
  createdAt: string;
  taskId: string;
}

export interface RunResult {
  status: "completed" | "pending_approval" | "error";
  taskId: string;
  agentId: string;
  route: RoutedAction;
  // The engine's tier, or the model router's pick for the companion and a
  // chosen persona.
  modelRoute: ReturnType<EngineRouter["explainRoute"]> & { provider?: string; fallbacks?: string[] };
  plan: string[];
  toolCalls: Array<PlannedCall & { envelope: ToolEnvelope }>;
  pendingApprovals: PendingToolCall[];
  output: string;
  errors: string[];
  trace: Trace;
  // What could not be kept (a full or blocked storage): the run itself
  // still happened.
  warnings: string[];
  memoryBlock: string;
  retrievalQuality: RetrievalQuality | null;
}

const ALWAYS_ALLOWED = new Set(["calculator", "system_stats"]);

export function inferToolCalls(input: string, agent: Agent, action: RoutedAction, context: RunContext): PlannedCall[] {
  const text = String(input ?? "").toLowerCase();
  const calls: PlannedCall[] = [];
  const may = (tool: string) => ALWAYS_ALLOWED.has(tool) || agent.tools.includes(tool);
  const add = (name: string, args: Record<string, unknown>) => {
    if (may(name)) calls.push({ name, args });
  };
  const current = context.currentFilePath;
  const isSkill = action.type === "skill" || !!context.selectedSkill;
  if (current && (isSkill || /current file|this file|read|explain|review|fix|refactor|test/.test(text))) add("read_file", { path: current });
  if (context.selectedCode && /review|explain|fix|refactor|test|security/.test(text)) {
    add("search_code", { query: context.selectedCode.slice(0, 80) });
  } else if (/search|find|grep/.test(text)) {
    add("search_code", { query: String(input).trim().replace(/^\/\S+\s*/, "") });
  }
  const calc = /\b(?:calculate|calc|calculator)\b\s*(.+)$/i.exec(String(input));
  if (calc) add("calculator", { expression: calc[1].trim() });
  const site = /\b(?:open|website)\s+((?:https?:\/\/)?[^\s]+\.[^\s]+)/i.exec(String(input));
  if (site) add("open_website", { url: site[1] });
  if (/system stats|device stats|status/.test(text)) add("system_stats", {});
  if (/sub-agent|delegate|multi/.test(text) || action.type === "multi_agent") add("create_sub_agent", { role: "worker", task: input });
  if (/write|create file|update file|patch/.test(text)) {
    const path = /\bwrite\s+(?:to\s+)?([\w./-]+\.\w+)/i.exec(String(input))?.[1] ?? current ?? "agent-output.md";
    add("write_file", { path, content: String(context.draft ?? "") });
  }
  if (/run|shell|terminal|npm|build|test/.test(text)) {
    if (/npm run build/.test(text)) add("shell_exec", { command: "npm run build" });
    else if (/npm test/.test(text) || action.command === "/test") add("shell_exec", { command: "npm test" });
  }
  const skill = context.selectedSkill || action.skillId;
  if (!calls.length && skill) add("search_code", { query: skill });
  else if (!calls.length && context.selectedTemplate) calls.push({ name: "create_sub_agent", args: { role: context.selectedTemplate, task: input } });
  return calls;
}

function simulatedMessage(name: string, result: unknown): string | null {
  const r = result as { simulated?: boolean; message?: string } | null;
  if (!r || typeof r !== "object" || r.simulated !== true) return null;
  // A web search address is all the search tool ever gives: not a failure.
  if (name === "browser_search_stub") return null;
  return r.message || `${name} did not run: no workspace or runtime available`;
}

export interface AgentRunnerOptions {
  agentRegistry?: AgentRegistry;
  toolRegistry?: ToolRegistry;
  engineRouter?: EngineRouter;
  skillRegistry?: SkillRegistry;
  modelRouter?: Pick<ModelRouter, "route">;
  // The project memory runs are summarised into; by the context's root
  // unless given.
  projectMemory?: ProjectMemory;
  memoryRetriever?: Pick<MemoryRetriever, "retrieve" | "buildContextBlock">;
  // The templates a run may apply: the page's catalogue unless given; null: none.
  templates?: AgentTemplateSource | null;
  // Rates the retrieved memories; the embedding evaluator unless given.
  rateRetrieval?: (question: string, contexts: string[]) => Promise<RetrievalQuality>;
}

async function embeddingRating(question: string, contexts: string[]): Promise<RetrievalQuality> {
  const scores = await evaluateRagSample({ question, answer: contexts.join("\n"), contexts });
  return { contextPrecision: scores.contextPrecision, method: scores.method, contexts: contexts.length };
}

export class AgentRunner {
  readonly agents: AgentRegistry;
  readonly tools: ToolRegistry;
  readonly engine: EngineRouter;
  readonly skills: SkillRegistry;
  private readonly options: AgentRunnerOptions;
  private readonly tasks = new Map<string, string>();

  constructor(options: AgentRunnerOptions = {}) {
    this.options = options;
    this.agents = options.agentRegistry ?? defaultAgentRegistry;
    this.tools = options.toolRegistry ?? defaultToolRegistry;
    this.engine = options.engineRouter ?? new EngineRouter();
    this.skills = options.skillRegistry ?? new SkillRegistry();
  }

  private projectMemory(context: RunContext): ProjectMemory {
    if (this.options.projectMemory) return this.options.projectMemory;
    const root = String(context.rootPath ?? context.workspaceRoot ?? context.projectRoot ?? "");
    return new ProjectMemory({ projectId: root ? projectIdFor(root) : "default" });
  }

  async runAgentTask(request: {
    agentId?: string;
    input: string;
    selectedPersona?: string;
    selectedTemplate?: string;
    selectedSkill?: string;
    context?: RunContext;
  }): Promise<RunResult> {
    const startedAt = new Date().toISOString();
    const taskId = `task-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
    const input = String(request.input ?? "");
    const route = parseCommand(input);
    const wanted = request.agentId || route.agentId || "zem_agent";
    const agent = this.agents.getAgent(wanted) ?? this.agents.getAgent("zem_agent")!;
    const what = route.command || route.type || "task";
    broadcastElvyEvent("elvy:mascot:state", { state: "executing", statusText: agent.name, substatusText: `Running ${what}...` });

    const given = request.context ?? {};
    const warnings: string[] = [];
    // The template and the skill: the chosen ones, else the route's skill.
    const templateId = request.selectedTemplate || (given.selectedTemplate as string | undefined) || "";
    let template: AgentTemplate | null = null;
    if (templateId) {
      const source = this.options.templates === undefined ? await agentContribution("templates") : this.options.templates;
      template = source?.getTemplate(templateId) ?? null;
      if (!source) warnings.push(TEMPLATES_NOT_AVAILABLE(templateId));
      else if (!template) warnings.push(`Unknown agent template: ${templateId}`);
    }
    const skillId = request.selectedSkill || route.skillId || "";
    const skill = skillId ? this.skills.getSkill(skillId) : null;
    const personaId = request.selectedPersona ?? (given.persona as string | undefined);
    const persona = getElvyPersona(personaId);

    let modelRoute: RunResult["modelRoute"] = this.engine.explainRoute(input, { complexity: given.complexity as never });
    try {
      const picked = (this.options.modelRouter ?? defaultModelRouter).route({ text: `${given.taskType ? `${String(given.taskType)} ` : ""}${input}` });
      // The companion and a chosen persona speak through the model
      // router's pick; the others keep the engine's tier.
      if (agent.id === "elvy_assistant" || given.persona) {
        modelRoute = { ...modelRoute, model: picked.model, provider: picked.provider, reason: picked.reason, fallbacks: picked.fallbacks };
      }
    } catch (error) {
      warnings.push(`Model routing skipped: ${errorText(error)}`);
    }
    const context: RunContext = {
      ...given,
      ...(templateId ? { selectedTemplate: templateId } : {}),
      ...(template?.systemPrompt ? { templatePrompt: template.systemPrompt } : {}),
      ...(skillId ? { selectedSkill: skillId } : {}),
      systemControlMode: getSystemControlMode(),
      workspace: given.workspace ?? createWorkspaceAdapter(given),
      shell: given.shell ?? createShellAdapter(given),
    };

    // Project memory for the request; the block goes to the run's context
    // as data the tools and the caller may show.
    const retriever = this.options.memoryRetriever ?? new MemoryRetriever({ projectMemory: this.projectMemory(context) });
    let memories: Awaited<ReturnType<MemoryRetriever["retrieve"]>> = [];
    try {
      memories = (await retriever.retrieve(input, { limit: MEMORY_MATCHES })).slice(0, MEMORY_MATCHES);
    } catch (error) {
      warnings.push(`Memory retrieval skipped: ${errorText(error)}`);
    }
    const memoryBlock = retriever.buildContextBlock(memories);
    if (memoryBlock) context.memoryBlock = memoryBlock;
    let retrievalQuality: RetrievalQuality | null = null;
    if (memories.length) {
      try {
        retrievalQuality = await (this.options.rateRetrieval ?? embeddingRating)(
          input,
          memories.map((m) => `${m.title}: ${m.summary}`),
        );
      } catch {
        retrievalQuality = null;
      }
    }

    const calls = inferToolCalls(input, agent, route, context);
    const plan = [
      `Route task as ${route.type || "chat"} using ${modelRoute.model}.`,
      ...(memories.length ? [`Inject ${memories.length} semantic memory match(es) into context.`] : []),
      ...(templateId ? [`Apply template ${template?.name ?? templateId}.`] : []),
      ...(skillId ? [`Use skill ${skill?.name ?? skillId}.`] : []),
      `Use ELVY persona ${persona.id}.`,
      `Run ${agent.name} with ${calls.length} planned tool call(s).`,
      "Return a concise actionable result and record trace.",
    ];

    const errors: string[] = [];
    const pendingApprovals: PendingToolCall[] = [];
    const toolCalls: RunResult["toolCalls"] = [];
    let done = 0;
    for (const call of calls) {
      const tool = this.tools.getTool(call.name);
      if (!tool) {
        errors.push(`Unknown tool: ${call.name}`);
        continue;
      }
      let envelope: ToolEnvelope;
      try {
        envelope = await this.tools.executeTool(call.name, call.args, context);
      } catch (error) {
        envelope = { status: "error", tool: call.name, error: errorText(error) };
      }
      toolCalls.push({ ...call, envelope });
      if (envelope.status === "error") errors.push(envelope.error);
      else if (envelope.status === "blocked") errors.push(envelope.reason);
      else if (envelope.status === "approval_required") {
        const pending: PendingToolCall = {
          approvalId: envelope.approvalId,
          toolName: call.name,
          riskLevel: envelope.riskLevel,
          label: tool.label,
          description: tool.description,
          reason: envelope.reason || `${tool.label} requires approval.`,
          preview: envelope.preview,
          createdAt: new Date().toISOString(),
          taskId,
        };
        pendingApprovals.push(pending);
        this.tasks.set(pending.approvalId, taskId);
        broadcastElvyEvent("elvy:orchestrator:approval", {
          taskId,
          approvalId: pending.approvalId,
          toolName: pending.toolName,
          reason: pending.reason,
          riskLevel: pending.riskLevel,
          preview: pending.preview,
          createdAt: pending.createdAt,
        });
      } else if (envelope.status === "ok") {
        const simulated = simulatedMessage(call.name, envelope.result);
        if (simulated) errors.push(simulated);
        else done++;
      }
    }

    const status: RunResult["status"] = errors.length ? "error" : pendingApprovals.length ? "pending_approval" : "completed";
    const output =
      `${agent.name} routed ${what} to ${modelRoute.model}. ${done} tool call(s) completed. ` +
      (pendingApprovals.length ? `${pendingApprovals.length} tool call(s) awaiting approval.` : "No approvals pending.");
    if (status === "error") {
      broadcastElvyEvent("elvy:mascot:state", { state: "error", statusText: "ఎర్రర్ ఏర్పడింది (Error)", substatusText: errors[0] || "Task execution failed" });
      broadcastElvyEvent("elvy:orchestrator:done", { taskId, success: false, summary: output, evidenceCount: 0 });
      setTimeout(() => broadcastElvyEvent("elvy:mascot:state", { state: "idle" }), 4000);
    } else if (status === "pending_approval") {
      broadcastElvyEvent("elvy:mascot:state", {
        state: "paused",
        statusText: "అనుమతి కావాలి (Approval Required)",
        substatusText: `${pendingApprovals.length} tool call(s) waiting for user confirmation`,
      });
    } else {
      broadcastElvyEvent("elvy:mascot:state", { state: "success", statusText: agent.name, substatusText: "పని పూర్తయ్యింది! (Done)" });
      broadcastElvyEvent("elvy:orchestrator:done", { taskId, success: true, summary: output, evidenceCount: toolCalls.length });
      setTimeout(() => broadcastElvyEvent("elvy:mascot:state", { state: "idle" }), 3500);
    }
    const { trace, stored } = saveTrace({
      id: `trace-${taskId}`,
      task: input,
      agentId: agent.id,
      toolsUsed: toolCalls.map((c) => c.name),
      status,
      startedAt,
      resultSummary: output,
      errors,
      route,
      command: route.command,
      approvals: pendingApprovals.map((p) => ({ approvalId: p.approvalId, toolName: p.toolName, riskLevel: p.riskLevel, reason: p.reason })),
    });
    if (!stored.ok) warnings.push(`The run's trace was not saved: ${stored.error}`);
    try {
      (this.options.projectMemory ?? this.projectMemory(context)).saveRunSummary({
        title: input.slice(0, 80) || agent.id,
        summary: output,
        keywords: [agent.id, route.type, String(modelRoute.complexity ?? "")].filter(Boolean),
        source: "agentRunner",
      });
    } catch {
      // A full or blocked storage: the run itself happened.
    }
    return { status, taskId, agentId: agent.id, route, modelRoute, plan, toolCalls, pendingApprovals, output, errors, trace, warnings, memoryBlock, retrievalQuality };
  }

  runElvyTask(input: string, personaId = "default_elvy", context: RunContext = {}) {
    return this.runAgentTask({ agentId: "elvy_assistant", input, selectedPersona: personaId, context });
  }

  // Resolves once the user has answered the call in the interface: the
  // call then runs as shown, or comes back rejected.
  async approveToolCall(approval: string | { approvalId?: string }) {
    const id = typeof approval === "string" ? approval : approval?.approvalId;
    if (!id) throw new Error(APPROVAL_ID_REQUIRED);
    if (!this.tools.isWaiting(id)) throw new Error(APPROVAL_NOT_FOUND);
    const envelope = await this.tools.approveToolCall(id);
    this.tasks.delete(id);
    saveTrace({ id: `trace-${id}`, task: `approval ${id}`, agentId: "approval", toolsUsed: [envelope.tool], status: envelope.status === "ok" ? "completed" : envelope.status, errors: envelope.status === "error" ? [envelope.error] : [] });
    return envelope;
  }

  rejectToolCall(approval: string | { approvalId?: string }, reason = "Rejected by user") {
    const id = typeof approval === "string" ? approval : approval?.approvalId;
    const envelope = this.tools.rejectToolCall(String(id ?? ""), reason);
    this.tasks.delete(String(id));
    saveTrace({ id: `trace-${id}`, task: `approval ${id}`, agentId: "approval", toolsUsed: [envelope.tool], status: "rejected", resultSummary: reason });
    return envelope;
  }
}

export const defaultAgentRunner = new AgentRunner();
