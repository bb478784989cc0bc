// The live counts the registry nodes of the map show.
import { readJson } from "../../lib/storage";
import { defaultAgentRegistry } from "../agents/agentRegistry";
import { SkillRegistry } from "../agents/skillRegistry";
import { defaultToolRegistry } from "../agents/toolRegistry";
import type { AccountSource } from "../providers/agentModel";
import { PROJECT_MEMORY_KEY } from "../memory/projectMemory";
import type { GraphInputs, LiveStats } from "./graph";

export function readLiveStats(accountManager?: AccountSource | null): LiveStats {
  const skills = new SkillRegistry().listSkills();
  const memory = readJson<unknown[]>(PROJECT_MEMORY_KEY, []);
  const accounts = accountManager?.getAll?.() ?? [];
  const active = accounts.find((a) => (a as { isActive?: boolean }).isActive) ?? accounts[0];
  return {
    skills: skills.length,
    skillCategories: new Set(skills.map((s) => (s as { category?: string }).category ?? "general")).size,
    tools: defaultToolRegistry.listTools().length,
    flows: { saved: 0, published: 0, active: 0 },
    memory: Array.isArray(memory) ? memory.length : 0,
    accounts: active ? String((active as { label?: string; name?: string }).label ?? (active as { name?: string }).name ?? "account") : "no active account",
    publicApis: 0,
  };
}

export function liveGraphInputs(accountManager?: AccountSource | null): GraphInputs {
  return { stats: readLiveStats(accountManager), agents: defaultAgentRegistry.listAgents().map((a) => ({ id: a.id, name: a.name })) };
}
