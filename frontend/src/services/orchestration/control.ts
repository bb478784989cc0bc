// "/orchestrate", "/pause" and "/resume" as typed in the companion or the
// coding chat: one five-step orchestration at a time, started, paused
// before its next step and resumed. Each answer says what the run shows
// now; a pause is never called done before the run stopped.
import { summarizeRun, defaultOrchestrator, type Orchestrator, type OrchestrationState } from "./orchestrator";
import type { OrchestrationCommand } from "./slots";
import type { SwarmState } from "./swarm";

export const NEEDS_TASK = "Say what to orchestrate after /orchestrate.";
export const NEEDS_WORKSPACE = "Open a workspace folder first: the orchestration works on its files.";
export const NOTHING_TO_PAUSE = "No orchestration is running. Start one with /orchestrate <task>.";
export const NOTHING_TO_RESUME = "No paused orchestration to resume. Start one with /orchestrate <task>.";

type Control = Pick<Orchestrator, "getState" | "runOrchestrationTask" | "pause" | "resume">;

const live = (s: OrchestrationState | null): s is OrchestrationState => !!s && (s.status === "running" || s.status === "paused");
const stepTitle = (s: OrchestrationState) => s.plan[s.currentStepIndex]?.title ?? "the next step";
const waitsForApprovals = (s: OrchestrationState) => {
  const step = s.steps[s.currentStepIndex];
  return !!step && s.approvals.some((a) => a.stepId === step.id && !a.status);
};

// The run as it stands, in one or two sentences.
export function describeOrchestration(s: OrchestrationState | SwarmState): string {
  if (!("orchestrationId" in s)) return `Swarm (${s.mode}, ${s.assignments.length} agents): ${s.status}, ${s.findings.length} finding(s).`;
  if (s.status === "completed") return s.finalSummary || summarizeRun(s, "Orchestration complete.");
  if (s.status === "cancelled") return s.finalSummary || summarizeRun(s, "Orchestration cancelled.");
  if (s.status === "paused" && waitsForApprovals(s)) return `${summarizeRun(s, `Orchestration paused at "${stepTitle(s)}".`)} Answer in the approval prompt to go on.`;
  if (s.status === "paused") return `${summarizeRun(s, `Orchestration paused before "${stepTitle(s)}".`)} /resume continues it.`;
  return summarizeRun(s, `Orchestration running "${stepTitle(s)}".`);
}

export async function runOrchestrationCommand(
  command: OrchestrationCommand,
  args: string,
  { workspaceRoot, orchestrator = defaultOrchestrator }: { workspaceRoot: string; orchestrator?: Control },
): Promise<string> {
  const now = orchestrator.getState();
  if (command === "pause") {
    if (!live(now)) return NOTHING_TO_PAUSE;
    if (now.status === "paused" && now.pauseRequested) return "The orchestration is already paused. /resume continues it.";
    const s = orchestrator.pause() ?? now;
    if (s.status === "paused" && waitsForApprovals(s)) return `The orchestration waits for your answer on "${stepTitle(s)}"; after that it stays paused until /resume.`;
    if (s.status === "paused") return describeOrchestration(s);
    return `The orchestration pauses once "${stepTitle(s)}" finishes. /resume continues it.`;
  }
  if (command === "resume") {
    if (!live(now)) return NOTHING_TO_RESUME;
    if (now.status === "running") {
      if (!now.pauseRequested) return "The orchestration is already running.";
      await orchestrator.resume();
      return `The pause is withdrawn: "${stepTitle(now)}" finishes and the run goes on.`;
    }
    if (waitsForApprovals(now)) {
      await orchestrator.resume();
      return `The orchestration goes on once you answer the approval prompt for "${stepTitle(now)}".`;
    }
    const after = await orchestrator.resume();
    return after ? `Resumed. ${describeOrchestration(after)}` : NOTHING_TO_RESUME;
  }
  if (!args) return NEEDS_TASK;
  if (!workspaceRoot) return NEEDS_WORKSPACE;
  if (live(now)) return `Another orchestration is ${now.status}: "${now.input}". Finish or cancel it in Jobs → Orchestrator first.`;
  const s = await orchestrator.runOrchestrationTask({ input: args, context: { rootPath: workspaceRoot, workspaceRoot } });
  return describeOrchestration(s);
}
