// Goals the user hands to named agent profiles, alone or as a squad, and
// the verified results. One job runs at a time per store. An action job is
// done only when a tool really ran: a model saying it acted is not evidence.
// Nothing is ever replayed after a restart; interrupted jobs wait for the
// user. Texts are redacted with the shared redaction before they are kept,
// and every window's jobs are merged by id when saved.
import { redactSecrets } from "../../lib/redact";
import { readJson, writeJson, type WriteResult } from "../../lib/storage";

export type AgentAccess = "answer" | "read" | "write" | "shell";
export interface AgentProfile {
  id: string;
  name: string;
  instructions: string;
  access: AgentAccess;
  model: "auto";
  builtin: boolean;
}

export type JobStatus = "queued" | "running" | "verifying" | "waiting_approval" | "blocked" | "completed" | "failed" | "cancelled" | "interrupted";
export const FINAL_STATUSES: ReadonlySet<JobStatus> = new Set(["completed", "failed", "cancelled", "blocked", "interrupted"]);

export interface Evidence {
  type: "model" | "tool" | "tool_error";
  verified: boolean;
  summary: string;
}

export interface Job {
  id: string;
  squadId: string;
  agentId: string;
  prompt: string;
  workspace: string;
  kind: "answer" | "action";
  dependencies: string[];
  status: JobStatus;
  createdAt: number;
  startedAt: number;
  endedAt: number;
  evidence: Evidence[];
  logs: Array<{ level: string; message: string }>;
  output: string;
  error: string;
  verified: boolean;
  approval: { id: string; summary: string } | null;
}

export const MAX_JOBS = 100;
export const MAX_LOGS = 40;
export const MAX_TEXT = 12_000;

export const MESSAGES = {
  restarted: "Application restarted. Review and retry this job; external actions are never replayed automatically.",
  noAgent: "Choose an existing agent",
  noGoal: "A job needs a goal",
  badDependency: "Unknown job dependency",
  squadSize: "Select at least two different squad members for a squad job.",
  busy: "Another agent job is running. Wait or cancel it.",
  badState: "This job cannot start in its current state",
  waitingDeps: "Waiting for successful dependency jobs",
  empty: "The execution returned no result",
  notEvidence: "A model reply is not evidence of an external action. No successful tool result was produced.",
  toolFailed: "One or more tools failed. Review evidence before retrying.",
  answerOnly: "Choose an agent with workspace tool access for an action job.",
  noWorkspace: "Select the existing project workspace before assigning file or command work.",
  noAccount: "Connect a model account before running an action job.",
  defaultPermission: "Allow this tool action?",
  notFound: "Job not found",
} as const;

// Replies of the provider layer that mean no answer came.
const PROVIDER_FAILURES: readonly RegExp[] = [
  /^no (?:answer|response)\b/i,
  /\bsign in\b/i,
  /\bcredits? (?:are )?exhausted\b/i,
  /\bcheck (?:your|the) (?:internet )?connection\b/i,
  /\bno vision model\b/i,
  /\bno (?:ai )?provider\b/i,
  /\ball providers (?:are )?exhausted\b/i,
];
export function providerFailure(output: string): string | null {
  const t = output.trim();
  return t.length < 400 && PROVIDER_FAILURES.some((re) => re.test(t)) ? t : null;
}

export function cleanText(text: unknown, max = MAX_TEXT): string {
  return redactSecrets(String(text ?? "")).slice(0, max);
}

const DEFS: Array<[string, string, string, AgentAccess]> = [
  ["prompter-coach", "Prompter Coach", "Prepare teleprompter scripts and interview answers.", "answer"],
  ["trade-analyst", "Trading Desk Analyst", "Explain market figures and trading ideas; never place orders.", "answer"],
  ["voice-desk", "Phonara Voice Desk", "Write call scripts and voice replies.", "answer"],
  ["bridge-operator", "Corvanta Bridge Operator", "Plan work for the creative bridge.", "answer"],
  ["writer", "Writing Studio", "Draft and edit text.", "answer"],
  ["illustrator", "Illustration Studio", "Describe illustrations and prompts for images.", "answer"],
  ["flow-builder", "Visual Flow Studio", "Read the project and plan automation flows.", "read"],
  ["producer", "Production Studio", "Read the project and plan media production.", "read"],
  ["security-reviewer", "Security Review", "Read the code and report security risks; change nothing.", "read"],
  ["scraper", "Data Scraper", "Plan what data to collect and how to summarise it.", "answer"],
];
export const BUILTIN_AGENTS: readonly AgentProfile[] = DEFS.map(([id, name, instructions, access]) => ({ id, name, instructions, access, model: "auto", builtin: true }));

export interface JobStorage {
  read(): unknown;
  write(value: unknown): WriteResult;
}
export function localJobStorage(key: string): JobStorage {
  return { read: () => readJson<unknown>(key, null), write: (v) => writeJson(key, v) };
}

export interface ExecuteContext {
  agent: AgentProfile;
  job: Job;
  dependencyOutputs: Array<{ agent: string; output: string }>;
  signal: AbortSignal;
  update: (patch: { log?: string; evidence?: Evidence }) => void;
  // Asks the user through the job (waiting_approval) and the approval
  // service behind it; resolves false on denial or abort.
  requestPermission: (summary: string, approvalId?: string) => Promise<boolean>;
}
export interface ExecuteResult {
  output: string;
  evidence?: Evidence[];
  blocked?: string;
  model?: string;
}
export type JobExecutor = (ctx: ExecuteContext) => Promise<ExecuteResult>;

export interface JobSnapshot {
  agents: AgentProfile[];
  jobs: Job[];
  running: string | null;
}

const uuid = () => (typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`);

function isJob(v: unknown): v is Job {
  const j = v as Job;
  return !!j && typeof j === "object" && typeof j.id === "string" && typeof j.agentId === "string" && typeof j.status === "string";
}
function isAgent(v: unknown): v is AgentProfile {
  const a = v as AgentProfile;
  return !!a && typeof a === "object" && typeof a.id === "string" && typeof a.name === "string";
}

export class AgentJobStore {
  private agents: AgentProfile[] = [...BUILTIN_AGENTS];
  private jobs: Job[] = [];
  private running: string | null = null;
  private controller: AbortController | null = null;
  private permission: { id: string; resolve: (ok: boolean) => void } | null = null;
  private readonly listeners = new Set<(s: JobSnapshot) => void>();
  private readonly touched = new Set<string>();
  private saveQueued = false;
  readonly ready: Promise<void>;
  private readonly storage: JobStorage;
  private readonly execute: JobExecutor;

  constructor(opts: { storage?: JobStorage; execute: JobExecutor; key?: string }) {
    this.storage = opts.storage ?? localJobStorage(opts.key ?? "zem.companion.jobs.v1");
    this.execute = opts.execute;
    this.ready = Promise.resolve().then(() => this.load());
    this.load();
  }

  private loaded = false;
  private load() {
    if (this.loaded) return;
    this.loaded = true;
    const stored = this.storage.read() as { agents?: unknown; jobs?: unknown } | null;
    const custom = Array.isArray(stored?.agents) ? stored!.agents.filter(isAgent).filter((a) => !BUILTIN_AGENTS.some((b) => b.id === a.id)) : [];
    this.agents = [...BUILTIN_AGENTS, ...custom.map((a) => ({ ...a, builtin: false, model: "auto" as const, access: (["answer", "read", "write", "shell"] as const).includes(a.access) ? a.access : "answer" }))];
    const jobs = Array.isArray(stored?.jobs) ? stored!.jobs.filter(isJob) : [];
    let changed = false;
    this.jobs = jobs.slice(0, MAX_JOBS).map((j) => {
      if (j.status === "running" || j.status === "verifying" || j.status === "waiting_approval") {
        changed = true;
        this.touched.add(j.id);
        return { ...j, status: "interrupted" as const, error: MESSAGES.restarted, approval: null, endedAt: Date.now() };
      }
      return j;
    });
    if (changed) this.queueSave();
  }

  snapshot(): JobSnapshot {
    return { agents: this.agents.map((a) => ({ ...a })), jobs: this.jobs.map((j) => ({ ...j })), running: this.running };
  }

  subscribe(fn: (s: JobSnapshot) => void): () => void {
    this.listeners.add(fn);
    fn(this.snapshot());
    return () => this.listeners.delete(fn);
  }

  private changed(id?: string) {
    if (id) this.touched.add(id);
    const s = this.snapshot();
    this.listeners.forEach((l) => {
      try {
        l(s);
      } catch {
        // One listener's fault is its own.
      }
    });
    this.queueSave();
  }

  private queueSave() {
    if (this.saveQueued) return;
    this.saveQueued = true;
    queueMicrotask(() => {
      this.saveQueued = false;
      this.saveNow();
    });
  }

  // Merges with what other windows stored: their jobs stay, ours replace
  // theirs by id.
  saveNow(): WriteResult {
    const stored = this.storage.read() as { agents?: unknown; jobs?: unknown } | null;
    const theirs = Array.isArray(stored?.jobs) ? stored!.jobs.filter(isJob) : [];
    const mine = new Map(this.jobs.filter((j) => this.touched.has(j.id)).map((j) => [j.id, j]));
    const merged = new Map<string, Job>();
    for (const j of theirs) merged.set(j.id, mine.get(j.id) ?? j);
    for (const j of this.jobs) if (!merged.has(j.id)) merged.set(j.id, j);
    for (const [id, j] of mine) merged.set(id, j);
    const jobs = [...merged.values()].sort((a, b) => b.createdAt - a.createdAt).slice(0, MAX_JOBS);
    const theirAgents = Array.isArray(stored?.agents) ? stored!.agents.filter(isAgent) : [];
    const agents = new Map<string, AgentProfile>();
    for (const a of theirAgents) if (!a.builtin) agents.set(a.id, a);
    for (const a of this.agents) if (!a.builtin) agents.set(a.id, a);
    // Jobs other windows added become ours to show.
    this.jobs = jobs;
    return this.storage.write({ agents: [...agents.values()], jobs });
  }

  createAgent(input: { name: string; instructions?: string; access?: AgentAccess }): AgentProfile {
    const name = cleanText(input.name, 80).trim();
    if (!name) throw new Error("An agent needs a name");
    const access = (["answer", "read", "write", "shell"] as const).includes(input.access as AgentAccess) ? (input.access as AgentAccess) : "answer";
    const agent: AgentProfile = { id: `custom-${uuid()}`, name, instructions: cleanText(input.instructions ?? "", 4000), access, model: "auto", builtin: false };
    this.agents = [...this.agents, agent];
    this.changed();
    return agent;
  }

  private newJob(input: { agentId: string; prompt: string; workspace?: string; kind?: "answer" | "action"; dependencies?: string[]; squadId?: string }): Job {
    if (!this.agents.some((a) => a.id === input.agentId)) throw new Error(MESSAGES.noAgent);
    const prompt = cleanText(input.prompt).trim();
    if (!prompt) throw new Error(MESSAGES.noGoal);
    const deps = [...new Set((input.dependencies ?? []).map(String))];
    if (deps.some((d) => !this.jobs.some((j) => j.id === d))) throw new Error(MESSAGES.badDependency);
    return {
      id: uuid(),
      squadId: input.squadId ?? "",
      agentId: input.agentId,
      prompt,
      workspace: cleanText(input.workspace ?? "", 4096).trim(),
      kind: input.kind === "action" ? "action" : "answer",
      dependencies: deps,
      status: "queued",
      createdAt: Date.now(),
      startedAt: 0,
      endedAt: 0,
      evidence: [],
      logs: [],
      output: "",
      error: "",
      verified: false,
      approval: null,
    };
  }

  assign(input: { agentId: string; prompt: string; workspace?: string; kind?: "answer" | "action"; dependencies?: string[] }): Job {
    const job = this.newJob(input);
    this.jobs = [job, ...this.jobs].slice(0, MAX_JOBS);
    this.changed(job.id);
    return { ...job };
  }

  assignSquad(input: { agentIds: string[]; prompt: string; workspace?: string; kind?: "answer" | "action" }): Job[] {
    const ids = [...new Set(input.agentIds ?? [])].filter((id) => this.agents.some((a) => a.id === id));
    if (ids.length < 2) throw new Error(MESSAGES.squadSize);
    if (!cleanText(input.prompt).trim()) throw new Error(MESSAGES.noGoal);
    const squadId = uuid();
    const made: Job[] = [];
    let previous: string | null = null;
    for (const agentId of ids) {
      const job = this.newJob({ agentId, prompt: input.prompt, workspace: input.workspace, kind: input.kind, squadId, dependencies: [] });
      if (previous) job.dependencies = [previous];
      job.createdAt += made.length;
      made.push(job);
      this.jobs = [job, ...this.jobs];
      previous = job.id;
    }
    this.jobs = this.jobs.slice(0, MAX_JOBS);
    made.forEach((j) => this.touched.add(j.id));
    this.changed();
    return made.map((j) => ({ ...j }));
  }

  private patch(id: string, change: (j: Job) => Job) {
    this.jobs = this.jobs.map((j) => (j.id === id ? change(j) : j));
    this.changed(id);
  }

  private get(id: string): Job | undefined {
    return this.jobs.find((j) => j.id === id);
  }

  async run(id: string): Promise<Job> {
    const job = this.get(id);
    if (!job) throw new Error(MESSAGES.notFound);
    if (this.running) throw new Error(MESSAGES.busy);
    if (!["queued", "blocked", "interrupted", "failed"].includes(job.status)) throw new Error(MESSAGES.badState);
    const deps = job.dependencies.map((d) => this.get(d));
    if (deps.some((d) => !d || d.status !== "completed")) {
      this.patch(id, (j) => ({ ...j, status: "blocked", error: MESSAGES.waitingDeps }));
      return { ...this.get(id)! };
    }
    const agent = this.agents.find((a) => a.id === job.agentId);
    if (!agent) {
      this.patch(id, (j) => ({ ...j, status: "failed", error: MESSAGES.noAgent, endedAt: Date.now() }));
      return { ...this.get(id)! };
    }
    this.running = id;
    const controller = new AbortController();
    this.controller = controller;
    this.patch(id, (j) => ({ ...j, status: "running", startedAt: Date.now(), endedAt: 0, error: "", output: "", evidence: [], verified: false, approval: null }));
    const addLog = (j: Job, message: string, level = "info") => ({ ...j, logs: [...j.logs, { level, message: cleanText(message, 1000) }].slice(-MAX_LOGS) });
    const ctx: ExecuteContext = {
      agent,
      job: { ...this.get(id)! },
      dependencyOutputs: deps.map((d) => ({ agent: this.agents.find((a) => a.id === d!.agentId)?.name ?? d!.agentId, output: d!.output })),
      signal: controller.signal,
      update: (p) =>
        this.patch(id, (j) => {
          let next = p.log ? addLog(j, p.log) : j;
          if (p.evidence) next = { ...next, evidence: [...next.evidence, { ...p.evidence, summary: cleanText(p.evidence.summary, 2000) }] };
          return next;
        }),
      requestPermission: (summary, approvalId) =>
        new Promise<boolean>((resolve) => {
          if (controller.signal.aborted) return resolve(false);
          const approval = { id: approvalId ?? uuid(), summary: cleanText(summary || MESSAGES.defaultPermission, 2000) };
          const done = (ok: boolean) => {
            this.permission = null;
            controller.signal.removeEventListener("abort", onAbort);
            if (this.get(id)?.status === "waiting_approval") this.patch(id, (j) => ({ ...j, status: "running", approval: null }));
            resolve(ok);
          };
          const onAbort = () => done(false);
          controller.signal.addEventListener("abort", onAbort);
          this.permission = { id: approval.id, resolve: done };
          this.patch(id, (j) => ({ ...j, status: "waiting_approval", approval }));
        }),
    };
    try {
      const result = await this.execute(ctx);
      if (controller.signal.aborted) throw new DOMException("aborted", "AbortError");
      this.patch(id, (j) => ({ ...j, status: "verifying", evidence: [...j.evidence, ...(result.evidence ?? []).map((e) => ({ ...e, summary: cleanText(e.summary, 2000) }))] }));
      const output = cleanText(result.output ?? "");
      const now = Date.now();
      const current = this.get(id)!;
      const finish = (status: JobStatus, error = "", verified = false) => this.patch(id, (j) => ({ ...j, status, error, verified, output, endedAt: now, approval: null }));
      if (result.blocked) finish("blocked", cleanText(result.blocked, 2000));
      else if (!output.trim()) finish("failed", MESSAGES.empty);
      else if (providerFailure(output)) finish("failed", providerFailure(output)!);
      else if (current.evidence.some((e) => e.type === "tool_error")) finish("blocked", MESSAGES.toolFailed);
      else if (current.kind === "action" && !current.evidence.some((e) => e.type === "tool" && e.verified)) finish("blocked", MESSAGES.notEvidence);
      else finish("completed", "", current.kind === "action");
    } catch (error) {
      const aborted = controller.signal.aborted || (error as Error)?.name === "AbortError";
      this.patch(id, (j) => ({ ...j, status: aborted ? "cancelled" : "failed", error: aborted ? "Cancelled by user" : cleanText((error as Error)?.message ?? error, 2000), endedAt: Date.now(), approval: null }));
    } finally {
      this.running = null;
      this.controller = null;
      this.permission = null;
      this.changed();
    }
    return { ...this.get(id)! };
  }

  async runSquad(squadId: string): Promise<Job[]> {
    const members = this.jobs.filter((j) => j.squadId === squadId).sort((a, b) => a.createdAt - b.createdAt);
    for (const m of members) {
      const current = this.get(m.id)!;
      if (current.status === "completed") continue;
      if (current.status === "cancelled") break;
      const done = await this.run(m.id);
      if (done.status !== "completed") break;
    }
    return this.jobs
      .filter((j) => j.squadId === squadId)
      .sort((a, b) => a.createdAt - b.createdAt)
      .map((j) => ({ ...j }));
  }

  cancel(id: string): void {
    const job = this.get(id);
    if (!job) return;
    if (this.running === id) {
      this.controller?.abort();
      return;
    }
    if (!FINAL_STATUSES.has(job.status)) this.patch(id, (j) => ({ ...j, status: "cancelled", endedAt: Date.now() }));
  }

  retry(id: string): Job {
    const job = this.get(id);
    if (!job) throw new Error(MESSAGES.notFound);
    return this.assign({ agentId: job.agentId, prompt: job.prompt, workspace: job.workspace, kind: job.kind, dependencies: job.dependencies.filter((d) => this.get(d)) });
  }

  // The user's answer to the permission a running job waits for.
  answerPermission(approvalId: string, approved: boolean): boolean {
    if (!this.permission || this.permission.id !== approvalId) return false;
    this.permission.resolve(approved);
    return true;
  }
}
