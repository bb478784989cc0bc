// The last runs of the agent engine, newest first, kept across reloads. A
// trace saved again under its id replaces the old entry at the front.
import { createRecordStore, type WriteResult } from "../../lib/storage";
import { recordDiagnostic } from "../session/diagnostics";

export const TRACES_KEY = "zemra.aiCore.traces";
export const MAX_TRACES = 80;

export interface Trace {
  id: string;
  task: string;
  agentId: string;
  toolsUsed: string[];
  status: string;
  startedAt: string;
  endedAt: string;
  resultSummary: string;
  errors: string[];
  route?: unknown;
  command?: string;
  approvals?: unknown[];
  outputs?: unknown[];
  orchestrationId?: string;
  stepId?: string;
}

const store = createRecordStore<Trace>(TRACES_KEY, { max: MAX_TRACES });

function outcomeOf(status: string): "passed" | "failed" | "stopped" | "progress" {
  if (status === "completed") return "passed";
  if (status === "error" || status === "failed") return "failed";
  if (status === "cancelled" || status === "rejected") return "stopped";
  return "progress";
}

// The saved trace and what the storage said: a full or blocked storage is
// reported to the caller, not hidden.
export function saveTrace(trace: Partial<Trace>): { trace: Trace; stored: WriteResult } {
  const now = new Date().toISOString();
  const normal: Trace = {
    ...trace,
    id: String(trace.id || `trace-${Date.now()}`),
    task: String(trace.task ?? ""),
    agentId: String(trace.agentId || "zem_agent"),
    toolsUsed: Array.isArray(trace.toolsUsed) ? trace.toolsUsed.map(String) : [],
    status: String(trace.status || "completed"),
    startedAt: String(trace.startedAt || now),
    endedAt: String(trace.endedAt || now),
    resultSummary: String(trace.resultSummary ?? ""),
    errors: Array.isArray(trace.errors) ? trace.errors.map(String) : [],
  };
  const stored = store.put(normal);
  recordDiagnostic({ source: "agent", stage: "trace-result", runId: normal.id, outcome: outcomeOf(normal.status) });
  return { trace: normal, stored };
}

export function listTraces(): Trace[] {
  return store.list();
}
