// What a provider failure means for routing: its category, how long to wait
// before the account is tried again, and the sentence the user sees. Every
// message passes the secret filter before it is stored or shown.
import { redactSecrets } from "../../lib/redact";

export type ErrorCategory =
  | "QUOTA_EXHAUSTED"
  | "AUTHENTICATION_ERROR"
  | "PERMISSION_ERROR"
  | "RATE_LIMITED"
  | "EMPTY_RESPONSE"
  | "TIMEOUT"
  | "NETWORK_ERROR"
  | "STREAM_INTERRUPTED"
  | "RESPONSE_PARSE_ERROR"
  | "MODEL_UNAVAILABLE"
  | "PROVIDER_UNAVAILABLE"
  | "INVALID_REQUEST"
  | "TOOL_EXECUTION_ERROR"
  | "UNKNOWN_PROVIDER_ERROR";

// A failure of one provider request: the sentence, and what the reply said.
export class ProviderError extends Error {
  status?: number;
  headers?: Record<string, string>;
  category?: ErrorCategory;
  diagnostics?: unknown;
  // The reply body, credentials hidden, for adapters that read more of it.
  detail?: string;
  constructor(message: string, init: { status?: number; headers?: Record<string, string>; name?: string } = {}) {
    super(message);
    this.name = init.name ?? "ProviderError";
    this.status = init.status;
    this.headers = init.headers;
  }
}

export function abortError(): Error {
  const e = new Error("Request aborted");
  e.name = "AbortError";
  return e;
}

export function isAbort(error: unknown): boolean {
  return (error as { name?: string } | null)?.name === "AbortError";
}

export const EMPTY_REPLY = "Provider returned an empty model reply (EMPTY_RESPONSE)";

const MODEL_GONE = [
  /model_not_found/, /model_not_supported/, /requested model is not supported/, /does not exist or you do not have access/,
  /model.{0,20}not found/, /invalid model/, /decommissioned/, /end of life/, /no longer (?:available|supported)/,
  /"status"\s*:\s*410\b/, /\bhttp 410\b/, /unavailable for free/, /model is (?:unavailable|deprecated)/,
];

export function isModelGoneError(message: string): boolean {
  const m = String(message ?? "").toLowerCase();
  return MODEL_GONE.some((r) => r.test(m));
}

type Rule = [ErrorCategory, (status: number | undefined) => boolean, RegExp[]];

const RULES: Rule[] = [
  ["QUOTA_EXHAUSTED", (s) => s === 402, [/monthly limit reached/, /monthly quota/, /quota.?exceeded/, /insufficient.?quota/, /credits?.?exhausted/, /insufficient.?credits?/, /credit.?balance/, /credit_balance_exhausted/, /no credits remaining/, /billing/, /too.?low.?to.?access/]],
  ["AUTHENTICATION_ERROR", (s) => s === 401, [/api key invalid or expired/, /api key is invalid/, /invalid api key/, /incorrect api key/, /\bunauthorized\b/, /\b401\b/, /invalid credentials/, /copilot auth failed/]],
  ["PERMISSION_ERROR", (s) => s === 403, [/access denied/, /\bforbidden\b/, /terms of service/, /entitlement/]],
  ["RATE_LIMITED", (s) => s === 429, [/rate.?limit/, /too.?many.?requests/, /\b429\b/, /limit.?reached for this account/]],
  ["EMPTY_RESPONSE", () => false, [/empty.?model.?reply/, /empty.?response/, /empty reply/, /no content/, /nothing usable/, /^empty_response$/]],
  ["TIMEOUT", () => false, [/timeout/, /timed out/, /deadline exceeded/, /etimedout/]],
  ["NETWORK_ERROR", () => false, [/failed to fetch/, /networkerror/, /network request failed/, /econnrefused/, /enotfound/, /socket hang up/, /connection reset/, /load failed/]],
  ["STREAM_INTERRUPTED", () => false, [/stream interrupted/, /stream ended prematurely/, /premature close/, /incomplete stream/]],
  ["RESPONSE_PARSE_ERROR", () => false, [/json\.parse/, /parse error/, /unexpected token/]],
  ["MODEL_UNAVAILABLE", () => false, [/model_not_supported/, /model.{0,20}not found/, /invalid model/, /does not exist or you do not have access/, /decommissioned/, /no longer available/]],
  ["PROVIDER_UNAVAILABLE", (s) => s !== undefined && s >= 500, [/is not running/, /offline/, /overloaded/, /service unavailable/, /temporarily unavailable/, /requires more system memory/]],
  ["INVALID_REQUEST", (s) => s === 400, [/invalid request/, /context length/, /maximum context/, /prompt too long/]],
  ["TOOL_EXECUTION_ERROR", () => false, [/tool execution/, /tool_error/]],
];

// The first category whose status or pattern matches, in the order above.
// A status decides before the text of a later category, the text of an
// earlier category before a later status.
export function classifyProviderError(message: string, status?: number): ErrorCategory {
  const m = String(message ?? "").toLowerCase();
  for (const [category, byStatus, patterns] of RULES) {
    if (byStatus(status)) return category;
    if (patterns.some((r) => r.test(m))) return category;
    if (category === "MODEL_UNAVAILABLE" && isModelGoneError(m)) return category;
  }
  return "UNKNOWN_PROVIDER_ERROR";
}

function header(headers: Record<string, string> | undefined, name: string): string | undefined {
  if (!headers) return undefined;
  for (const [k, v] of Object.entries(headers)) if (k.toLowerCase() === name) return v;
  return undefined;
}

export const DEFAULT_RETRY_MS = 60_000;

// How long a rate-limited account waits: the "retry-after" header (seconds
// or an HTTP date), else a wait named in the message, else a minute.
export function extractRetryAfterMs(message: string, headers?: Record<string, string>, now = Date.now()): number {
  const h = header(headers, "retry-after")?.trim();
  if (h) {
    if (/^\d+(?:\.\d+)?$/.test(h)) return Math.round(Number(h) * 1000);
    const at = Date.parse(h);
    if (!Number.isNaN(at)) return Math.max(0, at - now);
  }
  const m = /retry(?:[- ]after| in)?\s*:?\s*(\d+(?:\.\d+)?)\s*(ms|milliseconds?|m|mins?|minutes?|s|secs?|seconds?)?\b/i.exec(String(message ?? ""));
  if (m) {
    const n = Number(m[1]);
    const unit = (m[2] ?? "s").toLowerCase();
    if (unit.startsWith("ms") || unit.startsWith("milli")) return Math.round(n);
    if (unit === "m" || unit.startsWith("min")) return Math.round(n * 60_000);
    return Math.round(n * 1000);
  }
  return DEFAULT_RETRY_MS;
}

// When an exhausted quota comes back, as epoch milliseconds; null when the
// reply does not say.
export function extractResetTimestamp(message: string, headers?: Record<string, string>, now = Date.now()): number | null {
  const h = (header(headers, "x-ratelimit-reset-requests") ?? header(headers, "x-ratelimit-reset"))?.trim();
  if (h) {
    if (/^\d+(?:\.\d+)?$/.test(h)) {
      const n = Number(h);
      return n > 1e11 ? Math.round(n) : Math.round(n * 1000);
    }
    const at = Date.parse(h);
    if (!Number.isNaN(at)) return at;
  }
  const m = /\breset(?:s)?(?: at| on)?\s*:?\s*(\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?)/i.exec(String(message ?? ""));
  if (m) {
    const at = Date.parse(m[1].replace(" ", "T"));
    if (!Number.isNaN(at)) return at;
  }
  void now;
  return null;
}

const SANITISE: Array<[RegExp, string]> = [
  [/\bBearer\s+[^\s"',;]+/gi, "Bearer [REDACTED]"],
  [/\b(authorization|x-api-key|x-goog-api-key)(["']?\s*[:=]\s*["']?)[^\s"',;]+/gi, "$1$2[REDACTED]"],
  [/\bgho_[A-Za-z0-9_]+/g, "[REDACTED]"],
  [/\bsk-[A-Za-z0-9_-]+/g, "[REDACTED]"],
  [/\bAIza[0-9A-Za-z_-]+/g, "[REDACTED]"],
];

// The text kept as an account's last error: no credential, at most `max`
// characters.
export function sanitizeError(message: unknown, max = 200): string {
  let out = String((message as { message?: string } | null)?.message ?? message ?? "");
  for (const [re, to] of SANITISE) out = out.replace(re, to);
  out = redactSecrets(out, "[REDACTED]");
  return out.length > max ? out.slice(0, max) : out;
}

const WORTH: ReadonlySet<ErrorCategory> = new Set([
  "QUOTA_EXHAUSTED", "RATE_LIMITED", "EMPTY_RESPONSE", "TIMEOUT", "NETWORK_ERROR", "PROVIDER_UNAVAILABLE",
  "MODEL_UNAVAILABLE", "AUTHENTICATION_ERROR", "PERMISSION_ERROR",
]);

const LIMIT = /limit|quota|credit|too many requests|exhausted/;
const NETWORK = /network|fetch|econn|socket|connection|unreachable|dns/;
const MEMORY = /memory|ram|out of memory|oom/;
const MODEL = /model/;
const HTTP = /request failed \(\d{3}\)|access denied \(403\)|provider temporarily unavailable|http [45]\d\d/;
const AUTH = /api key|unauthori[sz]ed|invalid credentials|authentication/;
const RELAY = /"status":\s*404|"title":\s*"not found"|not found for account/;
const CLI_CONTEXT = /requires an active workspace|requires the desktop app|turn is already running/;
const COPILOT = /copilot auth failed|copilot access denied|token rejected|forbidden/;
const ENTITLEMENT = /entitlement/;

export function isWorthAnotherAccount(message: string, category: ErrorCategory, provider?: string): boolean {
  if (WORTH.has(category)) return true;
  const m = String(message ?? "").toLowerCase();
  if ([LIMIT, NETWORK, MEMORY, MODEL, HTTP, AUTH, RELAY, CLI_CONTEXT, ENTITLEMENT].some((r) => r.test(m))) return true;
  return provider === "copilot" && COPILOT.test(m);
}

export function switchReason(message: string, category: ErrorCategory, stage: string): string {
  const s = String(stage || "chat").toLowerCase();
  const by: Partial<Record<ErrorCategory, string>> = {
    QUOTA_EXHAUSTED: "monthly quota exhausted",
    RATE_LIMITED: "rate limit hit",
    EMPTY_RESPONSE: "empty response",
    AUTHENTICATION_ERROR: "invalid key",
    NETWORK_ERROR: "network issue",
    TIMEOUT: "timeout",
    MODEL_UNAVAILABLE: "model unavailable",
    PROVIDER_UNAVAILABLE: "provider unavailable",
  };
  if (by[category]) return `${by[category]} during ${s}`;
  const m = String(message ?? "").toLowerCase();
  const patterns: Array<[RegExp, string]> = [
    [LIMIT, "limit hit"],
    [NETWORK, "network issue"],
    [MEMORY, "local model too large"],
    [MODEL, "model mismatch"],
    [AUTH, "invalid key"],
    [RELAY, "managed route unavailable"],
    [CLI_CONTEXT, "CLI account needs an open workspace"],
    [ENTITLEMENT, "entitlement issue"],
  ];
  for (const [re, label] of patterns) if (re.test(m)) return `${label} during ${s}`;
  return `retrying ${s}`;
}

const QUOTA_WORDS = /credit_balance_exhausted|insufficient.?quota|credits? (?:are )?exhausted|exhausted credits|no credits remaining|monthly limit|quota exceeded/i;
const LIMIT_BODY = /rate.?limit|too many requests|quota/i;

function bodyMessage(body: string): string {
  try {
    const j = JSON.parse(body) as { error?: { message?: string } | string; message?: string };
    if (typeof j.error === "string") return j.error;
    return j.error?.message ?? j.message ?? body;
  } catch {
    return body;
  }
}

function bodyCode(body: string): string {
  try {
    const j = JSON.parse(body) as { error?: { code?: unknown; type?: unknown } };
    return String(j.error?.code ?? j.error?.type ?? "");
  } catch {
    return "";
  }
}

// The sentence for a non-OK reply of an OpenAI-compatible, Gemini or
// Anthropic endpoint; the error carries the status and the reply headers
// (retry-after and reset times are read from them).
export function providerHttpError(status: number, body: string, model: string, headers: Record<string, string> = {}): ProviderError {
  const text = String(body ?? "");
  const msg = sanitizeError(bodyMessage(text), 240);
  let sentence: string;
  if (status === 429 || LIMIT_BODY.test(text)) {
    sentence =
      bodyCode(text) === "credit_balance_exhausted" || QUOTA_WORDS.test(text)
        ? `Quota exhausted (credit_balance_exhausted): ${msg}. Switching to next available provider automatically.`
        : `Rate limit reached for this account: ${msg}. Switching to next available provider automatically.`;
  } else if (isModelGoneError(text)) {
    sentence = `Model "${model}" is no longer available on this provider (model_not_found). ${sanitizeError(text, 160)}`;
  } else if (status === 401 || /unauthorized|invalid[^.]{0,40}key/i.test(text)) {
    sentence = "API key invalid or expired. Please update in Accounts settings.";
  } else if (status === 403) {
    sentence = "Access denied (403). Check subscription or API key permissions.";
  } else if (status >= 500) {
    sentence = `Provider temporarily unavailable (${status}). Trying next account...`;
  } else {
    sentence = `Request failed (${status}): ${sanitizeError(text, 160) || "no details"}. Switching provider automatically.`;
  }
  const error = new ProviderError(sentence, { status, headers });
  error.detail = sanitizeError(text, 300);
  return error;
}
