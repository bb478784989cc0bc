// "/compress": the token optimiser over the conversation, all but its last
// six messages, which stay as typed so the current exchange is untouched.
import { estimate, type OptimizerLevel } from "../providers/tokenOptimizer";

export const KEEP_UNOPTIMISED = 6;
export const OPTIMIZER_LEVELS = ["auto", "none", "light", "medium", "aggressive"] as const;

export interface PromptOptimizer {
  level: OptimizerLevel | "auto";
  optimizePrompt(text: string): string;
}

export interface CompressResult<M> {
  messages: M[];
  before: number;
  after: number;
}

export function compressMessages<M extends { content: string }>(messages: readonly M[], optimizer: PromptOptimizer): CompressResult<M> {
  const cut = Math.max(0, messages.length - KEEP_UNOPTIMISED);
  let before = 0;
  let after = 0;
  const out = messages.map((m, i) => {
    const was = estimate(m.content);
    before += was;
    if (i >= cut) {
      after += was;
      return m;
    }
    const content = optimizer.optimizePrompt(m.content);
    after += estimate(content);
    return content === m.content ? m : { ...m, content };
  });
  return { messages: out, before, after };
}

export function compressReport(before: number, after: number): string {
  const saved = Math.max(0, before - after);
  const pct = before > 0 ? Math.round((saved / before) * 100) : 0;
  return `Compressed: ${before} to ${after} tokens (saved ${saved}, ${pct}%)`;
}

export function parseLevel(text: string): (typeof OPTIMIZER_LEVELS)[number] | null {
  const t = text.trim().toLowerCase();
  return (OPTIMIZER_LEVELS as readonly string[]).includes(t) ? (t as (typeof OPTIMIZER_LEVELS)[number]) : null;
}
