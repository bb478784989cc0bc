// The five-step orchestrator over the rule runner: plan, implement, review,
// test, summarise. A step whose calls wait for approval pauses the run; the
// user's answers in the approval prompt resume it (every call of the step
// answered) or, on a rejection, cancel it. Runs are kept across reloads;
// a full storage never aborts a run.
import { errorText } from "../../lib/invoke";
import { readJson, writeJson } from "../../lib/storage";
import { defaultAgentRunner, type AgentRunner, type PendingToolCall, type RunResult } from "../agents/ruleRunner";
import { saveTrace } from "../agents/traces";
import { SwarmManager, type SwarmState } from "./swarm";

export const ORCHESTRATIONS_KEY = "zemra.aiCore.orchestrations";
export const MAX_ORCHESTRATIONS = 50;

export interface PlanStep {
  id: string;
  title: string;
  agentId: string;
  skillId: string;
  input: string;
  toolsExpected: string[];
  requiresApproval: boolean;
  status: "pending" | "running" | "paused" | "completed" | "error";
  result?: unknown;
  error?: string;
  contextHint: string;
}

export interface OrchestrationApproval extends PendingToolCall {
  stepId: string;
  orchestrationId: string;
  status?: "approved" | "rejected";
  result?: unknown;
  approvedAt?: string;
  reason: string;
}

export interface OrchestrationState {
  orchestrationId: string;
  status: "running" | "paused" | "completed" | "cancelled";
  input: string;
  plan: PlanStep[];
  currentStepIndex: number;
  steps: PlanStep[];
  results: Array<{ stepId: string; result: unknown }>;
  approvals: OrchestrationApproval[];
  errors: Array<{ stepId: string; error: string }>;
  memoryMatches: unknown[];
  startedAt: string;
  endedAt?: string;
  finalSummary?: string;
  updatedAt?: string;
  storageWarning?: string;
  // The user asked for a pause: the run stops before its next step and
  // stays stopped, approvals answered or not, until resumed.
  pauseRequested?: boolean;
}

export interface OrchestratorMemory {
  search(query: string, options: { projectId?: string; limit: number }): Promise<unknown[]>;
  save(entry: { title: string; content: string; source: "orchestrator"; projectId?: string }): Promise<unknown>;
}

const SWARM_WORDS = /\b(?:swarm|agents simultaneously|parallel agents|complex multi-agent|whole repo|entire codebase|cross-module|architecture migration)\b/i;

export function createPlan(input: string, context: { currentFilePath?: string } = {}): PlanStep[] {
  const hint = String(context.currentFilePath ?? "");
  const step = (id: string, title: string, agentId: string, skillId: string, text: string, tools: string[], approval: boolean): PlanStep => ({
    id,
    title,
    agentId,
    skillId,
    input: text,
    toolsExpected: tools,
    requiresApproval: approval,
    status: "pending",
    contextHint: hint,
  });
  return [
    step("step-1", "Plan task", "code_orchestrator", "", `/plan ${input}`, ["search_code"], false),
    step("step-2", "Implement changes", "fixer", "bug_fix", input, ["read_file", "write_file"], true),
    step("step-3", "Review result", "reviewer", "code_review", `/review ${input}`, ["read_file", "search_code"], false),
    step("step-4", "Test behavior", "tester", "write_tests", `/test ${input}`, ["shell_exec"], true),
    step("step-5", "Summarize run", "zem_agent", "generate_docs", `Summarize completed work for: ${input}`, [], false),
  ];
}

export function listOrchestrationRuns(): OrchestrationState[] {
  const list = readJson<unknown>(ORCHESTRATIONS_KEY, []);
  return Array.isArray(list) ? list.filter((r): r is OrchestrationState => !!r && typeof (r as OrchestrationState).orchestrationId === "string") : [];
}

export function summarizeRun(state: OrchestrationState, prefix = "Orchestration"): string {
  const done = state.steps.filter((s) => s.status === "completed").length;
  const pending = state.approvals.filter((a) => !a.status).length;
  const approvals = pending ? `${pending} approvals pending.` : "No approvals pending.";
  const errors = state.errors.length ? ` ${state.errors.length} errors recorded.` : "";
  return `${prefix} ${done}/${state.plan.length} steps completed. ${approvals}${errors}`;
}

export class Orchestrator {
  private readonly runner: AgentRunner;
  private readonly memory: OrchestratorMemory | null;
  private readonly swarmManager: SwarmManager;
  private state: OrchestrationState | null = null;
  private pauseFlag = false;
  private cancelFlag = false;
  private args: { context: Record<string, unknown>; selectedPersona?: string; adapters?: Record<string, unknown> } = { context: {} };
  private readonly listeners = new Set<(s: OrchestrationState) => void>();

  constructor(options: { runner?: AgentRunner; memory?: OrchestratorMemory | null; swarmManager?: SwarmManager } = {}) {
    this.runner = options.runner ?? defaultAgentRunner;
    this.memory = options.memory ?? null;
    this.swarmManager = options.swarmManager ?? new SwarmManager({ runner: this.runner });
  }

  createPlan(input: string, context: { currentFilePath?: string } = {}) {
    return createPlan(input, context);
  }

  getState(): OrchestrationState | null {
    return this.state ? structuredClone(this.state) : null;
  }

  subscribe(listener: (s: OrchestrationState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  summarizeRun(state: OrchestrationState, prefix?: string) {
    return summarizeRun(state, prefix);
  }

  private save(): void {
    const s = this.state;
    if (!s) return;
    s.updatedAt = new Date().toISOString();
    const list = [s, ...listOrchestrationRuns().filter((r) => r.orchestrationId !== s.orchestrationId)].slice(0, MAX_ORCHESTRATIONS);
    let ok = true;
    try {
      ok = writeJson(ORCHESTRATIONS_KEY, list).ok;
    } catch {
      ok = false;
    }
    s.storageWarning = ok ? undefined : "The run could not be saved: the storage is full or blocked.";
    const copy = structuredClone(s);
    for (const l of this.listeners) {
      try {
        l(copy);
      } catch {
        // A listener's failure is its own.
      }
    }
  }

  async runOrchestrationTask(options: {
    input: string;
    context?: Record<string, unknown>;
    selectedPersona?: string;
    adapters?: Record<string, unknown>;
    options?: { useSwarm?: boolean; swarmMode?: string; agentCount?: number; concurrency?: number; orchestrationId?: string };
  }): Promise<OrchestrationState | SwarmState> {
    const input = String(options.input ?? "").trim();
    const o = options.options ?? {};
    if (o.useSwarm || SWARM_WORDS.test(input)) {
      return this.swarmManager.runSwarmTask({
        input: input.replace(/^\/swarm\b\s*/i, ""),
        mode: o.swarmMode as never,
        agentCount: o.agentCount ?? 4,
        concurrency: o.concurrency ?? 4,
        context: options.context,
        selectedPersona: options.selectedPersona,
      });
    }
    this.pauseFlag = false;
    this.cancelFlag = false;
    this.args = { context: { ...(options.context ?? {}) }, selectedPersona: options.selectedPersona, adapters: options.adapters };
    let memoryMatches: unknown[] = [];
    if (this.memory) {
      try {
        memoryMatches = (await this.memory.search(input, { projectId: String(options.context?.projectId ?? ""), limit: 5 })).slice(0, 5);
      } catch {
        memoryMatches = [];
      }
    }
    const plan = createPlan(input, options.context as never);
    this.state = {
      orchestrationId: o.orchestrationId || `orch-${Date.now()}-${Math.random().toString(36).slice(2, 7)}`,
      status: "running",
      input,
      plan,
      currentStepIndex: 0,
      steps: [],
      results: [],
      approvals: [],
      errors: [],
      memoryMatches,
      startedAt: new Date().toISOString(),
    };
    this.save();
    return this.loop();
  }

  private async loop(): Promise<OrchestrationState> {
    const s = this.state!;
    while (s.currentStepIndex < s.plan.length) {
      if (this.cancelFlag) return this.cancel();
      if (this.pauseFlag) {
        s.status = "paused";
        this.save();
        return this.getState()!;
      }
      const planned = s.plan[s.currentStepIndex];
      const step: PlanStep = { ...planned, status: "running" };
      s.steps[s.currentStepIndex] = step;
      this.save();
      let result: RunResult | { status: "error"; error: string };
      try {
        result = await this.runner.runAgentTask({
          agentId: step.agentId,
          input: step.input,
          selectedPersona: this.args.selectedPersona,
          context: { ...this.args.context, ...(this.args.adapters ?? {}), orchestrationId: s.orchestrationId, stepId: step.id } as never,
        });
      } catch (error) {
        result = { status: "error", error: errorText(error) };
      }
      if (this.cancelFlag || (s.status as string) === "cancelled") return this.cancel();
      if ("error" in result) {
        s.errors.push({ stepId: step.id, error: result.error });
        step.status = "error";
        step.error = result.error;
      } else {
        step.status = result.status === "pending_approval" ? "paused" : "completed";
        if (result.status === "error") s.errors.push({ stepId: step.id, error: result.errors.join("; ") });
      }
      step.result = "error" in result ? undefined : { status: result.status, output: result.output, toolCalls: result.toolCalls.map((c) => ({ name: c.name, status: c.envelope.status })) };
      s.results.push({ stepId: step.id, result: step.result });
      try {
        saveTrace({ id: `trace-${s.orchestrationId}-${step.id}`, task: step.input, agentId: step.agentId, status: step.status, resultSummary: "error" in result ? result.error : result.output, orchestrationId: s.orchestrationId, stepId: step.id });
      } catch {
        // A full storage never aborts a run.
      }
      if (!("error" in result) && result.status === "pending_approval") {
        s.status = "paused";
        const added = result.pendingApprovals.map((p) => ({ ...p, stepId: step.id, orchestrationId: s.orchestrationId }));
        s.approvals.push(...added);
        this.save();
        // Each call waits for the user's answer in the approval prompt.
        for (const a of added) void this.approveApproval(a.approvalId);
        return this.getState()!;
      }
      s.currentStepIndex++;
      this.save();
    }
    s.status = "completed";
    s.endedAt = new Date().toISOString();
    s.finalSummary = summarizeRun(s, "Orchestration complete.");
    if (this.memory) {
      try {
        await this.memory.save({ title: `Orchestration ${s.orchestrationId}`, content: s.finalSummary, source: "orchestrator", projectId: String(this.args.context.projectId ?? "") });
      } catch {
        // Memory is a convenience; the run is done.
      }
    }
    this.save();
    return this.getState()!;
  }

  // Takes effect before the next step; a step in flight finishes first.
  pause(): OrchestrationState | null {
    const s = this.state;
    if (!s || (s.status !== "running" && s.status !== "paused")) return this.getState();
    this.pauseFlag = true;
    s.pauseRequested = true;
    this.save();
    return this.getState();
  }

  // The user's resume: withdraws a pause and goes on, unless the current
  // step still waits for approvals (it then goes on once they are answered).
  async resume(): Promise<OrchestrationState | null> {
    const s = this.state;
    if (!s || (s.status !== "running" && s.status !== "paused")) return this.getState();
    this.pauseFlag = false;
    if (s.pauseRequested) {
      s.pauseRequested = false;
      this.save();
    }
    return this.continueRun();
  }

  private async continueRun(): Promise<OrchestrationState | null> {
    const s = this.state;
    if (!s || s.status !== "paused") return this.getState();
    const step = s.steps[s.currentStepIndex];
    if (step && s.approvals.some((a) => a.stepId === step.id && !a.status)) return this.getState();
    s.status = "running";
    if (step?.status === "paused") {
      step.status = "completed";
      s.currentStepIndex++;
    }
    return this.loop();
  }

  cancel(): OrchestrationState {
    const s = this.state!;
    this.cancelFlag = true;
    s.status = "cancelled";
    s.endedAt = new Date().toISOString();
    for (const a of s.approvals) {
      if (a.status) continue;
      a.status = "rejected";
      a.reason = "Cancelled";
      try {
        this.runner.rejectToolCall(a.approvalId, "Cancelled");
      } catch {
        // Already answered.
      }
    }
    this.save();
    return this.getState()!;
  }

  // Waits for the user's answer to the call in the approval prompt; runs
  // nothing the user did not approve there.
  async approveApproval(approvalId: string): Promise<OrchestrationState | null> {
    const s = this.state;
    const a = s?.approvals.find((x) => x.approvalId === approvalId);
    if (!s || !a || a.status) return this.getState();
    let envelope: { status: string; reason?: string };
    try {
      envelope = (await this.runner.approveToolCall(approvalId)) as { status: string; reason?: string };
    } catch (error) {
      envelope = { status: "error", reason: errorText(error) };
    }
    if (a.status || s.status === "cancelled") return this.getState();
    if (envelope.status === "rejected") return this.rejectApproval(approvalId, envelope.reason || "Rejected by user", false);
    a.status = "approved";
    a.result = envelope;
    a.approvedAt = new Date().toISOString();
    const step = s.steps.find((x) => x.id === a.stepId);
    if (envelope.status === "error" && step) s.errors.push({ stepId: step.id, error: envelope.reason ?? "The approved call failed." });
    this.save();
    if (s.approvals.some((x) => x.stepId === a.stepId && !x.status)) return this.getState();
    // Answering the step's calls does not lift a pause the user asked for.
    return this.continueRun();
  }

  rejectApproval(approvalId: string, reason = "Rejected by user", withdraw = true): OrchestrationState | null {
    const s = this.state;
    const a = s?.approvals.find((x) => x.approvalId === approvalId);
    if (!s || !a || a.status) return this.getState();
    a.status = "rejected";
    a.reason = reason;
    if (withdraw) {
      try {
        this.runner.rejectToolCall(approvalId, reason);
      } catch {
        // Already answered.
      }
    }
    this.cancel();
    s.finalSummary = summarizeRun(s, `Approval rejected for ${a.toolName}. Safe summary only.`);
    this.save();
    return this.getState();
  }
}

export const defaultOrchestrator = new Orchestrator();
