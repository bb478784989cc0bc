// The skills registry as the coding agent's skill source: a slash skill runs
// through executeSkill, so its markers (cost, tokens, rewind, deploy, vim)
// and its "/loop" form behave as they do everywhere else.
import type { AgentSkill, AgentSkillSource } from "../agents/contributions";
import { executeSkill, getAllSkills, getSkill, onSkillsChange, type SkillAgentRunner } from "./registry";

export const registrySkillSource: AgentSkillSource = {
  getSkill(name: string): AgentSkill | null {
    const skill = getSkill(name);
    if (!skill) return null;
    const prompt = skill.getPrompt("");
    return typeof prompt === "string"
      ? { name: skill.name, prompt, allowedTools: skill.allowedTools }
      : { name: skill.name, prompt: prompt.prompt, loop: { intervalMs: prompt.intervalMs, task: prompt.task }, allowedTools: skill.allowedTools };
  },
  // The chat's menu: every skill but the generated "zem-<domain>-<action>"
  // ones, whose nineteen hundred descriptions would bury the rest under any
  // typed word; those still run when their name is typed.
  list: () => getAllSkills().filter((s) => !(s.source === "universal" && s.name.startsWith("zem-"))).map((s) => ({ name: s.name, description: s.description })),
  onChange: (listener) => onSkillsChange(listener),
  execute(name: string, args: string, host: SkillAgentRunner): Promise<unknown> {
    return executeSkill(name, args, host);
  },
};
