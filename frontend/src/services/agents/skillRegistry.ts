// Agent skills: the built-in ones and those the user made, kept across
// reloads. A custom skill replaces an earlier custom skill of the same id.
import { createRecordStore, type WriteResult } from "../../lib/storage";

export const CUSTOM_SKILLS_KEY = "zemra.aiCore.customSkills";

export interface Skill {
  id: string;
  name: string;
  description: string;
  command: string;
  tools: string[];
  custom?: boolean;
  createdAt?: string;
  // The enabled plugin that contributes it; gone when the plugin is.
  pluginId?: string;
}

// Skills of the enabled plugins, for every registry of the page; kept in
// memory only, since the plugin list itself is what is stored.
const pluginSkills = new Map<string, Skill[]>();

export function setPluginSkills(pluginId: string, skills: readonly Skill[]): void {
  if (skills.length) pluginSkills.set(pluginId, skills.map((s) => ({ ...s, pluginId })));
  else pluginSkills.delete(pluginId);
}

const R = ["read_file", "search_code"];
const W = [...R, "write_file"];
const S = [...W, "shell_exec"];
const B = ["browser_search_stub", ...R];
type Row = [string, string, string, string[], string];
const BUILT_INS: Row[] = [
  ["code_review", "Code Review", "/review", R, "Reviews code and lists findings by severity."],
  ["bug_fix", "Bug Fix", "/fix", S, "Finds the cause of a bug and fixes it."],
  ["write_tests", "Write Tests", "/test", S, "Writes tests that would catch real faults and runs them."],
  ["explain_code", "Explain Code", "/explain", R, "Explains what a piece of code does and why."],
  ["refactor", "Refactor", "/refactor", W, "Restructures code without changing what it does."],
  ["generate_docs", "Generate Docs", "/docs", W, "Writes documentation for the code."],
  ["security_audit", "Security Audit", "/security", R, "Looks for security weaknesses in the code."],
  ["deploy_help", "Deploy Help", "/deploy", S, "Helps build, release and host the project."],
  ["website_studio", "ELVY Website Studio", "/website-studio", W, "Builds complete websites from a brief."],
  ["website_design_taste", "Website Design Taste", "/taste-site", B, "Critiques and refines a site's visual design."],
  ["magic_ui_builder", "Magic UI Builder", "/magic-ui", W, "Builds polished interface components."],
  ["motion_choreography", "Motion Choreography", "/motion", W, "Designs interface motion and transitions."],
  ["the_creator", "ZEZ IVOZERI", "/creator", B, "Plans reels, shorts, comics and storyboards."],
  ["elvy_ads_studio", "ELVY Ads Studio", "/ads-studio", B, "Plans and audits advertising campaigns."],
  ["spatial_graph_design", "ELVY Spatial Graph", "/spatial-graph", W, "Designs spatial, graph-based interfaces."],
  ["elvy_forge", "ELVY Forge", "/forge", S, "Forges new tools and automations."],
  ["rag_pipeline", "RAG Pipeline", "/rag-pipeline", S, "Builds retrieval pipelines over project data."],
  ["eval_observability", "Eval Observability", "/evals", S, "Adds evaluations and observability to AI features."],
  ["elvy_guardrails", "ELVY Guardrails", "/guardrails", W, "Adds safety guardrails to AI features."],
  ["coordination_receipts", "Coordination Receipts", "/receipts", R, "Keeps receipts of what coordinated agents did."],
  [
    "shapecraft_3d_engine",
    "ShapeCraft 3D Engine",
    "/shapecraft",
    S,
    "Turns product photos into 3D meshes with local Blender automation and renders front, left, right, top and isometric views.",
  ],
];

export function skillId(name: string): string {
  return String(name ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "");
}

const isSkill = (v: unknown): v is Skill => !!v && typeof (v as Skill).id === "string" && typeof (v as Skill).name === "string";

export class SkillRegistry {
  private readonly store = createRecordStore<Skill>(CUSTOM_SKILLS_KEY, { accept: isSkill, max: 200 });
  private readonly builtIns: Skill[] = BUILT_INS.map(([id, name, command, tools, description]) => ({ id, name, command, tools, description }));

  listSkills(): Skill[] {
    const own = [...this.builtIns, ...this.store.list()];
    // A plugin never replaces a skill of the app or of the user.
    const taken = new Set(own.map((s) => s.id));
    const fromPlugins = [...pluginSkills.values()].flat().filter((s) => !taken.has(s.id) && (taken.add(s.id), true));
    return [...own, ...fromPlugins];
  }

  getSkill(id: string): Skill | null {
    return this.listSkills().find((s) => s.id === id) ?? null;
  }

  // The stored skill, or why it could not be kept.
  createSkill(skill: Partial<Skill>): { skill: Skill; stored: WriteResult } {
    const name = String(skill?.name ?? "").trim();
    if (!name) throw new Error("Skill requires a name");
    const stored: Skill = {
      id: String(skill.id || skillId(name)),
      name,
      description: String(skill.description ?? ""),
      command: String(skill.command ?? ""),
      tools: Array.isArray(skill.tools) ? skill.tools.map(String) : [],
      custom: true,
      createdAt: new Date().toISOString(),
    };
    return { skill: stored, stored: this.store.put(stored) };
  }

  removeCustomSkill(id: string): WriteResult {
    return this.store.remove(id);
  }
}
