// Checks a draft before it runs: errors block a manual run, warnings are
// shown and the run goes on.
import { isReadableCondition } from "./expressions";
import { workflowConnectorRegistry, workflowCredentialResolver, type WorkflowConnectorRegistry } from "./plug";
import { getNodeDefinition, isLegacyBlueprint, nodeReadiness, type Readiness } from "./registry";

export interface ValidationItem {
  code: string;
  message: string;
  nodeId?: string;
}
export interface ValidationResult {
  valid: boolean;
  errors: ValidationItem[];
  warnings: ValidationItem[];
}

interface DraftNode {
  id?: string;
  typeId?: string;
  type?: string;
  label?: string;
  config?: Record<string, unknown>;
}
interface DraftEdge {
  from?: string;
  to?: string;
  source?: string;
  target?: string;
}

const REQUIRED: Record<string, string[]> = {
  "dev-http-request": ["url"],
  "dev-webhook-send": ["url"],
  "ai-image-gen": ["prompt"],
  "msg-slack-send": ["webhookUrl", "message"],
};

// A secret field may be kept behind a reference instead of inline.
function filled(config: Record<string, unknown>, key: string): boolean {
  const v = config[key];
  if (v !== undefined && v !== null && String(v).trim() !== "") return true;
  return typeof config.credentialId === "string" && config.credentialId.trim() !== "" && key === "webhookUrl";
}

// What a node needs before its own settings count as set up.
const SETUP_KEYS: Record<string, string[]> = { ...REQUIRED, "trigger-schedule": ["cron"], "trigger-webhook": ["path"] };

// The badge of a node on the canvas: its type's readiness until the node
// itself is set up (its required settings filled) or verified (a run or the
// user marked it done).
export function nodeBadgeReadiness(node: { typeId: string; status?: string; config?: Record<string, unknown> }, isServiceConnected?: (typeId: string) => boolean): Readiness {
  const r = nodeReadiness(node.typeId, isServiceConnected);
  if (r !== "setup_required" && r !== "credential_required") return r;
  if (node.status === "done") return "ready";
  const keys = r === "setup_required" ? SETUP_KEYS[node.typeId] : undefined;
  return keys && keys.every((k) => filled(node.config ?? {}, k)) ? "ready" : r;
}

export function validateRudoDraft(draft: { nodes?: DraftNode[]; edges?: DraftEdge[] }): ValidationResult {
  const nodes = draft.nodes ?? [];
  const edges = draft.edges ?? [];
  const errors: ValidationItem[] = [];
  const warnings: ValidationItem[] = [];
  if (!nodes.length) errors.push({ code: "EMPTY_RUDO", message: "Add at least one node before running the flow." });
  const ids = new Set<string>();
  for (const node of nodes) {
    const id = String(node.id ?? "").trim();
    const type = String(node.typeId ?? node.type ?? "").trim();
    const label = node.label || type || id;
    if (!id) {
      errors.push({ code: "NODE_ID_MISSING", message: "Every node must have an id." });
      continue;
    }
    if (ids.has(id)) errors.push({ code: "NODE_ID_DUPLICATE", message: `Duplicate node id: ${id}`, nodeId: id });
    ids.add(id);
    if (isLegacyBlueprint(type)) warnings.push({ code: "LEGACY_BLUEPRINT_NODE", message: `${label} is a legacy blueprint node. Replace it with a production node from the palette.`, nodeId: id });
    const config = node.config ?? {};
    const missing = (REQUIRED[type] ?? []).filter((k) => !filled(config, k));
    if (missing.length) warnings.push({ code: "CONFIG_REQUIRED", message: `${label} needs: ${missing.join(", ")}.`, nodeId: id });
    if ((type === "logic-if-else" || type === "logic-filter") && !isReadableCondition(config.condition)) {
      warnings.push({ code: "CONDITION_UNREADABLE", message: `${label}: the condition has no comparison, so it always reads as false. Write it like {{input.score}} >= 80.`, nodeId: id });
    }
    if (type && !getNodeDefinition(type) && !/^(webhook|zem_agent|if_else|ifelse|http_request|http)$/.test(type)) {
      warnings.push({ code: "NODE_TYPE_UNKNOWN", message: `${label} uses a node type this build does not know: ${type}.`, nodeId: id });
    }
  }
  for (const edge of edges) {
    const from = String(edge.from ?? edge.source ?? "").trim();
    const to = String(edge.to ?? edge.target ?? "").trim();
    if (!from || !to) {
      errors.push({ code: "EDGE_ENDPOINT_MISSING", message: "Every connection needs a source and target." });
      continue;
    }
    if (!ids.has(from)) errors.push({ code: "EDGE_SOURCE_UNKNOWN", message: `Connection source does not exist: ${from}` });
    if (!ids.has(to)) errors.push({ code: "EDGE_TARGET_UNKNOWN", message: `Connection target does not exist: ${to}` });
    if (from === to) errors.push({ code: "SELF_CONNECTION", message: `A node cannot connect to itself: ${from}`, nodeId: from });
  }
  return { valid: errors.length === 0, errors, warnings };
}

// "Test Setup" on one node, said line by line as it goes: a node a connector
// serves asks that connector (a Slack node without a message sends a check
// message of its own); any other node is checked on its own, and what its
// run still depends on is said.
export async function testNodeSetup(
  node: { id: string; label?: string; typeId: string; config: Record<string, unknown> },
  log: (line: string) => void,
  { registry = workflowConnectorRegistry(), fetchImpl = fetch }: { registry?: WorkflowConnectorRegistry; fetchImpl?: typeof fetch } = {},
): Promise<void> {
  const label = node.label || node.id;
  if (registry.has(node.typeId)) {
    log(`Testing connector setup: ${label}`);
    const config = node.typeId === "msg-slack-send" && !node.config.message ? { ...node.config, message: `Zemora Rudo connection check for ${label}` } : node.config;
    try {
      const r = await registry.test(node.typeId, config, { fetchImpl, variables: {}, resolveCredential: workflowCredentialResolver() });
      // Verified only when the service itself answered.
      if (!r.ok) log(`Error: ${r.message}`);
      else if (r.checked === false) log(`${label}: the settings are complete. ${r.message}`);
      else log(r.message ? `Connector setup verified: ${label} — ${r.message}` : `Connector setup verified: ${label}`);
    } catch (e) {
      log(`Error: ${e instanceof Error ? e.message : String(e)}`);
    }
    return;
  }
  const v = validateRudoDraft({ nodes: [node], edges: [] });
  const issue = [...v.errors, ...v.warnings][0];
  if (issue) log(`Setup required: ${issue.message}`);
  else if (node.typeId.startsWith("media-")) log(`${label} configuration is valid. Local Media Rudo runtime will be checked when the flow runs.`);
  else log(`${label} configuration is valid. Runtime dependencies will be checked when the flow runs.`);
}
