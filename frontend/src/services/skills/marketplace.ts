// Installable skills for the rule agents. Installing records the skill and
// adds it to the agent-skill registry; nothing is downloaded or run.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import { SkillRegistry } from "../agents/skillRegistry";

export const INSTALLED_SKILLS_KEY = "zemra.extensions.skills";

export interface MarketSkill {
  id: string;
  name: string;
  command: string;
  description: string;
  tools: string[];
  marketplace?: true;
  installedAt?: string;
}

const R = ["read_file", "search_code"];
const W = [...R, "write_file"];
export const MARKETPLACE_SKILLS: readonly MarketSkill[] = [
  { id: "market_code_review", name: "Code Review Skill", command: "/review", description: "Reviews code and lists findings by severity.", tools: R },
  { id: "market_security_audit", name: "Security Audit Skill", command: "/security", description: "Audits code for security weaknesses.", tools: R },
  { id: "react_builder", name: "React Builder Skill", command: "/build-react", description: "Builds React components and pages.", tools: W },
  { id: "node_builder", name: "Node Builder Skill", command: "/build-node", description: "Builds Node services and scripts.", tools: W },
  { id: "database_builder_skill", name: "Database Builder Skill", command: "/build-database", description: "Designs schemas and migrations.", tools: W },
  { id: "website_studio_skill", name: "ELVY Website Studio Skill", command: "/website-studio", description: "Builds complete websites from a brief.", tools: W },
  { id: "website_taste_builder", name: "Website Taste Builder", command: "/taste-site", description: "Refines a site's visual design.", tools: W },
  { id: "magic_ui_bridge_skill", name: "Magic UI Bridge Skill", command: "/magic-ui", description: "Builds polished interface components.", tools: W },
  { id: "motion_design_skill", name: "Motion Design Skill", command: "/motion", description: "Designs interface motion.", tools: W },
];

interface Registry {
  createSkill(skill: Partial<{ id: string; name: string; description: string; command: string; tools: string[] }>): unknown;
  removeCustomSkill?(id: string): unknown;
}
interface Storage {
  read(): MarketSkill[];
  write(list: MarketSkill[]): WriteResult;
}

const defaultStorage: Storage = {
  read: () => {
    const list = readJson<unknown>(INSTALLED_SKILLS_KEY, []);
    return Array.isArray(list) ? list.filter((s): s is MarketSkill => !!s && typeof (s as MarketSkill).id === "string") : [];
  },
  write: (list) => writeJson(INSTALLED_SKILLS_KEY, list),
};

export class SkillLoader {
  private readonly registry: Registry;
  private readonly storage: Storage;

  constructor(options: { registry?: Registry; storage?: Storage } = {}) {
    this.registry = options.registry ?? new SkillRegistry();
    this.storage = options.storage ?? defaultStorage;
    for (const s of this.storage.read()) this.addToRegistry(s);
  }

  private addToRegistry(s: MarketSkill) {
    try {
      this.registry.createSkill({ id: s.id, name: s.name, description: s.description, command: s.command, tools: s.tools });
    } catch {
      // A skill the registry refuses stays listed as installed.
    }
  }

  install(skill: Partial<MarketSkill>): { status: "installed"; skill: MarketSkill; stored: WriteResult } {
    if (!skill?.id || !skill?.name) throw new Error("Skill requires id and name");
    const entry: MarketSkill = {
      id: String(skill.id),
      name: String(skill.name),
      command: String(skill.command ?? ""),
      description: String(skill.description ?? ""),
      tools: Array.isArray(skill.tools) ? skill.tools.map(String) : [],
      marketplace: true,
      installedAt: new Date().toISOString(),
    };
    const list = [entry, ...this.storage.read().filter((s) => s.id !== entry.id)];
    const stored = this.storage.write(list);
    this.addToRegistry(entry);
    return { status: "installed", skill: entry, stored };
  }

  // The rule agents lose the skill too; a skill the user made under the
  // same id is not the loader's and stays.
  uninstall(id: string): { status: "uninstalled"; id: string; stored: WriteResult } {
    const installed = this.storage.read().some((s) => s.id === id);
    const stored = this.storage.write(this.storage.read().filter((s) => s.id !== id));
    if (installed && stored.ok) this.registry.removeCustomSkill?.(id);
    return { status: "uninstalled", id, stored };
  }

  listInstalled(): MarketSkill[] {
    return this.storage.read();
  }
}

export class SkillMarketplace {
  private readonly loader: SkillLoader;
  private readonly skills: readonly MarketSkill[];

  constructor(options: { loader?: SkillLoader; skills?: readonly MarketSkill[] } = {}) {
    this.loader = options.loader ?? new SkillLoader();
    this.skills = options.skills ?? MARKETPLACE_SKILLS;
  }

  listAvailable(): MarketSkill[] {
    const installed = new Set(this.loader.listInstalled().map((s) => s.id));
    return this.skills.filter((s) => !installed.has(s.id));
  }

  install(id: string) {
    const skill = this.skills.find((s) => s.id === id);
    if (!skill) throw new Error(`Unknown marketplace skill: ${id}`);
    return this.loader.install(skill);
  }
}

let loader: SkillLoader | null = null;
let market: SkillMarketplace | null = null;

// The page's one loader, made at start: what the user installed reaches the
// rule agents before anything runs.
export function pageSkillLoader(): SkillLoader {
  loader ??= new SkillLoader();
  return loader;
}

export function pageSkillMarketplace(): SkillMarketplace {
  market ??= new SkillMarketplace({ loader: pageSkillLoader() });
  return market;
}
