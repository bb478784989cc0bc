// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { setWorkPacketCatalogues, type WorkPacketCatalogues } from "./catalogues";
import {
  BUILD_PROGRESS_KEY,
  ProgressTracker,
  ProjectBuilder,
  RequirementAnalyzer,
  ArchitectureDesigner,
  TaskPlanner,
  detectProjectTemplate,
  stripCodeFence,
  type ModelCall,
} from "./projectBuilder";

beforeEach(() => {
  localStorage.clear();
  setWorkPacketCatalogues(null);
});

const noModel = { useModel: false } as const;

describe("template detection", () => {
  it.each([
    ["a CRM for my sales team", "crm"],
    ["track leads for the shop", "crm"], // "lead" is a substring rule and comes before shop
    ["a micro-crm-tool", "crm"], // word boundaries are non-alphanumerics
    ["crmx dashboard", "saas"], // "crm" only as a whole word
    ["an ERP for the factory", "erp"],
    ["personal expense tracker", "finance_app"],
    ["budgeting helper", "finance_app"],
    ["expensesheet app", "saas"], // "expense" only as a whole word
    ["my portfolio of case studies", "portfolio"],
    ["a landing page for my agency", "website"],
    ["an ecommerce store", "ecommerce"],
    ["e commerce for shoes", "ecommerce"],
    ["an AI assistant", "ai_app"],
    ["a RAG app over our docs", "rag_app"],
    ["ocr of invoices", "ocr_app"],
    ["a voicebot for support", "voice_agent"],
    ["model comparison board", "ai_eval_system"],
    ["something else entirely", "saas"],
  ])("%s → %s", (prompt, id) => {
    expect(detectProjectTemplate(prompt)).toBe(id);
  });

  it("injected catalogues decide the recipe and guardrail rules", () => {
    const cat: WorkPacketCatalogues = {
      available: true,
      status: "ready",
      detectForgeRecipe: (p) => (p.includes("knowledge") ? { recipeId: "knowledge_forge", label: "Knowledge Forge", category: "rag", capabilityId: "knowledge", features: ["Source vault"], contracts: { input: [], output: [] }, guardrails: [], tasks: [], folders: [] } : null),
      detectGuardrailIntent: (p) => (p.includes("policy") ? { patternId: "p", label: "Gate", capabilityId: "g", stages: ["a", "b"], guardrails: [], tasks: [], folders: [] } : null),
      entries: () => [],
    };
    setWorkPacketCatalogues(cat);
    expect(detectProjectTemplate("company knowledge helper")).toBe("rag_app");
    expect(detectProjectTemplate("a policy CRM")).toBe("guardrail_system");
  });
});

describe("requirements", () => {
  const a = new RequirementAnalyzer();

  it.each([
    ["build a CRM with invoices", ["Lead management", "Customer records", "Sales pipeline", "Tasks", "Reports", "Invoices and payments"]],
    ["create an interior design quote tool", ["Design projects and material catalog", "Estimates and quotations", "Authentication"]],
    ["a landing page website", ["Website design system", "Motion and interaction plan", "Conversion section library", "Conversion-focused homepage"]],
  ])("feature order for %s", (prompt, first) => {
    expect(a.analyze(prompt).features.slice(0, first.length)).toEqual(first);
  });

  it.each([
    ["Build a CRM for a team", "CRM for a team"],
    ["make the  shop   app", "shop app"],
    ["", "SaaS Project"],
  ])("title of %j is %j", (prompt, title) => {
    expect(a.analyze(prompt).title).toBe(title);
  });

  it("an explicit id wins; an unknown id reads as saas but keeps its id", () => {
    expect(a.analyze("a CRM", { templateId: "erp" }).template).toBe("ERP");
    const unknown = a.analyze("a CRM", { templateId: "nope" });
    expect([unknown.templateId, unknown.template, unknown.roles]).toEqual(["nope", "SaaS", ["owner", "admin", "member"]]);
  });

  it("a portfolio without backend words has no backend, static deployment", () => {
    const r = a.analyze("my portfolio");
    const arch = new ArchitectureDesigner().design(r);
    expect([r.api, arch.backend, arch.database.engine, arch.deployment[0]]).toEqual([false, null, "No database required", "Build static frontend"]);
    expect(a.analyze("my portfolio with a cms").api).toBe(true);
  });
});

describe("architecture and plan", () => {
  const req = new RequirementAnalyzer().analyze("Build a CRM for a team");
  const arch = new ArchitectureDesigner().design(req);
  const plan = new TaskPlanner().createPlan(req, arch);

  it("the schema starts with users and roles", () => {
    expect(arch.database.schema.slice(0, 3)).toEqual(["users: id, created_at, updated_at, metadata_json", "roles: id, created_at, updated_at, metadata_json", "lead-management: id, created_at, updated_at, metadata_json"]);
  });

  it("plan rows in order with their states", () => {
    expect(plan.tasks.map((t) => [t.id, t.stage, t.agentId, t.status, t.requiresApproval])).toEqual([
      ["task-1", "Requirement", "code_orchestrator", "completed", false],
      ["task-2", "Architecture", "code_orchestrator", "completed", false],
      ["task-3", "Tasks", "code_orchestrator", "pending", false],
      ["task-4", "Coding", "frontend_builder", "pending", true],
      ["task-5", "Coding", "backend_builder", "pending", true],
      ["task-6", "Coding", "database_builder", "pending", true],
      ["task-7", "Review", "reviewer", "pending", false],
      ["task-8", "Testing", "tester", "pending", false],
      ["task-9", "Summary", "zem_agent", "pending", false],
    ]);
    expect(new TaskPlanner().toMarkdown(plan).split("\n").slice(0, 3)).toEqual(["# Task Breakdown", "", "- [x] Requirement: Planner: confirm product requirements (code_orchestrator)"]);
  });

  it("architecture Markdown numbers every deployment step 1.", () => {
    const md = new ArchitectureDesigner().toMarkdown(arch);
    expect(md).toContain("## Deployment\n1. Build frontend assets\n1. Deploy Node API");
    expect(md.startsWith("# Architecture: crm-for-a-team\n\n## Frontend")).toBe(true);
  });
});

describe("progress tracker", () => {
  it("keeps one entry per build, newest first, with the mean completion", () => {
    const one = new ProgressTracker({ buildId: "b1" });
    one.initialize([{ id: "t1", progress: 100 } as never, { id: "t2", progress: 0 } as never, { id: "t3", progress: 0 } as never]);
    new ProgressTracker({ buildId: "b2" }).initialize([]);
    one.updateTask("t2", { progress: 100 });
    const stored = JSON.parse(localStorage.getItem(BUILD_PROGRESS_KEY)!);
    expect(stored.map((b: { buildId: string; completion: number }) => [b.buildId, b.completion])).toEqual([["b1", 67], ["b2", 0]]);
  });

  it("a resumed build records written files: a task completes only when all its outputs are written", () => {
    new ProgressTracker({ buildId: "b3" }).initialize([
      { id: "t1", progress: 0, status: "pending", outputs: ["src/App.jsx", "src/index.css"] } as never,
      { id: "t2", progress: 0, status: "pending", outputs: ["server/index.js"] } as never,
    ]);
    const state = ProgressTracker.resume("b3")!.recordWritten(["src/App.jsx", "server/index.js"]);
    expect(state.tasks.map((t) => [t.id, t.status])).toEqual([["t1", "pending"], ["t2", "completed"]]);
    expect(state.completion).toBe(50);
    expect(ProgressTracker.resume("nope")).toBeNull();
  });

  it("unreadable storage reads as an empty list", () => {
    localStorage.setItem(BUILD_PROGRESS_KEY, "{not json");
    new ProgressTracker({ buildId: "x" }).initialize([]);
    expect(JSON.parse(localStorage.getItem(BUILD_PROGRESS_KEY)!)).toHaveLength(1);
  });
});

describe("fence stripping", () => {
  it.each([
    ["```jsx\nexport default 1;\n```", "export default 1;"],
    ["Here you go:\n```\nconst a = 1;\n```\nEnjoy", "const a = 1;"],
    ["const plain = true;", "const plain = true;"],
    ["```html\n<!DOCTYPE html>", "<!DOCTYPE html>"],
  ])("%j", (answer, code) => {
    expect(stripCodeFence(answer)).toBe(code);
  });
});

describe("build", () => {
  it("a CRM request gives proposals only, nothing written, a high-risk server file", async () => {
    const notes: string[] = [];
    const memory = { saveArchitectureNote: (n: { title: string }) => notes.push(n.title), saveDecision: (n: { summary: string }) => notes.push(n.summary) };
    const before = Object.keys(localStorage).filter((k) => k !== BUILD_PROGRESS_KEY);
    const r = await new ProjectBuilder({ memory }).build({ prompt: "Build a CRM for a team", options: noModel });
    expect(r.status).toBe("waiting_approval");
    expect(r.proposals.every((p) => p.status === "approval_required" && p.requiresApproval && p.toolName === "write_file")).toBe(true);
    expect(r.proposals.map((p) => p.path)).toEqual(["docs/architecture.md", "docs/tasks.md", "docs/project-spec.md", "src/App.jsx", "src/index.css", "server/index.js", "server/database/schema.sql"]);
    expect(r.proposals.find((p) => p.path === "server/index.js")!.riskLevel).toBe("high");
    expect(r.proposals[0].preview.diff.startsWith("--- a/docs/architecture.md")).toBe(true);
    expect(r.progress.status).toBe("waiting_approval");
    expect(r.progress.generatedFiles).toHaveLength(7);
    expect(notes[0]).toBe("CRM for a team architecture");
    expect(notes).toContain("Require approval before generated files are written.");
    expect(Object.keys(r.exports)).toEqual(["projectSpecPdf", "architectureDocs", "taskBreakdown"]);
    expect(r.exports.projectSpecPdf.name).toBe("crm-for-a-team-project-spec.pdf");
    expect(Object.keys(localStorage).filter((k) => k !== BUILD_PROGRESS_KEY)).toEqual(before);
  });

  it("a website request swaps in the studio files and adds motion.css", async () => {
    const r = await new ProjectBuilder().build({ prompt: "a landing page website for my bakery", options: noModel });
    const paths = r.proposals.map((p) => p.path);
    expect(paths).toEqual(expect.arrayContaining(["docs/website-design.md", "docs/website-studio.md", "docs/website-studio.json", "src/styles/motion.css"]));
    expect(r.proposals.find((p) => p.path === "src/App.jsx")!.content).toContain('data-motion="hero"');
  });

  it("a finance request gives exactly the seven kit files, index.html first, which the model replaces", async () => {
    const model: ModelCall = async () => ({ text: "```html\n<!DOCTYPE html><title>x</title>\n```", provider: "groq", model: "m1" });
    const r = await new ProjectBuilder({ callModel: model }).build({ prompt: "personal expense tracker", options: {} });
    expect(r.proposals.map((p) => p.path)).toEqual(["index.html", "server.js", "test.js", "package.json", "docs/architecture.md", "docs/tasks.md", "docs/project-spec.md"]);
    expect(r.proposals[0]).toMatchObject({ content: "<!DOCTYPE html><title>x</title>", modelGenerated: true });
    expect(r.proposals[0].preview.summary).toBe("Model-generated by groq (m1)");
    expect(r.generationMetadata).toEqual({ modelGenerated: true, modelSource: "groq", modelUsed: "m1", modelError: null, fallbackUsed: false });
  });

  it.each([
    ["a failing model", async () => Promise.reject(new Error("AI Provider groq returned HTTP 500")), "AI Provider groq returned HTTP 500"],
    ["an empty answer", async () => ({ text: "  ", provider: "groq", model: "m" }), "The model answered with no code."],
  ])("%s leaves the template and records why", async (_name, call, error) => {
    const r = await new ProjectBuilder({ callModel: call as unknown as ModelCall }).build({ prompt: "Build a CRM", options: {} });
    expect(r.generationMetadata).toMatchObject({ modelGenerated: false, fallbackUsed: true, modelError: error, modelSource: "deterministic_template_fallback" });
    expect(r.proposals.find((p) => p.path === "src/App.jsx")!.content).toContain("Project foundation ready for approved generation.");
  });
});
