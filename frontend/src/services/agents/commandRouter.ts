// Turns what the user typed into a routed action: a slash command by its
// first word, else natural language by keyword groups, first hit wins.

export interface RoutedAction {
  type: string;
  agentId?: string;
  skillId?: string;
  command?: string;
  source?: "slash" | "natural";
  input?: string;
  argsText?: string;
  panel?: string;
  action?: string;
  capability?: string;
}

type Entry = Omit<RoutedAction, "source" | "input" | "argsText" | "command">;
const skill = (agentId: string, skillId: string): Entry => ({ type: "skill", agentId, skillId });

const SLASH: Readonly<Record<string, Entry>> = {
  "/plan": { type: "plan", agentId: "code_orchestrator" },
  "/multi": { type: "multi_agent", agentId: "code_orchestrator" },
  "/review": skill("reviewer", "code_review"),
  "/fix": skill("fixer", "bug_fix"),
  "/test": skill("tester", "write_tests"),
  "/explain": skill("zem_agent", "explain_code"),
  "/refactor": skill("fixer", "refactor"),
  "/docs": skill("zem_agent", "generate_docs"),
  "/security": skill("reviewer", "security_audit"),
  "/deploy": skill("zem_agent", "deploy_help"),
  "/creator": skill("zem_agent", "the_creator"),
  "/ads-studio": skill("zem_agent", "elvy_ads_studio"),
  "/shapecraft": skill("zem_agent", "shapecraft_3d_engine"),
  "/smart3d": skill("zem_agent", "shapecraft_3d_engine"),
  "/elvy": { type: "elvy", agentId: "elvy_assistant" },
  "/system": { type: "system_control", agentId: "elvy_assistant", capability: "system.control" },
  "/agent": { type: "agent", agentId: "zem_agent" },
  "/tools": { type: "open_panel", panel: "tools" },
  "/skills": { type: "open_panel", panel: "skills" },
  "/orchestrate": { type: "orchestrate", agentId: "code_orchestrator" },
  "/multiagent": { type: "orchestrate", agentId: "code_orchestrator" },
  "/plan-run": { type: "orchestrate", agentId: "code_orchestrator" },
  "/swarm": { type: "swarm", agentId: "code_orchestrator" },
  "/health": { type: "health", agentId: "reviewer", action: "scan" },
  "/build": { type: "project_builder", agentId: "code_orchestrator", action: "build" },
  "/generate": { type: "project_builder", agentId: "code_orchestrator", action: "generate" },
  "/pause": { type: "orchestrator_control", action: "pause" },
  "/resume": { type: "orchestrator_control", action: "resume" },
  "/cancel": { type: "orchestrator_control", action: "cancel" },
  "/memory": { type: "memory", action: "search" },
  "/index": { type: "memory", action: "index" },
  "/decisions": { type: "memory", action: "decisions" },
  "/runs": { type: "memory", action: "runs" },
  "/forget-project-memory": { type: "memory", action: "clear" },
  "/plugins": { type: "extensions", action: "list" },
  "/install": { type: "extensions", action: "install" },
  "/team": { type: "collaboration", action: "team" },
  "/share": { type: "collaboration", action: "share" },
  "/activity": { type: "collaboration", action: "activity" },
  "/assign": { type: "collaboration", action: "assign" },
};

export const SLASH_COMMANDS = Object.keys(SLASH);

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
// Substring words, as typed ("vulnerab" matches "vulnerability").
const anyOf = (words: string[]) => new RegExp(words.map(escape).join("|"));
// Whole words only: "ad" must not match "read", "short" not "shortcut".
const wholeWords = (words: string[]) => new RegExp(`(?<![\\p{L}\\p{N}_])(?:${words.map(escape).join("|")})(?![\\p{L}\\p{N}_])`, "u");

const NATURAL: ReadonlyArray<[RegExp, Entry]> = [
  [anyOf(["review", "audit this", "check code"]), skill("reviewer", "code_review")],
  [anyOf(["fix", "bug", "broken", "error"]), skill("fixer", "bug_fix")],
  [anyOf(["test", "spec", "coverage"]), skill("tester", "write_tests")],
  [anyOf(["explain", "what does"]), skill("zem_agent", "explain_code")],
  [anyOf(["refactor", "clean up"]), skill("fixer", "refactor")],
  [anyOf(["document", "docs", "readme"]), skill("zem_agent", "generate_docs")],
  [anyOf(["security", "vulnerab", "secret", "owasp"]), skill("reviewer", "security_audit")],
  [anyOf(["deploy", "release", "ci/cd", "hosting"]), skill("zem_agent", "deploy_help")],
  [
    wholeWords(["the creator", "creator", "reel", "reels", "short", "shorts", "clip", "clipping", "comic", "panel", "animation", "animate", "storyboard", "footage", "montage", "video production", "illustration prompt"]),
    skill("zem_agent", "the_creator"),
  ],
  [wholeWords(["ad", "ads", "advertising", "paid media", "ppc", "ad campaign", "campaign audit", "campaign plan", "google ads", "meta ads"]), skill("zem_agent", "elvy_ads_studio")],
  [wholeWords(["3d model", "3d mesh", "shapecraft", "smart3d", "blender 3d", "furniture 3d", "3d product", "3d చేయి", "మోడల్ చేయి"]), skill("zem_agent", "shapecraft_3d_engine")],
  [anyOf(["plan", "architecture", "design"]), { type: "plan", agentId: "code_orchestrator" }],
  [anyOf(["multi-file", "multi agent", "orchestrate", "build feature", "refactor"]), { type: "orchestrate", agentId: "code_orchestrator" }],
  [anyOf(["swarm", "agents simultaneously", "parallel agents"]), { type: "swarm", agentId: "code_orchestrator" }],
  [/what did we change last time|explain this project|where\b.*\bimplemented|why did we choose|project memory/, { type: "memory", action: "search" }],
  [anyOf(["elvy", "jarvis"]), { type: "elvy", agentId: "elvy_assistant" }],
];

export function parseCommand(input: string): RoutedAction {
  const text = String(input ?? "").trim();
  if (!text) return { type: "empty" };
  if (text.startsWith("/")) {
    const [first] = text.split(/\s+/, 1);
    const command = first.toLowerCase();
    const argsText = text.slice(first.length).trim();
    const entry = SLASH[command];
    if (!entry) return { type: "unknown_command", command, argsText, source: "slash", input: text };
    return { ...entry, command, source: "slash", input: text, argsText };
  }
  const lower = text.toLowerCase();
  for (const [pattern, entry] of NATURAL) {
    if (pattern.test(lower)) return { ...entry, source: "natural", input: text, argsText: text };
  }
  return { type: "chat", agentId: "zem_agent", source: "natural", input: text, argsText: text };
}
