// Chat through the account service's layers, with the user's own accounts
// as the fallback: which layer a request needs, the call, and the reply
// cleaned of leaked reasoning.
import { productUrl } from "../../lib/productApi";
import { relaySession } from "./accountCloud";
import { readSse } from "../../lib/streamLines";
import { stripLeakedReasoning, type ChatMessage } from "./context";
import { ProviderError, abortError } from "./errors";
import { parseProxyText, post } from "./adapters";
import { classifyFreeTier } from "./freeTier";

export interface LayerClass {
  layer: 1 | 2 | 3;
  type: string;
  model: string;
}

const FILE_TOOLS = new Set(["ReadFile", "WriteFile", "EditFile", "Read", "Write", "Edit", "MultiEdit"]);
const ENGINEER = /engineer mode|build me an app|create a project|run the agent|agentic/i;
const COMPLEX = /\b(?:build|create|generate|implement)\b|write an? (?:full|complete|entire)|fix (?:the |a )?bug|debug|\berror\b|exception|refactor|optimi[sz]e|improve|rewrite|\bagent\b|automate|multi-step|pipeline|analy[sz]e (?:the |this |my )?code|review (?:the |this |my )?code/i;
const GREETING = /^(?:hi|hello|hey|thanks|ok|sure|yes|no|what is|what are|define|explain briefly)\b/i;

export function classifyMessage(message: string, tools: Array<{ name?: string; function?: { name?: string } }> = [], ctxTokens = 0): LayerClass {
  const m = String(message ?? "");
  const big = "openai/gpt-oss-120b";
  if (ENGINEER.test(m)) return { layer: 3, type: "engineer_mode", model: big };
  if (tools.length) {
    const names = tools.map((t) => t.name ?? t.function?.name ?? "");
    return { layer: 3, type: names.some((n) => FILE_TOOLS.has(n)) ? "file_ops" : "agent_run", model: big };
  }
  if (COMPLEX.test(m) || /```[\s\S]{200,}```/.test(m)) {
    const type = /\b(?:generate|write|create|implement)\b[\s\S]*\b(?:code|function|class|component|dashboard)\b/i.test(m) ? "code_generate" : /fix|debug|error/i.test(m) ? "code_debug" : "code_review";
    return { layer: 3, type, model: big };
  }
  if (ctxTokens > 4000 || m.length > 1500) return { layer: 3, type: "data_analysis", model: big };
  return GREETING.test(m.trim()) ? { layer: 1, type: "greeting", model: "openai/gpt-oss-20b" } : { layer: 1, type: "simple_qa", model: big };
}

const L3 = /\b(?:build|create|implement|generate)\b|write a|make a|authentication|dashboard|full stack|entire|complete app|refactor|architect|design system/i;
const L1 = /what is|how does|explain|define|\bhi\b|hello|what are|tell me|show me|help/i;

export function classifyComplexity(prompt: string, opts: { ctxTokens?: number } = {}): LayerClass {
  const p = String(prompt ?? "");
  if (L3.test(p) || p.length > 500 || (opts.ctxTokens ?? 0) > 4000) return { layer: 3, type: "complex", model: "openai/gpt-oss-120b" };
  if (L1.test(p) && p.length < 200) return { layer: 1, type: "simple", model: "openai/gpt-oss-20b" };
  return { layer: 2, type: "medium", model: "openai/gpt-oss-120b" };
}

export type FallbackCall = (prompt: string, messages: ChatMessage[], signal?: AbortSignal) => Promise<string | { text?: string; result?: string }>;

export interface RouteAndCallOptions {
  maxTokens?: number;
  fallbackToAccountManager?: FallbackCall;
  fallbackCall?: FallbackCall;
  tools?: Array<{ name?: string; function?: { name?: string } }>;
  ctxTokens?: number;
  onChunk?: (text: string) => void;
  signal?: AbortSignal;
  forceModel?: string;
}

export interface RouteAndCallResult {
  text: string;
  layer: number;
  type: string;
  model: string;
  fallback?: string;
  tier?: string;
  tierScore?: number;
  tierLevel?: string;
}

// No session to send: "Not authenticated", or why the token stays here.
class NoSession extends ProviderError {}

// The session the app holds, never a token read from storage: without one
// (or with a server the token may not go to) nothing is sent.
function session(): { base: string; token: string } {
  const s = relaySession();
  if (!s) throw new NoSession("Not authenticated");
  if ("refused" in s) throw new NoSession(s.refused);
  return s;
}

async function relay(path: string, body: Record<string, unknown>, signal: AbortSignal | undefined, onChunk?: (t: string) => void, timeoutMs = 105_000): Promise<string> {
  const { base, token } = session();
  const res = await post(productUrl(path, base.replace(/\/+$/, "")), body, { Authorization: `Bearer ${token}` }, signal, timeoutMs);
  const type = res.headers.get("content-type") ?? "";
  if (!res.ok) {
    const text = await res.text().catch(() => "");
    if (path.endsWith("/groq") && (res.status === 429 || /GROQ_RATE_LIMIT/.test(text))) throw new ProviderError("GROQ_RATE_LIMIT", { status: 429 });
    throw new ProviderError(`Request failed (${res.status}): ${text.slice(0, 160) || "no details"}`, { status: res.status });
  }
  let text = "";
  if (type.includes("text/event-stream") && res.body) {
    await readSse(res.body, (d) => {
      try {
        const c = JSON.parse(d);
        const fragment = c?.choices?.[0]?.delta?.content ?? c?.choices?.[0]?.text ?? "";
        if (fragment) {
          text += fragment;
          onChunk?.(fragment);
        }
      } catch {
        // A keep-alive or partial line.
      }
    }, signal);
  } else text = parseProxyText(await res.json());
  text = stripLeakedReasoning(text);
  if (!text.trim()) throw new ProviderError("EMPTY_MODEL_REPLY");
  return text;
}

export async function routeAndCall(prompt: string, messages: ChatMessage[], opts: RouteAndCallOptions = {}): Promise<RouteAndCallResult> {
  if (opts.signal?.aborted) throw abortError();
  const cls = opts.tools?.length || opts.ctxTokens ? classifyMessage(prompt, opts.tools, opts.ctxTokens) : classifyComplexity(prompt, opts);
  const tier = classifyFreeTier(prompt, { tools: opts.tools, ctxTokens: opts.ctxTokens });
  const tierInfo = { tier: tier.recommendedTier, tierScore: tier.score, tierLevel: tier.level };
  const maxTokens = opts.maxTokens ?? 4096;
  const msgs = messages?.length ? messages : [{ role: "user", content: prompt }];
  const model = opts.forceModel ?? (cls.type === "greeting" ? "openai/gpt-oss-20b" : cls.model);
  let error: Error;
  try {
    if (cls.layer === 3 && !opts.forceModel) {
      const text = await relay("/api/proxy/runpod", { model: "zemcloud/coder", messages: msgs, max_tokens: maxTokens, temperature: 0.7, stream: !!opts.onChunk }, opts.signal, opts.onChunk);
      return { text, layer: 3, type: cls.type, model: "zemcloud/coder", ...tierInfo };
    }
    const text = await relay("/api/proxy/groq", { model, messages: msgs, max_tokens: maxTokens }, opts.signal);
    return { text, layer: cls.layer, type: cls.type, model, ...tierInfo };
  } catch (e) {
    if ((e as Error).name === "AbortError") throw e;
    error = e as Error;
  }
  // Without a session the other layers cannot answer either.
  if (!(error instanceof NoSession)) {
    try {
      if (cls.layer === 3) {
        const text = await relay("/api/proxy/groq", { model, messages: msgs, max_tokens: maxTokens }, opts.signal);
        return { text, layer: 3, type: cls.type, model, fallback: "groq", ...tierInfo };
      }
      if (error.message === "GROQ_RATE_LIMIT") {
        const text = await relay("/api/proxy/groq", { model: "openai/gpt-oss-20b", messages: msgs, max_tokens: maxTokens }, opts.signal);
        return { text, layer: 1, type: "groq_fallback", model: "openai/gpt-oss-20b", fallback: "groq_fallback", ...tierInfo };
      }
    } catch (e) {
      if ((e as Error).name === "AbortError") throw e;
      error = e as Error;
    }
  }
  const fallback = opts.fallbackToAccountManager ?? opts.fallbackCall;
  if (!fallback) throw error;
  const out = await fallback(prompt, msgs, opts.signal);
  const text = typeof out === "string" ? out : String(out?.text ?? out?.result ?? "");
  return { text, layer: cls.layer, type: cls.type, model, fallback: "account-manager", ...tierInfo };
}

export function buildAccountManagerFallback(
  manager: { call(prompt: string, opts: { signal?: AbortSignal; routeOptions?: { stage?: string } }): Promise<{ result: string }> },
  opts: { stage?: string; signal?: AbortSignal } = {},
): FallbackCall {
  return async (_prompt, messages, signal) => {
    const flat = messages.map((m) => `${m.role.toUpperCase()}:\n${m.content}`).join("\n\n");
    const out = await manager.call(flat, { signal: signal ?? opts.signal, routeOptions: { stage: opts.stage ?? "chat" } });
    return out.result;
  };
}
