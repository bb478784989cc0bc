// The skills registry as the coding agent's skill source: a slash skill runs
// through executeSkill, so its markers (cost, tokens, rewind, deploy, vim)
// and its "/loop" form behave as they do everywhere else.
import type { AgentSkill, AgentSkillSource } from "../agents/contributions";
import { executeSkill, getSkill, type SkillAgentRunner } from "./registry";

export const registrySkillSource: AgentSkillSource = {
  getSkill(name: string): AgentSkill | null {
    const skill = getSkill(name);
    if (!skill) return null;
    const prompt = skill.getPrompt("");
    return typeof prompt === "string"
      ? { name: skill.name, prompt, allowedTools: skill.allowedTools }
      : { name: skill.name, prompt: prompt.prompt, loop: { intervalMs: prompt.intervalMs, task: prompt.task }, allowedTools: skill.allowedTools };
  },
  execute(name: string, args: string, host: SkillAgentRunner): Promise<unknown> {
    return executeSkill(name, args, host);
  },
};
