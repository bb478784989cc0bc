// What the app hands the orchestration at start: the engines the companion's
// orchestrator routes to that live in features above it (the bot core, the
// routine builder, the workspaces of another window), and the name of the
// request the main window answers for the other windows. Kept free of the
// engines themselves, so a page pays for them only once it orchestrates.
import { requestElvyEvent } from "../../lib/bus";
import type { AgentRunner } from "../agents/ruleRunner";
import type { Turn } from "./contextIntelligence";
import type { SpecialistExecutor, SquadRole } from "./squad";

export interface ProjectRecall {
  facts: string[];
  decisions: string[];
  turns: Turn[];
}

export interface Engines {
  answer?: (prompt: string, context: Record<string, unknown>) => Promise<string>;
  // The companion's bot core; `files` are the absolute paths the bot wrote,
  // checked on disk before the task counts as done.
  runBot?: (agent: string, prompt: string) => Promise<{ ok: boolean; text: string; files?: string[] }>;
  // The routine builder: the routine lands in the user's flows list.
  runRoutine?: (prompt: string) => Promise<{ ok: boolean; text: string; reason?: string }>;
  creatorHooks?: (product: string) => Array<{ archetypeId: string }>;
  // The squad's specialists; one left out is run by the coding agent.
  squad?: Partial<Record<SquadRole, SpecialistExecutor>>;
  // The engineer and the flow builder for one request that needs both.
  crossWorkspace?: (prompt: string, context: Record<string, unknown>) => Promise<{ ok: boolean; text: string }>;
  fileSize?: (path: string) => Promise<number | null>;
  memory?: (projectId: string) => ProjectRecall;
  runner?: AgentRunner;
}

let contributed: (() => Promise<Engines>) | null = null;

// Called once per page by the app shell; loaded on the first request.
export function contributeOrchestratorEngines(load: (() => Promise<Engines>) | null): void {
  contributed = load;
}

export function contributedEngines(): (() => Promise<Engines>) | null {
  return contributed;
}

// The main window runs what needs its workspaces (the engineer, the open
// flow editor, the orchestration runs and their approvals); the companion
// and the chat ask it with this request and say what it answered.
export const ORCHESTRATOR_REQUEST = "zemra:orchestrator:request";

export type OrchestrationCommand = "orchestrate" | "pause" | "resume";

export type OrchestratorRequest =
  | { kind: "cross"; input: string; workspaceRoot?: string }
  | { kind: "routine"; input: string }
  | { kind: "command"; command: OrchestrationCommand; args: string };

const COMMAND = /^\/(orchestrate|multiagent|plan-run|pause|resume)(?:\s+([\s\S]*))?$/i;

// "/orchestrate <task>" (also "/multiagent" and "/plan-run"), "/pause" and
// "/resume" as typed in the companion or the coding chat.
export function parseOrchestrationCommand(text: string): { command: OrchestrationCommand; args: string } | null {
  const m = COMMAND.exec(String(text ?? "").trim());
  if (!m) return null;
  const word = m[1].toLowerCase();
  return { command: word === "pause" || word === "resume" ? word : "orchestrate", args: (m[2] ?? "").trim() };
}

export interface OrchestratorAnswer {
  ok: boolean;
  text: string;
  reason?: string;
}

// What the asker says when no main window took the request.
export const NO_MAIN_WINDOW = "The main Zemora window did not answer. Open it (with your workspace folder) and ask again.";

// A cross-workspace request waits for the engineer to take its build (up
// to a minute) and for the routine; a command for its step to finish.
const ANSWER_MS = 150_000;
export const MAIN_WINDOW_LATE = "The main window took the request but has not answered yet; see its Engineer, Rudo and Jobs views for how it goes.";

// The main window's answer, or null when no main window took the request.
export async function askMainWindow(request: OrchestratorRequest): Promise<OrchestratorAnswer | null> {
  const r = await requestElvyEvent<OrchestratorAnswer & { error?: string }>(ORCHESTRATOR_REQUEST, { ...request }, { resultMs: ANSWER_MS });
  if (!r.taken) return null;
  if (!r.finished) return { ok: false, text: MAIN_WINDOW_LATE };
  const a = r.result;
  if (!a || typeof a !== "object") return { ok: false, text: "The main window answered nothing." };
  return { ok: a.ok === true, text: String(a.text ?? a.error ?? ""), ...(a.reason ? { reason: String(a.reason) } : {}) };
}
