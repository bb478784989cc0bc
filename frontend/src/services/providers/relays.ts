// Model calls through the account service: the managed cloud's chat relay,
// the chat relay other cloud providers try first while the user is signed
// in, and the OpenAI-compatible relay that carries NVIDIA and Copilot (and
// a direct request that could not reach its provider). A relayed reply is
// one piece, handed to the token callback whole; only the managed cloud's
// own streaming models stream.
import { errorText } from "../../lib/invoke";
import { NO_API_BASE } from "../../lib/productApi";
import type { AccountCloud, RelayChatBody } from "./accountCloud";
import { openAiContent, parseProxyText, parseReplyText, promptText, reportUsage, requireText, type AdapterRequest, type Prompt, type Usage } from "./adapters";
import { getProvider, isLoopbackUrl } from "./catalogue";
import { ProviderError, abortError, isAbort, providerHttpError, sanitizeError } from "./errors";

export interface RelayRequest {
  model: string;
  prompt: Prompt;
  system?: string;
  maxTokens?: number;
  onToken?: (text: string) => void;
  signal?: AbortSignal;
  usageSink?: (usage: Usage) => void;
}

export interface RelayRoute {
  // The account service's chat relay is asked before the provider itself.
  chatRelayFirst: boolean;
  // The provider is reached only through the OpenAI-compatible relay.
  compatibleRelay: boolean;
}

// Which relays a provider's request takes. Signed out, none: every provider
// is asked directly. A server of the user's own (custom, or on this
// computer) is never relayed: the account service cannot reach it.
export function relayRoute(provider: string, signedIn: boolean): RelayRoute {
  const def = getProvider(provider);
  const cloud = !!def && !def.local && !def.cliAuth && !def.managed && !def.custom;
  return {
    chatRelayFirst: signedIn && cloud && provider !== "copilot",
    compatibleRelay: signedIn && (provider === "nvidia" || provider === "copilot"),
  };
}

// A direct request that failed at the network level goes once through the
// relay, which cannot reach a server on this computer.
export function retriesThroughRelay(error: unknown, baseUrl: string, signedIn: boolean): boolean {
  return signedIn && (error as Error | null)?.name === "NetworkError" && !isLoopbackUrl(baseUrl);
}

export function relayProviderFor(provider: string): string {
  return provider === "nvidia" || provider === "openrouter" || provider === "huggingface" ? provider : "generic";
}

// The managed cloud streams only its own models, and only to a caller that
// takes tokens.
export function managedStreams(model: string, streaming: boolean): boolean {
  return streaming && /^(?:zemcloud|runpod)\//.test(model);
}

function messages(req: RelayRequest, content: unknown): unknown[] {
  return [...(req.system ? [{ role: "system", content: req.system }] : []), { role: "user", content }];
}

// A failure of the account service becomes a provider failure the router
// can classify: its own words, with its status.
async function relayed<T>(signal: AbortSignal | undefined, send: () => Promise<T>): Promise<T> {
  try {
    return await send();
  } catch (error) {
    if (signal?.aborted || isAbort(error)) throw abortError();
    const status = Number((error as { status?: unknown }).status) || undefined;
    throw new ProviderError(sanitizeError(errorText(error), 300) || "The Zemora relay failed.", {
      status,
      name: error instanceof TypeError ? "NetworkError" : "ProviderError",
    });
  }
}

function usageOf(raw: Record<string, unknown>, sink: RelayRequest["usageSink"]): void {
  reportUsage({ usage: raw }, sink);
}

async function plainChat(cloud: AccountCloud, body: RelayChatBody, req: RelayRequest): Promise<string> {
  const reply = await relayed(req.signal, () => cloud.chat(body, req.signal));
  reportUsage(reply, req.usageSink);
  const text = requireText(parseProxyText(reply));
  req.onToken?.(text);
  return text;
}

export async function managedCall(cloud: AccountCloud | null, req: RelayRequest): Promise<string> {
  if (!cloud) throw new ProviderError(NO_API_BASE);
  const body: RelayChatBody = { model: req.model, messages: messages(req, promptText(req.prompt)), max_tokens: req.maxTokens ?? 4096 };
  if (req.onToken && managedStreams(req.model, true)) {
    const onToken = req.onToken;
    return requireText(await relayed(req.signal, () => cloud.chatStream(body, onToken, req.signal, (u) => usageOf(u, req.usageSink))));
  }
  return plainChat(cloud, body, req);
}

export function chatRelayCall(cloud: AccountCloud, req: RelayRequest): Promise<string> {
  return plainChat(cloud, { model: req.model, messages: messages(req, openAiContent(req.prompt)), max_tokens: req.maxTokens ?? 4096 }, req);
}

// The provider's answer comes back as it gave it: a failure gets the same
// sentence a direct request would.
export async function compatibleRelayCall(cloud: AccountCloud, req: RelayRequest & { provider: string; baseUrl: string; apiKey?: string }): Promise<string> {
  const res = await relayed(req.signal, () =>
    cloud.compatible(
      { provider: req.provider, baseUrl: req.baseUrl, apiKey: req.apiKey ?? "", model: req.model, messages: messages(req, openAiContent(req.prompt)), max_tokens: req.maxTokens ?? 4096 },
      req.signal,
    ),
  );
  if (!res.ok) throw providerHttpError(res.status, res.text, req.model);
  const json = parseReplyText(res.text) as { message?: { content?: unknown } } | null;
  reportUsage(json, req.usageSink);
  const ollama = typeof json?.message?.content === "string" ? json.message.content : "";
  const text = requireText(parseProxyText(json) || ollama);
  req.onToken?.(text);
  return text;
}

// The relay as the Copilot adapter's way of sending its request.
export function compatibleSender(cloud: AccountCloud, provider: string): (req: AdapterRequest) => Promise<string> {
  return (r) => compatibleRelayCall(cloud, { ...r, provider, baseUrl: r.baseUrl, apiKey: r.apiKey });
}
