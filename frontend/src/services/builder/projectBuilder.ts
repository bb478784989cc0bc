// The project builder: one sentence becomes requirements, an architecture,
// a staged task plan and starter files as write proposals. Nothing is
// written here; every file waits as an "approval_required" proposal until
// the caller applies the approved ones through its tools. One model call
// may replace the primary application file; without it the deterministic
// template stands.
import { readJson, writeJson } from "../../lib/storage";
import { createUnifiedDiff, summarizeDiff } from "../../lib/unifiedDiff";
import { callAgentModel, type AccountSource } from "../providers/agentModel";
import { getSystemControlMode } from "../security";
import { workPacketCatalogues, type ForgeProfile, type GuardrailPlan } from "./catalogues";
import { buildFinanceAppStarterFiles } from "./finance";
import { buildProjectSpecPdf } from "./pdf";
import { buildWebsiteBlueprint, designSystem, hasAny, hasWord, isWebsiteBuildPrompt, SECTIONS_BY_KIND, type WebsiteBlueprint } from "../website/design";
import { buildWebsiteStarterFiles, jsLiteral } from "../website/studio";

export interface ProjectTemplate {
  id: string;
  label: string;
  features: string[];
  roles: string[];
}

const t = (id: string, label: string, features: string, roles: string): ProjectTemplate => ({ id, label, features: features.split("; "), roles: roles.split(", ") });

export const PROJECT_TEMPLATES: readonly ProjectTemplate[] = [
  t("saas", "SaaS", "Authentication; Subscription plans; Workspace dashboard; Team management; Reporting", "owner, admin, member"),
  t("crm", "CRM", "Lead management; Customer records; Sales pipeline; Tasks; Reports", "admin, sales manager, sales representative"),
  t("erp", "ERP", "Inventory; Purchasing; Sales; Finance; Operations reports", "admin, manager, operator"),
  t("portfolio", "Portfolio", "Projects; Case studies; About; Contact; Content management", "owner, visitor"),
  t("website", "Website", "Conversion-focused homepage; Responsive sections; Contact capture; SEO metadata; Design system", "owner, visitor"),
  t("ai_app", "AI App", "Prompt workspace; AI history; Model settings; Usage tracking; Exports", "admin, user"),
  t("rag_app", "AI RAG App", "Document ingestion; Retrieval workspace; Cited answers; Eval traces; Source audit", "admin, analyst, reviewer"),
  t("ocr_app", "OCR Review App", "Document upload; Field extraction; Confidence review; Exception queue; Audit log", "admin, reviewer, operator"),
  t("voice_agent", "Voice Agent", "Wake/listen loop; Command routing; Transcript history; Approval prompts; Fallback chat", "admin, operator, user"),
  t("ai_eval_system", "AI Eval System", "Golden prompts; Trace capture; Scorecards; Regression gates; Model comparison", "admin, reviewer, engineer"),
  t("guardrail_system", "ELVY Guardrail System", "Goal planner; Policy gates; Memory recall; Single-writer scope; Handoff receipts", "owner, coordinator, reviewer"),
  t("ecommerce", "E-Commerce", "Product catalog; Cart; Checkout; Orders; Admin inventory", "admin, customer"),
  t("finance_app", "Personal Finance & Expense Control", "Income and expense entry; Expense categories; Monthly budget tracking; 80% threshold budget warning; Summary chart; LocalStorage persistence", "user, advisor"),
];

export function projectTemplate(id: string): ProjectTemplate {
  return PROJECT_TEMPLATES.find((x) => x.id === id) ?? PROJECT_TEMPLATES[0];
}

const FINANCE_WORDS = ["expense", "expenses", "spending", "budget", "budgeting", "finance", "financial", "personal expense", "kharchu", "aadaayam"];

export function detectProjectTemplate(prompt: string): string {
  const p = String(prompt ?? "").toLowerCase();
  const cat = workPacketCatalogues();
  const recipe = cat.detectForgeRecipe(p)?.recipeId ?? "";
  if (cat.detectGuardrailIntent(p)) return "guardrail_system";
  if (recipe === "knowledge_forge" || hasAny(p, ["rag", "retrieval", "document chat", "knowledge base", "vector search"])) return "rag_app";
  if (recipe === "document_ocr" || hasAny(p, ["ocr", "extract pdf", "extract image", "document extraction"])) return "ocr_app";
  if (recipe === "voice_agent" || hasAny(p, ["voice agent", "voicebot", "realtime voice", "wake word"])) return "voice_agent";
  if (recipe === "eval_observability" || recipe === "fine_tune_lab" || hasAny(p, ["eval", "evaluation", "observability", "benchmark", "model comparison", "fine-tune", "fine tune", "finetune"])) return "ai_eval_system";
  if (hasWord(p, FINANCE_WORDS)) return "finance_app";
  if (hasWord(p, ["crm"]) || hasAny(p, ["lead", "sales pipeline"])) return "crm";
  if (hasWord(p, ["erp"]) || hasAny(p, ["inventory", "purchasing", "operations"])) return "erp";
  if (hasAny(p, ["portfolio", "case stud"])) return "portfolio";
  if (isWebsiteBuildPrompt(p)) return "website";
  if (/e.?commerce/.test(p) || hasAny(p, ["shop", "store", "cart", "checkout"])) return "ecommerce";
  if (hasWord(p, ["ai"]) || hasAny(p, ["llm", "assistant", "agent"])) return "ai_app";
  return "saas";
}

export interface Requirements {
  id: string;
  prompt: string;
  title: string;
  templateId: string;
  template: string;
  features: string[];
  roles: string[];
  database: boolean;
  api: boolean;
  ui: true;
  website: WebsiteBlueprint | null;
  elvyForge: ForgeProfile | null;
  guardrails: GuardrailPlan | null;
  requirements: { frontend: string[]; backend: string[]; database: string[]; ui: string[] };
  assumptions: string[];
  analyzedAt: string;
}

export function slugTitle(title: string): string {
  return (
    String(title ?? "")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || "zem-project"
  );
}

function titleOf(prompt: string, label: string): string {
  const stripped = String(prompt ?? "")
    .trim()
    .replace(/^(build|create|make|generate)\b\s*(an?|the)?\b\s*/i, "")
    .replace(/\s+/g, " ")
    .trim();
  return stripped ? stripped.slice(0, 70) : `${label} Project`;
}

export class RequirementAnalyzer {
  detectProjectTemplate(prompt: string): string {
    return detectProjectTemplate(prompt);
  }

  analyze(prompt: string, { templateId }: { templateId?: string } = {}): Requirements {
    const text = String(prompt ?? "");
    const lower = text.toLowerCase();
    const id = templateId || detectProjectTemplate(text);
    const template = projectTemplate(id);
    const website = isWebsiteBuildPrompt(text) ? buildWebsiteBlueprint(text) : null;
    const cat = workPacketCatalogues();
    const forge = cat.detectForgeRecipe(text);
    const guardrails = cat.detectGuardrailIntent(text);

    let features = [...template.features];
    if (hasAny(lower, ["estimate", "estimation", "quote", "quotation"])) features.unshift("Estimates and quotations");
    if (hasAny(lower, ["interior", "design"])) features.unshift("Design projects and material catalog");
    if (hasAny(lower, ["payment", "invoice", "billing"])) features.push("Invoices and payments");
    if (website) features.unshift("Website design system", "Motion and interaction plan", "Conversion section library");
    if (forge) features.unshift(...forge.features);
    if (guardrails) features.unshift("Zemra ELVY guardrails", "Single-writer coordination", "Handoff receipts");
    features = [...new Set(features)];

    const backend = !(template.id === "portfolio" && !hasAny(lower, ["admin", "cms", "database", "api"]));
    const dials = website?.dials;
    const frontend = [website?.designRead.sentence ?? "Responsive application shell", dials ? `Design dials ${dials.variance}/${dials.motion}/${dials.density}` : "Role-aware navigation", ...features.slice(0, 5)];
    const backendList = backend
      ? ["Authentication", "REST API", "Validation", "Audit logging", ...(forge ? ["ELVY Forge recipe adapter boundary", "Eval/trace endpoint"] : []), ...(guardrails ? ["Policy gate endpoint", "Handoff receipt store"] : [])]
      : [];
    const databaseList = backend
      ? ["Users", "Roles", ...features.slice(0, 4), ...(forge ? ["AI runs", "AI eval traces"] : []), ...(guardrails ? ["Policy decisions", "Handoff receipts"] : [])]
      : [];
    const ui = website
      ? [website.designSystem.label, ...SECTIONS_BY_KIND[website.designRead.kind].slice(0, 6)]
      : ["Dashboard", ...features.slice(0, 5), ...(forge ? ["ELVY Forge recipe panel"] : []), ...(guardrails ? ["ELVY guardrails approval lane"] : [])];
    const assumptions = [
      "Local-first development",
      "Approval required before file generation",
      "No secrets or API keys generated",
      ...(forge ? ["External AI/provider actions use adapters and eval gates"] : []),
      ...(guardrails ? ["Policy denial cancels dependent side effects"] : []),
    ];
    return {
      id: `requirements-${Date.now()}`,
      prompt: text,
      title: titleOf(text, template.label),
      templateId: id,
      template: template.label,
      features,
      roles: [...template.roles],
      database: backend,
      api: backend,
      ui: true,
      website,
      elvyForge: forge,
      guardrails,
      requirements: { frontend, backend: backendList, database: databaseList, ui },
      assumptions,
      analyzedAt: new Date().toISOString(),
    };
  }
}

export interface Architecture {
  id: string;
  projectName: string;
  frontend: {
    stack: string;
    pattern: string;
    areas: string[];
    designRead: string | null;
    designDials: WebsiteBlueprint["dials"] | null;
    motionPlan: WebsiteBlueprint["motion"] | null;
    qualityGates: string[];
  };
  backend: { stack: string; pattern: string; api: string[] } | null;
  database: { engine: string; schema: string[] };
  elvyForge: { recipeId: string; label: string; category: string; capabilityId: string; contracts: ForgeProfile["contracts"]; guardrails: string[]; agentTemplateId?: string; rudoTemplateId?: string } | null;
  guardrails: { patternId: string; label: string; capabilityId: string; stages: string[]; guardrails: string[]; agentTemplateId?: string; rudoTemplateId?: string } | null;
  folderStructure: string[];
  deployment: string[];
  decisions: string[];
  designedAt: string;
}

export class ArchitectureDesigner {
  design(req: Requirements, { database }: { database?: string } = {}): Architecture {
    const full = req.api || req.database;
    const w = req.website;
    const forge = req.elvyForge;
    const g = req.guardrails;
    const d = w?.dials;
    const folders = [
      "src/components/",
      ...(w ? ["src/components/site/", "src/components/site/sections/", "src/styles/motion.css"] : []),
      ...(forge?.folders ?? []),
      ...(g?.folders ?? []),
      "src/features/",
      "src/services/",
      ...(full ? ["server/routes/", "server/services/", "server/database/"] : []),
      "docs/",
      "tests/",
    ];
    const decisions = [
      "Use feature-based frontend modules for maintainability.",
      ...(w && d ? [`Apply ${w.designSystem.label} with explicit design dials ${d.variance}/${d.motion}/${d.density}.`] : []),
      ...(w ? ["Use native CSS/SVG motion patterns by default; install GSAP only when a project explicitly needs timeline-level choreography."] : []),
      ...(forge ? [`Use the ${forge.label} recipe with explicit input/output contracts, eval traces, and adapter boundaries.`] : []),
      ...(g ? [`Apply ${g.label} so policy gates, memory recall, and handoff receipts are visible before execution.`] : []),
      full ? "Keep API and database boundaries explicit." : "Keep the project frontend-only until backend behavior is required.",
      "Require approval before generated files are written.",
    ];
    return {
      id: `architecture-${Date.now()}`,
      projectName: slugTitle(req.title),
      frontend: {
        stack: "React + Vite",
        pattern: w ? `${designSystem(w.designRead.system).foundation}; section recipes owned in the project` : "Feature-based components with shared UI and service layers",
        areas: [...req.requirements.ui],
        designRead: w?.designRead.sentence ?? null,
        designDials: w?.dials ?? null,
        motionPlan: w?.motion ?? null,
        qualityGates: w ? [...w.qualityGates] : [],
      },
      backend: full ? { stack: "Node.js + Express", pattern: "Route, service, repository boundaries", api: [...req.requirements.backend] } : null,
      database: {
        engine: full ? database || "SQLite for local development, PostgreSQL-ready schema" : "No database required",
        schema: req.requirements.database.map((item) => `${slugTitle(item)}: id, created_at, updated_at, metadata_json`),
      },
      elvyForge: forge
        ? { recipeId: forge.recipeId, label: forge.label, category: forge.category, capabilityId: forge.capabilityId, contracts: forge.contracts, guardrails: forge.guardrails, agentTemplateId: forge.agentTemplateId, rudoTemplateId: forge.rudoTemplateId }
        : null,
      guardrails: g ? { patternId: g.patternId, label: g.label, capabilityId: g.capabilityId, stages: g.stages, guardrails: g.guardrails, agentTemplateId: g.agentTemplateId, rudoTemplateId: g.rudoTemplateId } : null,
      folderStructure: [...new Set(folders)],
      deployment: full ? ["Build frontend assets", "Deploy Node API", "Provision database", "Run migrations", "Run smoke tests"] : ["Build static frontend", "Deploy dist assets", "Run smoke tests"],
      decisions,
      designedAt: new Date().toISOString(),
    };
  }

  toMarkdown(a: Architecture): string {
    const f = a.frontend;
    const sections: string[][] = [
      [`# Architecture: ${a.projectName}`],
      [
        "## Frontend",
        `- Stack: ${f.stack}`,
        `- Pattern: ${f.pattern}`,
        ...(f.designRead ? [`- Design read: ${f.designRead}`] : []),
        ...(f.designDials ? [`- Design dials: variance ${f.designDials.variance}, motion ${f.designDials.motion}, density ${f.designDials.density}`] : []),
        ...(f.motionPlan ? [`- Motion: ${f.motionPlan.intensity}; ${f.motionPlan.patterns.join(", ")}`] : []),
        ...(f.qualityGates.length ? [`- Quality gates: ${f.qualityGates.join(" | ")}`] : []),
      ],
      ["## Backend", ...(a.backend ? [`- Stack: ${a.backend.stack}`, `- Pattern: ${a.backend.pattern}`] : ["- Frontend-only"])],
      ["## Database", `- Engine: ${a.database.engine}`, ...a.database.schema.map((s) => `- ${s}`)],
    ];
    if (a.elvyForge) {
      const c = a.elvyForge.contracts;
      sections.push([
        "## ELVY Forge",
        `- Recipe: ${a.elvyForge.label}`,
        `- Capability: ${a.elvyForge.capabilityId}`,
        `- Input contracts: ${c.input.length ? c.input.join(", ") : "defined during implementation"}`,
        `- Output contracts: ${c.output.length ? c.output.join(", ") : "defined during implementation"}`,
        ...a.elvyForge.guardrails.map((x) => `- Guardrail: ${x}`),
      ]);
    }
    if (a.guardrails) {
      sections.push(["## ELVY Guardrails", `- Pattern: ${a.guardrails.label}`, `- Stages: ${a.guardrails.stages.join(" -> ")}`, ...a.guardrails.guardrails.map((x) => `- Guardrail: ${x}`)]);
    }
    sections.push(["## Folder Structure", ...a.folderStructure.map((x) => `- ${x}`)]);
    // Every item is "1. ": Markdown numbers the list itself.
    sections.push(["## Deployment", ...a.deployment.map((x) => `1. ${x}`)]);
    return `${sections.map((s) => s.join("\n")).join("\n\n")}\n`;
  }
}

export const PLAN_STAGES = ["Requirement", "Architecture", "Tasks", "Coding", "Review", "Testing", "Summary"] as const;

export interface PlanTask {
  id: string;
  stage: string;
  agentId: string;
  title: string;
  outputs: string[];
  status: string;
  progress: number;
  requiresApproval: boolean;
}

export interface Plan {
  id: string;
  stages: string[];
  tasks: PlanTask[];
  parallelism: number;
  createdAt: string;
}

export class TaskPlanner {
  createPlan(req: Requirements, arch: Architecture, { parallelism = 4 }: { parallelism?: number } = {}): Plan {
    const tasks: PlanTask[] = [];
    const add = (stage: string, agentId: string, title: string, outputs: string[] = []) => {
      const done = stage === "Requirement" || stage === "Architecture";
      tasks.push({ id: `task-${tasks.length + 1}`, stage, agentId, title, outputs, status: done ? "completed" : "pending", progress: done ? 100 : 0, requiresApproval: stage === "Coding" });
    };
    add("Requirement", "code_orchestrator", "Planner: confirm product requirements", ["requirements.json"]);
    add("Architecture", "code_orchestrator", "Architect: design project architecture", ["docs/architecture.md"]);
    add("Tasks", "code_orchestrator", "Create task breakdown", ["docs/tasks.md"]);
    if (req.elvyForge) {
      add("Tasks", req.elvyForge.agentTemplateId || "elvy_forge_architect", `ELVY Forge: prepare ${req.elvyForge.label} contracts`, ["docs/elvy-forge-recipe.md"]);
      add("Testing", "evaluation_observability_lead", "AI QA: define evals, traces, and regression gate", ["docs/eval-plan.md"]);
    }
    if (req.guardrails) {
      add("Tasks", req.guardrails.agentTemplateId || "elvy_guardrails_coordinator", `Guardrails: apply ${req.guardrails.label} policy flow`, ["docs/elvy-guardrails.md"]);
      add("Review", "swarm_review_coordinator", "Guardrails review: verify policy gates and handoff receipts");
    }
    add("Coding", "frontend_builder", "Frontend: generate application foundation", ["src/App.jsx", "src/index.css"]);
    if (arch.backend) add("Coding", "backend_builder", "Backend: generate API foundation", ["server/index.js"]);
    if (req.requirements.database.length) add("Coding", "database_builder", "Database: generate schema", ["server/database/schema.sql"]);
    add("Review", "reviewer", "Review generated project structure");
    add("Testing", "tester", "QA: prepare project tests", ["tests/project.test.js"]);
    add("Summary", "zem_agent", "Generate project summary and handoff", ["docs/project-spec.md"]);
    return { id: `plan-${Date.now()}`, stages: [...PLAN_STAGES], tasks, parallelism, createdAt: new Date().toISOString() };
  }

  toMarkdown(plan: Plan): string {
    return `# Task Breakdown\n\n${plan.tasks.map((x) => `- [${x.status === "completed" ? "x" : " "}] ${x.stage}: ${x.title} (${x.agentId})`).join("\n")}\n`;
  }
}

export const BUILD_PROGRESS_KEY = "zemra.aiCore.projectBuildProgress";
export const MAX_BUILDS = 30;

export interface BuildProgress {
  buildId: string;
  status: "idle" | "planning" | "waiting_approval" | string;
  tasks: PlanTask[];
  generatedFiles: string[];
  completion: number;
  updatedAt: string;
}

export function loadBuildProgress(): BuildProgress[] {
  const list = readJson<unknown>(BUILD_PROGRESS_KEY, []);
  return Array.isArray(list) ? (list.filter((x) => x && typeof x === "object" && typeof (x as BuildProgress).buildId === "string") as BuildProgress[]) : [];
}

export class ProgressTracker {
  private state: BuildProgress;
  constructor({ buildId }: { buildId?: string } = {}) {
    this.state = { buildId: buildId || `build-${Date.now()}`, status: "idle", tasks: [], generatedFiles: [], completion: 0, updatedAt: new Date().toISOString() };
  }

  // The stored build, to carry on recording its progress after a reload.
  static resume(buildId: string): ProgressTracker | null {
    const stored = loadBuildProgress().find((b) => b.buildId === buildId);
    if (!stored) return null;
    const t = new ProgressTracker({ buildId });
    t.state = { ...t.state, ...stored, tasks: Array.isArray(stored.tasks) ? stored.tasks : [], generatedFiles: Array.isArray(stored.generatedFiles) ? stored.generatedFiles : [] };
    return t;
  }

  // Marks done every task whose outputs have all been written.
  recordWritten(paths: string[]): BuildProgress {
    const written = new Set(paths);
    this.state.tasks = this.state.tasks.map((x) => (x.outputs.length && x.outputs.every((o) => written.has(o)) ? { ...x, status: "completed", progress: 100 } : x));
    this.changed();
    return this.getState();
  }

  private changed(): void {
    const tasks = this.state.tasks;
    const sum = tasks.reduce((s, x) => s + (Number(x.progress) || 0), 0);
    this.state.completion = Math.round(sum / Math.max(1, tasks.length));
    this.state.updatedAt = new Date().toISOString();
    this.persist();
  }

  initialize(tasks: PlanTask[]): BuildProgress {
    this.state.tasks = tasks.map((x) => ({ ...x }));
    this.state.status = "planning";
    this.changed();
    return this.getState();
  }

  updateTask(taskId: string, patch: Partial<PlanTask>): BuildProgress {
    this.state.tasks = this.state.tasks.map((x) => (x.id === taskId ? { ...x, ...patch, id: x.id } : x));
    this.changed();
    return this.getState();
  }

  addGeneratedFile(path: string): BuildProgress {
    if (!this.state.generatedFiles.includes(path)) this.state.generatedFiles.push(path);
    this.changed();
    return this.getState();
  }

  setStatus(status: BuildProgress["status"]): BuildProgress {
    this.state.status = status;
    this.changed();
    return this.getState();
  }

  getState(): BuildProgress {
    return JSON.parse(JSON.stringify(this.state)) as BuildProgress;
  }

  // Stores this build first, replacing its older entry; a full or blocked
  // storage leaves the build in memory only.
  persist(): boolean {
    const rest = loadBuildProgress().filter((x) => x.buildId !== this.state.buildId);
    return writeJson(BUILD_PROGRESS_KEY, [this.getState(), ...rest].slice(0, MAX_BUILDS)).ok;
  }
}

export interface FileProposal {
  id: string;
  toolName: "write_file";
  path: string;
  content: string;
  status: "approval_required";
  requiresApproval: true;
  riskLevel: "high" | "medium";
  preview: { type: "diff"; path: string; diff: string; summary: string };
  modelGenerated?: boolean;
}

function randomBase36(n: number): string {
  let s = "";
  while (s.length < n) s += Math.random().toString(36).slice(2);
  return s.slice(0, n);
}

export function createFileProposal(path: string, content: string, oldContent = ""): FileProposal {
  const diff = createUnifiedDiff(oldContent, content, path);
  return {
    id: `project-file-${Date.now()}-${randomBase36(4)}`,
    toolName: "write_file",
    path,
    content,
    status: "approval_required",
    requiresApproval: true,
    riskLevel: path.includes("server/") || path.includes("package.json") ? "high" : "medium",
    preview: { type: "diff", path, diff, summary: summarizeDiff(diff).summary },
  };
}

// The code of a model answer: a fenced block's body when the answer holds
// one (the first, with any language tag dropped), else the trimmed text.
export function stripCodeFence(answer: string): string {
  const text = String(answer ?? "").trim();
  const fenced = text.match(/```[^\n`]*\n([\s\S]*?)\n?```/);
  if (fenced) return fenced[1].trim();
  return text.replace(/^```[^\n]*\n?/, "").replace(/\n?```$/, "").trim();
}

function list(items: string[]): string {
  return items.map((x) => `- ${x}`).join("\n");
}

function forgeDoc(f: ForgeProfile): string {
  return [
    `# ELVY Forge Recipe: ${f.label}`,
    "",
    `- Recipe ID: ${f.recipeId}`,
    `- Capability: ${f.capabilityId}`,
    `- Agent owner: ${f.agentTemplateId || "elvy_forge_architect"}`,
    ...(f.rudoTemplateId ? [`- Rudo template: ${f.rudoTemplateId}`] : []),
    "",
    "## Input Contracts",
    list(f.contracts.input),
    "",
    "## Output Contracts",
    list(f.contracts.output),
    "",
    "## Build Tasks",
    list(f.tasks),
    "",
    "## Guardrails",
    list(f.guardrails),
    "",
    "## Reference Policy",
    "Reference projects inform the shape only; generated code must be Zemra-owned and reviewed before file writes.",
    "",
  ].join("\n");
}

function evalDoc(f: ForgeProfile): string {
  return [
    `# Eval Plan: ${f.label}`,
    "",
    "## Golden Cases",
    list(["Happy path grounded answer", "Missing evidence / unsupported claim", "Tenant boundary check", "Low-confidence review path"]),
    "",
    "## Scorecard",
    list(["Correctness", "Grounding", "Safety", "Latency/cost notes"]),
    "",
    "## Release Gate",
    "Release remains approval-required until the scorecard is reviewed and high-risk regressions are resolved.",
    "",
  ].join("\n");
}

function guardrailDoc(g: GuardrailPlan): string {
  return [
    `# ELVY Guardrails: ${g.label}`,
    "",
    `- Pattern ID: ${g.patternId}`,
    `- Capability: ${g.capabilityId}`,
    `- Agent owner: ${g.agentTemplateId || "elvy_guardrails_coordinator"}`,
    "",
    "## Stages",
    g.stages.map((s, i) => `${i + 1}. ${s}`).join("\n"),
    "",
    "## Guardrails",
    list(g.guardrails),
    "",
    "## Implementation Tasks",
    list(g.tasks),
    "",
    "## Handoff Receipt Contract",
    list(["Scope", "Evidence", "Risk decision", "Validation result", "Remaining gaps"]),
    "",
  ].join("\n");
}

function websiteDesignDoc(title: string, w: WebsiteBlueprint): string {
  return [
    `# Website Design Spec: ${title}`,
    "",
    w.designRead.sentence,
    "",
    "## Design Dials",
    list([`Variance: ${w.dials.variance}`, `Motion: ${w.dials.motion}`, `Density: ${w.dials.density}`]),
    "",
    "## Component Recipe",
    list(w.componentRecipes),
    "",
    "## Motion Plan",
    list([`Intensity: ${w.motion.intensity}`, `Patterns: ${w.motion.patterns.join(", ")}`, `Fallback: ${w.motion.fallback}`]),
    "",
    "## Quality Gates",
    list(w.qualityGates),
    "",
  ].join("\n");
}

// A plain foundation: the title reaches the module as a JSON string
// literal and is rendered as text.
export function plainAppJsx(title: string): string {
  return `import "./index.css";

const TITLE = ${jsLiteral(String(title ?? ""))};

export default function App() {
  return (
    <main>
      <h1>{TITLE}</h1>
      <p>Project foundation ready for approved generation.</p>
    </main>
  );
}
`;
}

export const PLAIN_INDEX_CSS = `body {
  margin: 0;
  font-family: system-ui, -apple-system, "Segoe UI", sans-serif;
}

main {
  padding: 32px;
}
`;

export const EXPRESS_SERVER = `import express from "express";

const app = express();
app.use(express.json());

app.get("/api/health", (_req, res) => {
  res.json({ ok: true });
});

export default app;
`;

export interface MemorySink {
  saveArchitectureNote(note: { title: string; summary: string; source: string }): unknown;
  saveDecision(note: { title: string; summary: string; source: string }): unknown;
}

export interface BuildOptions {
  useModel?: boolean;
  model?: string;
  provider?: string;
  accountManager?: AccountSource | null;
  buildId?: string;
  parallelism?: number;
  database?: string;
}

export interface BuildInput {
  prompt: string;
  templateId?: string;
  context?: Record<string, unknown>;
  options?: BuildOptions;
}

export type ModelCall = typeof callAgentModel;

export interface BuildResult {
  buildId: string;
  status: "waiting_approval";
  requiresApproval: true;
  systemControlMode: string;
  requirements: Requirements;
  architecture: Architecture;
  plan: Plan;
  proposals: FileProposal[];
  generationMetadata: { modelGenerated: boolean; modelSource: string; modelUsed: string | null; modelError: string | null; fallbackUsed: boolean };
  progress: BuildProgress;
  exports: {
    projectSpecPdf: { name: string; mime: "application/pdf"; content: string };
    architectureDocs: { name: "architecture.md"; mime: "text/markdown"; content: string };
    taskBreakdown: { name: "tasks.md"; mime: "text/markdown"; content: string };
  };
  context: Record<string, unknown>;
  // Memory notes that could not be saved (a full storage), as messages.
  memoryErrors: string[];
}

function modelPrompt(req: Requirements, archMd: string, planMd: string): string {
  return [
    "You are the code generator of the Zemora project builder.",
    "Write the primary frontend implementation file for this project.",
    "Use a light editorial theme with the colours #FBF9F5 (background), #163A2B (forest), #C5A059 (gold) and #FFFFFF (cards).",
    "Answer with the code only: no explanations and no Markdown fences.",
    "",
    "Request:",
    req.prompt,
    "",
    archMd,
    "",
    planMd,
  ].join("\n");
}

export class ProjectBuilder {
  readonly analyzer: RequirementAnalyzer;
  readonly architect: ArchitectureDesigner;
  readonly planner: TaskPlanner;
  private readonly memory: MemorySink | null;
  private readonly callModel: ModelCall;

  constructor({ analyzer, architect, planner, memory, callModel }: { analyzer?: RequirementAnalyzer; architect?: ArchitectureDesigner; planner?: TaskPlanner; memory?: MemorySink | null; callModel?: ModelCall } = {}) {
    this.analyzer = analyzer ?? new RequirementAnalyzer();
    this.architect = architect ?? new ArchitectureDesigner();
    this.planner = planner ?? new TaskPlanner();
    this.memory = memory ?? null;
    this.callModel = callModel ?? callAgentModel;
  }

  generateArchitecture(prompt: string, options: { templateId?: string; database?: string } = {}): Architecture {
    return this.architect.design(this.analyzer.analyze(prompt, options), options);
  }

  private starterFiles(req: Requirements, arch: Architecture, archMd: string, planMd: string): Array<{ path: string; content: string }> {
    if (req.templateId === "finance_app") return buildFinanceAppStarterFiles({ title: req.title, prompt: req.prompt });
    const files: Array<{ path: string; content: string }> = [
      { path: "docs/architecture.md", content: archMd },
      { path: "docs/tasks.md", content: planMd },
      { path: "docs/project-spec.md", content: `# ${req.title}\n\n## Features\n\n${list(req.features)}\n\n## Roles\n\n${list(req.roles)}\n` },
    ];
    if (req.elvyForge) files.push({ path: "docs/elvy-forge-recipe.md", content: forgeDoc(req.elvyForge) }, { path: "docs/eval-plan.md", content: evalDoc(req.elvyForge) });
    if (req.guardrails) files.push({ path: "docs/elvy-guardrails.md", content: guardrailDoc(req.guardrails) });
    let appJsx = plainAppJsx(req.title);
    let indexCss = PLAIN_INDEX_CSS;
    let motionCss: string | null = null;
    if (req.website) {
      const starter = buildWebsiteStarterFiles({ title: req.title, prompt: req.prompt });
      files.push(
        { path: "docs/website-design.md", content: websiteDesignDoc(req.title, req.website) },
        { path: "docs/website-studio.md", content: starter.files.studioMarkdown },
        { path: "docs/website-studio.json", content: `${starter.files.studioJson}\n` },
      );
      appJsx = starter.files.appJsx;
      indexCss = starter.files.indexCss;
      motionCss = starter.files.motionCss;
    }
    files.push({ path: "src/App.jsx", content: appJsx }, { path: "src/index.css", content: indexCss });
    if (motionCss !== null) files.push({ path: "src/styles/motion.css", content: motionCss });
    if (arch.backend) files.push({ path: "server/index.js", content: EXPRESS_SERVER });
    if (req.requirements.database.length) files.push({ path: "server/database/schema.sql", content: `${arch.database.schema.map((s) => `-- ${s}`).join("\n")}\n` });
    return files;
  }

  async build({ prompt, templateId, context = {}, options = {} }: BuildInput): Promise<BuildResult> {
    const requirements = this.analyzer.analyze(prompt, { templateId });
    const architecture = this.architect.design(requirements, { database: options.database });
    const plan = this.planner.createPlan(requirements, architecture, { parallelism: options.parallelism });
    const tracker = new ProgressTracker({ buildId: options.buildId });
    tracker.initialize(plan.tasks);
    const archMd = this.architect.toMarkdown(architecture);
    const planMd = this.planner.toMarkdown(plan);

    const proposals = this.starterFiles(requirements, architecture, archMd, planMd).map((f) => createFileProposal(f.path, f.content));

    const meta: BuildResult["generationMetadata"] = { modelGenerated: false, modelSource: "deterministic_template_fallback", modelUsed: null, modelError: null, fallbackUsed: true };
    if (options.useModel !== false) {
      try {
        const accountManager = options.accountManager ?? (context.accountManager as AccountSource | undefined) ?? null;
        const answer = await this.callModel(modelPrompt(requirements, archMd, planMd), null, { provider: options.provider, model: options.model, accountManager, temperature: 0.2, maxTokens: 4096 });
        const code = stripCodeFence(answer.text);
        const target = proposals.findIndex((p) => p.path === "index.html" || p.path === "src/App.jsx");
        if (!code) throw new Error("The model answered with no code.");
        if (target >= 0) {
          const rebuilt = createFileProposal(proposals[target].path, code);
          proposals[target] = { ...rebuilt, id: proposals[target].id, modelGenerated: true, preview: { ...rebuilt.preview, summary: `Model-generated by ${answer.provider} (${answer.model})` } };
        }
        Object.assign(meta, { modelGenerated: true, modelSource: answer.provider, modelUsed: answer.model, modelError: null, fallbackUsed: false });
      } catch (error) {
        meta.modelError = (error as Error)?.message || String(error);
      }
    }

    for (const p of proposals) tracker.addGeneratedFile(p.path);
    tracker.setStatus("waiting_approval");

    const memoryErrors: string[] = [];
    if (this.memory) {
      const save = (fn: () => unknown) => {
        try {
          fn();
        } catch (error) {
          memoryErrors.push((error as Error).message);
        }
      };
      save(() => this.memory!.saveArchitectureNote({ title: `${requirements.title} architecture`, summary: archMd, source: "projectBuilder" }));
      for (const decision of architecture.decisions) save(() => this.memory!.saveDecision({ title: requirements.title, summary: decision, source: "projectBuilder" }));
    }

    const pdfLines = requirements.features;
    const { accountManager: _omit, ...shownContext } = context;
    return {
      buildId: tracker.getState().buildId,
      status: "waiting_approval",
      requiresApproval: true,
      systemControlMode: getSystemControlMode(),
      requirements,
      architecture,
      plan,
      proposals,
      generationMetadata: meta,
      progress: tracker.getState(),
      exports: {
        projectSpecPdf: { name: `${architecture.projectName}-project-spec.pdf`, mime: "application/pdf", content: buildProjectSpecPdf(requirements.title, pdfLines) },
        architectureDocs: { name: "architecture.md", mime: "text/markdown", content: archMd },
        taskBreakdown: { name: "tasks.md", mime: "text/markdown", content: planMd },
      },
      context: shownContext,
      memoryErrors,
    };
  }
}

export async function buildProject(options: BuildInput & { builder?: ProjectBuilder; memory?: MemorySink | null }): Promise<BuildResult> {
  const builder = options.builder ?? new ProjectBuilder({ memory: options.memory ?? null });
  return builder.build(options);
}
