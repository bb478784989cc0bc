// Model calls for agents that speak to OpenAI-compatible endpoints
// themselves: which key and route a provider gives, the fixed provider
// cascade, and replies that must be JSON of a given shape.
import { storedAuthToken } from "../../lib/authToken";
import { NO_API_BASE, productUrl } from "../../lib/productApi";
import { readJson } from "../../lib/storage";
import { getElvySecret, migrateClearGeminiKeys } from "../settings/elvyConfig";
import { API_ROOTS } from "./catalogue";
import { fitToContextWindow, getContextLimit, type ChatMessage } from "./context";
import { ProviderError, sanitizeError } from "./errors";
import { geminiCall, parseProxyText, post } from "./adapters";
import { parseStructured, rejectionPrompt, type JsonSchema, type SchemaIssue } from "./jsonReply";
import type { Account } from "./types";

export interface AccountSource {
  getAll(): Array<Omit<Account, "apiKey">>;
  // The key of an account, for callers that send the request themselves.
  keyOf?(id: string): string | undefined;
}

let registered: AccountSource | null = null;

export function registerAccountManager(manager: AccountSource | null): void {
  registered = manager;
}

export const DEFAULT_AGENT_MODELS: Readonly<Record<string, string>> = {
  gemini: "google/gemini-2.5-flash",
  groq: "openai/gpt-oss-120b",
  claude: "claude-3-7-sonnet-20250219",
  openai: "gpt-4o",
  chatgpt: "gpt-4o",
  deepseek: "deepseek/deepseek-chat",
  openrouter: "meta-llama/llama-3.3-70b-instruct",
  mistral: "mistralai/mistral-small-latest",
  nvidia: "nvidia/nemotron-3-super-120b-a12b",
  ollama: "llama3.2",
};

const CATALOGUE_ID: Record<string, string> = { openai: "chatgpt", claude: "claude", anthropic: "claude" };
const BASES: Record<string, string> = {
  openai: API_ROOTS.openai,
  claude: `${API_ROOTS.anthropic}/v1`,
  gemini: API_ROOTS.gemini,
  groq: API_ROOTS.groq,
  deepseek: API_ROOTS.deepseek,
  openrouter: API_ROOTS.openrouter,
  mistral: API_ROOTS.mistral,
  nvidia: API_ROOTS.nvidia,
  ollama: "http://127.0.0.1:11434/v1",
};

const PLACEHOLDER = /change me|your key|placeholder|example/i;

export function isUsableAgentKey(key: unknown): key is string {
  const k = typeof key === "string" ? key.trim() : "";
  return k.length >= 10 && !/^[•*.]+|\.\.\./.test(k) && !PLACEHOLDER.test(k);
}

export function relayPath(provider: string): string {
  if (provider === "gemini") return "/api/proxy/relay";
  if (provider === "claude" || provider === "openai") return "/api/proxy/chat";
  if (["deepseek", "openrouter", "mistral", "nvidia"].includes(provider)) return "/api/proxy/openrouter";
  return "/api/proxy/groq";
}

export interface AgentRoute {
  provider: string;
  apiKey: string | null;
  baseUrl: string;
  model: string;
  byok: boolean;
  useProxy: boolean;
}

// The companion's own Gemini key, from the secure store only (a key an
// earlier version left in clear storage is moved there first).
async function companionGeminiKey(): Promise<string | null> {
  try {
    await migrateClearGeminiKeys();
    const v = await getElvySecret("geminiKey");
    return isUsableAgentKey(v) ? v.trim() : null;
  } catch {
    return null;
  }
}

export function resolveAgentKey(provider = "auto", opts: { accountManager?: AccountSource | null; model?: string; companionKey?: string | null } = {}): AgentRoute {
  const p = provider === "auto" ? "groq" : provider === "chatgpt" ? "openai" : provider;
  const catalogueId = CATALOGUE_ID[p] ?? p;
  const manager = opts.accountManager ?? registered;
  const accounts = manager?.getAll().filter((a) => a.provider === catalogueId) ?? [];
  const legacy = readJson<unknown>("zemra_accounts_v1", []);
  let key: string | null = null;
  let account: Omit<Account, "apiKey"> | undefined;
  for (const a of accounts) {
    const k = manager?.keyOf?.(a.id);
    if (isUsableAgentKey(k)) {
      key = k;
      account = a;
      break;
    }
  }
  if (!key && Array.isArray(legacy))
    for (const a of legacy as Array<{ provider?: string; apiKey?: unknown; model?: string }>)
      if (a?.provider === catalogueId && isUsableAgentKey(a.apiKey)) {
        key = a.apiKey;
        break;
      }
  if (!key && p === "gemini" && isUsableAgentKey(opts.companionKey)) key = opts.companionKey;
  const model = opts.model || account?.model || DEFAULT_AGENT_MODELS[p] || "openai/gpt-oss-120b";
  if (key) return { provider: p, apiKey: key, baseUrl: account?.baseUrl || BASES[p] || API_ROOTS.groq, model, byok: true, useProxy: false };
  return { provider: p, apiKey: null, baseUrl: relayUrl(p), model, byok: false, useProxy: true };
}

// "" while no account server is set: the call then says so after the
// sign-in check.
function relayUrl(p: string): string {
  try {
    return productUrl(relayPath(p));
  } catch {
    return "";
  }
}

export interface AgentCallOptions {
  provider?: string;
  model?: string;
  maxTokens?: number;
  temperature?: number;
  schema?: JsonSchema;
  maxSchemaAttempts?: number;
  accountManager?: AccountSource | null;
  signal?: AbortSignal;
}

export interface AgentCallResult {
  text: string;
  provider: string;
  model: string;
  contextWindow?: number;
  data?: unknown;
  validation?: { ok: boolean; error?: string; issues?: SchemaIssue[]; attempts: number };
}

export const AUTH_REQUIRED = "Zemora Cloud authentication required (HTTP 401). Please sign in or configure your direct API key (BYOK).";

function relayToken(): string | null {
  const token = storedAuthToken();
  if (token) return token;
  const dev = readJson<unknown>("zemra_developer_api_keys_v1", []);
  const first = Array.isArray(dev) ? dev.find((k) => typeof k === "string" || typeof (k as { key?: unknown })?.key === "string") : null;
  const raw = typeof first === "string" ? first : (first as { key?: string } | null)?.key;
  return raw ? raw.replace(/^zem_(?:live_|test_)?/, "") : null;
}

async function oneAgentCall(route: AgentRoute, messages: ChatMessage[], opts: AgentCallOptions): Promise<string> {
  const maxTokens = opts.maxTokens ?? 1024;
  const fitted = fitToContextWindow(messages, { model: route.model, reserveOutput: maxTokens }).messages;
  if (route.provider === "gemini" && route.apiKey) {
    const prompt = fitted.map((m) => `${m.role}: ${m.content}`).join("\n\n");
    return geminiCall({ baseUrl: route.baseUrl, apiKey: route.apiKey, model: "gemini-2.5-flash", prompt, maxTokens, signal: opts.signal });
  }
  const url = route.useProxy ? route.baseUrl : `${route.baseUrl.replace(/\/+$/, "")}/chat/completions`;
  const token = route.useProxy ? relayToken() : route.apiKey;
  if (route.useProxy && !token) throw Object.assign(new ProviderError(AUTH_REQUIRED, { status: 401 }), { code: "AUTH_REQUIRED" });
  if (route.useProxy && !url) throw new ProviderError(NO_API_BASE, { status: 0 });
  const res = await post(url, { model: route.model, messages: fitted, temperature: opts.temperature ?? 0.7, max_tokens: maxTokens }, { Authorization: `Bearer ${token}` }, opts.signal, 100_000);
  if (res.status === 401 || res.status === 403) throw Object.assign(new ProviderError(AUTH_REQUIRED, { status: res.status }), { code: "AUTH_REQUIRED" });
  if (!res.ok) throw new ProviderError(`AI Provider ${route.provider} returned HTTP ${res.status}`, { status: res.status });
  const text = await res.text();
  try {
    return parseProxyText(JSON.parse(text));
  } catch {
    return text;
  }
}

const CASCADE = ["groq", "gemini", "openai", "deepseek"];

export async function callAgentModel(prompt: string, messages: ChatMessage[] | null, opts: AgentCallOptions = {}): Promise<AgentCallResult> {
  const first = opts.provider ?? "auto";
  const order = [...new Set([first === "auto" ? "groq" : first === "chatgpt" ? "openai" : first, ...CASCADE])];
  const base: ChatMessage[] = messages?.length ? messages : [{ role: "user", content: prompt }];
  const attempts = Math.max(1, opts.schema ? opts.maxSchemaAttempts ?? 2 : 1);
  let lastError: Error | null = null;
  let companionKey: string | null | undefined;
  for (const provider of order) {
    if (provider === "gemini" && companionKey === undefined) companionKey = await companionGeminiKey();
    const route = resolveAgentKey(provider, { accountManager: opts.accountManager, model: provider === order[0] ? opts.model : undefined, companionKey });
    let convo = base;
    for (let attempt = 1; attempt <= attempts; attempt++) {
      let text: string;
      try {
        text = await oneAgentCall(route, convo, opts);
      } catch (error) {
        if ((error as Error).name === "AbortError") throw error;
        lastError = error as Error;
        break;
      }
      if (!text.trim()) break;
      const out: AgentCallResult = { text, provider: route.provider, model: route.model, contextWindow: getContextLimit(route.model) };
      if (!opts.schema) return out;
      const parsed = parseStructured(text, opts.schema);
      if (parsed.ok) return { ...out, data: parsed.data, validation: { ok: true, attempts: attempt } };
      if (attempt === attempts) return { ...out, validation: { ok: false, error: parsed.error, issues: parsed.issues, attempts: attempt } };
      convo = [...base.slice(0, -1), { role: "user", content: rejectionPrompt(prompt || base.at(-1)!.content, parsed.error, parsed.issues) }];
    }
  }
  throw lastError ? new ProviderError(sanitizeError(lastError.message, 300), { status: (lastError as ProviderError).status }) : new Error("All AI agent provider cascades were exhausted.");
}
