// Self-healing over the incident record: a failed run or test suite, and a
// failed tool call of the coding agent, become incidents (their secrets
// removed); a repair is handed to the coding agent as a filled-in request
// whose writes and commands still ask, counted against the safety switch;
// and an incident counts as resolved only when a later run of the same
// check was seen to pass. Nothing here changes a file.
import { workspaceContext } from "../../lib/workspaceContext";
import type { ToolFailure } from "../agents/loop/toolFailures";
import { safetySwitch } from "../security";
import { incidentBus, RecoveryManager, repairPrompt, sanitizeIncidentText, type HealthIssue, type Incident } from "./health";
import { healthResults, type HealthResult, type HealthResultInput } from "./healthResults";

export const MAX_REPAIR_ATTEMPTS = 3;
export const SELF_HEALING_AGENT = "SelfHealing";
export const INCIDENT_GONE = "This incident is no longer recorded. Run the check again to see whether it still fails.";
export const INCIDENT_RESOLVED = "This incident is resolved: a later run passed.";

// What identifies a re-run of the check an incident came from.
const checks = new Map<string, { check: string; kind: HealthResult["kind"]; workspace: string }>();

const TEST_COMMAND = /(?:^|[\s;&|(])(?:npm\s+(?:run\s+)?test|npx\s+(?:--no-install\s+)?(?:vitest|jest|mocha)|yarn\s+test|pnpm\s+(?:run\s+)?test|vitest|jest|pytest|python3?\s+-m\s+pytest|cargo\s+test|go\s+test)\b/i;
const BUILD_COMMAND = /(?:^|[\s;&|(])(?:npm\s+run\s+build|npx\s+(?:--no-install\s+)?(?:tsc|vite\s+build)|tsc|vite\s+build|cargo\s+build|make|yarn\s+build|pnpm\s+(?:run\s+)?build)\b/i;

const projectOf = (workspace: string) => workspace || "default";

function categoryOf(kind: HealthResult["kind"], label: string): string {
  if (kind === "test") return "test_failure";
  return /\bbuild\b/i.test(label) ? "build_failure" : "runtime_error";
}

function resolve(result: HealthResult) {
  for (const incident of incidentBus.listIncidents(projectOf(result.workspace))) {
    const from = checks.get(incident.id);
    if (!from || incident.state === "resolved") continue;
    // A passing suite shows the workspace's tests pass; any other run,
    // only that run again.
    const same = from.check === result.check || (from.kind === "test" && result.kind === "test" && result.failed === 0);
    if (!same) continue;
    const at = new Date().toISOString();
    incidentBus.updateIncident({
      ...incident,
      state: "resolved",
      history: [...incident.history, { timestamp: at, state: "resolved", agent: SELF_HEALING_AGENT, note: `Resolved: ${result.label} passed on a later run.` }],
    });
    safetySwitch.resetAttempts(incident.id);
  }
}

// A finished run or suite: it goes to the health results; a failure becomes
// an incident, a pass resolves the open incidents of the same check.
export function recordHealthResult(input: Omit<HealthResultInput, "workspace"> & { workspace?: string; rawOutput?: string }): { result: HealthResult; incident: Incident | null } {
  const { rawOutput, ...given } = input;
  const result = healthResults.publish({ ...given, workspace: given.workspace ?? workspaceContext().activePath() });
  if (result.success) {
    resolve(result);
    return { result, incident: null };
  }
  const counts = result.kind === "test" && result.failed ? ` (${result.failed} failed)` : "";
  const incident = incidentBus.createIncident({
    category: categoryOf(result.kind, result.label),
    message: `${result.label} failed${counts}${result.message ? `: ${result.message}` : "."}`,
    rawOutput,
    component: result.source,
    projectId: projectOf(result.workspace),
  });
  checks.set(incident.id, { check: result.check, kind: result.kind, workspace: result.workspace });
  return { result, incident };
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

// A failed tool call of the coding agent. A test or build command that
// failed is also a failed result of that check.
export function recordToolFailure(f: ToolFailure): Incident {
  const command = text(f.args.command);
  const target = command || text(f.args.path) || text(f.args.file_path) || text(f.args.url);
  const firstLine = f.error.split("\n").find((l) => l.trim()) ?? f.error;
  const kind = command && TEST_COMMAND.test(command) ? "test" : command && BUILD_COMMAND.test(command) ? "runtime" : null;
  if (kind) {
    healthResults.publish({
      kind,
      source: "coding agent",
      check: `agent:${command}`,
      label: command,
      workspace: f.workspace,
      success: false,
      exitCode: Number(/\(exit code (-?\d+)\)\s*$/.exec(f.error)?.[1] ?? NaN) || null,
      passed: 0,
      failed: 0,
      message: firstLine,
      at: f.at,
    });
  }
  const incident = incidentBus.createIncident({
    category: kind ? categoryOf(kind, command) : "tool_failure",
    severity: kind ? undefined : "medium",
    message: `The coding agent's ${f.tool} call failed${target ? ` (${target.slice(0, 200)})` : ""}: ${firstLine.slice(0, 500)}`,
    rawOutput: f.error,
    component: "coding agent",
    projectId: projectOf(f.workspace),
    detectedAt: f.at,
  });
  checks.set(incident.id, { check: kind ? `agent:${command}` : `tool:${f.tool}:${target}`, kind: kind ?? "runtime", workspace: f.workspace });
  return incident;
}

// The window event the coding agent's loop tells a failed tool call by
// (agents/loop/toolFailures.ts).
const TOOL_FAILED_EVENT = "zemra:agent-tool-failed";

let listening = false;

// From now on every failed tool call of the coding agent in this page
// becomes an incident. Called once when the page starts; later calls do
// nothing.
export function listenForAgentFailures(): void {
  if (listening || typeof window === "undefined") return;
  listening = true;
  window.addEventListener(TOOL_FAILED_EVENT, (e) => {
    const d = ((e as CustomEvent).detail ?? {}) as Partial<ToolFailure>;
    if (typeof d.tool !== "string" || typeof d.error !== "string") return;
    try {
      recordToolFailure({ tool: d.tool, error: d.error, args: d.args && typeof d.args === "object" ? d.args : {}, workspace: String(d.workspace ?? ""), at: String(d.at ?? new Date().toISOString()) });
    } catch (error) {
      console.warn("[SelfHealing] A failed tool call could not be recorded:", error);
    }
  });
}

function issueOf(incident: Incident): HealthIssue {
  return {
    id: incident.id,
    type: incident.category,
    severity: incident.severity === "critical" || incident.severity === "high" ? "critical" : "warning",
    message: incident.error.message,
    ...(incident.error.filePath ? { filePath: incident.error.filePath } : {}),
  };
}

const OUTPUT_LINES = 20;

// The request the coding agent is handed for an incident: the repair
// proposal's words, the end of what the failure printed, and the ask to
// show every change for approval.
export function incidentRepairPrompt(incident: Incident): string {
  const lines = repairPrompt(new RecoveryManager().createRecoveryPlan(issueOf(incident))).split("\n");
  const ask = lines.pop() ?? "";
  const output = sanitizeIncidentText(incident.error.rawOutput).split("\n").filter((l) => l.trim()).slice(-OUTPUT_LINES).join("\n");
  return [...lines, output ? `What the failure printed (secrets removed):\n${output}` : "", ask].filter(Boolean).join("\n");
}

// One repair attempt: refused while automatic changes are paused, after the
// third attempt, or for a resolved incident; otherwise the attempt is
// counted on the incident and the request to hand to the agent returned.
export function startIncidentRepair(id: string): { ok: true; prompt: string; attempt: number } | { ok: false; reason: string } {
  const incident = incidentBus.getIncident(id);
  if (!incident) return { ok: false, reason: INCIDENT_GONE };
  if (incident.state === "resolved") return { ok: false, reason: INCIDENT_RESOLVED };
  const refused = safetySwitch.refuseRepair(id, "this incident");
  if (refused) return { ok: false, reason: refused };
  const attempt = safetySwitch.getAttempts(id);
  const at = new Date().toISOString();
  const updated = incidentBus.updateIncident({
    ...incident,
    state: "repair_requested",
    attemptsCount: attempt,
    history: [...incident.history, { timestamp: at, state: "repair_requested", agent: SELF_HEALING_AGENT, note: `Repair handed to the coding agent (attempt ${attempt} of ${MAX_REPAIR_ATTEMPTS}).` }],
  });
  return { ok: true, prompt: incidentRepairPrompt(updated ?? incident), attempt };
}
