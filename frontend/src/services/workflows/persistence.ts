// The optional flow persistence server: drafts, versions and background
// runs. Its address is a build setting that ships empty, so every call fails
// with the not-configured message and the editor keeps flows locally.
import { scrubWorkflow } from "./secrets";
import type { WorkflowRecord } from "./library";

export const NOT_CONFIGURED = "Rudo persistence server is not configured";
export const PERSISTENCE_TIMEOUT_MS = 8000;

export class RudoServerError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export interface PersistenceOptions {
  baseUrl?: string;
  apiKey?: string;
  fetchImpl?: typeof fetch;
  timeoutMs?: number;
}

// The draft as the server takes it: no secret values and no references to
// this device's secure store.
export function draftBody(w: WorkflowRecord) {
  const clean = scrubWorkflow(w);
  return {
    workflowId: w.workflowId,
    name: w.name,
    nodes: clean.nodes.map((n) => ({ id: n.id, type: n.typeId, typeId: n.typeId, label: n.label, desc: n.desc ?? "", x: n.x, y: n.y, status: n.status ?? "idle", feedback: n.feedback ?? "", config: n.config })),
    edges: w.edges.map((e) => ({ id: e.id, source: e.from, target: e.to, branch: e.branch ?? "" })),
    groups: w.groups,
    subflows: w.subflows.map((s) => scrubWorkflow(s)),
    runtime: w.runtime,
  };
}

export function createPersistenceClient(options: PersistenceOptions = {}) {
  const root = String(options.baseUrl ?? "").replace(/\/+$/, "");
  const call = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    if (!root) throw new Error(NOT_CONFIGURED);
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), options.timeoutMs ?? PERSISTENCE_TIMEOUT_MS);
    try {
      const headers: Record<string, string> = { "content-type": "application/json" };
      if (options.apiKey) headers["x-zem-api-key"] = options.apiKey;
      const res = await (options.fetchImpl ?? fetch)(`${root}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body), signal: controller.signal });
      const text = await res.text();
      let data: unknown = null;
      try {
        data = text ? JSON.parse(text) : null;
      } catch {
        data = text;
      }
      if (!res.ok) {
        const err = data && typeof data === "object" && typeof (data as { error?: unknown }).error === "string" ? (data as { error: string }).error : `Rudo server returned ${res.status}`;
        throw new RudoServerError(err, res.status);
      }
      return data as T;
    } catch (e) {
      if (controller.signal.aborted) throw new Error(`Rudo server did not answer within ${(options.timeoutMs ?? PERSISTENCE_TIMEOUT_MS) / 1000} s`);
      throw e;
    } finally {
      clearTimeout(timer);
    }
  };
  const id = (v: string) => encodeURIComponent(v);
  return {
    configured: Boolean(root),
    list: () => call<unknown>("GET", "/api/v1/flows"),
    load: (flowId: string) => call<unknown>("GET", `/api/v1/flows/${id(flowId)}`),
    saveDraft: (w: WorkflowRecord) => call<unknown>("PUT", `/api/v1/flows/${id(w.workflowId)}/draft`, draftBody(w)),
    publish: (flowId: string) => call<{ version?: number }>("POST", `/api/v1/flows/${id(flowId)}/publish`, {}),
    activate: (flowId: string, version: number) => call<unknown>("POST", `/api/v1/flows/${id(flowId)}/activate`, { version }),
    pause: (flowId: string) => call<unknown>("POST", `/api/v1/flows/${id(flowId)}/pause`),
    run: (flowId: string) => call<{ runId?: string; status?: string }>("POST", `/api/v1/flows/${id(flowId)}/run`, { source: "rudo-ui" }),
    getRun: (runId: string) => call<{ runId?: string; status?: string }>("GET", `/api/v1/runs/${id(runId)}`),
    cancelRun: (runId: string) => call<unknown>("POST", `/api/v1/runs/${id(runId)}/cancel`),
    retryRun: (runId: string) => call<{ runId?: string }>("POST", `/api/v1/runs/${id(runId)}/retry`),
  };
}
