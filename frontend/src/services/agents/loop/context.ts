// The conversation one agent run sends to the model, with its token
// estimate and the two compactions that keep it under the window.

export const MAX_CONTEXT_TOKENS = 180_000;
export const COMPACT_AT = 0.8;

export interface ContextMessage {
  role: "system" | "user" | "assistant";
  content: string;
  tokens: number;
  ts: number;
}

export const estimateTokens = (text: string) => Math.max(1, Math.ceil(String(text ?? "").length / 4));

// A long text keeps its start and end; the middle goes.
export function middleCut(text: string, max: number): string {
  if (text.length <= max) return text;
  const marker = `\n… [${text.length - max} characters cut] …\n`;
  const half = Math.max(0, Math.floor((max - marker.length) / 2));
  return `${text.slice(0, half)}${marker}${text.slice(text.length - half)}`;
}

export class ZemContextManager {
  messages: ContextMessage[] = [];
  usedTokens = 0;
  compactCount = 0;

  constructor(readonly maxTokens = MAX_CONTEXT_TOKENS) {}

  add(role: ContextMessage["role"], content: string): void {
    const tokens = estimateTokens(content);
    this.messages.push({ role, content, tokens, ts: Date.now() });
    this.usedTokens += tokens;
    if (this.usedTokens > this.maxTokens * COMPACT_AT) this.hardCompact();
  }

  replace(messages: ContextMessage[]): void {
    this.messages = messages;
    this.usedTokens = messages.reduce((s, m) => s + m.tokens, 0);
  }

  // Keeps the system messages, the first user message and the newest
  // `keep` others ("Context truncated.").
  hardCompact(keep = 8): boolean {
    if (this.messages.length <= 12) return false;
    const kept = keepEnds(this.messages, keep);
    this.replace(kept);
    this.compactCount++;
    return true;
  }

  // The compact command: everything but the last two messages becomes one
  // summary from the model; a failed call truncates instead.
  async compact(caller: (prompt: string) => Promise<string>, instructions = ""): Promise<{ ok: boolean; message: string }> {
    const system = this.messages.filter((m) => m.role === "system");
    const others = this.messages.filter((m) => m.role !== "system");
    if (others.length < 4) return { ok: false, message: NOTHING_TO_COMPACT };
    const before = this.messages.reduce((n, m) => n + m.content.length, 0);
    const older = others.slice(0, -2);
    let summary = "";
    try {
      summary = (
        await caller(
          [
            "Summarise this coding conversation in under 500 words: the task, the files changed, the decisions, the current state and the next steps.",
            instructions.trim() ? `Focus: ${instructions.trim()}` : "",
            "",
            older.map((m) => `${m.role}: ${m.content.slice(0, 500)}`).join("\n"),
          ]
            .filter((l, i) => l || i !== 1)
            .join("\n"),
        )
      ).trim();
    } catch {
      summary = "";
    }
    if (!summary) return this.hardCompact() ? { ok: false, message: CONTEXT_TRUNCATED } : { ok: false, message: NO_SUMMARY };
    const make = (role: ContextMessage["role"], content: string): ContextMessage => ({ role, content, tokens: estimateTokens(content), ts: Date.now() });
    this.replace([
      ...system.slice(0, 1),
      make("user", `[Conversation summary]\n${summary}`),
      make("assistant", "Understood. Continuing from summary."),
      ...others.slice(-2),
    ]);
    this.compactCount++;
    const after = this.messages.reduce((n, m) => n + m.content.length, 0);
    return { ok: true, message: `Compacted ${before} chars to ${after} chars.` };
  }

  percent(): number {
    return Math.min(100, Math.round((this.usedTokens / this.maxTokens) * 100));
  }

  stats(extra: Record<string, unknown> = {}) {
    return { used: this.usedTokens, max: this.maxTokens, percent: this.percent(), compacts: this.compactCount, messages: this.messages.length, ...extra };
  }

  render(): string {
    return this.messages.map((m) => `${m.role.toUpperCase()}:\n${m.content}`).join("\n\n---\n\n");
  }
}

function keepEnds(messages: ContextMessage[], keep: number): ContextMessage[] {
  const system = messages.filter((m) => m.role === "system");
  const others = messages.filter((m) => m.role !== "system");
  const firstUser = others.find((m) => m.role === "user");
  const tail = others.slice(-keep).filter((m) => m !== firstUser);
  return [...system, ...(firstUser ? [firstUser] : []), ...tail];
}

export const NOTHING_TO_COMPACT = "Nothing to compact yet.";
export const CONTEXT_TRUNCATED = "Context truncated.";
export const NO_SUMMARY = "The model gave no summary, so nothing was compacted. Try again, or pick another model.";

export function shouldCompact(ctx: ZemContextManager): boolean {
  return ctx.usedTokens > ctx.maxTokens * COMPACT_AT && ctx.messages.length > 14;
}

export const COMPACTED_WITH_SUMMARY = (summary: string) =>
  `[CONTEXT COMPACTED]\n\nSummary of earlier conversation:\n${summary}\n\n[END SUMMARY - continuing...]`;
export const COMPACTED_WITHOUT_SUMMARY = "[CONTEXT COMPACTED]\n\nEarlier conversation was truncated to preserve context.\n\n[END SUMMARY - continuing...]";

// Before a model call: above 80 % and past 14 messages, the middle of the
// conversation is summarised (by the given model call) into one message.
export async function checkAndCompact(ctx: ZemContextManager, summarise: (prompt: string) => Promise<string>, log: (m: string) => void): Promise<boolean> {
  if (!shouldCompact(ctx)) return false;
  log(`Context ${ctx.percent()}% full - auto-compacting`);
  const system = ctx.messages.filter((m) => m.role === "system");
  const others = ctx.messages.filter((m) => m.role !== "system");
  const firstUser = others.find((m) => m.role === "user");
  const tail = others.slice(-10);
  const middle = others.filter((m) => m !== firstUser && !tail.includes(m));
  let summary = "";
  try {
    const lines = middle.map((m) => `${m.role}: ${m.content.slice(0, 240)}`).join("\n");
    summary = (
      await summarise(
        `Summarise this part of a coding session in at most 500 words: the task, the files changed, the decisions, the current state and the next steps.\n\n${lines}`,
      )
    ).trim();
  } catch {
    summary = "";
  }
  const note = summary ? COMPACTED_WITH_SUMMARY(summary) : COMPACTED_WITHOUT_SUMMARY;
  const noteMessage: ContextMessage = { role: "user", content: note, tokens: estimateTokens(note), ts: Date.now() };
  ctx.replace([...system, ...(firstUser ? [firstUser] : []), noteMessage, ...tail.filter((m) => m !== firstUser)]);
  ctx.compactCount++;
  return true;
}

export const SMART_COMPRESS_AT = 6_000;
export const SMART_BUDGET = 4_500;

// Holds messages to a token budget: at most two system messages, then the
// others newest first, each cut in the middle (the newest to 9,000
// characters, older ones to 3,500, never below 1,000) while the estimate
// stays under the budget; the newest message is always kept.
export function enforceMessageBudget<T extends { role: string; content: string }>(messages: T[], budget = SMART_BUDGET): T[] {
  const system = messages.filter((m) => m.role === "system").slice(0, 2);
  const others = messages.filter((m) => m.role !== "system");
  let used = system.reduce((s, m) => s + estimateTokens(m.content), 0);
  const kept: T[] = [];
  for (let i = others.length - 1; i >= 0; i--) {
    const newest = i === others.length - 1;
    const cap = newest ? 9_000 : 3_500;
    let content = middleCut(others[i].content, cap);
    const room = (budget - used) * 4;
    if (!newest && room < Math.min(content.length, 1_000)) break;
    if (!newest && content.length > room) content = middleCut(content, Math.max(1_000, room));
    used += estimateTokens(content);
    kept.unshift({ ...others[i], content });
    if (used >= budget) break;
  }
  return [...system, ...kept];
}

// Above 6,000 estimated tokens the history is optimised around the last
// request and held to 4,500; nothing changes unless that saves something.
export function smartCompress(
  ctx: ZemContextManager,
  optimise: (messages: Array<{ role: string; content: string }>, opts: { query: string; keepLast: number; maxHistoryTokens: number }) => Array<{ role: string; content: string }>,
  query: string,
  log: (m: string) => void,
  force = false,
): { before: number; after: number } | null {
  const before = ctx.usedTokens;
  if (!force && before <= SMART_COMPRESS_AT) return null;
  const optimised = enforceMessageBudget(optimise(ctx.messages.map(({ role, content }) => ({ role, content })), { query, keepLast: 8, maxHistoryTokens: SMART_BUDGET }));
  const next: ContextMessage[] = optimised.map((m) => ({
    role: (m.role === "system" || m.role === "assistant" ? m.role : "user") as ContextMessage["role"],
    content: m.content,
    tokens: estimateTokens(m.content),
    ts: Date.now(),
  }));
  const after = next.reduce((s, m) => s + m.tokens, 0);
  if (after >= before) return null;
  ctx.replace(next);
  log(`SmartCompress: ${before}->${after} tokens (saved ${before - after})`);
  return { before, after };
}
