// What the agent workspace shows beside the chat: the palette and what each
// of its commands does, the customisation sections and their defaults,
// kept in the page's storage.

// What each palette entry does. A chat command goes into the chat's box
// under the name the chat answers to (the user adds words and sends it); a
// view opens at once; a mode switches the workspace, with its text.
export type PaletteAction =
  | { chat: string }
  | { open: "studio" | "wardrobe" | "hub" | "recap" | "routines" | "squad" }
  | { mode: "jobs" | "engineer"; text?: string };

export interface PaletteEntry {
  command: string;
  label: string;
  action: PaletteAction;
}

export const PALETTE: readonly PaletteEntry[] = [
  { command: "/plan", label: "Plan mode", action: { chat: "/plan" } },
  { command: "/squad", label: "Agent Squad", action: { open: "squad" } },
  { command: "/mascot", label: "Elvy Mascot Studio", action: { open: "studio" } },
  { command: "/wardrobe", label: "Mascot Wardrobe", action: { open: "wardrobe" } },
  { command: "/hub", label: "Elvy Companion Hub", action: { open: "hub" } },
  { command: "/recap", label: "Weekly Recap", action: { open: "recap" } },
  { command: "/routines", label: "Event Routines", action: { open: "routines" } },
  { command: "/multi", label: "Multi-agent", action: { chat: "/multi" } },
  { command: "/swarm", label: "Agent Swarm", action: { mode: "jobs", text: "/swarm " } },
  { command: "/health", label: "Workspace Health", action: { mode: "jobs", text: "/health" } },
  { command: "/build", label: "Build Project", action: { mode: "engineer" } },
  { command: "/create-agent", label: "Create Agent", action: { chat: "/create-agent" } },
  { command: "/review", label: "Code Review", action: { chat: "/review" } },
  { command: "/fix", label: "Fix Bug", action: { chat: "/fix" } },
  { command: "/test", label: "Write Tests", action: { chat: "/test" } },
  { command: "/explain", label: "Explain Code", action: { chat: "/explain" } },
  { command: "/refactor", label: "Refactor", action: { chat: "/refactor" } },
  { command: "/docs", label: "Generate Docs", action: { chat: "/docs" } },
  { command: "/commit", label: "Commit Message", action: { chat: "/commit" } },
  { command: "/security", label: "Security Audit", action: { chat: "/security" } },
  // The performance skill is what optimising means to the chat.
  { command: "/optimize", label: "Optimize", action: { chat: "/perf" } },
  { command: "/deploy", label: "Deploy Help", action: { chat: "/deploy" } },
  { command: "/dream", label: "Dream (Memory)", action: { chat: "/dream" } },
  { command: "/rewind", label: "Rewind", action: { chat: "/rewind" } },
  { command: "/compact", label: "Compact context", action: { chat: "/compact" } },
  // The chat's deep planner answers to its own name.
  { command: "/deep-plan", label: "Deep Plan", action: { chat: "/zemDeepPlan" } },
  { command: "/clear", label: "Clear chat", action: { chat: "/clear" } },
];

export const SECTIONS = ["Delivery Loop", "AI Core", "Agents", "Skills", "Instructions", "Hooks", "MCP Servers", "Plugins", "Tools"] as const;
export type Section = (typeof SECTIONS)[number];

export const DEFAULT_SKILLS: ReadonlyArray<{ id: string; name: string }> = [
  { id: "review", name: "Code Review" },
  { id: "fix", name: "Fix Bug" },
  { id: "test", name: "Write Tests" },
  { id: "explain", name: "Explain Code" },
  { id: "refactor", name: "Refactor" },
  { id: "docs", name: "Generate Docs" },
  { id: "commit", name: "Commit Message" },
  { id: "security", name: "Security Audit" },
  { id: "optimize", name: "Optimize" },
  { id: "deploy", name: "Deploy & CI/CD" },
  { id: "plan", name: "Plan Mode" },
  { id: "multi", name: "Multi-Agent" },
];

export const SKILLS_KEY = "zemra.workspace.skills";
export const AGENTS_KEY = "zemra.workspace.agents";
export const DEFAULT_AGENTS = ["Zemora Agent", "Zemora Engineer", "Rudo Executor"];
export const LOCAL_MCP = { name: "Zemora Local Server", url: "http://127.0.0.1:3500" };
