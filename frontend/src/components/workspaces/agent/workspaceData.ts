// What the agent workspace shows beside the chat: the palette, the
// customisation sections and their defaults, kept in the page's storage.
export const PALETTE: ReadonlyArray<{ command: string; label: string }> = [
  { command: "/plan", label: "Plan mode" },
  { command: "/squad", label: "Agent Squad" },
  { command: "/mascot", label: "Elvy Mascot Studio" },
  { command: "/wardrobe", label: "Mascot Wardrobe" },
  { command: "/hub", label: "Elvy Companion Hub" },
  { command: "/recap", label: "Weekly Recap" },
  { command: "/routines", label: "Event Routines" },
  { command: "/multi", label: "Multi-agent" },
  { command: "/swarm", label: "Agent Swarm" },
  { command: "/health", label: "Workspace Health" },
  { command: "/build", label: "Build Project" },
  { command: "/create-agent", label: "Create Agent" },
  { command: "/review", label: "Code Review" },
  { command: "/fix", label: "Fix Bug" },
  { command: "/test", label: "Write Tests" },
  { command: "/explain", label: "Explain Code" },
  { command: "/refactor", label: "Refactor" },
  { command: "/docs", label: "Generate Docs" },
  { command: "/commit", label: "Commit Message" },
  { command: "/security", label: "Security Audit" },
  { command: "/optimize", label: "Optimize" },
  { command: "/deploy", label: "Deploy Help" },
  { command: "/dream", label: "Dream (Memory)" },
  { command: "/rewind", label: "Rewind" },
  { command: "/compact", label: "Compact context" },
  { command: "/deep-plan", label: "Deep Plan" },
  { command: "/clear", label: "Clear chat" },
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
