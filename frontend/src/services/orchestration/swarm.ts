// Several specialist agents on one task, in batches, settling on a
// consensus: a majority of agreeing results accepts, and a tie goes the
// way the reviewer voted.
import { errorText } from "../../lib/invoke";
import { readJson, writeJson } from "../../lib/storage";
import { defaultAgentRunner, type AgentRunner } from "../agents/ruleRunner";

export type SwarmMode = "research" | "coding" | "review" | "architecture" | "debug";
export const SWARM_MEMORY_KEY = "zemra.aiCore.swarmMemory";

export const SPECIALISTS: Record<SwarmMode, string[]> = {
  research: ["researcher", "zem_agent", "reviewer", "code_orchestrator"],
  coding: ["code_orchestrator", "fixer", "tester", "reviewer"],
  review: ["reviewer", "researcher", "tester", "code_orchestrator"],
  architecture: ["code_orchestrator", "reviewer", "researcher", "zem_agent"],
  debug: ["fixer", "tester", "reviewer", "researcher"],
};

export function detectSwarmMode(task: string): SwarmMode {
  const t = String(task ?? "").toLowerCase();
  if (/\b(?:debug|bug|crash|fail\w*)\b/.test(t)) return "debug";
  if (/\b(?:architecture|system design|migration)\b/.test(t)) return "architecture";
  if (/\b(?:review|audit|security)\b/.test(t)) return "review";
  if (/\b(?:research|compare|investigate)\b/.test(t)) return "research";
  return "coding";
}

export interface Assignment {
  id: string;
  agentId: string;
  mode: SwarmMode;
  task: string;
  status: "pending" | "running" | "completed" | "error" | "waiting_approval";
  progress: number;
  result?: unknown;
}

export interface Finding {
  agentId: string;
  subject: string;
  position: "agree" | "disagree";
  summary: string;
  status: string;
  pendingApprovals: unknown[];
  createdAt: string;
}

export interface SwarmMessage {
  id: string;
  swarmId: string;
  from: string;
  to: string;
  type: string;
  content: string;
  metadata: Record<string, unknown>;
  createdAt: string;
}

export interface SwarmState {
  swarmId: string;
  input: string;
  mode: SwarmMode;
  status: "running" | "error" | "completed" | "waiting_approval";
  // 2, 4, 8 or 16 for specialist swarms; 1–5 for a sub-agent swarm.
  concurrency: number;
  assignments: Assignment[];
  activeAgents: string[];
  messages: SwarmMessage[];
  findings: Finding[];
  decisions: unknown[];
  progress: number;
  startedAt: string;
  endedAt?: string;
  consensus?: { accepted: boolean; decision: "accepted" | "rejected"; decidedBy: "majority" | "reviewer"; agree: number; disagree: number; subject: string };
}

export class SwarmCoordinator {
  createAssignments(task: string, options: { mode?: SwarmMode; agentCount?: number } = {}): Assignment[] {
    const count = Math.min(16, Math.max(2, Math.round(Number(options.agentCount ?? 4)) || 4));
    const mode = options.mode && SPECIALISTS[options.mode] ? options.mode : detectSwarmMode(task);
    return Array.from({ length: count }, (_, i) => {
      const agentId = SPECIALISTS[mode][i % 4];
      return { id: `assignment-${i + 1}`, agentId, mode, task: `${task}\nFocus as ${agentId}. Share concrete findings with the swarm.`, status: "pending" as const, progress: 0 };
    });
  }

  resolveConsensus(votes: Array<{ agentId: string; vote: "agree" | "disagree" }>, subject: string): NonNullable<SwarmState["consensus"]> {
    const agree = votes.filter((v) => v.vote === "agree").length;
    const disagree = votes.length - agree;
    if (agree !== disagree) return { accepted: agree > disagree, decision: agree > disagree ? "accepted" : "rejected", decidedBy: "majority", agree, disagree, subject };
    const reviewer = votes.find((v) => v.agentId === "reviewer");
    const accepted = reviewer?.vote === "agree";
    return { accepted, decision: accepted ? "accepted" : "rejected", decidedBy: "reviewer", agree, disagree, subject };
  }

  findConflicts(findings: Array<Record<string, unknown>>): Array<{ subject: string; items: Array<Record<string, unknown>> }> {
    const groups = new Map<string, Array<Record<string, unknown>>>();
    for (const f of findings) {
      const key = String(f.subject ?? f.type ?? f.title ?? "general");
      groups.set(key, [...(groups.get(key) ?? []), f]);
    }
    const out: Array<{ subject: string; items: Array<Record<string, unknown>> }> = [];
    for (const [subject, items] of groups) {
      const differs = (k: string) => new Set(items.map((i) => String(i[k] ?? ""))).size > 1;
      if (items.length > 1 && (differs("position") || differs("vote") || differs("status"))) out.push({ subject, items });
    }
    return out;
  }
}

export class AgentMessenger {
  private readonly messages: SwarmMessage[] = [];
  private readonly listeners = new Set<(m: SwarmMessage) => void>();
  constructor(private readonly swarmId = "") {}

  send(m: { from?: string; to?: string; type?: string; content: string; metadata?: Record<string, unknown> }): SwarmMessage {
    const message: SwarmMessage = {
      id: `msg-${Date.now()}-${Math.random().toString(36).slice(2, 7)}`,
      swarmId: this.swarmId,
      from: m.from || "coordinator",
      to: m.to || "all",
      type: m.type || "message",
      content: String(m.content ?? ""),
      metadata: m.metadata ?? {},
      createdAt: new Date().toISOString(),
    };
    this.messages.push(message);
    for (const l of this.listeners) {
      try {
        l(message);
      } catch {
        // ignored
      }
    }
    return message;
  }

  listMessages(o: { agentId?: string } = {}): SwarmMessage[] {
    return this.messages.filter((m) => !o.agentId || m.from === o.agentId || m.to === o.agentId || m.to === "all");
  }

  subscribe(l: (m: SwarmMessage) => void) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
}

export class SwarmMemory {
  private state: { swarmId: string; context: Record<string, unknown>; files: string[]; findings: Finding[]; decisions: unknown[]; updatedAt: string };
  constructor(o: { swarmId: string; context?: Record<string, unknown>; files?: string[] }) {
    this.state = { swarmId: o.swarmId, context: { ...(o.context ?? {}) }, files: [...(o.files ?? [])], findings: [], decisions: [], updatedAt: new Date().toISOString() };
  }
  getState() {
    return structuredClone(this.state);
  }
  private persist() {
    this.state.updatedAt = new Date().toISOString();
    const list = readJson<Array<{ swarmId: string }>>(SWARM_MEMORY_KEY, []);
    try {
      writeJson(SWARM_MEMORY_KEY, [this.state, ...(Array.isArray(list) ? list : []).filter((s) => s?.swarmId !== this.state.swarmId)].slice(0, 50));
    } catch {
      // A full storage never aborts a swarm.
    }
  }
  updateContext(c: Record<string, unknown>) {
    Object.assign(this.state.context, c);
    this.persist();
  }
  addFile(path: string) {
    if (!this.state.files.includes(path)) this.state.files.push(path);
    this.persist();
  }
  addFinding(f: Finding) {
    this.state.findings.push(f);
    this.persist();
  }
  addDecision(d: unknown) {
    this.state.decisions.push(d);
    this.persist();
  }
  clear() {
    this.state.findings = [];
    this.state.decisions = [];
    this.persist();
  }
}

// The swarm the agent's Swarm tool starts: each task in a sub-agent of the
// calling run (its workspace, approvals and file history), all at once.
export const SUB_AGENT_SWARM_LIMIT = 5;

export interface SubAgentSwarmResult {
  swarmId: string;
  results: Array<{ task: string; status: "completed" | "error"; result: string }>;
  skipped: string[];
}

export class SwarmManager {
  private readonly runner: AgentRunner;
  private readonly coordinator: SwarmCoordinator;
  private state: SwarmState | null = null;
  private readonly listeners = new Set<(s: SwarmState) => void>();

  constructor(o: { runner?: AgentRunner; coordinator?: SwarmCoordinator } = {}) {
    this.runner = o.runner ?? defaultAgentRunner;
    this.coordinator = o.coordinator ?? new SwarmCoordinator();
  }

  subscribe(l: (s: SwarmState) => void) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  getState() {
    return this.state ? structuredClone(this.state) : null;
  }

  private publish() {
    if (!this.state) return;
    const copy = structuredClone(this.state);
    for (const l of this.listeners) {
      try {
        l(copy);
      } catch {
        // ignored
      }
    }
    if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent("zemra:swarm-update", { detail: copy }));
  }

  async runSwarmTask(o: { input: string; mode?: SwarmMode; agentCount?: number; concurrency?: number; context?: Record<string, unknown>; adapters?: Record<string, unknown>; selectedPersona?: string }): Promise<SwarmState> {
    const assignments = this.coordinator.createAssignments(o.input, { mode: o.mode, agentCount: o.agentCount });
    const wanted = Number(o.concurrency ?? assignments.length);
    const concurrency = ([2, 4, 8, 16] as const).find((c) => c === wanted) ?? 4;
    const swarmId = `swarm-${Date.now()}-${Math.random().toString(36).slice(2, 7)}`;
    const memory = new SwarmMemory({ swarmId, context: o.context });
    const messenger = new AgentMessenger(swarmId);
    const state: SwarmState = {
      swarmId,
      input: o.input,
      mode: assignments[0].mode,
      status: "running",
      concurrency,
      assignments,
      activeAgents: [],
      messages: [],
      findings: [],
      decisions: [],
      progress: 0,
      startedAt: new Date().toISOString(),
    };
    this.state = state;
    this.publish();
    try {
      for (let i = 0; i < assignments.length; i += concurrency) {
        const batch = assignments.slice(i, i + concurrency);
        state.activeAgents = batch.map((a) => a.agentId);
        await Promise.all(
          batch.map(async (a) => {
            a.status = "running";
            messenger.send({ from: a.agentId, content: `Starting ${a.mode} task.` });
            messenger.send({ from: a.agentId, content: `Reviewing shared context and ${memory.getState().files.length} files.` });
            try {
              const r = await this.runner.runAgentTask({ agentId: a.agentId, input: a.task, selectedPersona: o.selectedPersona, context: { ...(o.context ?? {}), ...(o.adapters ?? {}), swarmId, swarmMemory: memory.getState() } as never });
              const finding: Finding = { agentId: a.agentId, subject: a.mode, position: r.status === "error" ? "disagree" : "agree", summary: r.output, status: r.status, pendingApprovals: r.pendingApprovals, createdAt: new Date().toISOString() };
              memory.addFinding(finding);
              messenger.send({ from: a.agentId, type: "finding", content: r.output });
              a.result = { status: r.status, output: r.output, pendingApprovals: r.pendingApprovals };
              a.status = r.status === "pending_approval" ? "waiting_approval" : r.status === "error" ? "error" : "completed";
            } catch (error) {
              memory.addFinding({ agentId: a.agentId, subject: a.mode, position: "disagree", summary: errorText(error), status: "error", pendingApprovals: [], createdAt: new Date().toISOString() });
              messenger.send({ from: a.agentId, type: "error", content: errorText(error) });
              a.result = { status: "error", error: errorText(error) };
              a.status = "error";
            }
          }),
        );
        for (const a of batch) a.progress = 100;
        state.messages = messenger.listMessages();
        state.findings = memory.getState().findings;
        state.progress = Math.round((assignments.filter((a) => a.progress === 100).length / assignments.length) * 100);
        this.publish();
      }
      const votes = assignments.map((a) => ({ agentId: a.agentId, vote: (a.status === "error" ? "disagree" : "agree") as "agree" | "disagree" }));
      state.consensus = this.coordinator.resolveConsensus(votes, state.mode);
      memory.addDecision(state.consensus);
      state.decisions = memory.getState().decisions;
      state.status = assignments.some((a) => a.status === "waiting_approval") ? "waiting_approval" : "completed";
      state.endedAt = new Date().toISOString();
      state.activeAgents = [];
      this.publish();
      return structuredClone(state);
    } catch (error) {
      state.status = "error";
      this.publish();
      throw error;
    }
  }

  // The swarm the agent's Swarm tool starts: the first few tasks, each in a
  // sub-agent of the calling run (its workspace, approvals and file
  // history), all at once.
  async runSubAgents(o: { tasks: string[]; maxWorkers?: number; run: (task: string) => Promise<string> }): Promise<SubAgentSwarmResult> {
    const width = Math.max(1, Math.min(SUB_AGENT_SWARM_LIMIT, Math.floor(Number(o.maxWorkers ?? 4)) || 4));
    const tasks = o.tasks.map((t) => String(t ?? "").trim()).filter(Boolean);
    const taken = tasks.slice(0, width);
    const swarmId = `swarm-${Date.now()}-${Math.random().toString(36).slice(2, 7)}`;
    const state: SwarmState = {
      swarmId,
      input: taken.join("\n"),
      mode: "coding",
      status: "running",
      concurrency: width,
      assignments: taken.map((task, i) => ({ id: `assignment-${i + 1}`, agentId: `sub-agent-${i + 1}`, mode: "coding" as const, task, status: "running" as const, progress: 0 })),
      activeAgents: taken.map((_, i) => `sub-agent-${i + 1}`),
      messages: [],
      findings: [],
      decisions: [],
      progress: 0,
      startedAt: new Date().toISOString(),
    };
    this.state = state;
    this.publish();
    const results = await Promise.all(
      state.assignments.map(async (a) => {
        let outcome: SubAgentSwarmResult["results"][number];
        try {
          outcome = { task: a.task, status: "completed", result: String((await o.run(a.task)) ?? "") };
        } catch (error) {
          outcome = { task: a.task, status: "error", result: errorText(error) };
        }
        a.status = outcome.status;
        a.progress = 100;
        a.result = outcome.result;
        state.activeAgents = state.activeAgents.filter((id) => id !== a.agentId);
        state.progress = Math.round((state.assignments.filter((x) => x.progress === 100).length / state.assignments.length) * 100);
        this.publish();
        return outcome;
      }),
    );
    state.status = results.some((r) => r.status === "error") ? "error" : "completed";
    state.endedAt = new Date().toISOString();
    this.publish();
    return { swarmId, results, skipped: tasks.slice(width) };
  }
}

// The swarm manager every surface shares (the agent's Swarm tool, the
// Job Engine's swarm view, the companion's /swarm).
let shared: SwarmManager | null = null;
export function defaultSwarmManager(): SwarmManager {
  return (shared ??= new SwarmManager());
}

