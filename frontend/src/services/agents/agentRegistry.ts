// Named agents: which tools each may call, which model tier it asks for
// and how many turns it gets.

export interface Agent {
  id: string;
  name: string;
  description: string;
  modelTier: string;
  tools: string[];
  systemPrompt: string;
  maxTurns: number;
  baseId?: string;
  createdAt?: string;
}

type Row = [id: string, name: string, tier: string, tools: string[], maxTurns: number, description: string, prompt: string];

const READ = ["read_file", "search_code"];
const BUILT_INS: Row[] = [
  ["zem_agent", "Zem Agent", "coding", [...READ, "calculator", "browser_search_stub"], 8, "General coding helper for the open workspace.", "Help with the user's code, grounded in the files of the workspace."],
  ["elvy_assistant", "ELVY Assistant", "fast", ["system_stats", "open_website", "calculator", "browser_search_stub"], 5, "The desktop companion's quick assistant.", "Answer briefly and act only through the listed tools."],
  ["code_orchestrator", "Code Orchestrator", "pro", [...READ, "create_sub_agent", "shell_exec"], 12, "Plans larger changes and splits them into sub-tasks.", "Break the task into steps and delegate each to a focused sub-agent."],
  ["reviewer", "Reviewer", "coding", READ, 6, "Reviews code for defects and risks.", "Review code with findings first, ordered by severity, grounded in file references."],
  ["fixer", "Fixer", "coding", [...READ, "write_file", "shell_exec"], 8, "Finds and fixes bugs.", "Find the cause first, then make the smallest change that fixes it."],
  ["tester", "Tester", "coding", [...READ, "write_file", "shell_exec"], 7, "Writes and runs tests.", "Write tests that would catch a real fault and run them."],
  ["researcher", "Researcher", "long_context", ["browser_search_stub", "calculator", "read_file"], 8, "Gathers and summarises information.", "Collect sources, compare them and summarise what they agree on."],
  ["frontend_builder", "Frontend Builder", "coding", [...READ, "write_file"], 10, "Builds user-interface code.", "Build accessible, consistent interface components."],
  ["backend_builder", "Backend Builder", "coding", [...READ, "write_file", "shell_exec"], 10, "Builds server and service code.", "Build services with clear errors and input checks."],
  ["database_builder", "Database Builder", "coding", [...READ, "write_file"], 8, "Designs schemas and queries.", "Design schemas and migrations that keep existing data intact."],
];

function normal(agent: Partial<Agent>): Agent {
  return {
    ...agent,
    id: String(agent.id),
    name: String(agent.name || agent.id),
    description: String(agent.description ?? ""),
    modelTier: String(agent.modelTier || "fast"),
    tools: Array.isArray(agent.tools) ? agent.tools.map(String) : [],
    systemPrompt: String(agent.systemPrompt ?? ""),
    maxTurns: Number.isFinite(agent.maxTurns) && (agent.maxTurns as number) > 0 ? Number(agent.maxTurns) : 6,
  };
}

export class AgentRegistry {
  private readonly agents = new Map<string, Agent>();

  constructor() {
    for (const [id, name, modelTier, tools, maxTurns, description, systemPrompt] of BUILT_INS) {
      this.registerAgent({ id, name, modelTier, tools, maxTurns, description, systemPrompt });
    }
  }

  registerAgent(agent: Partial<Agent>): Agent {
    if (!agent || !agent.id) throw new Error("Agent requires an id");
    const stored = normal(agent);
    this.agents.set(stored.id, stored);
    return stored;
  }

  listAgents(): Agent[] {
    return [...this.agents.values()].map((a) => ({ ...a, tools: [...a.tools] }));
  }

  getAgent(id: string): Agent | null {
    const a = this.agents.get(id);
    return a ? { ...a, tools: [...a.tools] } : null;
  }

  createAgent(id: string, options: { instanceId?: string } & Partial<Agent> = {}): Agent {
    const base = this.agents.get(id);
    if (!base) throw new Error(`Unknown agent: ${id}`);
    const { instanceId, ...overrides } = options;
    return { ...base, tools: [...base.tools], ...overrides, id: instanceId || `${id}-${Date.now()}`, baseId: id, createdAt: new Date().toISOString() };
  }
}

export const defaultAgentRegistry = new AgentRegistry();
