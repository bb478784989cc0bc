// The one HTTP request of every connector: headers, the credential as a
// bearer token, the body, and readable errors marked retryable.
import { credentialOrigins, defaultConnectorSettings, offOriginMessage, originOf, type ConnectorSettings } from "./settings";
import { pageRefusalMessage, refusedByPagePolicy, watchPagePolicy } from "./pagePolicy";
import { redactText } from "./redact";
import { ConnectorError, DEFAULT_RETRYABLE, type ConnectorConfig, type ConnectorContext, type CredentialValue } from "./types";

export interface ConnectorResponse {
  status: number;
  ok: boolean;
  headers: Record<string, string>;
  body: unknown;
}

export function headerObject(raw: unknown): Record<string, string> {
  let v = raw;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return {};
    }
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return {};
  const out: Record<string, string> = {};
  for (const [k, x] of Object.entries(v as Record<string, unknown>)) if (x != null) out[k] = typeof x === "string" ? x : String(x);
  return out;
}

const hasHeader = (h: Record<string, string>, name: string) => Object.keys(h).some((k) => k.toLowerCase() === name.toLowerCase());

export function credentialToken(credential: CredentialValue): string {
  if (typeof credential === "string") return credential;
  if (credential && typeof credential === "object") return credential.token || credential.apiKey || "";
  return "";
}

export function requireHttpUrl(url: unknown): URL {
  let u: URL;
  try {
    u = new URL(String(url ?? "").trim());
  } catch {
    throw new ConnectorError("A valid URL is required");
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") throw new ConnectorError("Only HTTP and HTTPS URLs are allowed");
  return u;
}

// A credential reaches only its own service or an origin the user set for
// it; anything else fails before a byte is sent.
export function assertCredentialOrigin(service: string, credential: unknown, url: string, settings: ConnectorSettings): void {
  const origin = originOf(url);
  if (!origin || !credentialOrigins(service, credential, settings).has(origin)) throw new ConnectorError(offOriginMessage(service, origin ?? url));
}

function firstText(...values: unknown[]): string {
  for (const v of values) if (typeof v === "string" && v.trim()) return v;
  return "";
}

export function errorMessage(status: number, body: unknown): string {
  const parts = [`Connector request failed (${status})`];
  const b = body && typeof body === "object" ? (body as Record<string, unknown>) : null;
  const err = b && b.error && typeof b.error === "object" ? (b.error as Record<string, unknown>) : b;
  const code = err?.code ?? b?.code;
  if (code !== undefined && code !== null && code !== "") parts.push(`code ${code}`);
  const message = firstText(err?.message, b && typeof b.error === "string" ? b.error : "", b?.message, typeof body === "string" ? body : "");
  if (message) parts.push(message);
  const data = err?.error_data && typeof err.error_data === "object" ? (err.error_data as Record<string, unknown>) : null;
  const details = firstText(data?.details, err?.details, b?.details);
  if (details && details !== message) parts.push(details);
  return redactText(parts.join(": ")).slice(0, 1200);
}

export interface RequestOptions {
  settings?: ConnectorSettings;
  retryable?: number[];
  timeoutMs?: number;
}

export async function request(config: ConnectorConfig, context: ConnectorContext, options: RequestOptions = {}): Promise<ConnectorResponse> {
  const settings = options.settings ?? defaultConnectorSettings();
  const url = requireHttpUrl(config.url ?? config.endpoint).href;
  const headers = headerObject(config.headers);
  const method = (typeof config.method === "string" && config.method.trim() ? config.method : "GET").toUpperCase();
  const credentialId = typeof config.credentialId === "string" ? config.credentialId.trim() : "";
  if (credentialId && !hasHeader(headers, "authorization")) {
    const credential = await context.resolveCredential?.({
      credentialId,
      credentialProvider: typeof config.credentialProvider === "string" ? config.credentialProvider : undefined,
    });
    const token = credentialToken(credential);
    if (token) {
      assertCredentialOrigin(credentialId, credential, url, settings);
      headers.Authorization = `Bearer ${token}`;
    }
  }
  const raw = config.body !== undefined && config.body !== null && config.body !== "" ? config.body : config.payload;
  let body: string | undefined;
  if (method !== "GET" && method !== "HEAD" && raw !== undefined && raw !== null && raw !== "") {
    if (typeof raw === "string") body = raw;
    else {
      body = JSON.stringify(raw);
      if (!hasHeader(headers, "content-type")) headers["Content-Type"] = "application/json";
    }
  }
  const fetchImpl = context.fetchImpl ?? fetch;
  const timeout = new AbortController();
  const timer = setTimeout(() => timeout.abort(), options.timeoutMs ?? 60_000);
  const onAbort = () => timeout.abort();
  context.signal?.addEventListener("abort", onAbort);
  let res: Response;
  watchPagePolicy();
  try {
    res = await fetchImpl(url, { method, headers, body, signal: timeout.signal, redirect: credentialId ? "error" : "follow" });
  } catch (e) {
    const aborted = context.signal?.aborted;
    const origin = originOf(url);
    if (!aborted && !timeout.signal.aborted && origin && (await refusedByPagePolicy(origin))) throw new ConnectorError(pageRefusalMessage(origin));
    throw new ConnectorError(
      aborted ? "Connector request was cancelled" : timeout.signal.aborted ? "Connector request timed out" : redactText(`Connector request failed: ${e instanceof Error ? e.message : String(e)}`),
      { retryable: !aborted },
    );
  } finally {
    clearTimeout(timer);
    context.signal?.removeEventListener("abort", onAbort);
  }
  const text = await res.text();
  let parsed: unknown = text;
  try {
    parsed = text ? JSON.parse(text) : text;
  } catch {
    // Not JSON: the text as it is.
  }
  const responseHeaders: Record<string, string> = {};
  res.headers.forEach((v, k) => (responseHeaders[k] = v));
  if (res.status < 200 || res.status > 299) {
    const retryable = (options.retryable ?? DEFAULT_RETRYABLE).includes(res.status);
    throw new ConnectorError(errorMessage(res.status, parsed), { status: res.status, retryable, body: parsed });
  }
  return { status: res.status, ok: true, headers: responseHeaders, body: parsed };
}
