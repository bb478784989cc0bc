// The routine builder: a request for an automation becomes a workflow in
// the user's library ("My Workflows" in Rudo). A matching template is
// copied, else a starter flow is built from the request's words. When the
// Rudo editor is open it builds the flow itself (it holds the library while
// open); otherwise the library is written here and read back, so a routine
// is reported only once it is really stored.
import { errorText } from "../../lib/invoke";
import type { Template } from "../workflows/catalog";
import { readLibrary, upsertWorkflow, workflowFromOutside, writeLibrary } from "../workflows/library";
import { matchTemplate, promptToFlow } from "../workflows/promptFlow";
import { RUDO_TEMPLATES } from "../workflows/templates";
import { defaultCrossWorkspaceOrchestrator, type CrossWorkspaceOrchestrator, type GatewayExecutor } from "./gateway";
import { normalizeZemAgentRequest } from "./routing";

export type RoutineResult =
  | { ok: true; text: string; workflowId: string; name: string; steps: number }
  | { ok: false; text: string; reason: string };

export const NO_ROUTINE_WORDS = "the request has no words to build a routine from.";

const refused = (reason: string): RoutineResult => ({ ok: false, reason, text: `Rudo routine was not created: ${reason}` });

function stored(workflowId: string | null | undefined, fallbackName = ""): RoutineResult {
  const record = workflowId ? readLibrary().workflows.find((w) => w.workflowId === workflowId) : undefined;
  if (!record) return refused("the flows list did not keep it (the storage may be full).");
  const name = record.name || fallbackName;
  const steps = record.nodes.length;
  return { ok: true, workflowId: record.workflowId, name, steps, text: `Rudo routine "${name}" is in My Workflows (${steps} step${steps === 1 ? "" : "s"}, draft).` };
}

// Written here: the library as stored, plus the new routine, opened.
export function synthesizeRoutine(prompt: string, { templates = () => RUDO_TEMPLATES }: { templates?: () => Template[] } = {}): RoutineResult {
  const text = String(prompt ?? "").trim();
  if (!text) return refused(NO_ROUTINE_WORDS);
  const lib = readLibrary();
  const match = matchTemplate(text, templates());
  const record = match
    ? workflowFromOutside(lib, { name: match.name, nodes: match.nodes, edges: match.edges }, { name: match.name, sourceTemplateId: match.id })
    : (() => {
        const flow = promptToFlow(text);
        return workflowFromOutside(lib, flow, { name: flow.name });
      })();
  let written;
  try {
    written = writeLibrary(upsertWorkflow(lib, record, true));
  } catch (error) {
    return refused(errorText(error));
  }
  if (!written.ok) return refused(written.error);
  return stored(record.workflowId, record.name);
}

// The library's own builder as the "rudo" destination, for when no editor
// is open to take the request.
export function routineHandler(options: { templates?: () => Template[] } = {}): GatewayExecutor {
  return ({ request }) => {
    const r = synthesizeRoutine(request.input, options);
    if (!r.ok) return { status: "error", error: r.reason };
    return { status: "completed", summary: r.text, artifacts: [{ type: "workflow", workflowId: r.workflowId, name: r.name }] };
  };
}

// A routine for the request through whoever builds routines in this page:
// the open editor, else the library builder. The answer is read back from
// the stored library either way.
export async function createRoutine(prompt: string, cross: CrossWorkspaceOrchestrator = defaultCrossWorkspaceOrchestrator, options: { templates?: () => Template[] } = {}): Promise<RoutineResult> {
  const text = String(prompt ?? "").trim();
  if (!text) return refused(NO_ROUTINE_WORDS);
  const handler = cross.handlerOf("rudo");
  if (!handler) return synthesizeRoutine(text, options);
  const request = normalizeZemAgentRequest({ input: text, source: "elvy", capability: "rudo.create" });
  let out: unknown;
  try {
    out = await handler({ request, route: { destination: "flow", capability: "rudo.create", confidence: 1, reason: "A routine was asked for.", source: "elvy", requiresClarification: false }, context: {}, runId: "" });
  } catch (error) {
    return refused(errorText(error));
  }
  const o = (out ?? {}) as { status?: unknown; error?: unknown; artifacts?: Array<{ workflowId?: unknown }> };
  if (o.status === "error") return refused(String(o.error ?? "the flow builder failed."));
  const id = o.artifacts?.map((a) => a?.workflowId).find((v): v is string => typeof v === "string" && !!v);
  return stored(id);
}
