// The last manual run of each workflow as the inspector shows it, kept on
// this computer so a node's output is still readable after the editor is
// closed, the tab switched or the app restarted. Secrets are redacted and a
// very large output is cut, so the record never grows past what local
// storage can hold.
import { redactValue } from "../../lib/redact";
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import type { ExecutionState, NodeState } from "./executor";

export const LAST_RUN_KEY = "zemra.rudo.lastRuns.v1";
const MAX_FLOWS = 20;
const MAX_OUTPUT_CHARS = 20_000;

export interface StoredRun {
  workflowId: string;
  runId: string;
  trigger: Record<string, unknown>;
  nodeStates: Record<string, NodeState>;
  startedAt: string;
  finishedAt?: string;
  halted: boolean;
}

function capped(output: unknown): unknown {
  if (output === undefined) return undefined;
  const text = JSON.stringify(output) ?? "";
  if (text.length <= MAX_OUTPUT_CHARS) return output;
  return { truncated: true, characters: text.length, preview: text.slice(0, 2_000) };
}

export function readLastRuns(): StoredRun[] {
  const list = readJson<unknown>(LAST_RUN_KEY, []);
  return Array.isArray(list) ? (list.filter((r) => r && typeof r === "object" && typeof r.workflowId === "string") as StoredRun[]) : [];
}

export function lastRunOf(workflowId: string): StoredRun | null {
  return readLastRuns().find((r) => r.workflowId === workflowId) ?? null;
}

export function rememberRun(workflowId: string, state: ExecutionState): WriteResult {
  const nodeStates: Record<string, NodeState> = {};
  for (const [id, s] of Object.entries(state.nodeStates)) nodeStates[id] = { ...s, output: capped(s.output) };
  const entry: StoredRun = redactValue({
    workflowId,
    runId: state.runId,
    trigger: state.trigger,
    nodeStates,
    startedAt: state.startedAt,
    finishedAt: state.finishedAt,
    halted: state.halted,
  });
  const rest = readLastRuns().filter((r) => r.workflowId !== workflowId);
  return writeJson(LAST_RUN_KEY, [entry, ...rest].slice(0, MAX_FLOWS));
}

// What the inspector reads: a stored run in the shape of an execution state.
export function asExecution(run: StoredRun | null): ExecutionState | null {
  if (!run) return null;
  return { ...run, variables: {}, nodeResults: {}, logs: [] };
}
