// The web search the agent's live answers are grounded in, as set in the
// chat's web-search settings. The provider choice is a plain setting; its
// API key lives in the secure store, never in page storage.
import { readJson, writeJson } from "../../lib/storage";
import { secureDel, secureGet, secureSet } from "../secureStore";

export const WEBSEARCH_KEY = "zem_websearch_config_v1";
export const MAX_RESULTS = 5;
export type SearchProvider = "none" | "tavily" | "serper" | "brave";

export const SEARCH_PROVIDERS: ReadonlyArray<[SearchProvider, string]> = [
  ["none", "Off (Groq compound default)"],
  ["tavily", "Tavily"],
  ["serper", "Serper"],
  ["brave", "Brave Search"],
];

export const SEARCH_BASES: Record<Exclude<SearchProvider, "none">, string> = {
  tavily: "https://api.tavily.com",
  serper: "https://google.serper.dev",
  brave: "https://api.search.brave.com",
};

const secretName = (p: SearchProvider) => `zem_websearch_key_${p}`;

export interface SearchResult {
  title: string;
  url: string;
  snippet: string;
}

export function readSearchProvider(): SearchProvider {
  const p = readJson<{ provider?: unknown }>(WEBSEARCH_KEY, {}).provider;
  return SEARCH_PROVIDERS.some(([id]) => id === p) ? (p as SearchProvider) : "none";
}

export async function saveSearchConfig(provider: SearchProvider, apiKey: string | null): Promise<void> {
  if (provider !== "none" && apiKey !== null) {
    if (apiKey.trim()) await secureSet(secretName(provider), apiKey.trim());
    else await secureDel(secretName(provider));
  }
  const w = writeJson(WEBSEARCH_KEY, { provider });
  if (!w.ok) throw new Error(w.error);
}

export async function hasSearchKey(provider: SearchProvider): Promise<boolean> {
  return provider !== "none" && !!(await secureGet(secretName(provider)));
}

type Fetch = (url: string, init: { method: string; headers: Record<string, string>; body?: string; signal?: AbortSignal }) => Promise<{ ok: boolean; status: number; json(): Promise<unknown> }>;

const text = (v: unknown) => (typeof v === "string" ? v : "");

// One search through the given provider; HTTP errors read "<Provider> <status>".
export async function searchWith(
  provider: Exclude<SearchProvider, "none">,
  apiKey: string,
  query: string,
  opts: { fetch?: Fetch; base?: string; signal?: AbortSignal } = {},
): Promise<SearchResult[]> {
  const f: Fetch = opts.fetch ?? ((u, i) => fetch(u, i));
  const base = (opts.base ?? SEARCH_BASES[provider]).replace(/\/+$/, "");
  const json = { "Content-Type": "application/json" };
  if (provider === "tavily") {
    const r = await f(`${base}/search`, { method: "POST", headers: json, body: JSON.stringify({ api_key: apiKey, query, max_results: MAX_RESULTS, include_answer: false }), signal: opts.signal });
    if (!r.ok) throw new Error(`Tavily ${r.status}`);
    const body = (await r.json()) as { results?: Array<Record<string, unknown>> };
    return (body.results ?? []).slice(0, MAX_RESULTS).map((x) => ({ title: text(x.title), url: text(x.url), snippet: text(x.content) }));
  }
  if (provider === "serper") {
    const r = await f(`${base}/search`, { method: "POST", headers: { ...json, "X-API-KEY": apiKey }, body: JSON.stringify({ q: query, num: MAX_RESULTS }), signal: opts.signal });
    if (!r.ok) throw new Error(`Serper ${r.status}`);
    const body = (await r.json()) as { organic?: Array<Record<string, unknown>> };
    return (body.organic ?? []).slice(0, MAX_RESULTS).map((x) => ({ title: text(x.title), url: text(x.link), snippet: text(x.snippet) }));
  }
  const r = await f(`${base}/res/v1/web/search?q=${encodeURIComponent(query)}&count=${MAX_RESULTS}`, { method: "GET", headers: { Accept: "application/json", "X-Subscription-Token": apiKey }, signal: opts.signal });
  if (!r.ok) throw new Error(`Brave ${r.status}`);
  const body = (await r.json()) as { web?: { results?: Array<Record<string, unknown>> } };
  return (body.web?.results ?? []).slice(0, MAX_RESULTS).map((x) => ({ title: text(x.title), url: text(x.url), snippet: text(x.description) }));
}

// A search service that does not answer must not hold up the answer.
export const SEARCH_TIMEOUT_MS = 12_000;

// The configured search, or null when none is set (the caller then uses
// the model's own search).
export async function configuredWebSearch(query: string, opts: { signal?: AbortSignal; fetch?: Fetch; base?: string; timeoutMs?: number } = {}): Promise<SearchResult[] | null> {
  const provider = readSearchProvider();
  if (provider === "none") return null;
  const key = await secureGet(secretName(provider));
  if (!key) return null;
  const timeout = new AbortController();
  const timer = setTimeout(() => timeout.abort(), opts.timeoutMs ?? SEARCH_TIMEOUT_MS);
  const stop = () => timeout.abort();
  opts.signal?.addEventListener("abort", stop, { once: true });
  try {
    return await searchWith(provider, key, query, { fetch: opts.fetch, base: opts.base, signal: timeout.signal });
  } catch (e) {
    if (timeout.signal.aborted && !opts.signal?.aborted) throw new Error(`${SEARCH_PROVIDERS.find(([id]) => id === provider)![1]} did not answer within ${Math.round((opts.timeoutMs ?? SEARCH_TIMEOUT_MS) / 1000)} s`);
    throw e;
  } finally {
    clearTimeout(timer);
    opts.signal?.removeEventListener("abort", stop);
  }
}

// Questions about what is happening now: the model's training cannot answer
// them, so they are grounded in a search first.
const LIVE_EN = new RegExp(
  [
    "today", "tonight", "this (?:morning|week|weekend|month|year)", "latest", "breaking", "recent", "current", "now", "live", "updates?", "updated",
    "news", "headlines?", "score", "match result", "live score", "standings", "weather", "forecast", "temperature",
    "stock price", "share price", "market cap", "exchange rate", "release date", "releasing", "box office", "new movie", "new episode", "trailer",
    "who won", "who is winning", "election results?", "what'?s happening", "what is happening",
  ].map((w) => `\\b${w}\\b`).join("|"),
  "i",
);
// now, latest, today, news, release
const LIVE_TE = /ఇప్పుడు|తాజా|ఈరోజు|వార్తలు|విడుదల/;

export function needsLiveInfo(message: string): boolean {
  return LIVE_EN.test(message) || LIVE_TE.test(message);
}

export interface LiveGrounding {
  // Text to put in front of the question; empty when there is none.
  grounding: string;
  // No search could ground the answer: the model's own searching route
  // should answer instead.
  useSearchModel: boolean;
  error?: string;
}

export async function liveGrounding(message: string, search: (q: string) => Promise<SearchResult[] | null> = configuredWebSearch): Promise<LiveGrounding> {
  if (!needsLiveInfo(message)) return { grounding: "", useSearchModel: false };
  try {
    const results = await search(message.slice(0, 400));
    if (results && results.length) return { grounding: groundingText(results), useSearchModel: false };
    return { grounding: "", useSearchModel: true };
  } catch (e) {
    return { grounding: "", useSearchModel: true, error: e instanceof Error ? e.message : String(e) };
  }
}

export function groundingText(results: readonly SearchResult[]): string {
  return `Live web search results (ground your answer in these; answer naturally, don't just dump the raw list):\n${results.map((r, i) => `${i + 1}. ${r.title}\n   ${r.snippet}\n   ${r.url}`).join("\n")}`;
}
