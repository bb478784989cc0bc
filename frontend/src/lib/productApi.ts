// Requests to the product API. The stored bearer token goes only to the
// configured base address: a path that would leave that origin is refused
// before any request, and redirects are not followed with the token.
import { apiBase } from "./config";
import { isDesktop } from "./runMode";
import { storedAuthToken } from "./authToken";

export class ProductApiError extends Error {
  readonly status: number;
  readonly code: unknown;
  constructor(message: string, status: number, code?: unknown) {
    super(message);
    this.name = "ProductApiError";
    this.status = status;
    this.code = code;
  }
}

// JSON when the content type says so, else {text}; an unreadable body is {}.
export async function readReply(res: Response): Promise<unknown> {
  try {
    const type = res.headers.get("content-type") ?? "";
    if (type.includes("application/json")) return await res.json();
    return { text: await res.text() };
  } catch {
    return {};
  }
}

function field(reply: unknown, key: string): unknown {
  return reply && typeof reply === "object" ? (reply as Record<string, unknown>)[key] : undefined;
}

// The reply's `error`, else its `message`, else "Server error: <status>".
export function replyError(reply: unknown, status: number): ProductApiError {
  const error = field(reply, "error");
  const message = field(reply, "message");
  const text =
    typeof error === "string" && error
      ? error
      : typeof message === "string" && message
        ? message
        : `Server error: ${status}`;
  return new ProductApiError(text, status, field(reply, "code"));
}

// The absolute address of `path` below the API base; throws when the result
// would not lie below that base.
// Where the user sets the account server's address: the desktop reads it
// from its settings file, a web build from the page's configuration.
export const API_BASE_SETTING = isDesktop ? "account_service_base in Zemora's settings.json" : "apiBase";
export const NO_API_BASE = `The Zemora server address is not set (setting ${API_BASE_SETTING}).`;

export function productUrl(path: string, base = apiBase()): string {
  if (!base) throw new Error(NO_API_BASE);
  if (!path.startsWith("/")) throw new Error(`Product API paths start with "/": ${path}`);
  const target = new URL(base + path);
  const origin = new URL(base + "/");
  if (target.origin !== origin.origin || !target.pathname.startsWith(origin.pathname)) {
    throw new Error("Refused to send credentials outside the product API.");
  }
  return target.href;
}

export interface ProductRequest {
  method?: string;
  body?: unknown;
  token?: string | null;
  signal?: AbortSignal;
  headers?: Record<string, string>;
  cache?: RequestCache;
}

export async function productFetch(path: string, req: ProductRequest = {}): Promise<Response> {
  const url = productUrl(path);
  const headers: Record<string, string> = { "Content-Type": "application/json", ...req.headers };
  const token = req.token === undefined ? storedAuthToken() : req.token;
  if (token) headers.Authorization = `Bearer ${token}`;
  return fetch(url, {
    method: req.method ?? "POST",
    headers,
    body: req.body === undefined ? undefined : JSON.stringify(req.body),
    signal: req.signal,
    redirect: "manual",
    credentials: "omit",
    ...(req.cache ? { cache: req.cache } : {}),
  });
}

// POST {api}/fs/<command> with the JSON of `args`; resolves with the reply,
// rejects with ProductApiError.
export async function postFsCommand(command: string, args: unknown): Promise<unknown> {
  const res = await productFetch(`/fs/${encodeURIComponent(command)}`, { body: args ?? {} });
  const reply = await readReply(res);
  if (!res.ok) throw replyError(reply, res.status);
  return reply;
}
