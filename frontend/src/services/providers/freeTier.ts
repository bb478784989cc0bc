// How demanding a request is, from its text alone: six scores summed and
// capped at 100, mapped to a level and the cheapest tier that can answer.
export type FreeTierLevel = "trivial" | "simple" | "moderate" | "complex" | "expert";

export interface FreeTierResult {
  score: number;
  level: FreeTierLevel;
  recommendedTier: "free" | "cheap" | "premium";
  hasToolUse: boolean;
  signals: Record<string, number>;
}

const CODE_WORDS = /\b(?:function|class|const|let|var|def|import|export|return|async|await|interface|struct|impl|fn|public|private|SELECT|INSERT|UPDATE|DELETE)\b/g;
const MATH = /[∑∫√≤≥≠±×÷]|\b(?:sin|cos|tan|log|ln|sqrt|integral|derivative|matrix|eigen|theorem|proof|equation)\b/gi;
const REASONING = /\b(?:why|explain|compare|analy[sz]e|step by step|reason|prove|evaluate|trade-?offs?|pros and cons|think through)\b/gi;
const DOMAINS: Record<string, RegExp> = {
  medical: /\b(?:diagnosis|symptom|patient|clinical|dosage|disease|therapy)\b/gi,
  legal: /\b(?:contract|liability|statute|plaintiff|defendant|jurisdiction|clause)\b/gi,
  scientific: /\b(?:hypothesis|experiment|molecule|quantum|genome|enzyme|particle)\b/gi,
  financial: /\b(?:portfolio|dividend|equity|derivative|hedge|amortization|valuation)\b/gi,
};

function count(text: string, re: RegExp): number {
  return (text.match(re) ?? []).length;
}

export function classifyFreeTier(prompt: string, opts: { tools?: unknown[]; ctxTokens?: number; messages?: number } = {}): FreeTierResult {
  const text = String(prompt ?? "");
  const fences = Math.floor(count(text, /```/g) / 2);
  const inline = count(text.replace(/```[\s\S]*?```/g, ""), /`[^`\n]+`/g);
  const code = Math.min(25, fences * 5 + inline * 0.5 + count(text, CODE_WORDS) * 2);
  const maths = Math.min(20, count(text, /\$[^$]+\$|\\\(|\\\[/g) * 4 + count(text, MATH) * 1.5);
  const reasoning = Math.min(20, count(text, REASONING) * 2 + Math.min(5, opts.messages ?? 1));
  const ctx = opts.ctxTokens ?? 0;
  const context = ctx > 64_000 ? 15 : ctx > 32_000 ? 12 : ctx > 16_000 ? 9 : ctx > 8_000 ? 6 : ctx > 4_000 ? 4 : ctx > 1_000 ? 2 : 0;
  const nTools = opts.tools?.length ?? 0;
  const tools = !nTools ? 0 : nTools > 20 ? 10 : nTools > 10 ? 8 : nTools > 5 ? 6 : nTools > 2 ? 4 : 2;
  const domain = Math.min(10, Math.max(0, ...Object.values(DOMAINS).map((re) => count(text, re))) * 2);
  const score = Math.min(100, code + maths + reasoning + context + tools + domain);
  const level: FreeTierLevel = score <= 5 ? "trivial" : score <= 20 ? "simple" : score <= 40 ? "moderate" : score <= 65 ? "complex" : "expert";
  let recommendedTier: FreeTierResult["recommendedTier"] = level === "trivial" || level === "simple" ? "free" : level === "expert" ? "premium" : "cheap";
  const hasToolUse = nTools > 0 || tools > 0;
  if (hasToolUse && recommendedTier === "free") recommendedTier = "cheap";
  return { score, level, recommendedTier, hasToolUse, signals: { code, maths, reasoning, context, tools, domain } };
}

