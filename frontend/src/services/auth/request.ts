// The account service's one request: JSON in and out, the bearer token when
// one is held, each base address tried in turn with a time limit.
import { apiBase, apiFallbackBase } from "../../lib/config";
import { NO_API_BASE, productUrl } from "../../lib/productApi";
import { redactSecrets } from "../../lib/redact";

export interface RequestOptions {
  method?: string;
  body?: unknown;
  timeoutMs?: number;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

export class AccountServiceError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = "AccountServiceError";
    this.status = status;
  }
}

// 401 and 403 say the token itself is bad; anything else is a hiccup.
export function isAuthRejection(error: unknown): boolean {
  const status = (error as { status?: unknown } | null)?.status;
  return status === 401 || status === 403;
}

export function isLoopbackBase(base: string): boolean {
  try {
    const host = new URL(base).hostname;
    return host === "localhost" || host === "[::1]" || /^127(?:\.\d{1,3}){3}$/.test(host);
  } catch {
    return false;
  }
}

// The configured address, and the production one after it while the
// configured one is a development server on this machine.
export function accountServiceBases(primary = apiBase(), fallback = apiFallbackBase()): string[] {
  if (!primary) return fallback ? [fallback] : [];
  if (fallback && fallback !== primary && isLoopbackBase(primary)) return [primary, fallback];
  return [primary];
}

function text(value: unknown): string | null {
  return typeof value === "string" && value ? value : null;
}

// The reply's own words: its text, its `error` text, its `error.message`,
// its `message`, else its JSON, else "Request failed (<status>)".
export function replyMessage(raw: string, status: number): string {
  let body: unknown;
  try {
    body = JSON.parse(raw);
  } catch {
    return raw.trim() || `Request failed (${status})`;
  }
  if (typeof body === "string") return body || `Request failed (${status})`;
  if (body && typeof body === "object") {
    const b = body as Record<string, unknown>;
    const error = b.error;
    const found =
      text(error) ??
      (error && typeof error === "object" ? text((error as Record<string, unknown>).message) : null) ??
      text(b.message);
    if (found) return found;
  }
  return body === null || body === undefined ? `Request failed (${status})` : JSON.stringify(body);
}

export interface RequestDeps {
  fetch: typeof fetch;
  bases: () => string[];
  token: () => string | null;
  warn: (...args: unknown[]) => void;
}

export const defaultRequestDeps = (token: () => string | null): RequestDeps => ({
  fetch: (...args) => fetch(...args),
  bases: () => accountServiceBases(),
  token,
  warn: (...args) => console.warn(...args),
});

export async function accountRequest<T = unknown>(deps: RequestDeps, path: string, options: RequestOptions = {}): Promise<T> {
  const bases = deps.bases();
  if (!bases.length) throw new AccountServiceError(NO_API_BASE, 0);
  const headers: Record<string, string> = { ...options.headers };
  const hasBody = options.body !== undefined;
  if (hasBody) headers["Content-Type"] = "application/json";
  const token = deps.token();
  if (token) headers.Authorization = `Bearer ${token}`;
  const timeoutMs = options.timeoutMs ?? 10_000;
  const tried: string[] = [];
  let lastError = "";
  let timedOut = false;
  for (const base of bases) {
    const url = productUrl(path, base.replace(/\/+$/, ""));
    tried.push(base);
    const ctl = new AbortController();
    let expired = false;
    const timer = setTimeout(() => {
      expired = true;
      ctl.abort();
    }, timeoutMs);
    const onOuterAbort = () => ctl.abort();
    options.signal?.addEventListener("abort", onOuterAbort);
    let res: Response;
    let raw: string;
    try {
      res = await deps.fetch(url, {
        method: options.method ?? (hasBody ? "POST" : "GET"),
        headers,
        body: hasBody ? (typeof options.body === "string" ? options.body : JSON.stringify(options.body)) : undefined,
        signal: ctl.signal,
        credentials: "omit",
        // The token must not follow a redirect to another address.
        redirect: "error",
        cache: "no-store",
      });
      raw = await res.text().catch(() => "");
    } catch (e) {
      if (options.signal?.aborted) throw e;
      timedOut = expired;
      lastError = expired ? "timed out" : redactSecrets(e instanceof Error ? e.message : String(e));
      deps.warn("ZemAuth fetch failed:", url, lastError);
      continue;
    } finally {
      clearTimeout(timer);
      options.signal?.removeEventListener("abort", onOuterAbort);
    }
    if (!res.ok) throw new AccountServiceError(replyMessage(raw, res.status), res.status);
    try {
      return (raw ? JSON.parse(raw) : {}) as T;
    } catch {
      return {} as T;
    }
  }
  if (timedOut) {
    throw new AccountServiceError(
      `Zemora server took too long to respond (${tried.join(", ")}). Check the server status and try again.`,
      0,
    );
  }
  throw new AccountServiceError(`Cannot reach Zemora server at ${tried.join(", ")}. ${lastError.slice(0, 180)}`, 0);
}
