// Context windows: how many tokens a model takes, and which messages of a
// conversation fit into it.
export interface ChatMessage {
  role: string;
  content: string;
}

const LIMITS: Array<[string, number]> = [
  ["claude", 200_000],
  ["gpt-4o", 128_000],
  ["gpt-4.1", 1_000_000],
  ["gemini", 1_000_000],
  ["llama", 8_192],
  ["qwen", 32_768],
  ["mistral", 32_768],
  ["groq", 32_768],
];

export function getContextLimit(model: string): number {
  const m = String(model ?? "").toLowerCase();
  return LIMITS.find(([k]) => m.includes(k))?.[1] ?? 8_192;
}

export function messageTokens(m: ChatMessage): number {
  return Math.ceil(String(m.content ?? "").length / 4) + 4;
}

// System messages always stay; the others are taken newest first while
// they fit, and the newest always.
export function fitToContextWindow(
  messages: ChatMessage[],
  opts: { model?: string; limit?: number; reserveOutput?: number; safetyMargin?: number } = {},
): { messages: ChatMessage[]; droppedCount: number; usedTokens: number; budget: number; fits: boolean } {
  const limit = opts.limit ?? getContextLimit(opts.model ?? "");
  const reserve = opts.reserveOutput ?? Math.min(4096, Math.floor(limit * 0.25));
  const budget = Math.floor((limit - reserve) * (1 - (opts.safetyMargin ?? 0.1)));
  let used = messages.filter((m) => m.role === "system").reduce((n, m) => n + messageTokens(m), 0);
  const keep = new Set<number>();
  messages.forEach((m, i) => m.role === "system" && keep.add(i));
  let newest = true;
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i].role === "system") continue;
    const cost = messageTokens(messages[i]);
    if (!newest && used + cost > budget) break;
    keep.add(i);
    used += cost;
    newest = false;
  }
  const kept = messages.filter((_, i) => keep.has(i));
  return { messages: kept, droppedCount: messages.length - kept.length, usedTokens: used, budget, fits: used <= budget };
}

// A leading "<think>…</think>" block or a reasoning label is removed,
// unless nothing would remain.
export function stripLeakedReasoning(text: string): string {
  const s = String(text ?? "");
  const think = /^\s*<think>[\s\S]*?<\/think>\s*/i;
  const label = /^\s*(?:\*\*)?(?:thinking|reasoning|let me think|i'm thinking|analysis)(?:\*\*)?\s*(?:[:.\-–—]+|…)\s*(?:\*\*)?\s*/i;
  for (const re of [think, label]) {
    if (re.test(s)) {
      const rest = s.replace(re, "");
      return rest.trim() ? rest : s;
    }
  }
  return s;
}
