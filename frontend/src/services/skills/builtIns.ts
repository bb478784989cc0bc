// The hand-written engineering skills: one Markdown brief per job, with the
// phases the agent works through and the rules it keeps.

export type SkillPrompt = string | { type: "loop"; intervalMs: number; task: string; prompt: string };

export interface SkillDefinition {
  name: string;
  icon?: string;
  category?: string;
  description?: string;
  whenToUse?: string;
  allowedTools?: string[];
  tokenBudget?: number;
  getPrompt: (args: string) => SkillPrompt;
  custom?: boolean;
}

export const MARKERS = {
  cost: "__SHOW_COST__",
  tokens: "__SHOW_TOKENS__",
  rewind: "__SHOW_REWIND__",
  deploy: "__TRIGGER_DEPLOY__",
  vim: "__TOGGLE_VIM__",
  context: "__CONTEXT_VIZ__",
} as const;

export const CATEGORIES: Record<string, { label: string; icon: string; color: string }> = {
  code: { label: "Code", icon: "🧩", color: "#7aa2f7" },
  git: { label: "Git", icon: "🌿", color: "#9ece6a" },
  plan: { label: "Planning", icon: "🗺️", color: "#e0af68" },
  deploy: { label: "Deploy", icon: "🚀", color: "#f7768e" },
  web: { label: "Web & UI", icon: "🎨", color: "#bb9af7" },
  docs: { label: "Docs", icon: "📄", color: "#73daca" },
  ai: { label: "AI", icon: "🤖", color: "#7dcfff" },
  test: { label: "Testing", icon: "🧪", color: "#ff9e64" },
  content: { label: "Content", icon: "✍️", color: "#c0caf5" },
  business: { label: "Business", icon: "💼", color: "#a9b1d6" },
  data: { label: "Data", icon: "📊", color: "#2ac3de" },
  "zem-tools": { label: "Zem Tools", icon: "⚡", color: "#e0af68" },
  other: { label: "Other", icon: "🔧", color: "#565f89" },
};

type Row = [name: string, description: string, phases?: string[], rules?: string[]];

const GROUPS: Record<string, Row[]> = {
  code: [
    [
      "debug",
      "Find and fix the root cause of a bug or error",
      ["Understand the error", "Trace the root cause", "Apply the smallest fix", "Verify"],
      ["Fix the root cause, not the symptom", "Prefer deleting code to adding it", "One change at a time"],
    ],
    ["simplify", "Make code simpler without changing behaviour"],
    ["review", "Review code for bugs, risks and clarity"],
    ["explain", "Explain what code does and why"],
    ["refactor", "Restructure code without changing what it does"],
    ["security", "Audit code for security weaknesses"],
    ["perf", "Find and fix performance problems"],
    ["lint-fix", "Fix linter findings"],
    ["typecheck", "Fix type errors"],
    ["format", "Format code to the project's style"],
    ["explain-error", "Explain an error message and its likely cause"],
    ["rename", "Rename a symbol everywhere it is used"],
    ["scaffold", "Scaffold a new module or component"],
    ["cleanup", "Remove dead code and leftovers"],
    ["extract", "Extract a function, component or module"],
    ["profile", "Profile a slow path and report hot spots"],
    ["generate-types", "Generate types from data or schemas"],
    ["impact", "Assess the impact of a change"],
    ["dependencies", "Review the project's dependencies"],
    [
      "fullstack-dev",
      "Build a full-stack feature end to end",
      ["API design", "Authentication", "Real-time channels", "Production hardening"],
      ["Validate every input at the boundary", "Keep secrets out of code and logs"],
    ],
  ],
  test: [
    ["test", "Write tests that catch real faults and run them"],
    ["verify", "Verify that a change works, with evidence"],
    ["coverage", "Find untested paths and cover them"],
    ["test-e2e", "Write end-to-end tests"],
    ["test-unit", "Write unit tests"],
    ["mock", "Create mocks and fakes for tests"],
    ["hooks", "Set up pre-commit and test hooks"],
  ],
  git: [
    ["commit", "Write a commit message for the staged change"],
    ["rewind", "Show the file history to rewind to"],
    ["diff", "Explain the current diff"],
    ["branch", "Create or tidy branches"],
    ["pr", "Prepare a pull request description"],
    ["rebase", "Plan and carry out a rebase"],
    ["stash", "Manage stashed changes"],
    ["changelog", "Write a changelog from the history"],
    ["snapshot", "Take a snapshot of the working tree"],
    ["pr-review", "Review a pull request"],
  ],
  plan: [
    ["context", "Show what the agent currently has in context"],
    ["plan", "Plan the work before changing anything"],
    ["loop", "Run a task on an interval"],
    ["stuck", "Get unstuck: rethink the approach"],
    ["init", "Set up project instructions for the agent"],
    ["ultra-plan", "A deep plan with risks and alternatives"],
    ["onboard", "Onboard to an unfamiliar codebase"],
    ["architecture", "Describe or improve the architecture"],
  ],
  ai: [
    ["tokens", "Show token usage"],
    ["dream", "Record durable learnings in memory"],
    ["create-agent", "Create a custom agent"],
    ["swarm", "Run a swarm of specialist agents"],
    ["memory", "Show or edit project memory"],
    ["session", "Manage the session"],
    ["compact", "Compact the conversation context"],
    ["summarize", "Summarize the conversation or code"],
    ["cost", "Show the cost of this session"],
    ["multiagent", "Split work across several agents"],
    ["suggest", "Suggest next steps"],
    ["zem-illustration-gen", "Plan illustrations for the project"],
    ["graph", "Map the code as a graph of entities"],
    ["sync", "Sync memory with the project state"],
  ],
  docs: [
    ["docs", "Write documentation for the code"],
    ["deps", "Document the dependencies"],
    ["diagram", "Draw a diagram of the system"],
    ["audit", "Audit the documentation"],
    ["migrate", "Plan a migration"],
    ["readme", "Write or improve the README"],
    ["jsdoc", "Add doc comments"],
    ["upgrade", "Plan a dependency upgrade"],
    ["pdf-doc", "Produce a PDF document"],
    ["docx-doc", "Produce a Word document"],
    ["xlsx-doc", "Produce a spreadsheet"],
    ["pptx-doc", "Produce a slide deck"],
  ],
  web: [
    ["bundle-analyze", "Analyse the bundle size"],
    ["lighthouse", "Audit performance and accessibility"],
    ["cache", "Add caching"],
    ["add-auth", "Add authentication"],
    ["add-i18n", "Add internationalisation"],
    ["add-pwa", "Make the app installable offline"],
    ["add-analytics", "Add privacy-respecting analytics"],
    ["add-dark-mode", "Add a dark mode"],
    ["add-search", "Add search"],
    ["add-charts", "Add charts"],
    ["add-table", "Add a data table"],
    ["add-form", "Add a validated form"],
    ["add-modal", "Add an accessible modal"],
    ["theme", "Design a theme"],
    ["visual-review", "Review the UI visually"],
    ["animations", "Add tasteful animations"],
  ],
  deploy: [
    ["deploy-surge", "Deploy to Surge"],
    ["deploy-gh-pages", "Deploy to GitHub Pages"],
    ["deploy-netlify", "Deploy to Netlify"],
    ["docker", "Containerise the app"],
    ["env", "Set up environment configuration"],
    ["ci", "Set up continuous integration"],
    ["deploy", "Deploy the project"],
  ],
  content: [["translate", "Translate text or UI strings"]],
  other: [
    ["doctor", "Check the agent's setup"],
    ["tools", "List the agent's tools"],
    ["stats", "Show session statistics"],
    ["share", "Share the project preview"],
    ["export", "Export the conversation"],
    ["vim", "Toggle Vim keys in the editor"],
  ],
};

const SPECIAL: Record<string, string> = {
  cost: MARKERS.cost,
  tokens: MARKERS.tokens,
  rewind: MARKERS.rewind,
  share: MARKERS.deploy,
  deploy: MARKERS.deploy,
  vim: MARKERS.vim,
  context: MARKERS.context,
};

export const LOOP_DEFAULT_TASK = "Check the codebase for issues, run focused verification, and fix anything broken.";

export function parseLoopArgs(args: string): { type: "loop"; intervalMs: number; task: string; prompt: string } {
  const text = String(args ?? "").trim();
  const m = /^(\d+)([smh])\b\s*(.*)$/i.exec(text);
  let intervalMs = 30_000;
  let task = text || LOOP_DEFAULT_TASK;
  if (m) {
    const unit = m[2].toLowerCase() === "s" ? 1_000 : m[2].toLowerCase() === "m" ? 60_000 : 3_600_000;
    intervalMs = Number(m[1]) * unit;
    task = m[3].trim() || "Run maintenance checks";
  }
  return { type: "loop", intervalMs, task, prompt: `Run this recurring task: ${task}` };
}

function brief(name: string, description: string, phases?: string[], rules?: string[]) {
  const steps = phases ?? ["Understand the request and read the relevant code", "Do the work in small, focused steps", "Verify the result"];
  const keep = rules ?? ["Change only what the task needs", "Explain what you changed and why", "Ask before writes, commands or anything external"];
  return (args: string) =>
    [
      `# /${name}`,
      "",
      `${description}.`,
      "",
      "## Phases",
      ...steps.map((p, i) => `${i + 1}. ${p}`),
      "",
      "## Rules",
      ...keep.map((r) => `- ${r}`),
      "",
      "## Task",
      args.trim() || "Use the current request and workspace.",
    ].join("\n");
}

export function handWrittenSkills(): SkillDefinition[] {
  const out: SkillDefinition[] = [];
  for (const [category, rows] of Object.entries(GROUPS)) {
    for (const [name, description, phases, rules] of rows) {
      const marker = SPECIAL[name];
      out.push({
        name,
        category,
        description,
        whenToUse: `Use when you need to ${description.charAt(0).toLowerCase()}${description.slice(1)}.`,
        getPrompt: name === "loop" ? parseLoopArgs : marker ? () => marker : brief(name, description, phases, rules),
      });
    }
  }
  return out;
}
