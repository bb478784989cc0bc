// How full the model's window is: the conversation plus what the agent's
// last system prompt cost (its snapshot), against the model's limit less
// the room kept for compaction. The panels' "% ctx" and /context read it.
import { getContextLimit } from "../../providers/context";
import { COMPACT_AT, estimateTokens } from "./context";
import type { ContextSnapshot } from "./runContext";

export const AUTO_CONTEXT_LIMIT = 128_000;
export const TOOL_TOKENS_GUESS = 120;

export interface ContextUsage {
  limit: number;
  used: number;
  free: number;
  usedPercent: number;
  overLimit: boolean;
  nearCompaction: boolean;
  categories: Array<{ id: string; label: string; tokens: number; percent: number }>;
  deferred: { mcpTools: number; systemTools: number };
  messageCount: number;
  estimated: boolean;
}

const oneDecimal = (n: number) => Math.round(n * 10) / 10;

export function contextLimitFor(model?: string): number {
  return !model || model === "auto" ? AUTO_CONTEXT_LIMIT : getContextLimit(model);
}

export function computeContextUsage(o: {
  messages: ReadonlyArray<{ content: string }>;
  model?: string;
  systemPrompt?: string;
  memoryContext?: string;
  toolCount?: number;
  reserveOutput?: number;
  snapshot?: Partial<ContextSnapshot> | null;
}): ContextUsage {
  const limit = contextLimitFor(o.model);
  const s = o.snapshot ?? null;
  const point = typeof s?.compactAt === "number" && s.compactAt > 0 && s.compactAt <= 1 ? s.compactAt : COMPACT_AT;
  const buffer = limit * (1 - point) + Math.max(0, o.reserveOutput ?? 0);
  const text = (t?: string) => (t ? estimateTokens(t) : 0);
  const parts: Array<[string, string, number]> = [
    ["messages", "Messages", o.messages.reduce((n, m) => n + estimateTokens(m.content) + 4, 0)],
    ["systemTools", "System tools", s?.systemToolTokens ?? TOOL_TOKENS_GUESS * (o.toolCount ?? 0)],
    ["mcpTools", "MCP tools", s?.mcpToolTokens ?? 0],
    ["systemPrompt", "System prompt", s?.systemPromptTokens ?? text(o.systemPrompt)],
    ["skills", "Skills", s?.skillTokens ?? 0],
    ["memoryFiles", "Memory files", s?.memoryFiles ? s.memoryFiles.reduce((n, f) => n + (f.tokens || 0), 0) : text(o.memoryContext)],
  ];
  const used = parts.reduce((n, [, , t]) => n + t, 0);
  return {
    limit,
    used,
    free: Math.max(0, Math.round(limit - used - buffer)),
    usedPercent: oneDecimal((used / limit) * 100),
    overLimit: used > limit,
    nearCompaction: used + buffer > limit,
    categories: parts.map(([id, label, tokens]) => ({ id, label, tokens, percent: oneDecimal((tokens / limit) * 100) })),
    deferred: { mcpTools: s?.deferredMcpTokens ?? 0, systemTools: s?.deferredSystemTokens ?? 0 },
    messageCount: o.messages.length,
    estimated: true,
  };
}

// The /context view: 50 cells, the share used, the categories, and the
// suggestions that apply.
export function contextReport(u: ContextUsage, messages: ReadonlyArray<{ content: string }> = [], attachedFiles = 0): string {
  const cells = 50;
  const filled = Math.min(cells, Math.round((u.usedPercent / 100) * cells));
  const colour = u.usedPercent > 80 ? "🟥" : u.usedPercent > 60 ? "🟨" : "🟩";
  const lines = [
    "## Context",
    "",
    `${colour.repeat(filled)}${"⬜".repeat(cells - filled)}`,
    "",
    `${u.usedPercent}% used (${Math.round(u.used / 1000)}k / ${Math.round(u.limit / 1000)}k tokens)`,
    "",
    ...u.categories.map((c) => `- ${c.label}: ${c.tokens} tokens (${c.percent}%)`),
    `- Free: ${u.free} tokens`,
  ];
  if (u.deferred.systemTools || u.deferred.mcpTools) lines.push(`- Not sent this turn: ${u.deferred.systemTools} tokens of tools, ${u.deferred.mcpTools} of MCP tools`);
  if (u.usedPercent > 75) lines.push("", `/compact saves about ${Math.round((0.6 * u.used) / 1000)}k tokens`);
  const tips: string[] = [];
  if (u.usedPercent > 75) tips.push("The context is more than 75% full: run /compact.");
  if (messages.filter((m) => m.content.length > 5_000).length > 3) tips.push("Use #filename mentions instead of pasting full files");
  if (attachedFiles > 5) tips.push("More than 5 files are attached: attach only the ones the task needs.");
  if (tips.length) lines.push("", "### Suggestions", ...tips.map((t) => `- ${t}`));
  return lines.join("\n");
}
