// Named specialists that split a compound goal. Each sub-task must come
// back with a verified, non-empty result; the squad succeeds only when all
// of them do. A specialist without an executor of its own is run by the
// coding agent. Its auto-edit mode skips edit questions only: commands,
// social posts and connector calls always ask.
import { broadcastElvyEvent } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { defaultAgentRunner, type AgentRunner } from "../agents/ruleRunner";

export type Mood = "idle" | "thinking" | "speaking" | "working" | "sprint" | "celebrating";
export type SquadRole = "lead" | "engineer" | "automator" | "creator" | "mentor";

export interface Specialist {
  id: string;
  name: string;
  role: SquadRole;
  title: string;
  tools: string[];
  mascot: string;
  mood: Mood;
  systemPrompt: string;
}

export const SQUAD: readonly Omit<Specialist, "mood">[] = [
  { id: "agent_lead", name: "ELVY", role: "lead", title: "Lead Coordinator & Brain", tools: ["*"], mascot: "cat", systemPrompt: "You coordinate the squad and check every result." },
  { id: "agent_engineer", name: "Chip", role: "engineer", title: "Code Engineer & Architect", tools: ["Read", "Edit", "Write", "RunCommand", "Grep", "Glob"], mascot: "bot", systemPrompt: "You implement and verify code changes." },
  { id: "agent_automator", name: "Orbit", role: "automator", title: "Rudo Automator", tools: ["RudoRun", "WebFetch", "ConnectorCall", "ScheduleRoutine"], mascot: "planet", systemPrompt: "You build and run automations." },
  { id: "agent_creator", name: "Spark", role: "creator", title: "Marketing & Creator Producer", tools: ["GenerateImage", "ComposeVideo", "RenderSpeech", "SocialPost"], mascot: "ghost", systemPrompt: "You produce marketing and creator assets." },
  { id: "agent_mentor", name: "Buddy", role: "mentor", title: "Screen Mentor & Visual Tutor", tools: ["VisionDraw", "TapElement", "ScrollScreen", "ExplainScreen"], mascot: "planet", systemPrompt: "You guide the user on screen." },
];

const EDIT_TOOLS = new Set(["Edit", "Write", "MultiEdit", "CreateFile", "write_file", "edit_file"]);
const READ_TOOLS = new Set(["Read", "Grep", "Glob", "WebFetch", "ExplainScreen", "read_file", "search_code"]);
const ALWAYS_ASK = new Set(["RunCommand", "SocialPost", "ConnectorCall", "shell_exec", "run_command"]);

export type SquadMode = "manual" | "confirm_risky" | "auto_edit";

export type SpecialistExecutor = (task: { specialist: Specialist; task: string; context: Record<string, unknown> }) => Promise<{ ok: boolean; verified: boolean; text: string }>;

// The coding agent as a specialist: its calls that need approval wait for
// the user's answer in the approval prompt, and its result counts as
// verified only with at least one successful tool call.
export function codingAgentExecutor(runner: Pick<AgentRunner, "runAgentTask" | "approveToolCall"> = defaultAgentRunner): SpecialistExecutor {
  return async ({ task, context }) => {
    const r = await runner.runAgentTask({ agentId: "zem_agent", input: task, context: context as never });
    let succeeded = r.toolCalls.filter((c) => c.envelope.status === "ok").length;
    for (const p of r.pendingApprovals) {
      const envelope = (await runner.approveToolCall(p.approvalId).catch((error: unknown) => ({ status: "error", error: errorText(error) }))) as { status: string };
      if (envelope.status === "rejected") return { ok: false, verified: false, text: `Approval rejected for ${p.toolName}.` };
      if (envelope.status === "ok") succeeded++;
    }
    const ok = r.status !== "error";
    return { ok, verified: ok && succeeded > 0, text: r.output };
  };
}

export class ZemAgentSquad {
  private readonly members = new Map<SquadRole, Specialist>(SQUAD.map((s) => [s.role, { ...s, mood: "idle" as Mood }]));
  private mode: SquadMode = "confirm_risky";
  private readonly codingAgent: SpecialistExecutor;

  constructor(options: { codingAgent?: SpecialistExecutor } = {}) {
    this.codingAgent = options.codingAgent ?? codingAgentExecutor();
  }

  setMascotMood(role: SquadRole, mood: Mood): void {
    const m = this.members.get(role);
    if (!m) return;
    m.mood = mood;
    broadcastElvyEvent("elvy:squad:mood", { role, mood, mascot: m.mascot });
  }

  setApprovalMode(mode: SquadMode): void {
    this.mode = mode === "manual" || mode === "auto_edit" ? mode : "confirm_risky";
  }

  checkToolApproval(tool: string, args: Record<string, unknown> = {}): { requiresApproval: boolean; widget: null | { tool: string; args: Record<string, unknown>; reason: string } } {
    const ask = (reason: string) => ({ requiresApproval: true, widget: { tool, args, reason } });
    if (ALWAYS_ASK.has(tool)) return ask(`${tool} always asks before it runs.`);
    if (this.mode === "manual" && !READ_TOOLS.has(tool)) return ask("Manual mode asks before every change.");
    if (EDIT_TOOLS.has(tool)) return this.mode === "auto_edit" ? { requiresApproval: false, widget: null } : ask(`${tool} changes files.`);
    if (READ_TOOLS.has(tool)) return { requiresApproval: false, widget: null };
    return ask(`${tool} is not known to be safe.`);
  }

  getHUDState() {
    return { mode: this.mode, members: [...this.members.values()].map((m) => ({ id: m.id, name: m.name, role: m.role, mood: m.mood, mascot: m.mascot })) };
  }

  subtasksFor(goal: string): Array<{ role: SquadRole; task: string }> {
    const g = String(goal ?? "").toLowerCase();
    const out: Array<{ role: SquadRole; task: string }> = [];
    if (/\b(?:code|bug|fix|build|test|refactor)\b/.test(g)) out.push({ role: "engineer", task: `Implement, verify, and run unit tests for: ${goal}` });
    if (/\b(?:flow|webhook|routine|schedule|automate|cron)\b/.test(g)) out.push({ role: "automator", task: `Automate: ${goal}` });
    if (/\b(?:video|reel|launch|marketing|social|ad)\b/.test(g)) out.push({ role: "creator", task: `Produce the creative for: ${goal}` });
    if (/\b(?:screen|youtube|whatsapp|settings|guide|nerpinchu)\b/.test(g) || !out.length) out.push({ role: "mentor", task: `Guide the user through: ${goal}` });
    return out;
  }

  async executeCompoundGoal(goal: string, context: { executors?: Partial<Record<SquadRole, SpecialistExecutor>>; executor?: SpecialistExecutor; [k: string]: unknown } = {}) {
    const started = Date.now();
    this.setMascotMood("lead", "thinking");
    const tasks = this.subtasksFor(goal);
    const results: Array<{ role: SquadRole; task: string; ok: boolean; text: string; error?: string }> = [];
    const { executors, executor, ...shared } = context;
    for (const t of tasks) {
      const specialist = this.members.get(t.role)!;
      const run = executors?.[t.role] ?? executor ?? this.codingAgent;
      this.setMascotMood(t.role, "working");
      try {
        const r = await run({ specialist, task: t.task, context: shared });
        const ok = r.ok && r.verified && !!String(r.text ?? "").trim();
        results.push({ ...t, ok, text: String(r.text ?? ""), ...(ok ? {} : { error: "The result was empty or not verified." }) });
      } catch (error) {
        results.push({ ...t, ok: false, text: "", error: errorText(error) });
      }
      this.setMascotMood(t.role, "idle");
    }
    const failed = results.filter((r) => !r.ok).length;
    const seconds = Math.round((Date.now() - started) / 1000);
    const summary = failed ? `Squad failed ${failed} of ${results.length} subtask(s).` : `Squad completed ${results.length} verified subtask(s) across specialized agents in ${seconds}s.`;
    this.setMascotMood("lead", failed ? "idle" : "celebrating");
    setTimeout(() => {
      for (const role of this.members.keys()) this.setMascotMood(role, "idle");
    }, 4_000);
    return { success: failed === 0, summary, results };
  }
}

export const zemAgentSquad = new ZemAgentSquad();
