// What a manual run of the editor leaves behind once the executor is done:
// the task-log lines, each node's canvas status, the run's diagnostic
// outcome and what the companion says about it.
import { broadcastElvyEvent } from "../../lib/bus";
import { redactValue } from "../../lib/redact";
import { recordDiagnostic } from "../session/diagnostics";
import type { ExecutionState } from "./executor";
import type { CanvasEdge } from "./rudoExecutor";

export type CanvasStatus = "done" | "error" | "demo" | "idle";
export type RunOutcome = "passed" | "failed" | "progress";

export interface RunSummary {
  lines: string[];
  statuses: Record<string, CanvasStatus>;
  failed: number;
  firstError: string | null;
  lastError: string | null;
  outcome: RunOutcome;
  code?: "RUDO_STEP_FAILED" | "DEMO_OUTPUT";
  narration: string;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function summariseRun(state: ExecutionState, flow: { name: string; workflowId: string }): RunSummary {
  const soft: string[] = [];
  const lines = state.logs.map((l) => `${l.level.toUpperCase()} ${l.nodeId ?? flow.workflowId}: ${l.message}`);
  // A publishing step that reported its failure instead of stopping the run.
  for (const [id, r] of Object.entries(state.nodeResults)) {
    const o = r.output as { ok?: unknown; error?: unknown } | undefined;
    if (o && typeof o === "object" && o.ok === false) {
      soft.push(id);
      lines.push(`ERROR ${id}: ${typeof o.error === "string" && o.error ? o.error : "failed"}`);
    }
  }
  const hard = Object.entries(state.nodeStates).filter(([, s]) => s.status === "Error");
  const failed = hard.length + soft.length;
  lines.push(state.halted ? "Rudo halted." : failed ? `Rudo completed with ${plural(failed, "failed step")}.` : "Rudo completed.");
  const statuses: Record<string, CanvasStatus> = {};
  let demo = false;
  for (const [id, s] of Object.entries(state.nodeStates)) {
    if (s.status === "Done") {
      const isDemo = state.nodeResults[id]?.meta?.demo === true;
      demo ||= isDemo && !soft.includes(id);
      statuses[id] = soft.includes(id) ? "error" : isDemo ? "demo" : "done";
    } else statuses[id] = s.status === "Error" ? "error" : "idle";
  }
  const name = flow.name || "This workflow";
  const broken = state.halted || failed > 0;
  const outcome: RunOutcome = broken ? "failed" : demo ? "progress" : "passed";
  const narration = state.halted
    ? `${name} stopped because a node failed. Open Execution to see the exact node and error.`
    : failed
      ? `${name} finished, but ${plural(failed, "step")} failed. Open Execution to see which.`
      : demo
        ? `${name} finished with demo results. Nothing was sent to an outside service.`
        : `${name} completed. Every step finished.`;
  return {
    lines: lines.map((l) => String(redactValue(l))),
    statuses,
    failed,
    firstError: hard[0]?.[0] ?? null,
    lastError: state.halted ? (hard.find(([, s]) => s.error)?.[1].error ?? null) : null,
    outcome,
    ...(broken ? { code: "RUDO_STEP_FAILED" as const } : demo ? { code: "DEMO_OUTPUT" as const } : {}),
    narration,
  };
}

// The records a run leaves in the diagnostics journal; contents never go
// there, only stages and outcomes.
export function runDiagnostics(runId: string, record: typeof recordDiagnostic = recordDiagnostic) {
  const put = (stage: string, outcome: string, code?: string) => void record({ source: "rudo", runId, stage, outcome, ...(code ? { code } : {}) });
  return {
    invalid: () => put("validate", "failed", "INVALID_RUDO"),
    started: () => put("execute", "started"),
    finished: (s: Pick<RunSummary, "outcome" | "code">) => put("execute", s.outcome, s.code),
    threw: () => put("execute", "failed", "RUDO_RUN_FAILED"),
  };
}

// The companion speaks the outcome in every window.
export function narrateFlow(message: string, send: (name: string, detail: unknown) => void = broadcastElvyEvent): void {
  const text = String(redactValue(message));
  send("elvy:state:change", { state: "speaking", source: "rudo" });
  send("elvy:flow:narration", { message: text });
}

// "Run from here": the last run's results of the nodes before the start
// stand (so the start node reads what its upstream produced), while the
// start node and everything after it run afresh. Without an earlier run of
// the same flow, nothing stands.
export function resumeFrom(last: ExecutionState | null, startNodeId: string, edges: CanvasEdge[]): ExecutionState | undefined {
  if (!last) return undefined;
  const after = new Set([startNodeId]);
  const queue = [startNodeId];
  while (queue.length) {
    const id = queue.shift()!;
    for (const e of edges)
      if (e.from === id && !after.has(e.to)) {
        after.add(e.to);
        queue.push(e.to);
      }
  }
  const keep = <T>(m: Record<string, T>) => Object.fromEntries(Object.entries(m).filter(([id]) => !after.has(id)));
  return { ...last, nodeStates: keep(last.nodeStates), nodeResults: keep(last.nodeResults), logs: [], halted: false };
}
