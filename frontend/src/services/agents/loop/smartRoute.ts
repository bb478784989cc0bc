// The agent's smart route while the user is signed in to an account server:
// the conversation, trimmed to a small budget, goes through the account
// service's chat layers, and the user's own accounts answer when those
// cannot. Without such a session the agent calls its accounts as before.
import { relaySession } from "../../providers/accountCloud";
import { isAbort } from "../../providers/errors";
import { buildAccountManagerFallback, routeAndCall, type RouteAndCallResult } from "../../providers/layerRouter";
import { enforceMessageBudget } from "./context";

type Message = { role: string; content: string };

export type Optimise = (messages: Message[], opts: { query: string; keepLast: number; maxHistoryTokens: number }) => Message[];

export interface SmartRouteRequest {
  // The user's request: what the layer is chosen by.
  query: string;
  messages: Message[];
  // The tools the run used so far.
  tools: string[];
  maxTokens: number;
  optimise: Optimise;
  // The user's own accounts, asked with the trimmed conversation as text.
  fallback: (prompt: string) => Promise<string>;
  signal?: AbortSignal;
}

export interface SmartRouteReply extends Partial<RouteAndCallResult> {
  text: string;
  cached?: boolean;
}

// Whether the route goes through the account service now: "open", the
// reason the token may not go to the configured server, or null (signed
// out, a guest, or no server).
export function smartRouteState(): "open" | { refused: string } | null {
  const s = relaySession();
  if (!s) return null;
  return "refused" in s ? s : "open";
}

// Replies by the whole conversation they answered: a key made of its last
// few characters alone would hand one conversation another's reply.
const CACHE_SIZE = 50;
const cache = new Map<string, string>();

// Raised when the user's own accounts were asked and failed: asking them
// again would only repeat the call.
export class FallbackFailed extends Error {
  constructor(readonly reason: unknown) {
    super(reason instanceof Error ? reason.message : String(reason));
  }
}

export async function smartRoute(req: SmartRouteRequest): Promise<SmartRouteReply> {
  const normalised = req.messages.map((m) => ({ role: String(m.role), content: typeof m.content === "string" ? m.content : JSON.stringify(m.content ?? "") }));
  const key = JSON.stringify(normalised);
  const hit = cache.get(key);
  if (hit !== undefined) return { text: hit, cached: true };
  const trimmed = enforceMessageBudget(req.optimise(normalised, { query: req.query, keepLast: 8, maxHistoryTokens: 8_000 }));
  // The accounts get the trimmed messages as "ROLE:" blocks.
  const accounts = buildAccountManagerFallback({ call: async (prompt) => ({ result: await req.fallback(prompt) }) });
  const out = await routeAndCall(req.query, trimmed, {
    maxTokens: req.maxTokens,
    tools: req.tools.map((name) => ({ name })),
    signal: req.signal,
    fallbackToAccountManager: async (prompt, messages, signal) => {
      try {
        return await accounts(prompt, messages, signal);
      } catch (error) {
        if (isAbort(error)) throw error;
        throw new FallbackFailed(error);
      }
    },
  });
  if (out.text.trim()) {
    cache.delete(key);
    cache.set(key, out.text);
    if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value as string);
  }
  return out;
}
