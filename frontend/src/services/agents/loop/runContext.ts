// What one agent run reads out of the prompt before it starts (a thinking
// mode, a token budget) and what it gathers of the workspace for the system
// prompt: the file tree, the project's ".zemra" records, the recall of
// earlier turns, and the snapshot of what the prompt costs that the panels'
// context gauge reads.
import { errorText } from "../../../lib/invoke";
import type { MemoryFs } from "../../memory/workspaceFiles";
import { projectIdFor } from "../../memory/ragEngine";
import { unifiedMemory } from "../../memory/unifiedMemory";
import { toolLine } from "../tools/catalogue";
import type { ZemraTool } from "../tools/types";
import { COMPACT_AT, estimateTokens } from "./context";

// ---- thinking -------------------------------------------------------------------------

export type ThinkingMode = "ultrathink" | "extended" | "normal";
export interface Thinking {
  mode: ThinkingMode;
  budgetTokens: number;
  label: string;
  config: { type: "enabled"; budgetTokens: number };
}

const THINKING: Record<ThinkingMode, { budgetTokens: number; label: string }> = {
  ultrathink: { budgetTokens: 16_000, label: "Ultrathink mode - deep analysis (16k tokens)" },
  extended: { budgetTokens: 8_000, label: "Extended thinking - careful analysis (8k tokens)" },
  normal: { budgetTokens: 2_000, label: "Thinking mode enabled (2k tokens)" },
};

function thinking(mode: ThinkingMode): Thinking {
  const t = THINKING[mode];
  return { mode, ...t, config: { type: "enabled", budgetTokens: t.budgetTokens } };
}

// The prompt's own words choose first; otherwise a caller asking for
// thinking gets the extended mode.
export function detectThinking(prompt: string, requested?: boolean | string): Thinking | null {
  const t = String(prompt ?? "").toLowerCase();
  if (/\bultrathink\b/.test(t)) return thinking("ultrathink");
  if (/\bthink\s+(hard|deeply|carefully|thoroughly|long)\b/.test(t)) return thinking("extended");
  if (/\bthink\s+(about|through)\b/.test(t)) return thinking("normal");
  if (typeof requested === "string" && requested in THINKING) return thinking(requested as ThinkingMode);
  return requested ? thinking("extended") : null;
}

// ---- the token budget -------------------------------------------------------------------

const UNIT: Record<string, number> = { k: 1_000, m: 1_000_000, b: 1_000_000_000 };

// "+500k", "+2m", "+1b", "use 300k tokens", "spend 50k tokens". Advisory only.
export function parseTokenBudget(prompt: string): number | null {
  const t = String(prompt ?? "");
  const m = /(?:^|\s)\+(\d+(?:\.\d+)?)([kmb])\b/i.exec(t) ?? /\b(?:use|spend)\s+(\d+(?:\.\d+)?)([kmb])\s+tokens?\b/i.exec(t);
  if (!m) return null;
  const n = Math.round(Number(m[1]) * UNIT[m[2].toLowerCase()]);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function formatBudget(tokens: number): string {
  const short = (n: number) => String(Math.round(n * 10) / 10);
  if (tokens >= 1_000_000_000) return `${short(tokens / 1_000_000_000)}b`;
  if (tokens >= 1_000_000) return `${short(tokens / 1_000_000)}m`;
  return `${short(tokens / 1_000)}k`;
}

// ---- the file tree ------------------------------------------------------------------------

const TREE_SKIPPED = new Set([".git", "node_modules", "dist", ".proof-output"]);
export const TREE_MAX_FILES = 120;
export const TREE_SHOWN = 80;

// Depth first in listing order; at most 120 files walked, the first 80
// shown relative to the root.
export async function fileTreeSummary(root: string, fs: Pick<MemoryFs, "readDir">): Promise<string> {
  if (!root) return "";
  const files: string[] = [];
  const walk = async (dir: string): Promise<void> => {
    if (files.length >= TREE_MAX_FILES) return;
    let entries;
    try {
      entries = await fs.readDir(dir);
    } catch {
      return;
    }
    for (const e of entries) {
      if (files.length >= TREE_MAX_FILES) return;
      if (e.is_dir || e.isDirectory) {
        if (!TREE_SKIPPED.has(e.name)) await walk(e.path);
      } else files.push(e.path.startsWith(`${root}/`) ? e.path.slice(root.length + 1) : e.path);
    }
  };
  await walk(root);
  if (!files.length) return "";
  const shown = files.slice(0, TREE_SHOWN);
  const more = files.length > shown.length ? `\n… and ${files.length - shown.length}${files.length >= TREE_MAX_FILES ? "+" : ""} more` : "";
  return `${shown.join("\n")}${more}`;
}

// ---- the project's ".zemra" records -----------------------------------------------------

async function readJson(fs: Pick<MemoryFs, "readFile">, path: string): Promise<unknown> {
  try {
    return JSON.parse(await fs.readFile(path));
  } catch {
    return undefined;
  }
}

const entryText = (e: unknown): string => {
  if (typeof e === "string") return e;
  if (e && typeof e === "object") {
    const r = e as Record<string, unknown>;
    const v = r.prompt ?? r.text ?? r.summary ?? r.task ?? r.title ?? r.message;
    if (typeof v === "string") return v;
  }
  return JSON.stringify(e);
};

// The last 3 prompts, the last 3 engineer history entries, and the
// preview's address and connection; "" when the project has none.
export async function zemraProjectMemory(root: string, fs: Pick<MemoryFs, "readFile">): Promise<string> {
  if (!root) return "";
  const [prompts, history, preview] = await Promise.all([
    readJson(fs, `${root}/.zemra/prompts.json`),
    readJson(fs, `${root}/.zemra/engineer-history.json`),
    readJson(fs, `${root}/.zemra/preview.json`),
  ]);
  const lines: string[] = [];
  const last = (v: unknown) => (Array.isArray(v) ? v.slice(-3).map((e) => `- ${entryText(e).replace(/\s+/g, " ").slice(0, 300)}`) : []);
  const p = last(prompts);
  if (p.length) lines.push("Recent prompts:", ...p);
  const h = last(history);
  if (h.length) lines.push("Recent engineer history:", ...h);
  if (preview && typeof preview === "object" && !Array.isArray(preview)) {
    const r = preview as Record<string, unknown>;
    const url = r.url ?? r.previewUrl;
    const connection = r.connection ?? r.status;
    if (typeof url === "string" && url) lines.push(`Preview: ${url}${typeof connection === "string" && connection ? ` (${connection})` : ""}`);
  }
  return lines.join("\n");
}

// ---- recall of earlier turns ------------------------------------------------------------

// The unified memory's blocks for this request (decisions, facts, earlier
// turns of the project, related components); "" when nothing matches.
export function unifiedRecall(root: string, query: string, activeFile?: string, maxCharacters = 3_000): string {
  if (!root || !query.trim()) return "";
  try {
    return unifiedMemory.assembleContext({ query, projectId: projectIdFor(root), activeFile, maxCharacters }).context;
  } catch {
    return "";
  }
}

// After a run: the request and the answer become turns of the project's
// episodic memory, so a later run recalls them.
export function rememberTurns(root: string, sessionId: string, turns: Array<{ role: "user" | "assistant"; content: string }>): number {
  if (!root) return 0;
  let n = 0;
  for (const t of turns) {
    if (!t.content.trim()) continue;
    try {
      unifiedMemory.appendTurn({ role: t.role, content: t.content.slice(0, 2_000), projectId: projectIdFor(root), sessionId, agentId: "zemra-agent" });
      n++;
    } catch {
      // Storage full: the turn is not remembered.
    }
  }
  return n;
}

// ---- the context snapshot ----------------------------------------------------------------

export const CONTEXT_SNAPSHOT_EVENT = "zemra-context-snapshot";

export interface ContextSnapshot {
  at: number;
  systemPromptTokens: number;
  systemToolTokens: number;
  mcpToolTokens: number;
  mcpServers: Array<{ label: string; tokens: number }>;
  skillTokens: number;
  memoryFiles: Array<{ label: string; tokens: number }>;
  deferredMcpTokens: number;
  deferredSystemTokens: number;
  compactAt: number;
}

// A tool costs what its line in the prompt costs: this prompt describes
// each tool in one line, not by its JSON schema.
export const toolCost = (t: ZemraTool) => estimateTokens(`${toolLine(t)}\n`);
const isMcp = (t: ZemraTool) => t.category === "mcp" || t.name.startsWith("mcp_");

export function buildContextSnapshot(o: {
  systemPrompt: string;
  all: readonly ZemraTool[];
  selected: readonly ZemraTool[];
  skillPrompt?: string;
  memory: { project?: string; session?: string; notes?: string; agent?: string };
  now?: number;
}): ContextSnapshot {
  const sent = new Set(o.selected.map((t) => t.name));
  const sum = (list: readonly ZemraTool[]) => list.reduce((s, t) => s + toolCost(t), 0);
  const mcpSent = o.selected.filter(isMcp);
  const servers = new Map<string, number>();
  for (const t of mcpSent) {
    const label = /^mcp_([^_]+)/.exec(t.name)?.[1] ?? "mcp";
    servers.set(label, (servers.get(label) ?? 0) + toolCost(t));
  }
  const tokensOf = (text?: string) => (text ? estimateTokens(text) : 0);
  const memoryFiles = [
    { label: "Project memory (.zemra/memory)", tokens: tokensOf(o.memory.project) },
    { label: "Session memory", tokens: tokensOf(o.memory.session) },
    { label: "Notes memory", tokens: tokensOf(o.memory.notes) },
    { label: "Agent memory", tokens: tokensOf(o.memory.agent) },
  ];
  const systemToolTokens = sum(o.selected.filter((t) => !isMcp(t)));
  const mcpToolTokens = sum(mcpSent);
  const skillTokens = tokensOf(o.skillPrompt);
  const memoryTokens = memoryFiles.reduce((s, m) => s + m.tokens, 0);
  const whole = estimateTokens(o.systemPrompt);
  return {
    at: o.now ?? Date.now(),
    systemPromptTokens: Math.max(0, whole - systemToolTokens - mcpToolTokens - memoryTokens - skillTokens),
    systemToolTokens,
    mcpToolTokens,
    mcpServers: [...servers].map(([label, tokens]) => ({ label, tokens })),
    skillTokens,
    memoryFiles,
    deferredMcpTokens: sum(o.all.filter((t) => isMcp(t) && !sent.has(t.name))),
    deferredSystemTokens: sum(o.all.filter((t) => !isMcp(t) && !sent.has(t.name))),
    compactAt: COMPACT_AT,
  };
}

export function publishContextSnapshot(snapshot: ContextSnapshot, where: { workspacePath: string; sessionId: string }, log: (m: string) => void): void {
  try {
    window.dispatchEvent(new CustomEvent(CONTEXT_SNAPSHOT_EVENT, { detail: { ...snapshot, ...where } }));
  } catch (error) {
    log(`Context snapshot skipped: ${errorText(error)}`);
  }
}
