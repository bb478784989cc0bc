// One adapter per provider wire format. Each sends one prompt, streams text
// to the caller's token callback, turns the reply's tool calls into the
// "<tool_call>" text blocks the agent runtime reads, reports exact usage
// when the provider sends it, and maps failures to the fixed sentences the
// router's classification recognises.
import { readNdjson, readSse } from "../../lib/streamLines";
import { API_ROOTS, allProviders, isLoopbackUrl } from "./catalogue";
import { EMPTY_REPLY, ProviderError, abortError, isAbort, providerHttpError, sanitizeError } from "./errors";

export type ContentPart =
  | { type: "text"; text: string }
  | { type: "image" | "document"; source: { media_type: string; data: string } };
export type Prompt = string | ContentPart[];

export interface Usage {
  input: number;
  output: number;
  exact: boolean;
}

export interface AdapterRequest {
  baseUrl: string;
  apiKey?: string;
  model: string;
  prompt: Prompt;
  // Instructions the provider takes as its system message.
  system?: string;
  onToken?: (text: string) => void;
  signal?: AbortSignal;
  maxTokens?: number;
  thinking?: { enabled?: boolean; budgetTokens?: number } | boolean;
  usageSink?: (usage: Usage) => void;
  provider?: string;
  headers?: Record<string, string>;
  timeoutMs?: number;
  // Sends the OpenAI-compatible request another way (the account
  // service's relay) instead of straight to the provider.
  send?: (req: AdapterRequest) => Promise<string>;
}

// ---- tool-call blocks -------------------------------------------------------

export interface ToolCall {
  name: string;
  args: unknown;
}

export function parseToolArgs(text: unknown): unknown {
  if (text && typeof text === "object") return text;
  const s = String(text ?? "").trim();
  if (!s) return {};
  try {
    return JSON.parse(s);
  } catch {
    return { raw: s };
  }
}

export function toolCallBlocks(calls: ToolCall[]): string {
  return calls.map((c) => `<tool_call>\n${JSON.stringify({ tool: c.name, args: c.args ?? {} })}\n</tool_call>`).join("\n\n");
}

function withToolCalls(text: string, calls: ToolCall[]): string {
  if (!calls.length) return text;
  const blocks = toolCallBlocks(calls);
  return text ? `${text}\n\n${blocks}` : blocks;
}

// OpenAI-style streamed tool calls: fragments of id, name and argument
// text arrive by index and are appended until the stream ends.
export class ToolCallAccumulator {
  private readonly byIndex = new Map<number, { id: string; name: string; args: string }>();
  add(delta: { index?: number; id?: string; function?: { name?: string; arguments?: string } }): void {
    const index = typeof delta.index === "number" ? delta.index : this.byIndex.size;
    const slot = this.byIndex.get(index) ?? { id: "", name: "", args: "" };
    if (delta.id) slot.id += delta.id;
    if (delta.function?.name) slot.name += delta.function.name;
    if (delta.function?.arguments) slot.args += delta.function.arguments;
    this.byIndex.set(index, slot);
  }
  calls(): ToolCall[] {
    return [...this.byIndex.entries()].sort((a, b) => a[0] - b[0]).map(([, s]) => ({ name: s.name, args: parseToolArgs(s.args) }));
  }
}

// The text of a non-streamed or relayed reply, in any of the shapes the
// providers answer with, followed by its tool calls as blocks.
export function parseProxyText(reply: unknown): string {
  const r = (reply ?? {}) as Record<string, any>;
  let text = "";
  if (typeof r._text === "string") text = r._text;
  else if (Array.isArray(r.content)) text = r.content.filter((b: any) => b?.type === "text").map((b: any) => String(b.text ?? "")).join("");
  else if (typeof r.choices?.[0]?.message?.content === "string") text = r.choices[0].message.content;
  else if (Array.isArray(r.candidates?.[0]?.content?.parts)) text = r.candidates[0].content.parts.filter((x: any) => typeof x?.text === "string").map((x: any) => x.text).join("");
  const calls: ToolCall[] = [];
  const msg = r.choices?.[0]?.message;
  for (const tc of Array.isArray(msg?.tool_calls) ? msg.tool_calls : []) calls.push({ name: String(tc?.function?.name ?? ""), args: parseToolArgs(tc?.function?.arguments) });
  if (msg?.function_call) calls.push({ name: String(msg.function_call.name ?? ""), args: parseToolArgs(msg.function_call.arguments) });
  if (Array.isArray(r.content)) for (const b of r.content) if (b?.type === "tool_use") calls.push({ name: String(b.name ?? ""), args: b.input ?? {} });
  for (const part of Array.isArray(r.candidates?.[0]?.content?.parts) ? r.candidates[0].content.parts : [])
    if (part?.functionCall) calls.push({ name: String(part.functionCall.name ?? ""), args: parseToolArgs(part.functionCall.args) });
  return withToolCalls(text, calls);
}

// ---- transport --------------------------------------------------------------

// Origins the desktop host lets the page reach without extra settings: the
// catalogue's API roots and this computer on any port.

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return "";
  }
}

export function isBuiltInOrigin(url: string): boolean {
  const origin = originOf(url);
  if (!origin) return false;
  if (isLoopbackUrl(url)) return true;
  const roots = new Set<string>([...Object.values(API_ROOTS), ...allProviders().filter((p) => !p.custom && p.baseUrl).map((p) => p.baseUrl!)].map(originOf));
  return roots.has(origin);
}

// A fetch that the content-security policy or the host's allow-list refuses
// fails exactly like an unreachable server (a TypeError). For an origin that
// is not allowed by default, the message says how to allow it.
function networkFailure(url: string, error: unknown): ProviderError {
  const reason = sanitizeError((error as Error)?.message ?? error, 160) || "unknown error";
  const origin = originOf(url);
  if (origin && !isBuiltInOrigin(url)) {
    return new ProviderError(
      `Network request failed: ${origin} could not be reached (${reason}). If this is a custom provider, allow it with "Allow ${origin}…" where you add its account in Settings, or add "${origin}" to provider_custom_origins in settings.json and restart Zemora.`,
      { name: "NetworkError" },
    );
  }
  return new ProviderError(`Network request failed: ${origin || "the provider"} could not be reached (${reason}).`, { name: "NetworkError" });
}

function timeoutSignal(signal: AbortSignal | undefined, ms: number | undefined): { signal?: AbortSignal; timedOut: () => boolean; done: () => void } {
  if (!ms) return { signal, timedOut: () => false, done: () => undefined };
  const ctl = new AbortController();
  let fired = false;
  const timer = setTimeout(() => {
    fired = true;
    ctl.abort();
  }, ms);
  const onAbort = () => ctl.abort();
  if (signal?.aborted) ctl.abort();
  signal?.addEventListener("abort", onAbort, { once: true });
  return {
    signal: ctl.signal,
    timedOut: () => fired,
    done: () => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    },
  };
}

export async function post(url: string, body: unknown, headers: Record<string, string>, signal?: AbortSignal, timeoutMs?: number, method = "POST"): Promise<Response> {
  if (signal?.aborted) throw abortError();
  const t = timeoutSignal(signal, timeoutMs);
  try {
    return await fetch(url, {
      method,
      headers: method === "GET" ? headers : { "Content-Type": "application/json", ...headers },
      body: method === "GET" ? undefined : JSON.stringify(body),
      signal: t.signal,
    });
  } catch (error) {
    if (t.timedOut()) throw new ProviderError(`Request timed out after ${timeoutMs} ms`);
    if (signal?.aborted || isAbort(error)) throw abortError();
    throw networkFailure(url, error);
  } finally {
    t.done();
  }
}

export function headersOf(res: Response): Record<string, string> {
  const out: Record<string, string> = {};
  res.headers.forEach((v, k) => (out[k] = v));
  return out;
}

async function failOnStatus(res: Response, model: string): Promise<void> {
  if (res.ok) return;
  const body = await res.text().catch(() => "");
  throw providerHttpError(res.status, body, model, headersOf(res));
}

async function readJsonBody(res: Response): Promise<unknown> {
  return parseReplyText(await res.text());
}

export function parseReplyText(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch (error) {
    throw new ProviderError(`Provider reply parse error: ${sanitizeError((error as Error).message, 120)}`);
  }
}

function promptText(prompt: Prompt): string {
  if (typeof prompt === "string") return prompt;
  return prompt.map((p) => (p.type === "text" ? p.text : "")).join("\n");
}

export function estimateTokens(text: string): number {
  return Math.max(1, Math.ceil(String(text ?? "").length / 4));
}

function attachmentNote(p: ContentPart): string {
  if (p.type === "text") return p.text;
  const kind = p.type === "image" ? "Image" : "Document";
  return `[${kind} attachment: ${p.source.media_type} ${p.source.data.length} base64 chars]`;
}

export function requireText(text: string): string {
  if (!text.trim()) throw new ProviderError(EMPTY_REPLY);
  return text;
}

// ---- OpenAI-compatible ----------------------------------------------------

export function openAiContent(prompt: Prompt): unknown {
  if (typeof prompt === "string") return prompt;
  return prompt.map((p) =>
    p.type === "text"
      ? { type: "text", text: p.text }
      : p.type === "image"
        ? { type: "image_url", image_url: { url: `data:${p.source.media_type};base64,${p.source.data}` } }
        : { type: "text", text: attachmentNote(p) },
  );
}

const systemMessage = (req: Pick<AdapterRequest, "system">) => (req.system ? [{ role: "system", content: req.system }] : []);

export async function oaiCompat(req: AdapterRequest): Promise<string> {
  const base = req.baseUrl.replace(/\/+$/, "");
  const stream = !!req.onToken;
  const body: Record<string, unknown> = { model: req.model, messages: [...systemMessage(req), { role: "user", content: openAiContent(req.prompt) }], stream };
  if (req.maxTokens) body.max_tokens = req.maxTokens;
  if (stream && (req.provider === "groq" || req.provider === "openrouter")) body.stream_options = { include_usage: true };
  const headers: Record<string, string> = { ...(req.headers ?? {}) };
  if (req.apiKey) headers.Authorization = `Bearer ${req.apiKey}`;
  if (req.provider === "openrouter") {
    headers["HTTP-Referer"] = "https://zemora.app";
    headers["X-Title"] = "Zemora";
  }
  const res = await post(`${base}/chat/completions`, body, headers, req.signal, req.timeoutMs);
  await failOnStatus(res, req.model);
  const isSse = (res.headers.get("content-type") ?? "").includes("text/event-stream");
  if (!stream || !isSse || !res.body) {
    const json = await readJsonBody(res);
    reportUsage(json, req.usageSink);
    const text = requireText(parseProxyText(json));
    req.onToken?.(text);
    return text;
  }
  const tools = new ToolCallAccumulator();
  let text = "";
  await readSse(
    res.body,
    (data) => {
      let chunk: any;
      try {
        chunk = JSON.parse(data);
      } catch {
        return;
      }
      if (chunk?.usage) reportUsage(chunk, req.usageSink);
      const choice = chunk?.choices?.[0];
      const fragment = choice?.delta?.content ?? choice?.text;
      if (typeof fragment === "string" && fragment) {
        text += fragment;
        req.onToken!(fragment);
      }
      for (const tc of Array.isArray(choice?.delta?.tool_calls) ? choice.delta.tool_calls : []) tools.add(tc);
    },
    req.signal,
  );
  return requireText(withToolCalls(text, tools.calls()));
}

export function reportUsage(json: any, sink: AdapterRequest["usageSink"]): void {
  const u = json?.usage ?? json?.usageMetadata;
  if (!u || !sink) return;
  const input = Number(u.prompt_tokens ?? u.input_tokens ?? u.promptTokenCount ?? NaN);
  const output = Number(u.completion_tokens ?? u.output_tokens ?? u.candidatesTokenCount ?? NaN);
  if (Number.isFinite(input) || Number.isFinite(output)) sink({ input: Number.isFinite(input) ? input : 0, output: Number.isFinite(output) ? output : 0, exact: true });
}

// ---- Gemini ---------------------------------------------------------------

function geminiParts(prompt: Prompt): unknown[] {
  if (typeof prompt === "string") return [{ text: prompt }];
  return prompt.map((p) => (p.type === "text" ? { text: p.text } : { inline_data: { mime_type: p.source.media_type, data: p.source.data } }));
}

// The key travels in the "x-goog-api-key" header: a key in the address
// would end up in proxies' logs, the history and error reports.
export async function geminiCall(req: AdapterRequest): Promise<string> {
  const base = (req.baseUrl || API_ROOTS.gemini).replace(/\/+$/, "");
  const stream = !!req.onToken;
  const model = encodeURIComponent(req.model);
  const url = stream ? `${base}/v1beta/models/${model}:streamGenerateContent?alt=sse` : `${base}/v1beta/models/${model}:generateContent`;
  const body: Record<string, unknown> = { contents: [{ role: "user", parts: geminiParts(req.prompt) }] };
  if (req.system) body.systemInstruction = { parts: [{ text: req.system }] };
  if (req.maxTokens) body.generationConfig = { maxOutputTokens: req.maxTokens };
  const headers: Record<string, string> = { ...(req.headers ?? {}) };
  if (req.apiKey) headers["x-goog-api-key"] = req.apiKey;
  const res = await post(url, body, headers, req.signal, req.timeoutMs);
  await failOnStatus(res, req.model);
  if (!stream || !res.body) {
    const json = await readJsonBody(res);
    reportUsage(json, req.usageSink);
    return requireText(parseProxyText(json));
  }
  let text = "";
  const calls: ToolCall[] = [];
  let usage: any = null;
  await readSse(
    res.body,
    (data) => {
      let chunk: any;
      try {
        chunk = JSON.parse(data);
      } catch {
        return;
      }
      if (chunk?.usageMetadata) usage = chunk;
      for (const part of chunk?.candidates?.[0]?.content?.parts ?? []) {
        if (typeof part?.text === "string" && part.text) {
          text += part.text;
          req.onToken!(part.text);
        }
        if (part?.functionCall) calls.push({ name: String(part.functionCall.name ?? ""), args: parseToolArgs(part.functionCall.args) });
      }
    },
    req.signal,
  );
  if (usage) reportUsage(usage, req.usageSink);
  return requireText(withToolCalls(text, calls));
}

// ---- Anthropic ------------------------------------------------------------

function anthropicContent(prompt: Prompt): unknown {
  if (typeof prompt === "string") return prompt;
  return prompt.map((p) =>
    p.type === "text" ? { type: "text", text: p.text } : { type: p.type, source: { type: "base64", media_type: p.source.media_type, data: p.source.data } },
  );
}

export function anthropicBody(req: Pick<AdapterRequest, "model" | "prompt" | "maxTokens" | "thinking" | "system">, stream: boolean): Record<string, unknown> {
  const t = req.thinking;
  const enabled = t === true || (typeof t === "object" && t !== null && t.enabled !== false);
  const budget = typeof t === "object" && t && t.budgetTokens && t.budgetTokens > 0 ? t.budgetTokens : 0;
  const body: Record<string, unknown> = {
    model: req.model || "claude-haiku-4-5",
    max_tokens: req.maxTokens ?? (budget ? Math.max(4096, budget + 1024) : 4096),
    messages: [{ role: "user", content: anthropicContent(req.prompt) }],
    stream,
  };
  if (enabled) body.thinking = budget ? { type: "enabled", budget_tokens: budget } : { type: "enabled" };
  if (req.system) body.system = req.system;
  return body;
}

export async function anthropicCall(req: AdapterRequest): Promise<string> {
  const base = (req.baseUrl || API_ROOTS.anthropic).replace(/\/+$/, "");
  const stream = !!req.onToken;
  const headers: Record<string, string> = {
    "anthropic-version": "2023-06-01",
    "anthropic-dangerous-direct-browser-access": "true",
    ...(req.headers ?? {}),
  };
  if (req.apiKey) headers["x-api-key"] = req.apiKey;
  let res: Response;
  try {
    res = await post(`${base}/v1/messages`, anthropicBody(req, stream), headers, req.signal, req.timeoutMs);
  } catch (error) {
    if (isAbort(error) || !(error as Error).name?.startsWith("NetworkError")) throw error;
    throw new ProviderError(`Claude network request failed: ${sanitizeError((error as Error).message, 200)}. Check internet/firewall or try another provider.`);
  }
  await failOnStatus(res, req.model);
  if (!stream || !res.body || !(res.headers.get("content-type") ?? "").includes("text/event-stream")) {
    const json = await readJsonBody(res);
    reportUsage(json, req.usageSink);
    const text = requireText(parseProxyText(json));
    req.onToken?.(text);
    return text;
  }
  let text = "";
  const blocks = new Map<number, { name: string; json: string }>();
  let input = NaN;
  let output = NaN;
  await readSse(
    res.body,
    (data) => {
      let ev: any;
      try {
        ev = JSON.parse(data);
      } catch {
        return;
      }
      if (ev?.type === "message_start" && ev.message?.usage) input = Number(ev.message.usage.input_tokens);
      if (ev?.type === "message_delta" && ev.usage) output = Number(ev.usage.output_tokens);
      if (ev?.type === "content_block_start" && ev.content_block?.type === "tool_use") blocks.set(ev.index, { name: String(ev.content_block.name ?? ""), json: "" });
      if (ev?.type === "content_block_delta") {
        if (ev.delta?.type === "text_delta" && ev.delta.text) {
          text += ev.delta.text;
          req.onToken!(ev.delta.text);
        } else if (ev.delta?.type === "input_json_delta") {
          const b = blocks.get(ev.index);
          if (b) b.json += ev.delta.partial_json ?? "";
        }
      }
    },
    req.signal,
  );
  if (req.usageSink && (Number.isFinite(input) || Number.isFinite(output)))
    req.usageSink({ input: Number.isFinite(input) ? input : 0, output: Number.isFinite(output) ? output : 0, exact: true });
  const calls = [...blocks.entries()].sort((a, b) => a[0] - b[0]).map(([, b]) => ({ name: b.name, args: parseToolArgs(b.json) }));
  return requireText(withToolCalls(text, calls));
}

// ---- Ollama ---------------------------------------------------------------

export interface OllamaModel {
  name: string;
  size?: number;
}

export async function ollamaTags(base: string, signal?: AbortSignal, timeoutMs = 4500): Promise<OllamaModel[]> {
  const res = await post(`${base.replace(/\/+$/, "")}/api/tags`, undefined, {}, signal, timeoutMs, "GET");
  if (!res.ok) throw new ProviderError(`Ollama HTTP ${res.status}: ${sanitizeError(await res.text().catch(() => ""), 160)}`);
  const json = (await readJsonBody(res)) as { models?: Array<{ name?: string; model?: string; size?: number }> };
  return (json.models ?? []).map((m) => ({ name: String(m.name ?? m.model ?? ""), size: m.size })).filter((m) => m.name);
}

const HIGH_POOL = ["qwen2.5-coder", "codellama", "mistral"];

// The installed model that answers for `wanted`: the exact name, a tagged
// variant, a model of the high-tier pool, the first installed one.
export function resolveOllamaModel(wanted: string, installed: OllamaModel[]): string {
  if (!installed.length) return wanted;
  const names = installed.map((m) => m.name);
  if (names.includes(wanted)) return wanted;
  const tagged = names.find((n) => n.startsWith(`${wanted}:`));
  if (tagged) return tagged;
  for (const p of HIGH_POOL) {
    const hit = names.find((n) => n === p || n.startsWith(`${p}:`));
    if (hit) return hit;
  }
  return names[0];
}

const SMALL_ORDER = ["phi3", "llama3.2", "gemma3:1b", "gemma2:2b", "qwen2.5-coder:1.5b", "qwen2.5-coder:3b", "gemma2", "mistral", "codellama"];

export function availableMemoryBytes(message: string): number | null {
  const m = /available \((\d+(?:\.\d+)?)\s*(GiB|MiB|GB|MB)\)/i.exec(message);
  if (!m) return null;
  const n = Number(m[1]);
  const unit = m[2].toLowerCase();
  return unit === "gib" ? n * 1024 ** 3 : unit === "mib" ? n * 1024 ** 2 : unit === "gb" ? n * 1e9 : n * 1e6;
}

// A smaller installed model for a machine that ran out of memory: at most
// 85 % of what the error says is available, by the preference list, then
// by size.
export function pickSmallerOllamaModel(failed: string, installed: OllamaModel[], message: string): string | null {
  const avail = availableMemoryBytes(message);
  if (avail == null) return null;
  const rank = (name: string) => {
    const i = SMALL_ORDER.findIndex((p) => name === p || name.startsWith(`${p}:`) || name.startsWith(p));
    return i < 0 ? SMALL_ORDER.length : i;
  };
  const fits = installed.filter((m) => m.name !== failed && typeof m.size === "number" && m.size <= avail * 0.85);
  fits.sort((a, b) => rank(a.name) - rank(b.name) || (a.size ?? 0) - (b.size ?? 0));
  return fits[0]?.name ?? null;
}

const MEMORY = /requires more system memory|more system memory|than is available/i;

// Ollama takes a message's images as a list of bare base64 strings.
function ollamaImages(prompt: Prompt): { images?: string[] } {
  const images = typeof prompt === "string" ? [] : prompt.flatMap((p) => (p.type === "image" ? [p.source.data] : []));
  return images.length ? { images } : {};
}

export async function ollamaCall(req: AdapterRequest & { local?: boolean }): Promise<string> {
  const base = req.baseUrl.replace(/\/+$/, "");
  let installed: OllamaModel[] = [];
  let model = req.model;
  if (req.local) {
    installed = await ollamaTags(base, req.signal).catch((e) => {
      if (isAbort(e)) throw e;
      return [];
    });
    model = resolveOllamaModel(model, installed);
  }
  const once = async (m: string): Promise<string> => {
    const stream = !!req.onToken;
    const body: Record<string, unknown> = { model: m, messages: [...systemMessage(req), { role: "user", content: promptText(req.prompt), ...ollamaImages(req.prompt) }], stream };
    if (req.maxTokens) body.options = { num_predict: req.maxTokens };
    const headers: Record<string, string> = {};
    if (req.apiKey) headers.Authorization = `Bearer ${req.apiKey}`;
    const res = await post(`${base}/api/chat`, body, headers, req.signal, req.timeoutMs);
    if (!res.ok) {
      const text = sanitizeError(await res.text().catch(() => ""), 300);
      if (res.status >= 500 && MEMORY.test(text))
        throw new ProviderError(
          `Ollama HTTP ${res.status}: Model "${m}" needs more RAM than this machine has available. Select a smaller local model such as llama3.2/phi3, or use a cloud provider for this task. Details: ${text}`,
          { status: res.status },
        );
      if (res.status === 404) throw new ProviderError(`Ollama HTTP 404: ${text}. Select an installed Ollama model or run: ollama pull ${m}`, { status: 404 });
      throw new ProviderError(`Ollama HTTP ${res.status}: ${text}`, { status: res.status });
    }
    if (!stream || !res.body) {
      const json = (await readJsonBody(res)) as any;
      reportOllamaUsage(json, req.usageSink);
      return requireText(String(json?.message?.content ?? ""));
    }
    let text = "";
    await readNdjson(
      res.body,
      (v: any) => {
        const fragment = v?.message?.content;
        if (typeof fragment === "string" && fragment) {
          text += fragment;
          req.onToken!(fragment);
        }
        if (v?.done) reportOllamaUsage(v, req.usageSink);
        if (v?.error) throw new ProviderError(`Ollama HTTP 500: ${sanitizeError(String(v.error), 200)}`);
      },
      req.signal,
    );
    return requireText(text);
  };
  try {
    return await once(model);
  } catch (error) {
    const status = (error as ProviderError).status ?? 0;
    if (!req.local || status < 500 || !MEMORY.test((error as Error).message)) throw error;
    const smaller = pickSmallerOllamaModel(model, installed, (error as Error).message);
    if (!smaller) throw error;
    return once(smaller);
  }
}

function reportOllamaUsage(json: any, sink: AdapterRequest["usageSink"]): void {
  if (!sink || (json?.prompt_eval_count == null && json?.eval_count == null)) return;
  sink({ input: Number(json.prompt_eval_count ?? 0), output: Number(json.eval_count ?? 0), exact: true });
}

export { promptText };

// ---- Copilot ----------------------------------------------------------------

export const COPILOT_TOKEN_REJECTED =
  "Copilot auth failed  -  token rejected. Run: gh auth login --web  then  gh auth token  and use the gho_... token.";
export const COPILOT_FORBIDDEN =
  "Copilot access denied (403). Your GitHub account/token is valid, but this account likely does not have Copilot API entitlement. Verify Copilot subscription on this same GitHub account and retry.";
export const COPILOT_NEGOTIATION = "Copilot model negotiation failed. Open Accounts > Copilot and re-test after refreshing GitHub token.";

// The model Copilot will take: the preferred one when listed, else the
// first listed of a fixed order, else the first listed; without a list the
// preference forced to one of the two models every plan has.
export function pickCopilotModel(preferred: string, listed: string[]): string {
  if (listed.includes(preferred)) return preferred;
  const known = ["gpt-4o-mini", "gpt-4o", "o1-mini", "claude-3.5-sonnet"].find((m) => listed.includes(m));
  if (known) return known;
  if (listed.length) return listed[0];
  return preferred === "gpt-4o-mini" ? "gpt-4o-mini" : "gpt-4o";
}

async function copilotModels(base: string, token: string, signal?: AbortSignal): Promise<string[]> {
  try {
    const res = await post(`${base}/models`, undefined, { Authorization: `Bearer ${token}`, "Copilot-Integration-Id": "vscode-chat" }, signal, 6000, "GET");
    if (!res.ok) return [];
    const json = (await res.json()) as { data?: Array<{ id?: string }> };
    return (json.data ?? []).map((m) => String(m.id ?? "")).filter(Boolean);
  } catch (e) {
    if (isAbort(e)) throw e;
    return [];
  }
}

export async function copilotCall(req: AdapterRequest): Promise<string> {
  const base = req.baseUrl.replace(/\/+$/, "");
  const token = req.apiKey ?? "";
  const headers = { ...(req.headers ?? {}), "Copilot-Integration-Id": "vscode-chat" };
  const attempt = async (): Promise<string> => {
    const model = pickCopilotModel(req.model, await copilotModels(base, token, req.signal));
    try {
      return await (req.send ?? oaiCompat)({ ...req, baseUrl: base, model, headers, provider: "copilot" });
    } catch (error) {
      const e = error as ProviderError;
      if (/personal access tokens are not supported|third-party user token/i.test(`${e.message} ${e.detail ?? ""}`)) throw new ProviderError(COPILOT_TOKEN_REJECTED, { status: e.status });
      if (e.status === 403) throw new ProviderError(COPILOT_FORBIDDEN, { status: 403 });
      throw error;
    }
  };
  try {
    return await attempt();
  } catch (error) {
    const e = error as ProviderError;
    if (e.status !== 400 || !/model_not_supported|model is not supported/i.test(`${e.message} ${e.detail ?? ""}`)) throw error;
  }
  try {
    return await attempt();
  } catch (error) {
    const e = error as ProviderError;
    if (e.status === 400) throw new ProviderError(COPILOT_NEGOTIATION, { status: 400 });
    throw error;
  }
}
