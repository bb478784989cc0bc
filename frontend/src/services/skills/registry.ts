// The skills the coding agent runs as slash commands: the delivery skills,
// the hand-written engineering skills, the universal skills and the
// workspace's own skills from ".zem-skills/*.md".
import { readDir, readFile } from "../../lib/fileFunctions";
import { handWrittenSkills, MARKERS, type SkillDefinition, type SkillPrompt } from "./builtIns";
import { getDeliverySkills } from "./delivery";
import { universalSkills } from "./universal";
import { pageSkillLoader } from "./marketplace";

export interface Skill {
  name: string;
  icon: string;
  category: string;
  description: string;
  whenToUse: string;
  allowedTools: string[];
  tokenBudget: number;
  getPrompt: (args: string) => SkillPrompt;
  custom?: true;
  // Where the skill comes from: "built-in", "delivery", "universal", or the
  // workspace file it was read from (".zem-skills/<file>.md").
  source: string;
}

export const UNKNOWN_SKILL = (name: string) => `Unknown skill: /${name}`;
export const NO_RUNNER = "Skill execution requires an agent runner.";
export const DEPLOY_NOTE = "Open Engineer preview and use the Deploy button. The Preview panel builds, deploys to Surge, and opens the share card.";
export const VIM_NOTE = "Vim keys are switched on and off from the editor: use the Vim toggle in the editor's toolbar.";
export const NO_LOOP = "This agent runner cannot run recurring tasks.";

const skills = new Map<string, Skill>();
const listeners = new Set<() => void>();

// The list changed: the open workspace's own skills came or went.
export function onSkillsChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function changed(): void {
  for (const l of [...listeners]) {
    try {
      l();
    } catch (error) {
      console.warn("[Skills] A listener failed:", error);
    }
  }
}

const keyOf = (name: unknown) => String(name ?? "").trim().replace(/^\/+/, "").toLowerCase();

export function registerSkill(def: Partial<SkillDefinition> | null | undefined): Skill | null {
  const name = keyOf(def?.name);
  if (!name || !def) return null;
  const body = def.getPrompt;
  const skill: Skill = {
    name,
    icon: def.icon || "🔧",
    category: def.category || "code",
    description: String(def.description ?? ""),
    whenToUse: String(def.whenToUse ?? ""),
    allowedTools: Array.isArray(def.allowedTools) ? def.allowedTools.map(String) : [],
    tokenBudget: Number.isFinite(def.tokenBudget) && Number(def.tokenBudget) > 0 ? Number(def.tokenBudget) : 32_000,
    getPrompt: typeof body === "function" ? body : () => "",
    ...(def.custom ? { custom: true as const } : {}),
    source: String(def.source || (def.custom ? "workspace" : "built-in")),
  };
  skills.set(name, skill);
  return skill;
}

export function getSkill(name: string): Skill | null {
  return skills.get(keyOf(name)) ?? null;
}

export function getAllSkills(): Skill[] {
  return [...skills.values()];
}

export function getSkillsByCategory(): Record<string, Skill[]> {
  const out: Record<string, Skill[]> = {};
  for (const s of skills.values()) (out[s.category || "other"] ??= []).push(s);
  return out;
}

const builtIn = () => [
  ...getDeliverySkills().map((s) => ({ ...s, source: "delivery" })),
  ...handWrittenSkills().map((s) => ({ ...s, source: "built-in" })),
];
function registerBuiltIns(): void {
  for (const s of builtIn()) registerSkill(s);
  for (const s of universalSkills((name) => skills.has(name))) registerSkill({ ...s, source: "universal" });
}
registerBuiltIns();

// ---- workspace skills ------------------------------------------------------------

export const WORKSPACE_SKILLS_FOLDER = ".zem-skills";

export function parseSkillMarkdown(text: string): Skill | null {
  const lines = String(text ?? "").replace(/\r\n?/g, "\n").split("\n");
  if (lines[0]?.trim() !== "---") return null;
  const end = lines.findIndex((l, i) => i > 0 && l.trim() === "---");
  if (end < 0) return null;
  const meta: Record<string, string> = {};
  for (const line of lines.slice(1, end)) {
    const at = line.indexOf(": ");
    if (at > 0) meta[line.slice(0, at).trim()] = line.slice(at + 2).trim();
  }
  const name = keyOf(meta.name);
  if (!name) return null;
  const body = lines.slice(end + 1).join("\n").trim();
  return {
    name,
    icon: meta.icon || "🔧",
    category: "code",
    description: meta.description ?? "",
    whenToUse: meta.whenToUse ?? "",
    allowedTools: [],
    tokenBudget: 32_000,
    getPrompt: (args: string) => (args.trim() ? `${body}\n\n## User Input\n${args}` : body),
    custom: true,
    source: "workspace",
  };
}

// Bumped whenever the workspace's skills are dropped: a loading that an
// earlier workspace started and that ends after the switch registers nothing.
let generation = 0;
let workspaceRoot = "";

// The folder the registered workspace skills were read from ("" for none).
export function workspaceSkillsRoot(): string {
  return workspaceRoot;
}

// Drops the skills an earlier workspace brought; a built-in skill a workspace
// file had replaced comes back.
export function forgetCustomSkills(): void {
  generation++;
  workspaceRoot = "";
  if (![...skills.values()].some((s) => s.custom)) return;
  // Registered afresh, so the skills keep their order.
  skills.clear();
  registerBuiltIns();
  changed();
}

// The skills of the open workspace, in place of any earlier workspace's.
// The page's installed agent skills are handed to the rule agents here
// too, since this is what the app runs at start.
export async function switchWorkspaceSkills(workspacePath: string, io?: Parameters<typeof loadCustomSkills>[1]): Promise<Skill[]> {
  pageSkillLoader();
  forgetCustomSkills();
  return workspacePath ? loadCustomSkills(workspacePath, io) : [];
}

// Reads every "*.md" in the workspace's ".zem-skills"; a read error ends the
// loading with what was read so far.
export async function loadCustomSkills(workspacePath: string, io: { readDir?: typeof readDir; readFile?: typeof readFile } = {}): Promise<Skill[]> {
  const root = String(workspacePath ?? "").replace(/\/+$/, "");
  if (!root) return [];
  const started = generation;
  const list = io.readDir ?? readDir;
  const read = io.readFile ?? readFile;
  const folder = `${root}/${WORKSPACE_SKILLS_FOLDER}`;
  const parsed: Skill[] = [];
  let entries: Array<{ name: string; isDir?: boolean; is_dir?: boolean }>;
  try {
    entries = (await list(folder)) as never;
  } catch {
    entries = [];
  }
  for (const entry of [...entries].sort((a, b) => String(a?.name).localeCompare(String(b?.name)))) {
    const name = String(entry?.name ?? "");
    if (!name.toLowerCase().endsWith(".md") || entry.isDir || entry.is_dir || name.includes("/")) continue;
    let text: string;
    try {
      text = await read(`${folder}/${name}`);
    } catch {
      break;
    }
    const skill = parseSkillMarkdown(text);
    if (skill) parsed.push({ ...skill, source: `${WORKSPACE_SKILLS_FOLDER}/${name}` });
  }
  // Another workspace was opened while these were read.
  if (started !== generation) return [];
  workspaceRoot = root;
  const loaded: Skill[] = [];
  for (const skill of parsed) {
    const stored = registerSkill(skill);
    if (stored) loaded.push(stored);
  }
  if (loaded.length) changed();
  return loaded;
}

// ---- running a skill -------------------------------------------------------------

export interface SkillAgentRunner {
  run(task: string, options: { systemPromptOverride: string; skillName: string; allowedTools?: string[] }): Promise<unknown>;
  runTool?(tool: string, args: Record<string, unknown>): Promise<unknown>;
  contextStats?(): unknown;
  post?(text: string): void;
  runLoop?(request: { type: "loop"; intervalMs: number; task: string; prompt: string }): Promise<unknown> | unknown;
}

export async function executeSkill(name: string, args: string, runner: SkillAgentRunner | null | undefined): Promise<unknown> {
  const skill = getSkill(name);
  if (!skill) throw new Error(UNKNOWN_SKILL(keyOf(name)));
  if (!runner) throw new Error(NO_RUNNER);
  const prompt = skill.getPrompt(String(args ?? ""));
  if (typeof prompt === "object" && prompt?.type === "loop") {
    if (!runner.runLoop) throw new Error(NO_LOOP);
    return runner.runLoop(prompt);
  }
  switch (prompt) {
    case MARKERS.cost:
      if (!runner.runTool) throw new Error("This agent runner has no Cost tool.");
      return runner.runTool("Cost", { action: "summary" });
    case MARKERS.tokens:
    case MARKERS.context: {
      const stats = runner.contextStats?.() ?? {};
      runner.post?.("```json\n" + JSON.stringify(stats, null, 2) + "\n```");
      return stats;
    }
    case MARKERS.rewind:
      if (!runner.runTool) throw new Error("This agent runner has no Rewind tool.");
      return runner.runTool("Rewind", { action: "list" });
    case MARKERS.deploy:
      return DEPLOY_NOTE;
    case MARKERS.vim:
      return VIM_NOTE;
    default:
      break;
  }
  return runner.run(String(args ?? "").trim() || `/${skill.name}`, {
    systemPromptOverride: String(prompt),
    skillName: skill.name,
    ...(skill.allowedTools.length ? { allowedTools: skill.allowedTools } : {}),
  });
}
