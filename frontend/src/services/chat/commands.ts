// What the chat panel reads out of a typed prompt: the slash commands and
// their menu, whether a task acts on the workspace (and so needs the
// user's go-ahead once per session), the plan shown before it runs, the
// output-style prefix, the prompt history, and the sentences a failed run
// turns into.
import { readJson, writeJson } from "../../lib/storage";

export interface SlashCommand {
  id: string;
  description: string;
  kind: "builtin" | "skill" | "agent";
}

export const BUILTIN_COMMANDS: readonly SlashCommand[] = [
  { id: "clear", description: "Clear conversation", kind: "builtin" },
  { id: "compact", description: "Compress the context window", kind: "builtin" },
  { id: "compress", description: "Run the token optimiser on the history", kind: "builtin" },
  { id: "doctor", description: "Check Node, npm, git, Ollama and accounts", kind: "builtin" },
  { id: "dream", description: "Consolidate the project's memories", kind: "builtin" },
  { id: "plan", description: "Plan first, approve before execution", kind: "builtin" },
  { id: "zemDeepPlan", description: "Deep planning", kind: "builtin" },
  { id: "rewind", description: "List or restore file snapshots", kind: "builtin" },
  { id: "create-agent", description: "Guided wizard", kind: "builtin" },
  { id: "multi", description: "Architect, executor and reviewer", kind: "builtin" },
  { id: "multiagent", description: "Architect, executor and reviewer", kind: "builtin" },
  { id: "tokens", description: "Token usage", kind: "builtin" },
  { id: "context", description: "Show what fills the context window", kind: "builtin" },
  { id: "create-flow-template", description: "Workflow template builder", kind: "builtin" },
  { id: "orchestrate", description: "Plan, implement, review, test and summarise in five steps", kind: "builtin" },
  { id: "pause", description: "Pause the orchestration before its next step", kind: "builtin" },
  { id: "resume", description: "Resume the paused orchestration", kind: "builtin" },
];

// The built-in list, then the skills, then the custom agents; a later id
// that differs only in case from an earlier one is dropped.
export function slashCommands(skills: ReadonlyArray<{ name: string; description?: string }> = [], agents: ReadonlyArray<{ identifier: string; description?: string }> = []): SlashCommand[] {
  const seen = new Set<string>();
  const out: SlashCommand[] = [];
  const add = (c: SlashCommand) => {
    const key = c.id.toLowerCase();
    if (!c.id || seen.has(key)) return;
    seen.add(key);
    out.push(c);
  };
  BUILTIN_COMMANDS.forEach(add);
  for (const s of skills) add({ id: s.name, description: s.description ?? "", kind: "skill" });
  for (const a of agents) add({ id: a.identifier, description: a.description ?? "", kind: "agent" });
  return out;
}

// The menu is open while the input is a single slash word; it lists the
// commands whose id or description holds what follows the slash.
export function slashQuery(input: string): string | null {
  const m = /^\/(\S*)$/.exec(input);
  return m ? m[1] : null;
}

// The command whose id is what was typed comes first, then ids starting
// with it, then the rest: "/compress" and Enter must not run "/compact",
// whose description merely mentions compressing.
export function filterCommands(commands: readonly SlashCommand[], query: string): SlashCommand[] {
  const q = query.toLowerCase();
  const rank = (c: SlashCommand) => (c.id.toLowerCase() === q ? 0 : c.id.toLowerCase().startsWith(q) ? 1 : 2);
  return commands
    .filter((c) => c.id.toLowerCase().includes(q) || c.description.toLowerCase().includes(q))
    .map((c, i) => ({ c, i }))
    .sort((a, b) => rank(a.c) - rank(b.c) || a.i - b.i)
    .map(({ c }) => c);
}

export interface ParsedSlash {
  id: string;
  args: string;
}

export function parseSlash(text: string): ParsedSlash | null {
  const m = /^\/([A-Za-z][\w-]*)(?:\s+([\s\S]*))?$/.exec(text.trim());
  return m ? { id: m[1], args: (m[2] ?? "").trim() } : null;
}

// ---- actionable tasks -------------------------------------------------------------

const ACTION_VERBS = [
  "fix", "add", "create", "build", "implement", "edit", "change", "update", "refactor", "remove", "delete", "write", "generate", "install", "run",
  "debug", "test", "deploy", "migrate", "rename", "optimise", "optimize", "configure", "integrate", "connect", "set up", "convert", "replace", "move",
  "copy", "clean up", "make", "open", "show",
];
const VERB_PATTERN = new RegExp(`\\b(?:${ACTION_VERBS.map((v) => v.replace(" ", "\\s+")).join("|")})\\b`, "i");
const NAMES_FILE = /\.[A-Za-z0-9]{1,10}\b|\/|#\S/;

export function isActionableTask(text: string): boolean {
  const t = String(text ?? "").trim();
  if (!t) return false;
  if (NAMES_FILE.test(t) || VERB_PATTERN.test(t)) return true;
  return t.split(/\s+/).length > 8;
}

// ---- plans ------------------------------------------------------------------------

export function mentions(text: string): string[] {
  return [...String(text ?? "").matchAll(/#([\w./-]+)/g)].map((m) => m[1]).filter((v, i, a) => a.indexOf(v) === i);
}

export function buildExecutionPlan(prompt: string): string {
  const named = mentions(prompt);
  return [
    "## Proposed Plan",
    "",
    `Task: ${prompt}`,
    "",
    "1. Gather context",
    named.length ? `- Read mentioned files first: ${named.map((n) => `#${n}`).join(" ")}` : "- Discover the relevant files with Glob/Grep before editing.",
    "2. Identify the smallest implementation path that matches the existing code style.",
    "3. Make focused edits only in the files required for the task.",
    "4. Run the most relevant verification command available in this project.",
    "5. Report changed files, verification result, and any remaining risk.",
  ].join("\n");
}

export const PROCEED_QUESTION = "Should I proceed?";
export const CANCELLED_ANSWER = "Cancelled. Let me know if you want to try differently.";

// ---- the prompt as it is sent ----------------------------------------------------

export type OutputStyle = "default" | "concise" | "detailed" | "code" | "json";
const STYLES: Record<Exclude<OutputStyle, "default">, string> = {
  concise: "Be concise. Keep the answer direct.",
  detailed: "Be thorough. Explain the reasoning and edge cases.",
  code: "Focus on code and minimize prose.",
  json: "Return structured JSON where possible.",
};

export function preparePrompt(prompt: string, opts: { style?: OutputStyle; activeFile?: string; openFiles?: string[]; attachmentText?: string } = {}): string {
  const parts: string[] = [];
  const style = opts.style ?? "default";
  parts.push(style !== "default" ? `[${style.toUpperCase()} MODE: ${STYLES[style]}]\n${prompt}` : prompt);
  if (opts.activeFile) parts.push(`Active file: #${opts.activeFile}`);
  const open = (opts.openFiles ?? []).slice(0, 8);
  if (open.length) parts.push(`Open files: ${open.map((f) => `#${f}`).join(" ")}`);
  if (opts.attachmentText) parts.push(`## Attached Files\n${opts.attachmentText}`);
  return parts.join("\n\n");
}

export function withHistory(history: ReadonlyArray<{ role: string; content: string }>, request: string): string {
  const turns = history.filter((m) => m.role === "user" || m.role === "assistant");
  if (!turns.length) return request;
  const blocks = turns.map((m) => `${m.role === "user" ? "USER" : "ASSISTANT"}: ${m.content}`);
  return `## Conversation History\n${blocks.join("\n\n")}\n\n## Current Request\n${request}`;
}

// ---- prompt history -------------------------------------------------------------

export const PROMPT_HISTORY_KEY = "zemra_prompt_history_v1";
export const PROMPT_HISTORY_MAX = 50;

export function readPromptHistory(): string[] {
  const list = readJson<unknown>(PROMPT_HISTORY_KEY, []);
  return Array.isArray(list) ? list.filter((e): e is string => typeof e === "string") : [];
}

export function pushPromptHistory(prompt: string): string[] {
  const p = prompt.trim();
  if (!p) return readPromptHistory();
  const next = [p, ...readPromptHistory().filter((e) => e !== p)].slice(0, PROMPT_HISTORY_MAX);
  writeJson(PROMPT_HISTORY_KEY, next);
  return next;
}

// Up walks back from the newest (cursor -1 = the draft being typed), Down
// forward; past the newest the draft comes back.
export function walkHistory(history: readonly string[], cursor: number, direction: "up" | "down"): number {
  if (direction === "up") return Math.min(cursor + 1, history.length - 1);
  return Math.max(cursor - 1, -1);
}

// ---- failures ---------------------------------------------------------------------

export const STOPPED = "Stopped by user";

// null: nothing to show (the user stopped the run).
export function runFailureText(message: string): string | null {
  const m = String(message ?? "");
  if (/stopped by user|aborted by user/i.test(m)) return null;
  if (/rate.?limit|\b429\b|switching provider/i.test(m)) return "Rate limit reached - switched to next provider. Add more API keys in Accounts if this keeps happening.";
  if (/api.?key|invalid.?key|unauthori[sz]ed|\b401\b/i.test(m)) return m;
  if (/network|failed to fetch|econnrefused|timed? ?out|load failed/i.test(m)) return "Network error - check your connection and try again.";
  if (/no active accounts|all providers|no (ai )?account/i.test(m)) return "All providers unavailable. Add an API key in Accounts or try again shortly.";
  return m;
}

// ---- export -------------------------------------------------------------------------

export type ExportFormat = "md" | "txt" | "json";

export function exportConversation(messages: ReadonlyArray<{ role: string; content: string }>, format: ExportFormat): { name: string; type: string; text: string } {
  const name = `zemora-conversation.${format}`;
  if (format === "json") return { name, type: "application/json", text: JSON.stringify(messages.map(({ role, content }) => ({ role, content })), null, 2) };
  const entries = messages.map((m) => (format === "md" ? `## ${m.role}\n\n${m.content}` : `${m.role.toUpperCase()}:\n${m.content}`));
  return { name, type: format === "md" ? "text/markdown" : "text/plain", text: entries.join("\n\n---\n\n") };
}
