// The companion's one door for any request: classify it, send it to the
// right engine, stream progress, and refuse to call a task done without
// evidence. Approvals of the code engine are answered by the user in the
// approval prompt; this orchestrator only waits for them, and can only
// withdraw one. A request that needs an application build and a workflow
// goes to both workspaces through the cross-workspace route. Every user
// and assistant turn it handles is recorded for the next request's
// context, with the project's facts, decisions and turns from memory.
import { broadcastElvyEvent } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { defaultAgentRunner, type AgentRunner, type RunResult } from "../agents/ruleRunner";
import { unifiedMemory } from "../memory/unifiedMemory";
import { fileSizeOnDisk } from "./artifacts";
import { classifyIntent, contextIntelligenceEngine, type Intent, type Turn } from "./contextIntelligence";
import { generateProductHooks } from "./productHooks";
import { routeInput } from "./routing";
import { contributedEngines, type Engines, type ProjectRecall } from "./slots";
import { zemAgentSquad, type SpecialistExecutor } from "./squad";

export type TaskStatus = "running" | "waiting_approval" | "completed" | "failed" | "cancelled";
export type TaskIntent = Intent | "cross_workspace";

export interface OrchestratedTask {
  id: string;
  userPrompt: string;
  intent: TaskIntent;
  targetEngine: string;
  assignedAgent: string;
  status: TaskStatus;
  steps: Array<{ id: "plan" | "execute" | "validate"; status: "pending" | "running" | "completed" | "failed" }>;
  currentStepIndex: number;
  evidence: string[];
  pendingApproval: { approvalId: string; toolName: string; reason: string } | null;
  output: string;
  outputSummary: string;
  startedAt: number;
  endedAt: number | null;
}

export type { Engines, ProjectRecall };

const NO_ANSWER = "AI service returned no usable answer. Check the connected provider and retry.";
const NO_VERIFIED = "Code agent produced no verified tool result; no change was reported as complete.";
const STOP = /^(?:stop|cancel|halt|aapu|ఆపు)[\s!.]*$/i;

const hooksText = (hooks: Array<{ archetypeId: string }>) => `Generated 5-Hook A/B direct-response framework (${hooks.map((h) => h.archetypeId).join(", ")})`;

const texts = (records: Array<{ content: string }>, n: number) => records.slice(0, n).map((r) => r.content);

// The project's facts, decisions and latest turns from the layered memory.
export function recallProject(projectId: string): ProjectRecall {
  const id = projectId || "default";
  const newest = <T extends { provenance: { updatedAt: string } }>(list: T[]) => [...list].sort((a, b) => b.provenance.updatedAt.localeCompare(a.provenance.updatedAt));
  try {
    return {
      facts: texts(newest(unifiedMemory.listFacts(id)), 20),
      decisions: texts(newest(unifiedMemory.listDecisions(id)), 15),
      turns: newest(unifiedMemory.listTurns(id))
        .slice(0, 10)
        .map((r) => ({ role: r.metadata.role === "assistant" ? "assistant" : "user", content: r.content }) as Turn),
    };
  } catch {
    return { facts: [], decisions: [], turns: [] };
  }
}

const DEFAULT_ENGINES: Engines = {
  creatorHooks: (product) => generateProductHooks({ name: product }),
  fileSize: fileSizeOnDisk,
  memory: recallProject,
};

export class UnifiedAgentOrchestrator {
  private active: OrchestratedTask | null = null;
  private history: OrchestratedTask[] = [];
  private readonly taskListeners = new Set<(t: OrchestratedTask) => void>();
  private readonly approvalListeners = new Set<(a: { taskId: string; approvalId: string; toolName: string; reason: string }) => void>();
  private readonly progressListeners = new Set<(p: { taskId: string; step: string; status: string }) => void>();
  private engines: Engines = { ...DEFAULT_ENGINES };
  // Engines set here win over the ones the app hands in.
  private configured: Engines = {};
  private contributedLoaded = false;

  configure(engines: Engines): void {
    this.configured = { ...this.configured, ...engines };
    this.engines = { ...this.engines, ...engines };
  }

  // The app's engines, loaded with the first request. A failed load is
  // tried again with the next one; until then the engine answers as absent.
  private async loadContributed(): Promise<void> {
    const load = contributedEngines();
    if (this.contributedLoaded || !load) return;
    try {
      const engines = await load();
      this.engines = { ...this.engines, ...engines, ...this.configured };
      this.contributedLoaded = true;
    } catch {
      // Not marked loaded: the next request loads again.
    }
  }

  // A turn of this conversation: kept for the next request's references and
  // stored with the project's turns for later sessions.
  private recordTurn(role: Turn["role"], content: string, projectId: string): void {
    if (!content) return;
    contextIntelligenceEngine.recordTurn({ role, content });
    try {
      unifiedMemory.appendTurn({ role, content, projectId: projectId || undefined, agentId: "elvy" });
    } catch {
      // A full storage keeps the turn for this page only.
    }
  }

  classifyIntent(prompt: string) {
    return classifyIntent(prompt);
  }

  getActiveTask() {
    return this.active;
  }

  getHistory() {
    return [...this.history];
  }

  subscribe(l: (t: OrchestratedTask) => void) {
    return this.subscribeTasks(l);
  }

  subscribeTasks(l: (t: OrchestratedTask) => void) {
    this.taskListeners.add(l);
    return () => this.taskListeners.delete(l);
  }

  subscribeApprovals(l: (a: { taskId: string; approvalId: string; toolName: string; reason: string }) => void) {
    this.approvalListeners.add(l);
    return () => this.approvalListeners.delete(l);
  }

  subscribeProgress(l: (p: { taskId: string; step: string; status: string }) => void) {
    this.progressListeners.add(l);
    return () => this.progressListeners.delete(l);
  }

  private emit(task: OrchestratedTask) {
    for (const l of this.taskListeners) {
      try {
        l({ ...task });
      } catch {
        // A listener's failure is its own.
      }
    }
  }

  private progress(task: OrchestratedTask, index: number, status: "running" | "completed" | "failed") {
    task.currentStepIndex = index;
    task.steps[index].status = status;
    const detail = { taskId: task.id, step: task.steps[index].id, status };
    broadcastElvyEvent("elvy:orchestrator:progress", detail);
    if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent("zemra:agent-step", { detail }));
    for (const l of this.progressListeners) {
      try {
        l(detail);
      } catch {
        // ignored
      }
    }
    this.emit(task);
  }

  requestApproval(task: OrchestratedTask, approval: { approvalId: string; toolName: string; reason: string }) {
    task.status = "waiting_approval";
    task.pendingApproval = approval;
    broadcastElvyEvent("elvy:orchestrator:approval", { taskId: task.id, ...approval });
    for (const l of this.approvalListeners) {
      try {
        l({ taskId: task.id, ...approval });
      } catch {
        // ignored
      }
    }
    this.emit(task);
  }

  // A denial withdraws the call. An approval is given only in the approval
  // prompt; calling this with true changes nothing by itself.
  resolveApproval(approvalId: string, approved: boolean): boolean {
    const task = this.active;
    if (!task?.pendingApproval || task.pendingApproval.approvalId !== approvalId) return false;
    if (approved) return false;
    try {
      (this.engines.runner ?? defaultAgentRunner).rejectToolCall(approvalId, "Rejected by user");
    } catch {
      // Already answered.
    }
    return true;
  }

  respondToApproval(approvalId: string, approved: boolean) {
    return this.resolveApproval(approvalId, approved);
  }

  cancelTask(taskId: string): boolean {
    const task = this.active;
    if (!task || task.id !== taskId || (task.status !== "running" && task.status !== "waiting_approval")) return false;
    if (task.pendingApproval) this.resolveApproval(task.pendingApproval.approvalId, false);
    task.status = "cancelled";
    task.endedAt = Date.now();
    task.outputSummary = "Task cancelled by user";
    broadcastElvyEvent("elvy:orchestrator:done", { taskId, success: false, summary: "Task cancelled by user" });
    this.emit(task);
    return true;
  }

  dispatchPrompt(prompt: string, context: Record<string, unknown> = {}) {
    return this.execute(prompt, context);
  }

  async execute(prompt: string, context: Record<string, unknown> = {}): Promise<OrchestratedTask> {
    const text = String(prompt ?? "").trim();
    const now = Date.now();
    const stub = (intent: TaskIntent, status: TaskStatus, output: string): OrchestratedTask => ({
      id: `task_${now}_${Math.random().toString(36).slice(2, 7)}`,
      userPrompt: text,
      intent,
      targetEngine: "elvy",
      assignedAgent: "elvy",
      status,
      steps: [
        { id: "plan", status: "completed" },
        { id: "execute", status: "completed" },
        { id: "validate", status: "completed" },
      ],
      currentStepIndex: 2,
      evidence: [],
      pendingApproval: null,
      output,
      outputSummary: output,
      startedAt: now,
      endedAt: now,
    });
    if (STOP.test(text)) {
      if (this.active) this.cancelTask(this.active.id);
      return stub("question", "cancelled", "Task cancelled by user");
    }
    const projectId = typeof context.projectId === "string" ? context.projectId : "";
    const fact = /^(?:remember(?: that)?|note that)\s+(.+)$/i.exec(text);
    if (fact) {
      contextIntelligenceEngine.rememberFact(fact[1]);
      try {
        unifiedMemory.rememberFact(fact[1], { projectId: projectId || undefined, source: "user" });
      } catch {
        // The fact still counts for this page's requests.
      }
    }
    await this.loadContributed();
    const classified = classifyIntent(text, String(context.agent ?? ""));
    const cross = !!this.engines.crossWorkspace && routeInput(text, "elvy").destination === "orchestrator";
    const intent: TaskIntent = cross ? "cross_workspace" : classified.intent;
    const assignedAgent = cross ? "agent_lead" : classified.assignedAgent;
    const recall = this.engines.memory?.(projectId) ?? { facts: [], decisions: [], turns: [] };
    const pkg = contextIntelligenceEngine.constructContextPackage(text, { ...(context as Record<string, never>), projectId, memory: recall });
    const plan = contextIntelligenceEngine.analyzeIntentAndDecompose(pkg);
    const reply = contextIntelligenceEngine.clarificationReply(pkg, plan);
    this.recordTurn("user", text, projectId);
    if (reply) {
      this.recordTurn("assistant", reply, projectId);
      return stub(intent, "completed", reply);
    }

    const task: OrchestratedTask = {
      ...stub(intent, "running", ""),
      targetEngine: cross ? "cross_workspace" : plan.engine,
      assignedAgent,
      steps: [
        { id: "plan", status: "pending" },
        { id: "execute", status: "pending" },
        { id: "validate", status: "pending" },
      ],
      currentStepIndex: 0,
      endedAt: null,
    };
    this.active = task;
    this.history = [task, ...this.history].slice(0, 50);
    try {
      this.progress(task, 0, "running");
      this.progress(task, 0, "completed");
      this.progress(task, 1, "running");
      const produced = await this.run(task, intent, text, context);
      task.output = produced.output;
      plan.expectedFiles.push(...(produced.files ?? []).filter((f) => !plan.expectedFiles.includes(f)));
      if ((task.status as TaskStatus) === "cancelled") return task;
      this.progress(task, 1, "completed");
      this.progress(task, 2, "running");
      const check = await contextIntelligenceEngine.verifyAndDeliverOutcome(plan, task.output, pkg, this.engines.fileSize ?? (async () => null));
      task.evidence.push(...check.passedChecks);
      if (!check.isSatisfied) throw new Error(`Outcome verification failed: ${check.failedChecks.join("; ")}`);
      this.progress(task, 2, "completed");
      task.status = "completed";
      task.outputSummary = check.actualCompletionSummary;
      task.endedAt = Date.now();
      broadcastElvyEvent("elvy:mascot:state", { state: "success", statusText: "పని పూర్తయ్యింది! (Done)" });
      broadcastElvyEvent("elvy:orchestrator:done", { taskId: task.id, success: true, summary: task.outputSummary, evidenceCount: task.evidence.length });
      broadcastElvyEvent("elvy:reply", { text: task.output });
      if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent("zemra:agent-completed", { detail: { taskId: task.id } }));
    } catch (error) {
      if ((task.status as TaskStatus) !== "cancelled") {
        task.status = "failed";
        task.outputSummary = errorText(error);
        task.endedAt = Date.now();
        this.progress(task, task.currentStepIndex, "failed");
        broadcastElvyEvent("elvy:mascot:state", { state: "error", statusText: "ఎర్రర్ ఏర్పడింది (Error)", substatusText: task.outputSummary });
        broadcastElvyEvent("elvy:orchestrator:done", { taskId: task.id, success: false, summary: task.outputSummary });
      }
    }
    this.recordTurn("assistant", task.status === "completed" ? task.output : task.outputSummary, projectId);
    this.emit(task);
    return task;
  }

  private async run(task: OrchestratedTask, intent: TaskIntent, text: string, context: Record<string, unknown>): Promise<{ output: string; files?: string[] }> {
    const e = this.engines;
    switch (intent) {
      case "cross_workspace": {
        const r = await e.crossWorkspace!(text, context);
        if (!r.ok) throw new Error(r.text || "The workspaces did not take the request.");
        return { output: r.text };
      }
      case "visual_3d":
        broadcastElvyEvent("elvy:visual:3d:open", { prompt: text });
        return { output: "Opened the 3D visual view." };
      case "visual_2d":
        broadcastElvyEvent("elvy:visual:2d:open", { prompt: text });
        return { output: "Opened the 2D drawing view." };
      case "tutor":
        broadcastElvyEvent("elvy:tutor:open", { prompt: text });
        return { output: "Opened the tutor." };
      case "creator": {
        if (!e.creatorHooks) throw new Error("The creator hook generator is not available in this build.");
        const hooks = e.creatorHooks(text.slice(0, 40));
        task.evidence.push("5 hook scripts generated with camera direction and visual pacing");
        return { output: hooksText(hooks) };
      }
      case "flow": {
        if (!e.runRoutine) throw new Error("Rudo routine was not created: the routine builder is not available in this build.");
        const r = await e.runRoutine(text);
        if (!r.ok) throw new Error(/^Rudo routine was not created:/.test(r.text) ? r.text : `Rudo routine was not created: ${r.reason ?? r.text}`);
        return { output: r.text };
      }
      case "bot": {
        if (!e.runBot) throw new Error("The companion's bot core is not connected.");
        const r = await e.runBot(task.assignedAgent, text);
        if (!r.ok) throw new Error(r.text || "The bot did not finish.");
        return { output: r.text, files: r.files };
      }
      case "squad": {
        // The creator's part is the hook generator's, unless the app gives its own.
        const creator: SpecialistExecutor | undefined = e.creatorHooks
          ? async ({ task }) => {
              const hooks = e.creatorHooks!(task.slice(0, 40));
              return { ok: true, verified: hooks.length === 5, text: hooksText(hooks) };
            }
          : undefined;
        const r = await zemAgentSquad.executeCompoundGoal(text, { ...context, executors: { ...(creator ? { creator } : {}), ...e.squad } });
        if (!r.success) throw new Error([r.summary, ...r.results.filter((x) => !x.ok).map((x) => `${x.role}: ${x.error ?? "not verified"}`)].join(" "));
        return { output: r.summary };
      }
      case "code":
        return { output: await this.runCode(task, text, context) };
      default: {
        const answer = e.answer ? await e.answer(text, context).catch(() => "") : "";
        if (!String(answer ?? "").trim()) throw new Error(NO_ANSWER);
        return { output: answer };
      }
    }
  }

  private async runCode(task: OrchestratedTask, text: string, context: Record<string, unknown>): Promise<string> {
    const runner = this.engines.runner ?? defaultAgentRunner;
    const result: RunResult = await runner.runAgentTask({ agentId: "zem_agent", input: text, context: context as never });
    let successes = result.toolCalls.filter((c) => c.envelope.status === "ok").length;
    for (const p of result.pendingApprovals) {
      this.requestApproval(task, { approvalId: p.approvalId, toolName: p.toolName, reason: p.reason });
      const envelope = await runner.approveToolCall(p.approvalId).catch((error) => ({ status: "error", error: errorText(error) }));
      if ((task.status as TaskStatus) === "cancelled") return "";
      task.pendingApproval = null;
      task.status = "running";
      if (envelope.status === "rejected") throw new Error(`Approval rejected for ${p.toolName}.`);
      if (envelope.status === "ok") successes++;
    }
    if (result.status === "error" || successes === 0) throw new Error(NO_VERIFIED);
    return result.output;
  }
}

export const unifiedAgentOrchestrator = new UnifiedAgentOrchestrator();
