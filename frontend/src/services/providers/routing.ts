// Route planning: which account and model answer a prompt. Pure: it sees
// the ready accounts, their health scores and the provider mode, and makes
// no network call.
import { AUTO_MODEL_POOLS, AUTO_MODELS, CLI_PROVIDERS, getProvider, type Tier } from "./catalogue";
import type { Account, Health, Route, RouteOptions } from "./types";

export function estimatePromptTokens(text: string): number {
  return Math.max(1, Math.ceil(String(text ?? "").length / 4));
}

const HIGH = /architecture|system design|migration|security audit|optimi[sz]e|performance|multi-file|cross-file|refactor|complex|production|incident|root cause|bug predictor|time machine/i;
const LOW = /small|quick|tiny|rename|one line|simple|minor|format|typo|grammar|brief/i;
const PLAN_HEAVY = /financial|expense|budget|transaction|dashboard|analytics|crm|inventory|snake|game|portfolio|auth|sqlite|backend|server|api|database|chart/i;
const MULTI_FILE_FAULT = /server|client|frontend|backend|api|sqlite|database|route|stack trace|vite|npm|build failed|cannot resolve|module not found|compile|runtime/i;
const FOLLOW_UP = /rename|button text|text change|copy|label|padding|spacing|minor|simple|quick|typo|colou?r change/i;
const NEW_BUILD = /\bnew\b|\bbuilt?\b|generated?|from[- ]scratch|full app/i;

export function baseTier(text: string): Tier {
  const tokens = estimatePromptTokens(text);
  if (HIGH.test(text) || tokens > 1400) return "high";
  if (LOW.test(text) && tokens < 350) return "low";
  return "medium";
}

const UP: Record<Tier, Tier> = { low: "medium", medium: "high", high: "high" };

export function classifyTier(text: string, opts: RouteOptions = {}): { tier: Tier; baseTier: Tier } {
  const base = baseTier(text);
  let tier = base;
  if (opts.stage === "generate_plan" && PLAN_HEAVY.test(text)) tier = UP[base];
  else if (opts.stage === "fix_errors") tier = (opts.retryCount ?? 0) > 0 || MULTI_FILE_FAULT.test(text) ? "high" : "medium";
  else if (opts.currentProject?.path && FOLLOW_UP.test(text) && !NEW_BUILD.test(text)) tier = "low";
  if (opts.routingPreference === "auto-economy") tier = "low";
  return { tier, baseTier: base };
}

export function powerScore(model: string): number {
  const m = String(model ?? "").toLowerCase();
  if (/gpt-5|opus|reasoner|sonnet|mistral-large|2\.5-pro|o3|70b|codestral|devstral/.test(m)) return 3;
  if (/gpt-4|flash|pro|coder|mixtral|mistral|qwen|llama3\.2|local-model/.test(m)) return 2;
  return 1;
}

function qualityRank(tier: Tier, power: number): number {
  return tier === "high" ? 4 - power : tier === "low" ? power : Math.abs(2 - power);
}

export function supportsModel(account: Account, model: string): boolean {
  const def = getProvider(account.provider);
  if (!def) return false;
  if (def.local) return true;
  return def.models.includes(model) || account.model === model;
}

// The model an automatic account uses for a tier.
export function chooseModel(account: Account, tier: Tier, preference?: string): string {
  const def = getProvider(account.provider);
  const own = account.model || def?.defaultModel || "";
  const automatic = AUTO_MODELS.has(own) || preference === "local-first" && !own;
  if (account.provider === "copilot") {
    if (AUTO_MODELS.has(own)) return tier === "high" ? "gpt-4o" : "gpt-4o-mini";
    return own === "gpt-4o" || own === "gpt-4o-mini" ? own : "gpt-4o";
  }
  if (!automatic) return own;
  const pool = AUTO_MODEL_POOLS[account.provider]?.[tier] ?? [];
  const listed = def?.models ?? [];
  const pick = pool.find((m) => !listed.length || listed.includes(m) || def?.local) ?? pool[0];
  return pick || def?.defaultModel || own;
}

export type ProviderMode = "free-first" | "free-only" | "best-available" | "manual";

export interface PlanContext {
  accounts: Account[]; // ready (runnable) accounts, in stored order
  health: (id: string) => Health | undefined;
  providerMode: ProviderMode;
}

const STAGE_LABEL: Record<string, string> = { chat: "Routing", analyze_prompt: "Understanding", generate_plan: "Planning", fix_errors: "Fixing" };

export const FREE_ONLY_ERROR =
  "Free Only mode is active, but no verified free accounts (Zem Local LLM, Groq free tier, or Gemini free tier) are ready. Connect a free provider or switch AI Provider Mode.";

function isFreeEligible(a: Account): boolean {
  const def = getProvider(a.provider);
  return !!def && (def.costPer1k === 0 || !!def.local || !!def.freeTier || String(a.model ?? "").endsWith(":free") || ["zem-local", "groq", "gemini"].includes(a.provider));
}

function emptyRoute(base: Omit<Route, "account" | "accountId" | "accountLabel" | "provider" | "providerLabel" | "model">, label: string, provider: string, reason: string, extra: Partial<Route> = {}): Route {
  return { ...base, account: null, accountId: "", accountLabel: label, provider, providerLabel: label, model: "", reason, ...extra };
}

export function planRoute(prompt: string, opts: RouteOptions, ctx: PlanContext): Route {
  const stage = opts.stage ?? "chat";
  const { tier, baseTier: bTier } = classifyTier(prompt, opts);
  const preference = opts.routingPreference ?? "auto-smart";
  let mode: "auto" | "manual" = opts.routingMode === "manual" || opts.lockedAccountId ? "manual" : "auto";
  const common = { stage, stageLabel: STAGE_LABEL[stage] ?? stage, tier, baseTier: bTier, routingMode: mode, routingPreference: preference };

  const excluded = new Set(opts.excludeAccountIds ?? []);
  let accounts = ctx.accounts.filter((a) => !excluded.has(a.id));
  const locked = opts.lockedAccountId && !excluded.has(opts.lockedAccountId) ? accounts.find((a) => a.id === opts.lockedAccountId) : undefined;
  const isCli = (a: Account) => CLI_PROVIDERS.has(a.provider);
  if (!opts.workspaceRoot && !locked && accounts.some(isCli) && accounts.some((a) => !isCli(a))) accounts = accounts.filter((a) => !isCli(a));

  if (ctx.providerMode === "free-only") {
    accounts = accounts.filter(isFreeEligible);
    if (!accounts.length)
      return emptyRoute(common, "Free Only Mode Blocked", "none", "no-free-eligible-accounts", { error: FREE_ONLY_ERROR });
  }
  if (!accounts.length) return emptyRoute(common, "Local template intelligence", "template", "no-ready-accounts", { useLocalTemplate: true, local: true });

  const make = (a: Account, model: string, ranks: Partial<Route> = {}, reason?: string): Route => {
    const def = getProvider(a.provider);
    return {
      ...common,
      routingMode: mode,
      account: a,
      accountId: a.id,
      accountLabel: a.label,
      provider: a.provider,
      providerLabel: def?.label ?? a.provider,
      model,
      local: !!def?.local,
      selectionReason: reason,
      ...ranks,
    };
  };

  if (mode === "manual") {
    const wanted = opts.lockedModel;
    if (locked && (!wanted || supportsModel(locked, wanted))) return make(locked, wanted || chooseModel(locked, tier, preference), { fitRank: 0 }, "locked-account");
    const lockedProvider = opts.lockedAccountId ? ctx.accounts.find((a) => a.id === opts.lockedAccountId)?.provider : undefined;
    const candidates = accounts.filter((a) => (wanted ? supportsModel(a, wanted) : lockedProvider ? a.provider === lockedProvider : false));
    if (candidates.length) {
      const ranked = rank(candidates, tier, preference, ctx, wanted);
      return make(ranked[0].account, wanted || ranked[0].model, { ...ranked[0].ranks, fitRank: 0 }, "manual-fit");
    }
    mode = "auto";
  }

  const pool = accounts.some((a) => !isCli(a)) && !locked ? accounts.filter((a) => !isCli(a)) : accounts;
  const ranked = rank(pool, tier, preference, ctx);
  const best = ranked[0];
  return make(best.account, best.model, best.ranks);
}

interface Ranked {
  account: Account;
  model: string;
  ranks: { fitRank: number; errorRank: number; latencyRank: number; costRank: number; qualityRank: number };
  free: boolean;
}

function rank(accounts: Account[], tier: Tier, preference: string, ctx: PlanContext, fixedModel?: string): Ranked[] {
  const out: Ranked[] = accounts.map((a) => {
    const def = getProvider(a.provider);
    const model = fixedModel ?? chooseModel(a, tier, preference);
    const poolModels = AUTO_MODEL_POOLS[a.provider]?.[tier] ?? [];
    const idx = poolModels.indexOf(model);
    let fit = idx < 0 ? 3 : idx;
    if (preference === "local-first") fit += def?.local ? -1 : 1;
    fit = Math.max(0, fit);
    const h = ctx.health(a.id);
    const errorRank = (h?.errorRate ?? 0) * 1000 + a.errors * 12 + a.limitHits * 30 + a._streak * 20;
    return {
      account: a,
      model,
      free: (def?.costPer1k ?? 0) === 0,
      ranks: {
        fitRank: fit,
        errorRank,
        latencyRank: h?.latencyMs ?? 9999,
        costRank: (def?.costPer1k ?? 0) * 100_000,
        qualityRank: qualityRank(tier, powerScore(model)),
      },
    };
  });
  const freeFirst = ctx.providerMode === "free-first" || preference === "auto-economy";
  out.sort(
    (x, y) =>
      (freeFirst ? Number(!x.free) - Number(!y.free) : 0) ||
      x.ranks.fitRank - y.ranks.fitRank ||
      x.ranks.errorRank - y.ranks.errorRank ||
      x.ranks.qualityRank - y.ranks.qualityRank ||
      x.ranks.latencyRank - y.ranks.latencyRank ||
      x.ranks.costRank - y.ranks.costRank ||
      x.account.label.localeCompare(y.account.label),
  );
  return out;
}

// ---- free tier ------------------------------------------------------------

export const FREE_TIER_LIMITS: Readonly<Record<string, { requests?: number; tokens?: number }>> = {
  groq: { requests: 14_400, tokens: 500_000 },
  gemini: { requests: 1_500, tokens: 1_000_000 },
  openrouter: { requests: 50 },
  nvidia: { requests: 1_000 },
  mistral: { requests: 500 },
  cerebras: { requests: 14_400, tokens: 1_000_000 },
  huggingface: {},
  "ollama-cloud": {},
};

export const KNOWN_FREE_PROVIDERS = ["kiro", "qoder", "pollinations", "longcat", "cloudflare-ai", "nvidia-nim", "cerebras", "groq"];

export function utcDay(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

// Fraction of the daily ceiling left (the worst measured dimension), or
// null when the provider publishes no ceiling.
export function freeHeadroom(a: Account, now: number): number | null {
  const limits = FREE_TIER_LIMITS[a.provider];
  if (!limits || (!limits.requests && !limits.tokens)) return null;
  const today = a.dayStart === utcDay(now);
  const usedReq = today ? a.dayRequests ?? 0 : 0;
  const usedTok = today ? a.dayTokens ?? 0 : 0;
  const parts: number[] = [];
  if (limits.requests) parts.push(1 - usedReq / limits.requests);
  if (limits.tokens) parts.push(1 - usedTok / limits.tokens);
  return Math.min(...parts);
}

export function orderFreeTierAccounts(accounts: Account[], now: number): Account[] {
  const nextMidnight = Date.parse(`${utcDay(now)}T00:00:00Z`) + 86_400_000;
  const rows = accounts
    .filter((a) => KNOWN_FREE_PROVIDERS.includes(a.provider))
    .filter((a) => a.status !== "invalid-key" && a.status !== "disabled")
    .filter((a) => !(a.status === "limited" && (a.quotaResetAt ?? 0) < nextMidnight && (a.quotaResetAt ?? 0) > now))
    .map((a) => ({ a, h: freeHeadroom(a, now) }))
    .filter((r) => r.h === null || r.h > 0.02);
  rows.sort((x, y) => Number(x.h === null) - Number(y.h === null) || (y.h ?? 0) - (x.h ?? 0));
  return rows.map((r) => r.a);
}
