// Handing a workflow to the flow canvas. The hand-over is stored first so a
// canvas that is not on screen yet picks it up when it mounts; a mounted
// canvas takes it from the event and clears the stored copy itself.
import { readJson, removeKey, writeJson, type WriteResult } from "../../lib/storage";

export const PENDING_WORKFLOW_KEY = "zemra.rudo.pendingMontageWorkflow.v1";
export const IMPORT_EVENT = "zem:flow-import-workflow";

export interface WorkflowHandoff {
  schemaVersion: 1;
  id: string;
  source: string;
  createdAt: string;
  workflow: { workflowId?: string; name: string; nodes: unknown[]; edges: unknown[]; [key: string]: unknown };
}

export function makeHandoff(prefix: string, source: string, workflow: WorkflowHandoff["workflow"], now = new Date()): WorkflowHandoff {
  return { schemaVersion: 1, id: `${prefix}_${now.getTime().toString(36)}`, source, createdAt: now.toISOString(), workflow };
}

export function savePendingHandoff(h: WorkflowHandoff): WriteResult {
  return writeJson(PENDING_WORKFLOW_KEY, h);
}

export function loadPendingHandoff(): WorkflowHandoff | null {
  const h = readJson<WorkflowHandoff | null>(PENDING_WORKFLOW_KEY, null);
  return h && h.schemaVersion === 1 && Array.isArray(h.workflow?.nodes) ? h : null;
}

export function clearPendingHandoff(): void {
  removeKey(PENDING_WORKFLOW_KEY);
}

// What the canvas takes from a hand-over (the event's detail, or the stored
// copy when it mounts): a hand-over or a bare workflow, only with nodes, and
// its name. The stored copy is done with once its own hand-over, or one
// without an id, has been taken.
export function receiveHandoff(detail: unknown): { workflow: WorkflowHandoff["workflow"]; name: string } | null {
  const d = (detail ?? {}) as { id?: unknown; workflow?: unknown };
  const workflow = (d.workflow ?? d) as Partial<WorkflowHandoff["workflow"]>;
  if (!Array.isArray(workflow.nodes) || workflow.nodes.length === 0) return null;
  const pending = loadPendingHandoff();
  if (pending && (!d.id || pending.id === d.id)) clearPendingHandoff();
  return { workflow: workflow as WorkflowHandoff["workflow"], name: String(workflow.name ?? "Imported workflow") };
}

// Stores the hand-over, tells a mounted canvas, and asks the shell to show
// the canvas.
export function sendToCanvas(h: WorkflowHandoff, actionSource: string): void {
  savePendingHandoff(h);
  window.dispatchEvent(new CustomEvent(IMPORT_EVENT, { detail: h }));
  window.dispatchEvent(new CustomEvent("elvy:action", { detail: { action: "rudo:command", data: { handoffId: h.id, source: actionSource } } }));
}
