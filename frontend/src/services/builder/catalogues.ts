// The work-packet catalogues (forge recipes, guardrail patterns and the
// other catalogue entries) come from the orchestration layer. They are
// injected here so the builder and the core map run without them: the
// default answers "not available yet" and detects nothing.

export interface ForgeProfile {
  recipeId: string;
  label: string;
  category: string;
  capabilityId: string;
  features: string[];
  contracts: { input: string[]; output: string[] };
  guardrails: string[];
  tasks: string[];
  folders: string[];
  agentTemplateId?: string;
  rudoTemplateId?: string;
}

export interface GuardrailPlan {
  patternId: string;
  label: string;
  capabilityId: string;
  stages: string[];
  guardrails: string[];
  tasks: string[];
  folders: string[];
  agentTemplateId?: string;
  rudoTemplateId?: string;
}

export interface CatalogueEntry {
  id: string;
  label: string;
  category?: string;
  summary?: string;
  riskLevel?: string;
  capabilityId?: string;
  departmentId?: string;
}

export type CatalogueKind = "forge_recipes" | "guardrail_patterns" | "spatial_patterns" | "ads_platforms" | "agent_templates" | "rudo_templates" | "capability_blueprints";

export interface WorkPacketCatalogues {
  readonly available: boolean;
  // Why the catalogues answer nothing, when they do not.
  readonly status: string;
  detectForgeRecipe(prompt: string): ForgeProfile | null;
  detectGuardrailIntent(prompt: string): GuardrailPlan | null;
  entries(kind: CatalogueKind): CatalogueEntry[];
}

export const CATALOGUES_NOT_AVAILABLE = "Work-packet catalogues are not available yet.";

export const notAvailableCatalogues: WorkPacketCatalogues = {
  available: false,
  status: CATALOGUES_NOT_AVAILABLE,
  detectForgeRecipe: () => null,
  detectGuardrailIntent: () => null,
  entries: () => [],
};

let current: WorkPacketCatalogues = notAvailableCatalogues;

export function setWorkPacketCatalogues(catalogues: WorkPacketCatalogues | null): void {
  current = catalogues ?? notAvailableCatalogues;
}

export function workPacketCatalogues(): WorkPacketCatalogues {
  return current;
}
