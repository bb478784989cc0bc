// Turning a finished builder draft into a workflow template, and checking any
// template against the node library before it may be saved.
import type { Template, TemplateNode } from "../workflows/catalog";
import { getNodeDefinition, isLegacyBlueprint, type NodeDefinition, type NodeField } from "../workflows/registry";
import { credentialDefinition, credentialServiceForNode } from "../vault/definitions";

export interface ResolvedField {
  value?: unknown;
  source?: "profile" | "user_input";
  confirmed?: boolean;
  confirmedAt?: string;
  declined?: boolean;
  reason?: string;
}

export interface Step {
  stepId: string;
  intentCategory: string;
  typeId: string;
  label: string;
  desc: string;
  profileFields: string[];
  extractedConfig: Record<string, unknown>;
  resolvedFields: Record<string, ResolvedField>;
  missingFields: string[];
  wiredFields: Record<string, string>;
  extraction: { parsed: boolean; rejectedKeys: string[]; invalidOptions: string[]; error: string };
}

export interface AssembleDraft {
  sessionId: string;
  name: string;
  goal: string;
  categories: string[];
  steps: Step[];
  output: { type: string; config: Record<string, unknown>; loopBack: boolean };
}

// Fields the connector layer fills itself, and so never asked for.
const SERVICE_FIELDS = new Set(["endpoint", "method", "headers", "body", "credentialId"]);

export function requiredFields(def: NodeDefinition | undefined): NodeField[] {
  return (def?.config ?? []).filter((f) => f.type !== "password" && f.default === undefined && !SERVICE_FIELDS.has(f.key));
}

export const askMarker = (key: string) => `<<ask:${key}>>`;
const ASK = /^<<ask:([^>]+)>>$/;

const isEmpty = (v: unknown) => v === undefined || v === null || (typeof v === "string" && v.trim() === "") || (Array.isArray(v) && v.length === 0);

// Defaults, then what a model extracted, then what the user confirmed; only
// the node's own keys and never a password field.
export function composeConfig(step: Step): { config: Record<string, unknown>; unresolved: string[] } {
  const def = getNodeDefinition(step.typeId);
  const fields = def?.config ?? [];
  const own = new Set(fields.filter((f) => f.type !== "password").map((f) => f.key));
  const config: Record<string, unknown> = {};
  for (const f of fields) if (f.type !== "password" && f.default !== undefined) config[f.key] = f.default;
  for (const [k, v] of Object.entries(step.extractedConfig)) if (own.has(k) && !isEmpty(v)) config[k] = v;
  for (const [k, r] of Object.entries(step.resolvedFields)) if (own.has(k) && r.confirmed && !isEmpty(r.value)) config[k] = r.value;
  for (const [k, ref] of Object.entries(step.wiredFields)) if (isEmpty(config[k])) config[k] = ref;
  const unresolved: string[] = [];
  for (const f of requiredFields(def)) {
    if (isEmpty(config[f.key])) {
      config[f.key] = askMarker(f.key);
      unresolved.push(f.key);
    }
  }
  const service = credentialServiceForNode(step.typeId);
  if (service && isEmpty(config.credentialId)) config.credentialId = service;
  return { config, unresolved };
}

const CATEGORY_LABEL: Record<string, string> = {
  social: "📱 Social Media",
  messaging: "📱 Social Media",
  media: "🎬 Media AI",
  email: "📧 Email & CRM",
  crm: "📧 Email & CRM",
  ai: "🎨 Content AI",
  devops: "🔧 Dev & DevOps",
  finance: "💼 Business Ops",
  project: "💼 Business Ops",
  storage: "💼 Business Ops",
  data: "📊 Analytics",
};

export function templateSlug(name: string): string {
  return String(name ?? "").toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "") || "custom-flow";
}

function cutName(text: string): string {
  if (text.length <= 48) return text;
  const cut = text.slice(0, 45);
  const word = cut.replace(/\s+\S*$/, "");
  return `${(word || cut).trimEnd()}…`;
}

export function templateName(draft: Pick<AssembleDraft, "name" | "goal">, nodes: Array<{ typeId: string; label: string }>): string {
  const goal = String(draft.goal ?? "").trim();
  const name = String(draft.name ?? "").trim();
  if (name && name !== goal && name.length <= 48) return name;
  const g = goal.toLowerCase();
  const period = /\b(?:daily|every day)\b/.test(g) ? "Daily" : /\b(?:weekly|every week|every monday)\b/.test(g) ? "Weekly" : /\b(?:monthly|every month)\b/.test(g) ? "Monthly" : "";
  const actions = nodes.filter((n) => getNodeDefinition(n.typeId)?.cat !== "triggers");
  const pick = actions.at(-1) ?? actions[0];
  if (period && pick) {
    const full = `${period} ${pick.label}`;
    return full.length > 48 ? `${full.slice(0, 45)}…` : full;
  }
  if (goal) return cutName(goal);
  return "Custom flow";
}

export function assembleTemplate(draft: AssembleDraft, { existingIds = [] }: { existingIds?: Iterable<string> } = {}): Template & { unresolved: Array<{ nodeId: string; key: string }> } {
  const nodes: Array<TemplateNode & { intentCategory: string }> = [];
  const unresolved: Array<{ nodeId: string; key: string }> = [];
  let row = 0;
  const known = draft.steps.filter((s) => getNodeDefinition(s.typeId));
  known.forEach((step, i) => {
    const def = getNodeDefinition(step.typeId)!;
    const { config, unresolved: missing } = composeConfig(step);
    for (const key of missing) unresolved.push({ nodeId: step.stepId, key });
    nodes.push({ id: step.stepId, typeId: step.typeId, x: 40 + i * 220, y: 150 + row * 140, label: step.label || def.name, desc: def.desc, config, intentCategory: step.intentCategory });
    if (def.outputs.length > 1) row += 1;
  });
  const edges: Array<{ from: string; to: string; branch?: string; label?: string }> = [];
  for (let i = 0; i + 1 < nodes.length; i++) {
    edges.push(nodes[i].typeId === "logic-peak-slot" ? { from: nodes[i].id, to: nodes[i + 1].id, branch: "publish" } : { from: nodes[i].id, to: nodes[i + 1].id });
  }
  const loop = nodes.find((n) => n.intentCategory === "logic_loop");
  if (draft.output?.loopBack && nodes.length > 2 && loop && loop !== nodes.at(-1)) edges.push({ from: nodes.at(-1)!.id, to: loop.id, label: "next cycle" });

  const name = templateName(draft, nodes);
  const taken = new Set(existingIds);
  const base = templateSlug(name);
  let id = base;
  for (let k = 2; taken.has(id); k++) id = `${base}-${k}`;
  const firstAction = nodes.find((n) => getNodeDefinition(n.typeId)?.cat !== "triggers") ?? nodes[0];
  const icon = (firstAction && getNodeDefinition(firstAction.typeId)?.icon) || "LayoutTemplate";
  const catNode = nodes.find((n) => CATEGORY_LABEL[getNodeDefinition(n.typeId)?.cat ?? ""]);
  const category = catNode ? CATEGORY_LABEL[getNodeDefinition(catNode.typeId)!.cat] : "💼 Business Ops";
  const n = nodes.length;
  return {
    id,
    name,
    icon,
    category,
    difficulty: n <= 3 ? "Beginner" : n <= 6 ? "Intermediate" : "Advanced",
    estimatedTime: `${Math.max(5, 2 * n)} min`,
    desc: draft.goal || "Template built with the guided Rudo template builder.",
    description: draft.goal || "Template built with the guided Rudo template builder.",
    tags: [...draft.categories],
    nodes,
    edges,
    origin: "zemra-template-builder",
    createdAt: new Date().toISOString(),
    builderSessionId: draft.sessionId,
    unresolved,
  };
}

const ACCOUNT_CATEGORIES = new Set(["social", "messaging", "email", "crm", "data", "storage", "project", "finance"]);

export function templateSummary(t: Template, connected: Set<string>): string {
  const lines = [`**${t.name}**`, String(t.desc ?? ""), "", "Rudo:", ...t.nodes.map((n, i) => `${i + 1}. ${n.label}`)];
  const have: string[] = [];
  const need: string[] = [];
  for (const node of t.nodes) {
    if (!ACCOUNT_CATEGORIES.has(getNodeDefinition(node.typeId)?.cat ?? "")) continue;
    const service = credentialServiceForNode(node.typeId);
    if (!service) continue;
    const label = credentialDefinition(service)?.label ?? service;
    const list = connected.has(service) ? have : need;
    if (!list.includes(label)) list.push(label);
  }
  if (have.length || need.length) lines.push("");
  if (have.length) lines.push(`Already connected: ${have.join(", ")}.`);
  if (need.length) lines.push(`Accounts to connect before it runs: ${need.join(", ")}.`);
  return lines.join("\n");
}

// ---- validation ---------------------------------------------------------------------------

export interface ValidationProblem {
  code: string;
  message: string;
  nodeId?: string;
}

export interface TemplateValidation {
  valid: boolean;
  errors: ValidationProblem[];
  warnings: ValidationProblem[];
  unknownNodeIds: string[];
  legacyNodeIds: string[];
  missingConfig: Array<{ nodeId: string; key: string }>;
}

// Settings every node may carry beside its own schema's: the saved account,
// the approval gate and the executor's own routing.
const NODE_WIDE_KEYS = new Set(["credentialId", "approvalRequired", "onError", "joinStrategy"]);

export function validateRudoTemplate(template: unknown): TemplateValidation {
  const errors: ValidationProblem[] = [];
  const warnings: ValidationProblem[] = [];
  const unknownNodeIds: string[] = [];
  const legacyNodeIds: string[] = [];
  const missingConfig: Array<{ nodeId: string; key: string }> = [];
  const done = () => ({ valid: errors.length === 0, errors, warnings, unknownNodeIds, legacyNodeIds, missingConfig });
  if (!template || typeof template !== "object") {
    errors.push({ code: "template_missing", message: "No template object was produced." });
    return done();
  }
  const t = template as { id?: unknown; name?: unknown; nodes?: unknown; edges?: unknown };
  if (typeof t.id !== "string" || !t.id.trim()) errors.push({ code: "id_missing", message: "Template needs a non-empty id." });
  if (typeof t.name !== "string" || !t.name.trim()) errors.push({ code: "name_missing", message: "Template needs a name." });
  if (!Array.isArray(t.nodes)) errors.push({ code: "nodes_missing", message: "Template needs a nodes array." });
  if (!Array.isArray(t.edges)) errors.push({ code: "edges_missing", message: "Template needs an edges array." });
  if (!Array.isArray(t.nodes) || !Array.isArray(t.edges)) return done();
  const nodes = t.nodes as Array<{ id?: unknown; typeId?: unknown; type?: unknown; config?: unknown }>;
  const edges = t.edges as Array<{ from?: unknown; to?: unknown }>;
  if (!nodes.length) {
    errors.push({ code: "nodes_empty", message: "A template must contain at least one node." });
    return done();
  }
  const ids = new Set<string>();
  let triggers = 0;
  for (const node of nodes) {
    const id = typeof node?.id === "string" ? node.id.trim() : "";
    if (!id) {
      errors.push({ code: "node_id_missing", message: "Every node needs an id." });
      continue;
    }
    if (ids.has(id)) errors.push({ code: "node_id_duplicate", message: `Duplicate node id "${id}".`, nodeId: id });
    ids.add(id);
    const type = String(node.typeId ?? node.type ?? "").trim();
    if (!type) {
      errors.push({ code: "node_type_missing", message: `Node "${id}" has no typeId.`, nodeId: id });
      continue;
    }
    if (isLegacyBlueprint(type)) {
      legacyNodeIds.push(id);
      errors.push({ code: "node_type_legacy", message: `Node "${id}" uses the retired blueprint node "${type}", which has no live provider.`, nodeId: id });
      continue;
    }
    const def = getNodeDefinition(type);
    if (!def) {
      unknownNodeIds.push(id);
      errors.push({ code: "node_type_unknown", message: `Node "${id}" references "${type}", which does not exist in the Rudo node registry.`, nodeId: id });
      continue;
    }
    if (def.cat === "triggers") triggers += 1;
    const config = node.config && typeof node.config === "object" ? (node.config as Record<string, unknown>) : {};
    const keys = new Set(def.config.map((f) => f.key));
    for (const [key, value] of Object.entries(config)) {
      if (!keys.has(key) && !NODE_WIDE_KEYS.has(key)) warnings.push({ code: "config_key_unknown", message: `Node "${id}" sets "${key}", which the "${type}" schema does not define.`, nodeId: id });
      const ask = typeof value === "string" ? ASK.exec(value.trim()) : null;
      if (ask) {
        missingConfig.push({ nodeId: id, key: ask[1] });
        errors.push({ code: "config_unresolved", message: `Node "${id}" still needs a value for "${ask[1]}".`, nodeId: id });
      }
    }
  }
  const linked = new Set<string>();
  for (const edge of edges) {
    const from = typeof edge?.from === "string" ? edge.from : "";
    const to = typeof edge?.to === "string" ? edge.to : "";
    if (!from || !to) {
      errors.push({ code: "edge_incomplete", message: "An edge is missing its from/to node." });
      continue;
    }
    if (!ids.has(from)) errors.push({ code: "edge_source_unknown", message: `An edge starts at the unknown node "${from}".` });
    if (!ids.has(to)) errors.push({ code: "edge_target_unknown", message: `An edge ends at the unknown node "${to}".` });
    if (from === to) errors.push({ code: "edge_self_loop", message: `Node "${from}" is connected to itself.`, nodeId: from });
    linked.add(from);
    linked.add(to);
  }
  if (ids.size > 1) for (const id of ids) if (!linked.has(id)) warnings.push({ code: "node_orphaned", message: `Node "${id}" is not connected to anything.`, nodeId: id });
  if (triggers === 0) errors.push({ code: "trigger_missing", message: "The flow has no trigger node — it could never start." });
  if (triggers > 1) warnings.push({ code: "trigger_multiple", message: `The flow has ${triggers} trigger nodes.` });
  return done();
}

export function describeValidation(v: TemplateValidation): string {
  if (v.valid) {
    const n = v.warnings.length;
    return `Template passed validation${n ? ` (${n} warning${n === 1 ? "" : "s"})` : ""}.`;
  }
  const n = v.errors.length;
  const lines = [`I can't save this template yet — ${n} problem${n === 1 ? "" : "s"}:`, ...v.errors.slice(0, 8).map((e) => `• ${e.message}`)];
  if (n > 8) lines.push(`• …and ${n - 8} more.`);
  return lines.join("\n");
}
