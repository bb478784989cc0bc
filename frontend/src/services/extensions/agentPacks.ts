// Installable packs of rule agents; installed packs' agents join the agent
// registry when the loader starts and on install.
import { readJson, writeJson } from "../../lib/storage";
import { defaultAgentRegistry, type Agent, type AgentRegistry } from "../agents/agentRegistry";

export const PACKS_KEY = "zemra.extensions.agentPacks";

type PackAgent = Pick<Agent, "id" | "name" | "modelTier" | "tools" | "systemPrompt" | "maxTurns" | "description">;
const a = (id: string, name: string, tools: string[], prompt: string, maxTurns = 8, modelTier = "coding"): PackAgent => ({ id, name, tools, systemPrompt: prompt, maxTurns, modelTier, description: prompt });
const READ = ["read_file", "search_code"];

export const AGENT_PACKS: ReadonlyArray<{ id: string; name: string; agents: PackAgent[] }> = [
  { id: "frontend_team", name: "Frontend Team", agents: [a("pack_ui_builder", "UI Builder", [...READ, "write_file"], "Build accessible, responsive interface components.")] },
  {
    id: "website_studio_team",
    name: "Website Studio Team",
    agents: [
      a("pack_website_studio_lead", "Website Studio Lead", [...READ, "write_file"], "Lead a website build from brief to polished page.", 10),
      a("pack_site_taste_director", "Site Taste Director", READ, "Review a site's visual taste and propose focused improvements."),
      a("pack_magic_ui_builder", "Magic UI Builder", [...READ, "write_file"], "Add tasteful interactive interface details."),
      a("pack_motion_choreographer", "Motion Choreographer", [...READ, "write_file"], "Design calm, purposeful motion for the page."),
    ],
  },
  { id: "backend_team", name: "Backend Team", agents: [a("pack_api_builder", "API Builder", [...READ, "write_file"], "Build small, well-tested HTTP APIs.")] },
  { id: "security_team", name: "Security Team", agents: [a("pack_security_reviewer", "Security Reviewer", READ, "Review code for security faults and explain each finding.", 10, "pro")] },
  { id: "devops_team", name: "DevOps Team", agents: [a("pack_devops", "DevOps Engineer", [...READ, "run_command"], "Set up builds, checks and deployment scripts.")] },
  { id: "qa_team", name: "QA Team", agents: [a("pack_qa", "QA Engineer", [...READ, "run_command"], "Write and run tests that catch real faults.")] },
];

export class AgentPackLoader {
  constructor(private readonly registry: Pick<AgentRegistry, "registerAgent"> = defaultAgentRegistry) {
    for (const id of this.listInstalled()) this.registerPack(id);
  }
  listAvailable() {
    return AGENT_PACKS.map((p) => ({ id: p.id, name: p.name, agents: p.agents.map((x) => x.name) }));
  }
  listInstalled(): string[] {
    const list = readJson<unknown>(PACKS_KEY, []);
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === "string" && AGENT_PACKS.some((p) => p.id === x)) : [];
  }
  private registerPack(id: string) {
    for (const agent of AGENT_PACKS.find((p) => p.id === id)?.agents ?? []) this.registry.registerAgent(agent);
  }
  private store(next: string[]): string[] {
    const saved = writeJson(PACKS_KEY, next);
    if (!saved.ok) throw new Error(saved.error);
    return next;
  }
  install(id: string): string[] {
    if (!AGENT_PACKS.some((p) => p.id === id)) throw new Error(`Unknown agent pack: ${id}`);
    const next = this.store([id, ...this.listInstalled().filter((x) => x !== id)]);
    this.registerPack(id);
    return next;
  }
  // The pack leaves the stored list; the agent registry keeps no way to
  // take an agent out, so its agents stay in this page's lists until it
  // loads again (the caller says so).
  remove(id: string): string[] {
    if (!AGENT_PACKS.some((p) => p.id === id)) throw new Error(`Unknown agent pack: ${id}`);
    return this.store(this.listInstalled().filter((x) => x !== id));
  }
}

let started: AgentPackLoader | null = null;
// The page's loader: started once, so installed packs' agents are in the
// agent registry from then on.
export function agentPackLoader(): AgentPackLoader {
  return (started ??= new AgentPackLoader());
}
