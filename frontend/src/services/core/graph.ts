// The company map: the root, its first ring of capabilities and their
// children, laid out on spheres in 0-100 map units with a deterministic
// jitter, so the same graph always lands in the same place.
import { workPacketCatalogues, type CatalogueKind } from "../builder/catalogues";

export type NodeType =
  | "brain"
  | "core"
  | "registry"
  | "product"
  | "department"
  | "staff_role"
  | "agent_template"
  | "rudo_template"
  | "elvy_forge_recipe"
  | "elvy_guardrails_pattern"
  | "spatial_graph_pattern"
  | "ads_platform"
  | "api_connector"
  | "creator_lane"
  | "blueprint"
  | "capability"
  | "workspace";

export interface CoreTask {
  id: string;
  label: string;
  departmentIds: string[];
  modes: string[];
  approvalRequired: boolean;
  agentTemplateId?: string;
}

export interface CoreNode {
  id: string;
  label: string;
  type: NodeType;
  parentId: string | null;
  x: number;
  y: number;
  z: number;
  summary: string;
  capabilities: string[];
  capabilityId: string;
  departmentId: string;
  riskLevel: string;
  health: string;
  adapterStatus: string;
  agent: string;
  staffRoles: string[];
  category: string;
  mainAgentId: "zemraagent";
  relatedTasks: CoreTask[];
  live?: boolean;
  plugins?: unknown[];
}

export interface LateralEdge {
  from: string;
  to: string;
  label: string;
}

export interface CoreGraph {
  agentId: "zemraagent";
  identity: { id: string; name: string; role: string; greeting: string; principle: string; surfaces: string[] };
  autonomyMode: "safe_autopilot_v1";
  tenantId: string;
  companyId: string;
  adapters: Record<string, { status: string; reason?: string; [k: string]: unknown }>;
  pendingApprovals: unknown[];
  companies: unknown[];
  surfaces: Array<{ id: string; label: string; linkMode: string }>;
  operatingPipeline: Array<{ id: string; label: string }>;
  theCreator: unknown;
  capabilityBlueprints: CatalogueNodeSeed[];
  mainAgentTasks: CoreTask[];
  nodes: CoreNode[];
  edges: Array<{ from: string; to: string }>;
  lateralEdges: LateralEdge[];
  source: "core_api" | "local_fallback";
  generatedAt: string;
  policies: unknown[];
  shape: "galaxy" | "mesh";
}

export interface LiveStats {
  skills: number;
  skillCategories: number;
  tools: number;
  flows: { saved: number; published: number; active: number };
  memory: number;
  accounts: string;
  publicApis: number;
}

export const ROOT_ID = "company_brain";

export interface CatalogueNodeSeed {
  id: string;
  label: string;
  summary?: string;
  category?: string;
  departmentId?: string;
  capabilityId?: string;
  riskLevel?: string;
  health?: string;
}

type Seed = Partial<CoreNode> & { id: string; label: string; type: NodeType };

const DEPARTMENTS: ReadonlyArray<[id: string, label: string, roles: string[], capability: string]> = [
  ["ceo", "CEO Desk", ["Chief of staff", "Strategy analyst", "Board briefer"], "daily_ceo_brief"],
  ["sales", "Sales", ["Lead qualifier", "Pipeline analyst", "Follow-up writer"], "pipeline_summary"],
  ["comms", "Comms", ["Inbox triager", "Message drafter", "Channel manager"], "draft_message"],
  ["finance", "Finance", ["Cashflow analyst", "Invoice clerk", "Budget controller"], "cashflow_check"],
  ["docs_legal", "Docs / Legal", ["Contract reviewer", "Policy writer", "Records keeper"], "document_review"],
  ["operations", "Operations", ["Ops monitor", "Process runner", "Vendor coordinator"], "ops_monitor"],
  ["web_growth", "Web / Growth", ["Growth analyst", "Site builder", "SEO editor"], "growth_plan"],
  ["media_studio", "Footage Studio", ["Montage planner", "Storyboard artist", "Render supervisor"], "montage_plan"],
  ["hr_admin", "HR / Admin", ["People partner", "Access reviewer", "Onboarding guide"], "access_review"],
];

const CREATOR_LANES: ReadonlyArray<[string, string]> = [
  ["creator_reels", "Reels / Shorts"],
  ["creator_clips", "Clip Finder"],
  ["creator_animation", "Animation Board"],
  ["creator_comics", "Comic Studio"],
  ["creator_illustration", "Illustration"],
  ["creator_footage", "Footage"],
  ["creator_approval_gates", "Approval Gates"],
  ["ads_studio", "Ads Studio"],
  ["media_illustration_engine", "Illustration Engine"],
];

// The blueprints the command routes name; the catalogue adds its own.
export const BUILT_IN_BLUEPRINTS: readonly CatalogueNodeSeed[] = [
  { id: "bp_research", label: "Research Report", departmentId: "ceo", capabilityId: "research_report", summary: "Evidence-backed research briefs.", riskLevel: "read_or_draft" },
  { id: "bp_support_escalation", label: "Support Escalation", departmentId: "comms", capabilityId: "support_triage", summary: "Ticket triage and escalation drafts.", riskLevel: "read_or_draft" },
  { id: "bp_privacy_guard", label: "Privacy Guard", departmentId: "docs_legal", capabilityId: "pii_sanitization", summary: "PII detection and sanitising before anything leaves.", riskLevel: "approval_required" },
  { id: "bp_market_intel", label: "Market Intel", departmentId: "web_growth", capabilityId: "competitive_analysis", summary: "Competitor and market signals.", riskLevel: "read_or_draft" },
  { id: "bp_website_builder", label: "Website Builder", departmentId: "web_growth", capabilityId: "website_build", summary: "Website studio plans and approval-gated starter files.", riskLevel: "approval_required" },
];

const task = (id: string, label: string, departmentIds: string[], modes: string[], approvalRequired = false, agentTemplateId?: string): CoreTask => ({ id, label, departmentIds, modes, approvalRequired, agentTemplateId });

export const MAIN_AGENT_TASKS: readonly CoreTask[] = [
  task("task_daily_ceo_brief", "Daily CEO brief", ["ceo", ROOT_ID], ["summarize", "daily_ceo_brief"]),
  task("task_safe_health_check", "Safe health check", ["monitoring", "ceo"], ["summarize", "observe"]),
  task("task_public_api_connector_setup", "Public API connector setup", ["public_api_connectors", "accounts_registry"], ["observe", "public_api_connectors"], true),
  task("task_elvy_forge_recipe", "ELVY Forge recipe", ["elvy_forge", "code"], ["draft", "elvy_forge"]),
  task("task_elvy_guardrails_review", "ELVY guardrails review", ["elvy_guardrails", "approvals"], ["recommend", "elvy_guardrails"], true),
  task("task_spatial_graph_system", "Spatial graph system", ["spatial_graph"], ["draft", "spatial_graph_design"]),
  task("task_reference_workflow_pack", "Reference workflow pack", ["flows_registry", "flows_reference_pack"], ["recommend", "workflow_reference_pack"]),
  task("task_crm_lead_router", "CRM lead router", ["sales"], ["summarize", "pipeline_summary"]),
  task("task_customer_response_draft", "Customer response draft", ["comms", "bp_support_escalation"], ["draft", "draft_message"], true),
  task("task_pipeline_followup", "Pipeline follow-up", ["sales", "comms"], ["draft", "pipeline_summary"]),
  task("task_cashflow_review", "Cashflow review", ["finance"], ["summarize", "cashflow_check"]),
  task("task_legal_document_review", "Legal document review", ["docs_legal"], ["recommend", "document_review"], true),
  task("task_ops_monitor", "Operations monitor", ["operations", "monitoring"], ["observe", "ops_monitor"]),
  task("task_growth_market_intel", "Growth market intel", ["web_growth", "bp_market_intel"], ["recommend", "competitive_analysis"]),
  task("task_ads_campaign_plan", "Ads campaign plan", ["ads_studio"], ["draft", "paid_media_plan"], true),
  task("task_website_build", "Website build", ["bp_website_builder", "web_growth"], ["draft", "website_build"], true),
  task("task_montage_production_plan", "Montage production plan", ["media_studio"], ["draft", "montage_plan"]),
  task("task_creator_production", "Creator production", ["creator_studio"], ["draft", "creator_project_plan"], true),
  task("task_people_access_review", "People access review", ["hr_admin", "approvals"], ["recommend", "access_review"], true),
  task("task_integration_reliability_audit", "Integration reliability audit", ["automations", "accounts_registry"], ["summarize", "view_usage"]),
  task("task_investment_risk_review", "Investment risk review", ["tradedesk", "investment"], ["recommend", "market_intelligence"], true),
  task("task_engineering_quality", "Engineering quality", ["code"], ["observe", "open_workspace"]),
  task("task_jarvis_presence", "Presence and welcome", ["agent_jarvis_presence"], ["safe_execute", "jarvis_presence"]),
  task("task_privacy_guard", "Privacy guard", ["bp_privacy_guard"], ["approval_required", "pii_sanitization"], true),
];

const LATERAL: readonly LateralEdge[] = [
  { from: "sales", to: "comms", label: "lead handoff" },
  { from: "finance", to: "approvals", label: "invoice needs approval" },
  { from: "automations", to: "tools_registry", label: "policy check" },
  { from: "tradedesk", to: "approvals", label: "trade proposal gate" },
  { from: "ceo", to: "monitoring", label: "health pull" },
  { from: "comms", to: "memory", label: "context recall" },
  { from: "operations", to: "automations", label: "safe execute" },
  { from: "hr_admin", to: "approvals", label: "access review" },
  { from: "automations", to: "accounts_registry", label: "provider call" },
  { from: "public_api_connectors", to: "accounts_registry", label: "key vault" },
  { from: "docs_legal", to: "approvals", label: "contract sign-off" },
  { from: "web_growth", to: "bp_website_builder", label: "site build" },
  { from: "media_studio", to: "creator_studio", label: "footage handoff" },
];

// ---- layout ------------------------------------------------------------------------

// A deterministic value in [0, 1) for item i of n.
export function layoutHash(i: number, n: number, salt = 6): number {
  let h = (Math.imul(i, 374761393) + Math.imul(n, 668265263) + Math.imul(salt, 2246822519 | 0)) | 0;
  h = h ^ (h >>> 13);
  h = Math.imul(h, 1274126177);
  h = h ^ (h >>> 16);
  return ((h >>> 0) % 10000) / 10000;
}

export function jitter(i: number, n: number): number {
  return 1 + (layoutHash(i, n, 6) - 0.5) * 0.18;
}

const GOLDEN_ANGLE = Math.PI * (3 - Math.sqrt(5));
const round1 = (v: number) => Math.round(v * 10) / 10;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export interface Placed {
  id: string;
  x: number;
  y: number;
  z: number;
}

// Items around a centre on a sphere of radius R; siblings are grouped by
// category (else type) and, when every group is large enough, each group
// gets its own band of angles.
export function placeRing<T extends { id: string; category?: string; type?: string }>(items: T[], centre: { x: number; y: number; z: number }, R: number, clampChildren: boolean): Array<T & Placed> {
  const groups = new Map<string, T[]>();
  for (const it of items) {
    const key = it.category || it.type || "capability";
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key)!.push(it);
  }
  const ordered = [...groups.values()].flat();
  const n = ordered.length;
  const bands = groups.size > 1 && [...groups.values()].every((g) => g.length >= 6);
  const span = (2 * Math.PI) / Math.max(1, groups.size);
  const groupList = [...groups.values()];
  const fix = (v: number) => (clampChildren ? clamp(v, 3, 97) : v);
  return ordered.map((it, i) => {
    if (n === 1) return { ...it, x: fix(round1(centre.x + R)), y: fix(round1(centre.y)), z: round1(centre.z) };
    let theta: number;
    if (bands) {
      const g = groupList.findIndex((list) => list.includes(it));
      const k = groupList[g].indexOf(it);
      theta = g * span + ((k + 0.5) / groupList[g].length) * span;
    } else theta = i * GOLDEN_ANGLE;
    const yFrac = 1 - (2 * i + 1) / n;
    const ring = Math.sqrt(Math.max(0, 1 - yFrac * yFrac));
    const j = jitter(i, n);
    const x = round1(Math.cos(theta) * ring * R * j);
    const z = round1(Math.sin(theta) * ring * R * j);
    const y = round1(yFrac * R * j);
    return { ...it, x: fix(round1(centre.x + x)), y: fix(round1(centre.y + y)), z: round1(centre.z + z) };
  });
}

function ringRadius(parent: Seed, n: number): number {
  if (parent.id === ROOT_ID) return 40;
  if (parent.id === "creator_studio") return 15;
  if (parent.type === "department") return 11;
  return clamp(8 + Math.round(n / 3), 8, 18);
}

// ---- the graph ---------------------------------------------------------------------

function relatedTasks(node: CoreNode): CoreTask[] {
  const risky = /approval|required|risk|blocked/i.test(node.riskLevel);
  return MAIN_AGENT_TASKS.map((t) => {
    let score = 0;
    if (t.departmentIds.includes(node.id)) score = 100;
    else if (t.agentTemplateId && node.id === `agent_template_${t.agentTemplateId}`) score = 85;
    else if (node.parentId && t.departmentIds.includes(node.parentId)) score = 60;
    else if (node.departmentId && t.departmentIds.includes(node.departmentId)) score = 40;
    else if (node.capabilityId && t.modes.includes(node.capabilityId)) score = 20;
    if (score > 0 && t.approvalRequired && risky) score += 1;
    return { t, score };
  })
    .filter((x) => x.score > 0)
    .sort((a, b) => b.score - a.score)
    .slice(0, 4)
    .map((x) => ({ ...x.t, departmentIds: [...x.t.departmentIds], modes: [...x.t.modes] }));
}

function catalogueChildren(kind: CatalogueKind, prefix: string, type: NodeType): Seed[] {
  return workPacketCatalogues()
    .entries(kind)
    .map((e) => ({ id: `${prefix}${e.id}`, label: e.label, type, summary: e.summary ?? "", category: e.category ?? "", riskLevel: e.riskLevel ?? "read_or_draft", capabilityId: e.capabilityId ?? "", departmentId: e.departmentId ?? "" }));
}

export interface PublicConnector {
  service: string;
  label: string;
  health: "ready_no_key" | "credential_ready" | "missing_key";
}

export interface GraphInputs {
  stats?: Partial<LiveStats>;
  agents?: Array<{ id: string; name: string }>;
  connectors?: PublicConnector[];
  shape?: "galaxy" | "mesh";
}

const DEFAULT_STATS: LiveStats = { skills: 0, skillCategories: 0, tools: 0, flows: { saved: 0, published: 0, active: 0 }, memory: 0, accounts: "no active account", publicApis: 0 };

export function buildCoreGraph(live: GraphInputs = {}, shape: "galaxy" | "mesh" = live.shape ?? "galaxy"): CoreGraph {
  const s = { ...DEFAULT_STATS, ...live.stats, flows: { ...DEFAULT_STATS.flows, ...live.stats?.flows } };
  const catalogues = workPacketCatalogues();
  const pending = catalogues.available ? "" : ` ${catalogues.status}`;
  const blueprints: CatalogueNodeSeed[] = [...BUILT_IN_BLUEPRINTS, ...catalogues.entries("capability_blueprints").filter((b) => !BUILT_IN_BLUEPRINTS.some((x) => x.id === `bp_${b.id}` || x.id === b.id)).map((b) => ({ ...b, id: b.id.startsWith("bp_") ? b.id : `bp_${b.id}` }))];

  const ring: Seed[] = [
    { id: "memory", label: "Memory", type: "core", summary: `${s.memory} memory entries.`, capabilityId: "memory_recall" },
    { id: "approvals", label: "Approvals", type: "core", summary: "Owner approvals for risky actions.", riskLevel: "approval_required", capabilityId: "review_pending" },
    { id: "monitoring", label: "Monitoring", type: "core", summary: "Health and diagnostics.", capabilityId: "health_check" },
    { id: "automations", label: "Safe Autopilot", type: "core", summary: "Safe execution with owner gates.", capabilityId: "safe_execute" },
    { id: "skills_registry", label: "Skills", type: "registry", summary: `${s.skills} skills in ${s.skillCategories} categories.`, capabilityId: "browse_catalog" },
    { id: "tools_registry", label: "Tools", type: "registry", summary: `${s.tools} tools.`, capabilityId: "review_pending" },
    { id: "flows_registry", label: "Flows", type: "registry", summary: `${s.flows.saved} saved, ${s.flows.published} published, ${s.flows.active} active workflows.`, capabilityId: "view_runs" },
    { id: "accounts_registry", label: "Accounts", type: "registry", summary: `Active provider: ${s.accounts}.`, capabilityId: "view_usage" },
    { id: "public_api_connectors", label: "API Connectors", type: "registry", summary: `${s.publicApis} ready API connectors.`, capabilityId: "public_api_connectors" },
    { id: "elvy_forge", label: "ELVY Forge", type: "product", summary: `AI project recipes.${pending}`, capabilityId: "elvy_forge" },
    { id: "elvy_guardrails", label: "ELVY Guardrails", type: "product", summary: `Policy gates and handoff receipts.${pending}`, capabilityId: "elvy_guardrails" },
    { id: "spatial_graph", label: "Spatial Graph", type: "product", summary: `Graph layout patterns.${pending}`, capabilityId: "spatial_graph_design" },
    { id: "creator_studio", label: "ZEZ IVOZERI", type: "product", summary: "Creator production lanes.", capabilityId: "creator_project_plan" },
    { id: "blueprint_library", label: "Blueprints", type: "registry", summary: `${blueprints.length} capability blueprints.`, capabilityId: "browse_catalog" },
    { id: "zemrabusiness", label: "Business", type: "product", summary: "The business suite and its departments.", capabilityId: "route_command" },
    { id: "investment", label: "Investment", type: "product", summary: "Market research; live trading stays off.", capabilityId: "market_intelligence", riskLevel: "approval_required" },
    { id: "code", label: "Code", type: "workspace", summary: "Agents and agent templates.", capabilityId: "open_workspace" },
  ];

  const children: Record<string, Seed[]> = {
    zemrabusiness: DEPARTMENTS.map(([id, label, roles, capabilityId]) => ({ id, label, type: "department" as const, staffRoles: roles, capabilityId, departmentId: id, summary: `${label} department.` })),
    investment: [{ id: "tradedesk", label: "Tradedesk", type: "product", summary: "Trade proposals only; live autonomous execution is off.", riskLevel: "approval_required", capabilityId: "market_intelligence" }],
    code: [
      ...(live.agents ?? []).map((a) => ({ id: `agent_${a.id}`, label: a.name, type: "capability" as const, category: "agent", capabilityId: "open_workspace" })),
      { id: "agent_jarvis_presence", label: "Presence", type: "capability", category: "agent", capabilityId: "jarvis_presence" },
      ...catalogueChildren("agent_templates", "agent_template_", "agent_template"),
    ],
    creator_studio: CREATOR_LANES.map(([id, label]) => ({ id, label, type: "creator_lane" as const, capabilityId: id === "media_illustration_engine" ? "illustration_generate" : id === "ads_studio" ? "paid_media_plan" : "creator_project_plan", riskLevel: id === "creator_approval_gates" ? "approval_required" : "read_or_draft" })),
    blueprint_library: blueprints.map((b) => ({ id: b.id, label: b.label, type: "blueprint" as const, summary: b.summary ?? "", departmentId: b.departmentId ?? "", capabilityId: b.capabilityId ?? "", riskLevel: b.riskLevel ?? "read_or_draft", category: b.category ?? "" })),
    elvy_forge: catalogueChildren("forge_recipes", "forge_", "elvy_forge_recipe"),
    elvy_guardrails: catalogueChildren("guardrail_patterns", "guardrails_", "elvy_guardrails_pattern"),
    spatial_graph: catalogueChildren("spatial_patterns", "spatial_graph_", "spatial_graph_pattern"),
    flows_registry: [{ id: "flows_reference_pack", label: "Reference Workflows", type: "capability", capabilityId: "workflow_reference_pack" }, ...catalogueChildren("rudo_templates", "rudo_template_", "rudo_template")],
    public_api_connectors: (live.connectors ?? []).map((c) => ({ id: `public_api_${c.service}`, label: c.label, type: "api_connector" as const, health: c.health, capabilityId: "public_api_connectors" })),
  };
  for (const [id, , roles] of DEPARTMENTS) {
    children[id] = roles.map((role) => ({ id: `${id}_staff_${role.toLowerCase().replace(/[^a-z0-9]+/g, "_").replace(/^_|_$/g, "")}`, label: role, type: "staff_role" as const, departmentId: id }));
  }

  const root: CoreNode = finish({ id: ROOT_ID, label: "Zemora", type: "brain", parentId: null, x: 50, y: 50, z: 0, summary: "The company brain.", capabilityId: "route_command", riskLevel: "read_or_draft" });
  const nodes: CoreNode[] = [root];
  const edges: Array<{ from: string; to: string }> = [];
  const place = (parent: CoreNode, seeds: Seed[]) => {
    if (!seeds.length) return;
    const placed = placeRing(seeds, parent, ringRadius(parent, seeds.length), true);
    for (const p of placed) {
      const node = finish({ ...p, parentId: parent.id, departmentId: p.departmentId ?? (parent.type === "department" ? parent.id : parent.departmentId) });
      nodes.push(node);
      edges.push({ from: parent.id, to: node.id });
      place(node, children[node.id] ?? []);
    }
  };
  place(root, ring);
  for (const n of nodes) n.relatedTasks = relatedTasks(n);
  const ids = new Set(nodes.map((n) => n.id));

  return {
    agentId: "zemraagent",
    identity: { id: "zemraagent", name: "ELVY", role: "Autonomous CEO / Company Operating System", greeting: "Cheppandi boss.", principle: "Observe, draft and recommend freely; act only with the owner's approval.", surfaces: ["Core", "Agent", "Engineer", "Rudo", "ZEZ IVOZERI", "Ads", "Business", "Tradedesk"] },
    autonomyMode: "safe_autopilot_v1",
    tenantId: "local",
    companyId: "company_default",
    adapters: { core: { status: "local", reason: "Core service not asked yet." }, tradedesk: { status: "ready", liveAutonomousExecution: false, reason: "Live autonomous trading is off." } },
    pendingApprovals: [],
    companies: [{ id: "company_default", name: "My company" }],
    surfaces: ["Core", "Agent", "Engineer", "Rudo", "ZEZ IVOZERI", "Ads", "Business", "Tradedesk"].map((label) => ({ id: `surface.${label.toLowerCase().replace(/[^a-z0-9]+/g, "_")}`, label, linkMode: "workspace" })),
    operatingPipeline: [
      { id: "triage", label: "Triage" },
      { id: "specialist", label: "Specialist work" },
      { id: "verify", label: "Verify" },
      { id: "synthesize", label: "CEO answer" },
    ],
    theCreator: { lanes: CREATOR_LANES.map(([id, label]) => ({ id, label })) },
    capabilityBlueprints: blueprints,
    mainAgentTasks: MAIN_AGENT_TASKS.map((t) => ({ ...t })),
    nodes,
    edges,
    lateralEdges: LATERAL.filter((e) => ids.has(e.from) && ids.has(e.to)),
    source: "local_fallback",
    generatedAt: new Date().toISOString(),
    policies: [],
    shape,
  };
}

function finish(seed: Seed & Partial<Placed>): CoreNode {
  return {
    parentId: null,
    x: 50,
    y: 50,
    z: 0,
    summary: "",
    capabilities: seed.capabilityId ? [seed.capabilityId] : [],
    capabilityId: "",
    departmentId: "",
    riskLevel: "read_or_draft",
    health: "ready",
    adapterStatus: "local",
    agent: "zemraagent",
    staffRoles: [],
    category: "",
    mainAgentId: "zemraagent",
    relatedTasks: [],
    ...seed,
  } as CoreNode;
}

export const ROTATION_SPEEDS = { paused: 0, slow: 0.28, normal: 0.9, fast: 2.15 } as const;
export const MESH_ROTATION_FACTOR = 0.62;

// ---- reading the graph ----------------------------------------------------------

export function getNode(graph: CoreGraph, id: string): CoreNode | undefined {
  return graph.nodes.find((n) => n.id === id);
}

export function getChildNodes(graph: CoreGraph, id: string): CoreNode[] {
  return graph.nodes.filter((n) => n.parentId === id);
}

// Root first; a parent loop in a served graph ends the walk.
export function getPath(graph: CoreGraph, id: string): CoreNode[] {
  const out: CoreNode[] = [];
  const seen = new Set<string>();
  let node = getNode(graph, id);
  while (node && !seen.has(node.id)) {
    seen.add(node.id);
    out.unshift(node);
    node = node.parentId ? getNode(graph, node.parentId) : undefined;
  }
  return out;
}

export interface VisibleGraph {
  selected: CoreNode;
  focus: CoreNode;
  nodes: CoreNode[];
  edges: Array<{ from: string; to: string }>;
  lateralEdges: LateralEdge[];
  childNodes: CoreNode[];
}

// The focused node (the selection, or its parent when it has no children),
// its children and the root, with the links among them.
export function getVisibleGraph(graph: CoreGraph, selectedId = ROOT_ID): VisibleGraph {
  const root = getNode(graph, ROOT_ID) ?? graph.nodes[0];
  const selected = getNode(graph, selectedId) ?? root;
  let focus = selected;
  if (!getChildNodes(graph, focus.id).length && focus.parentId) focus = getNode(graph, focus.parentId) ?? root;
  const childNodes = getChildNodes(graph, focus.id);
  const shown = new Map<string, CoreNode>();
  for (const n of [root, focus, ...childNodes, selected]) shown.set(n.id, n);
  const ids = new Set(shown.keys());
  return {
    selected,
    focus,
    nodes: [...shown.values()],
    edges: graph.edges.filter((e) => ids.has(e.from) && ids.has(e.to)),
    lateralEdges: graph.lateralEdges.filter((e) => ids.has(e.from) && ids.has(e.to)),
    childNodes,
  };
}

// ---- the service's graph ------------------------------------------------------------

export const NO_NODES = "Core graph returned no nodes";

// The service replaces status only: health, adapter status, summary and
// plug-in lists of the nodes both graphs have.
export function mergeServiceGraph(local: CoreGraph, remote: unknown): CoreGraph {
  const r = (remote && typeof remote === "object" ? remote : {}) as { nodes?: unknown; adapters?: unknown; policies?: unknown; tenantId?: unknown; generatedAt?: unknown };
  const list = Array.isArray(r.nodes) ? (r.nodes as Array<Record<string, unknown>>).filter((n) => n && typeof n.id === "string") : [];
  if (!list.length) throw new Error(NO_NODES);
  const byId = new Map(list.map((n) => [n.id as string, n]));
  const text = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);
  return {
    ...local,
    nodes: local.nodes.map((n) => {
      const m = byId.get(n.id);
      if (!m) return n;
      return { ...n, health: text(m.health, n.health), adapterStatus: text(m.adapterStatus, n.adapterStatus), summary: text(m.summary, n.summary), plugins: Array.isArray(m.plugins) ? m.plugins : n.plugins, live: true };
    }),
    adapters: { ...local.adapters, ...(r.adapters && typeof r.adapters === "object" ? (r.adapters as CoreGraph["adapters"]) : {}), core: { status: "connected" } },
    policies: [...local.policies, ...(Array.isArray(r.policies) ? r.policies : [])],
    tenantId: text(r.tenantId, local.tenantId),
    source: "core_api",
  };
}

export function asLocalFallback(local: CoreGraph, reason: string): CoreGraph {
  return { ...local, source: "local_fallback", adapters: { ...local.adapters, core: { status: "offline", reason } } };
}
