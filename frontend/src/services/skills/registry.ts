// The skills the coding agent runs as slash commands: the delivery skills,
// the hand-written engineering skills, the universal skills and the
// workspace's own skills from ".zem-skills/*.md".
import { readDir, readFile } from "../../lib/fileFunctions";
import { handWrittenSkills, MARKERS, type SkillDefinition, type SkillPrompt } from "./builtIns";
import { getDeliverySkills } from "./delivery";
import { universalSkills } from "./universal";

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
}

export const UNKNOWN_SKILL = (name: string) => `Unknown skill: /${name}`;
export const NO_RUNNER = "Skill execution requires an agent runner.";
export const DEPLOY_NOTE = "Open Engineer preview and use the Deploy button. The Preview panel builds, deploys to Surge, and opens the share card.";
export const VIM_NOTE = "Vim keys are switched on and off from the editor: use the Vim toggle in the editor's toolbar.";

const skills = new Map<string, Skill>();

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

for (const s of getDeliverySkills()) registerSkill(s);
for (const s of handWrittenSkills()) registerSkill(s);
for (const s of universalSkills((name) => skills.has(name))) registerSkill(s);

// ---- workspace skills ------------------------------------------------------------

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
  };
}

// Drops the skills an earlier workspace brought; a built-in skill a workspace
// file had replaced comes back.
export function forgetCustomSkills(): void {
  for (const [name, skill] of [...skills]) if (skill.custom) skills.delete(name);
  for (const s of [...getDeliverySkills(), ...handWrittenSkills()]) if (!skills.has(keyOf(s.name))) registerSkill(s);
  for (const s of universalSkills((name) => skills.has(name))) if (!skills.has(keyOf(s.name))) registerSkill(s);
}

// The skills of the open workspace, in place of any earlier workspace's.
export async function switchWorkspaceSkills(workspacePath: string, io?: Parameters<typeof loadCustomSkills>[1]): Promise<Skill[]> {
  forgetCustomSkills();
  return workspacePath ? loadCustomSkills(workspacePath, io) : [];
}

// Reads every "*.md" in the workspace's ".zem-skills"; a read error ends the
// loading with what was read so far.
export async function loadCustomSkills(workspacePath: string, io: { readDir?: typeof readDir; readFile?: typeof readFile } = {}): Promise<Skill[]> {
  const root = String(workspacePath ?? "").replace(/\/+$/, "");
  if (!root) return [];
  const list = io.readDir ?? readDir;
  const read = io.readFile ?? readFile;
  const folder = `${root}/.zem-skills`;
  const loaded: Skill[] = [];
  let entries: Array<{ name: string; isDir?: boolean; is_dir?: boolean }>;
  try {
    entries = (await list(folder)) as never;
  } catch {
    return loaded;
  }
  for (const entry of entries) {
    const name = String(entry?.name ?? "");
    if (!name.toLowerCase().endsWith(".md") || entry.isDir || entry.is_dir || name.includes("/")) continue;
    let text: string;
    try {
      text = await read(`${folder}/${name}`);
    } catch {
      break;
    }
    const skill = parseSkillMarkdown(text);
    if (skill) {
      const stored = registerSkill({ ...skill, custom: true });
      if (stored) loaded.push(stored);
    }
  }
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
    if (!runner.runLoop) throw new Error("This agent runner cannot run recurring tasks.");
    return runner.runLoop(prompt);
  }
  switch (prompt) {
    case MARKERS.cost:
      if (!runner.runTool) throw new Error("This agent runner has no Cost tool.");
      return runner.runTool("Cost", { action: "summary" });
    case MARKERS.tokens: {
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
