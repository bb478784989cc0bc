// The orchestration catalogues in the shape the builder and the core map read
// (forge profiles, guardrail plans, catalogue entries). The shell installs
// them once at start; nothing here is fetched or generated.
import type { CatalogueEntry, CatalogueKind, ForgeProfile, GuardrailPlan, WorkPacketCatalogues } from "../../builder/catalogues";
import { AD_PLATFORMS, AGENT_TEMPLATES, detectForgeRecipe, detectGuardrailPattern, FORGE_RECIPES, GUARDRAIL_INVARIANTS, GUARDRAIL_PATTERNS, SPATIAL_GRAPH_PATTERNS } from "./index";

const QUALITY_RECIPES = new Set(["eval_observability", "fine_tune_lab", "code_guardrail_loop"]);
const DOCUMENT_RECIPES = new Set(["knowledge_forge", "document_ocr", "footage_intel", "multimodal_analysis"]);

// The words that make a request a guardrail request (the gateway routes the
// same words to the guardrails coordinator).
const GUARDRAIL_INTENT = ["guardrails", "policy gate", "risk gate", "single writer", "one writer", "worktree lease", "writer lock", "handoff receipt", "receipts", "review swarm", "code review swarm", "multi review", "benchmark suite", "release gate", "memory ledger", "coordination", "coordinator"];

const spaced = (text: string) => ` ${String(text ?? "").toLowerCase().replace(/[_-]/g, " ").replace(/\s+/g, " ")} `;

function forgeProfile(id: string, label: string): ForgeProfile {
  const slug = id.replace(/_/g, "-");
  return {
    recipeId: id,
    label,
    category: QUALITY_RECIPES.has(id) ? "model_ops" : DOCUMENT_RECIPES.has(id) ? "knowledge" : "ai_app",
    capabilityId: `elvy_forge_${id}`,
    features: [`ELVY Forge recipe: ${label}`, "Tenant-scoped input/output contracts", "Grounded results with audit trail", "Eval or review gate before production use"],
    contracts: { input: ["tenantId", "request", "sources"], output: ["result", "evidence", "confidence", "auditTrail"] },
    guardrails: ["Approval before file writes and external calls", "No secrets in code or prompts", "Evidence attached to every answer"],
    tasks: [`Define ${label} input and output contracts`, "Build the recipe adapter boundary", "Add the eval and trace endpoint", "Review before production use"],
    folders: [`src/features/${slug}/`, "src/services/ai/"],
    agentTemplateId: "elvy_forge_architect",
  };
}

function guardrailPlan(id: string, label: string): GuardrailPlan {
  return {
    patternId: id,
    label,
    capabilityId: "elvy_guardrails",
    stages: ["Detect intent", "Apply policy gate", "Preview scope for approval", "Execute with one writer", "Record handoff receipt"],
    guardrails: [...GUARDRAIL_INVARIANTS],
    tasks: [`Apply ${label} before execution`, "Write scope and approval preview", "Record handoff receipt with evidence", "Stop dependent side effects when rejected"],
    folders: ["src/guardrails/", "docs/"],
    agentTemplateId: "elvy_guardrails_coordinator",
  };
}

function entries(kind: CatalogueKind): CatalogueEntry[] {
  switch (kind) {
    case "forge_recipes":
      return FORGE_RECIPES.map((r) => ({ id: r.id, label: r.label, category: forgeProfile(r.id, r.label).category, summary: r.phrases.join(", "), riskLevel: "approval_required", capabilityId: `elvy_forge_${r.id}`, departmentId: "code_engineer" }));
    case "guardrail_patterns":
      return GUARDRAIL_PATTERNS.map((p) => ({ id: p.id, label: p.label, category: "guardrails", summary: p.phrases.join(", "), riskLevel: "approval_required", capabilityId: "elvy_guardrails" }));
    case "spatial_patterns":
      return SPATIAL_GRAPH_PATTERNS.map((p) => ({ id: p.id, label: p.label, category: "spatial_graph", summary: p.phrases.join(", "), riskLevel: "read_or_draft", capabilityId: "spatial_graph_design" }));
    case "ads_platforms":
      return AD_PLATFORMS.map((p) => ({ id: p.id, label: p.label, category: p.segment, summary: `Primary metric ${p.metric}; live spend stays off.`, riskLevel: "approval_required", capabilityId: "ads_studio" }));
    case "agent_templates":
      return AGENT_TEMPLATES.map((t) => ({ id: t.id, label: t.name, category: t.visual.surface, summary: t.description, riskLevel: t.suggestedTools.includes("write_file") ? "approval_required" : "read_or_draft", departmentId: t.visual.departmentId }));
    default:
      // Workflow templates and further capability blueprints belong to the
      // workflow engine and the core map's own list, not to these catalogues.
      return [];
  }
}

export const orchestrationWorkPacketCatalogues: WorkPacketCatalogues = {
  available: true,
  status: "",
  detectForgeRecipe(prompt) {
    const r = detectForgeRecipe(prompt);
    return r ? forgeProfile(r.id, r.label) : null;
  },
  detectGuardrailIntent(prompt) {
    const text = spaced(prompt);
    if (!GUARDRAIL_INTENT.some((w) => text.includes(` ${w} `))) return null;
    const p = detectGuardrailPattern(prompt) ?? GUARDRAIL_PATTERNS[0];
    return guardrailPlan(p.id, p.label);
  },
  entries,
};
