// Which model answers each step of a build: the user's routing choice for
// the engineer (automatic with a preference, or one chosen account and
// model) becomes the router's options for the step, with the project and
// the repair count, so plans go up a tier and repeated repairs go to the
// strongest route the user has.
import { readJson, readText, writeJson, writeText } from "../../lib/storage";
import type { RouteOptions } from "../providers/types";

export const ROUTING_MODE_KEY = "zem-engineer-routing-mode";
export const ROUTING_PREFERENCE_KEY = "zem-engineer-routing-preference";
export const MANUAL_ACCOUNT_KEY = "zem-engineer-manual-account-id";
export const MANUAL_MODEL_KEY = "zem-engineer-manual-model";

export type RoutingPreference = "auto-smart" | "auto-economy" | "local-first";
export interface EngineerRouting {
  mode: "auto" | "manual";
  preference: RoutingPreference;
  accountId: string;
  model: string;
}

const PREFERENCES: RoutingPreference[] = ["auto-smart", "auto-economy", "local-first"];

// Values were written as JSON by some versions and as text by others.
function stored(key: string): string {
  const j = readJson<unknown>(key, null);
  if (typeof j === "string") return j;
  const t = readText(key) ?? "";
  return t.startsWith('"') ? "" : t;
}

export function readEngineerRouting(): EngineerRouting {
  const mode = stored(ROUTING_MODE_KEY) === "manual" ? "manual" : "auto";
  const p = stored(ROUTING_PREFERENCE_KEY) as RoutingPreference;
  return { mode, preference: PREFERENCES.includes(p) ? p : "auto-smart", accountId: stored(MANUAL_ACCOUNT_KEY), model: stored(MANUAL_MODEL_KEY) };
}

export function saveEngineerRouting(r: EngineerRouting): void {
  writeJson(ROUTING_MODE_KEY, r.mode);
  writeJson(ROUTING_PREFERENCE_KEY, r.preference);
  writeText(MANUAL_ACCOUNT_KEY, r.accountId);
  writeText(MANUAL_MODEL_KEY, r.model);
}

export interface StageContext {
  projectRoot?: string;
  retryCount?: number;
}

export function stageRouteOptions(stage: string, r: EngineerRouting, ctx: StageContext = {}): RouteOptions {
  const manual = r.mode === "manual" && !!r.accountId;
  return {
    stage,
    routingMode: manual ? "manual" : "auto",
    routingPreference: r.preference,
    currentProject: ctx.projectRoot ? { path: ctx.projectRoot } : null,
    retryCount: ctx.retryCount ?? 0,
    ...(manual ? { lockedAccountId: r.accountId, ...(r.model ? { lockedModel: r.model } : {}) } : {}),
  };
}

// Whole files are written best by these, in this order, each locked to
// its model; then whatever the router picks.
export const FILE_GENERATORS: ReadonlyArray<readonly [provider: string, model: string]> = [
  ["groq", "openai/gpt-oss-120b"],
  ["claude", "claude-haiku-4-5"],
  ["chatgpt", "gpt-4o-mini"],
];
const LOCKED_MIN = 100;
const ROUTED_MIN = 50;

export interface RoutedCaller {
  call(prompt: string, opts: { maxTokens?: number; routeOptions?: RouteOptions }): Promise<{ result: string }>;
  accounts(): Array<{ id: string; provider: string; runnable: boolean; local?: boolean }>;
}

export type StageModel = (prompt: string, stage: string, ctx?: StageContext) => Promise<string | null>;

// The engine's model: null when no route answered (the starter content or
// the local rules stay).
export function routedStageModel(caller: RoutedCaller, routing: () => EngineerRouting = readEngineerRouting): StageModel {
  return async (prompt, stage, ctx = {}) => {
    const r = routing();
    const attempt = async (options: RouteOptions, min: number): Promise<string | null> => {
      try {
        const { result } = await caller.call(prompt, { maxTokens: 4096, routeOptions: options });
        return result && result.trim().length > min ? result : null;
      } catch {
        return null;
      }
    };
    const base = stageRouteOptions(stage, r, ctx);
    if (stage === "generate_project" && base.routingMode === "auto") {
      const ready = caller.accounts().filter((a) => a.runnable && !a.local);
      const tried: string[] = [];
      for (const [provider, model] of FILE_GENERATORS) {
        const account = ready.find((a) => a.provider === provider);
        if (!account) continue;
        tried.push(account.id);
        const answer = await attempt({ ...base, routingMode: "manual", lockedAccountId: account.id, lockedModel: model, noFallback: true }, LOCKED_MIN);
        if (answer) return answer;
      }
      return attempt({ ...base, excludeAccountIds: tried }, ROUTED_MIN);
    }
    return attempt(base, stage === "generate_project" ? LOCKED_MIN : 0);
  };
}
