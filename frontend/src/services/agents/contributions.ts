// What the agents take from the services above them: the app's skills, the
// orchestrator's sub-agent swarm and its teams, the engineer's project
// scaffold. The agents declare here what they need and never import those
// services; each is handed in once per page at start, as a loader, so a
// page loads it only when a run first asks for it.

// What the loop needs of a skills service: a skill by name.
export interface AgentSkill {
  name: string;
  prompt: string;
  // A skill that repeats its task on an interval.
  loop?: { intervalMs?: number; task?: string };
  allowedTools?: string[];
}
export interface AgentSkillSource {
  getSkill(name: string): AgentSkill | null | undefined;
  // Every skill by name, for the chat's command menu; `onChange` tells when
  // the list changed (the open workspace's own skills came or went).
  list?(): ReadonlyArray<{ name: string; description: string }>;
  onChange?(listener: () => void): () => void;
  // Runs the skill itself with what the runner lends it (its run, its tools,
  // its loop); without it the runner runs the skill's prompt.
  execute?(name: string, args: string, host: SkillHost): Promise<unknown>;
}
export interface SkillHost {
  run(task: string, options: { systemPromptOverride: string; skillName: string; allowedTools?: string[] }): Promise<unknown>;
  runTool(tool: string, args: Record<string, unknown>): Promise<unknown>;
  contextStats(): unknown;
  post(text: string): void;
  runLoop(request: { type: "loop"; intervalMs: number; task: string; prompt: string }): Promise<unknown>;
}

// Several tasks at once, each in a sub-agent the caller runs.
export interface SubAgentSwarm {
  runSubAgents(o: { tasks: string[]; maxWorkers?: number; run: (task: string) => Promise<string> }): Promise<{
    results: ReadonlyArray<{ task: string; status: "completed" | "error"; result: string }>;
    skipped: readonly string[];
  }>;
}

export interface AgentTeamMember {
  name: string;
  role: string;
  task: string;
  status: string;
  result?: string;
}

// Named teams of role agents that run at the same time and message each other.
export interface AgentTeamRoster {
  create(name: string, members: Array<{ name?: unknown; role?: unknown; task?: unknown }>): { name: string; members: readonly AgentTeamMember[] };
  runMembers(name: string, run: (member: AgentTeamMember) => Promise<string>): Promise<readonly AgentTeamMember[]>;
  delete(name: string): boolean;
  send(to: string, from: string, content: string): unknown;
}

// The catalogue of agent templates: a named role with its instructions and
// the tools it suggests.
export interface AgentTemplate {
  id: string;
  name?: string;
  systemPrompt?: string;
  suggestedTools?: string[];
}
export interface AgentTemplateSource {
  getTemplate(id: string): AgentTemplate | null | undefined;
  listTemplates?(): readonly AgentTemplate[];
}

// The catalogue scraper service of the integrations hub.
export interface CatalogueScraper {
  uiUrl(): string;
  status(): Promise<Record<string, unknown>>;
  check(url: string): Promise<Record<string, unknown>>;
  scrape(args: { url: string; brand?: string; limit?: number | string; default_category?: string }): Promise<Record<string, unknown>>;
}

// The companion's screen guide: a box on the screen the user is shown, and
// the one step the guide can perform there.
export interface ScreenGuideTarget {
  x: number;
  y: number;
  width: number;
  height: number;
  label: string;
  step: number;
  action?: "click" | "double_click" | "type";
  text?: string;
}
export interface ScreenGuideControl {
  open(): Promise<unknown>;
  setTarget(target: ScreenGuideTarget | null): void;
  target(): ScreenGuideTarget | null;
  // Performs the current step; the guide keeps its own refusals.
  execute(): Promise<{ ok: boolean; message: string }>;
}

export type ProjectScaffold = (o: { name: string; blueprint: string; root: string }) => Promise<{ ok: true; projectRoot: string; files: string[] } | { ok: false; error: string }>;

export interface AgentContributions {
  skills: AgentSkillSource;
  swarm: SubAgentSwarm;
  teams: AgentTeamRoster;
  scaffold: ProjectScaffold;
  templates: AgentTemplateSource;
  scraper: CatalogueScraper;
  screenGuide: ScreenGuideControl;
}

type Loaders = { [K in keyof AgentContributions]?: () => Promise<AgentContributions[K]> };

const loaders: Loaders = {};

export function contributeToAgents<K extends keyof AgentContributions>(name: K, load: () => Promise<AgentContributions[K]>): void {
  (loaders as Record<K, () => Promise<AgentContributions[K]>>)[name] = load;
}

// What was handed in, or null when nothing was.
export async function agentContribution<K extends keyof AgentContributions>(name: K): Promise<AgentContributions[K] | null> {
  const load = loaders[name] as (() => Promise<AgentContributions[K]>) | undefined;
  return load ? load() : null;
}

// A tool whose engine was not handed in says so rather than doing less.
export async function requiredContribution<K extends keyof AgentContributions>(name: K, tool: string): Promise<AgentContributions[K]> {
  const found = await agentContribution(name);
  if (!found) throw new Error(`${tool} cannot run: this page has no ${name} service installed.`);
  return found;
}
