// The client of the catalogue scraper service on this computer (or, when a
// caller asks for it, its public relay). The address the service is told to
// scrape comes from an agent, so it must be a public web address: the
// service would otherwise fetch this computer's or the local network's pages
// on the agent's behalf.
import { readText } from "../../lib/storage";
import { newDiagnosticRunId, recordDiagnostic } from "../session/diagnostics";

export const SCRAPER_LOCAL_URL = "http://127.0.0.1:8900";
export const SCRAPER_LIVE_URL_KEY = "zemra.scraper.liveUrl";
// Where the service listens when it is not on its usual port.
export const SCRAPER_LOCAL_URL_KEY = "zemra.scraper.localUrl";
export const SCRAPER_BRAND_KEY = "zemra.scraper.brand";
export const DEFAULT_LIMIT = 20;
export const OFFLINE_MESSAGE = "Scraper server is not running or unreachable on port 8900.";
export const ALREADY_RUNNING = "A scraping job is already running.";
export const NO_LIVE_URL = "The scraper's public relay address is not set.";
export const NOT_PUBLIC = "The scraper only takes a public http(s) web address.";
export const IMPORT_COMMAND = "python manage.py import_scraped_catalogue ../furniture_scraper/furniture_scraper/output/products.json --activate";

export interface ScraperOptions {
  useLive?: boolean;
  timeoutMs?: number;
}

export interface ScraperDeps {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  liveUrl: () => string;
  localUrl?: () => string;
  brand: () => string;
  diagnostic: typeof recordDiagnostic;
  newRunId: () => string;
}

export const defaultScraperDeps = (): ScraperDeps => ({
  fetch: (url, init) => fetch(url, init),
  liveUrl: () => (readText(SCRAPER_LIVE_URL_KEY) ?? "").trim().replace(/\/+$/, ""),
  localUrl: scraperLocalUrl,
  brand: () => (readText(SCRAPER_BRAND_KEY) ?? "").trim(),
  diagnostic: recordDiagnostic,
  newRunId: newDiagnosticRunId,
});

function privateIPv4(host: string): boolean {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!m) return false;
  const [a, b] = [Number(m[1]), Number(m[2])];
  return a === 0 || a === 10 || a === 127 || (a === 169 && b === 254) || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 100 && b >= 64 && b <= 127) || a >= 224;
}

function privateIPv6(host: string): boolean {
  if (!host.startsWith("[")) return false;
  const h = host.slice(1, -1).toLowerCase();
  if (h === "::" || h === "::1") return true;
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/.exec(h);
  if (mapped) return privateIPv4(mapped[1]);
  if (/^::ffff:[0-9a-f]{1,4}:[0-9a-f]{1,4}$/.test(h)) return true;
  return /^f[cd][0-9a-f]{2}:/.test(h) || /^fe[89ab][0-9a-f]:/.test(h);
}

// Null when the address may be scraped; else why not.
export function scraperTargetError(raw: unknown): string | null {
  if (typeof raw !== "string" || !raw.trim()) return NOT_PUBLIC;
  let u: URL;
  try {
    u = new URL(raw.trim());
  } catch {
    return NOT_PUBLIC;
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return NOT_PUBLIC;
  if (u.username || u.password) return NOT_PUBLIC;
  const host = u.hostname.toLowerCase().replace(/\.$/, "");
  if (!host || host === "localhost" || host.endsWith(".localhost") || host.endsWith(".local") || host.endsWith(".internal")) return NOT_PUBLIC;
  if (!host.includes(".") && !host.startsWith("[")) return NOT_PUBLIC;
  if (privateIPv4(host) || privateIPv6(host)) return NOT_PUBLIC;
  return null;
}

// Only a loopback http address counts; anything else falls back to the usual one.
export function scraperLocalUrl(): string {
  const set = (readText(SCRAPER_LOCAL_URL_KEY) ?? "").trim().replace(/\/+$/, "");
  return /^http:\/\/(127\.0\.0\.1|localhost):\d{1,5}$/.test(set) ? set : SCRAPER_LOCAL_URL;
}

function bases(deps: ScraperDeps) {
  return { liveUrl: deps.liveUrl(), localUrl: deps.localUrl?.() ?? SCRAPER_LOCAL_URL };
}

async function call(deps: ScraperDeps, path: string, init: RequestInit, options: ScraperOptions, fallbackMs: number): Promise<Response> {
  const base = options.useLive ? deps.liveUrl() : (deps.localUrl?.() ?? SCRAPER_LOCAL_URL);
  if (!base) throw new Error(NO_LIVE_URL);
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), options.timeoutMs ?? fallbackMs);
  try {
    return await deps.fetch(base + path, { ...init, credentials: "omit", cache: "no-store", signal: ctl.signal });
  } catch (e) {
    if (ctl.signal.aborted) throw new Error("The scraper did not answer in time.");
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

const post = (body: unknown): RequestInit => ({ method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

async function jsonOf(res: Response): Promise<Record<string, unknown>> {
  const body = await res.json().catch(() => ({}));
  return body && typeof body === "object" && !Array.isArray(body) ? (body as Record<string, unknown>) : {};
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function getScraperStatus(options: ScraperOptions = {}, deps: ScraperDeps = defaultScraperDeps()): Promise<Record<string, unknown>> {
  try {
    const res = await call(deps, "/api/status", { method: "GET" }, options, 4_000);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const body = await jsonOf(res);
    deps.diagnostic({ source: "scraper", stage: "health", outcome: "connected" });
    return { ...body, ok: true, online: true, ...bases(deps) };
  } catch (e) {
    deps.diagnostic({ source: "scraper", stage: "health", outcome: "offline", code: "SCRAPER_UNREACHABLE" });
    return { ok: false, online: false, error: message(e), message: OFFLINE_MESSAGE, ...bases(deps) };
  }
}

export async function checkScraperTarget(url: string, options: ScraperOptions = {}, deps: ScraperDeps = defaultScraperDeps()): Promise<Record<string, unknown>> {
  const refused = scraperTargetError(url);
  if (refused) throw new Error(refused);
  const runId = deps.newRunId();
  deps.diagnostic({ source: "scraper", stage: "target-check", outcome: "started", runId });
  try {
    const res = await call(deps, "/api/check", post({ url: url.trim() }), options, 8_000);
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const body = await jsonOf(res);
    deps.diagnostic({ source: "scraper", stage: "target-check", outcome: body.ok === false ? "failed" : "connected", runId });
    return body;
  } catch (e) {
    deps.diagnostic({ source: "scraper", stage: "target-check", outcome: "failed", code: "SCRAPER_CHECK_FAILED", runId });
    throw e;
  }
}

export interface ScraperJobArgs {
  url: string;
  brand?: string;
  limit?: number | string;
  default_category?: string;
  category?: string;
  config?: string;
}

export async function triggerScraperJob(args: ScraperJobArgs, options: ScraperOptions = {}, deps: ScraperDeps = defaultScraperDeps()): Promise<Record<string, unknown>> {
  const refused = scraperTargetError(args?.url);
  if (refused) throw new Error(refused);
  const limit = args.limit === undefined || args.limit === null || args.limit === "" ? String(DEFAULT_LIMIT) : String(args.limit);
  const body = {
    url: args.url.trim(),
    brand: args.brand || deps.brand(),
    limit,
    default_category: args.default_category ?? args.category ?? "",
    config: args.config ?? "",
  };
  const res = await call(deps, "/api/run", post(body), options, 8_000);
  if (res.status === 409) return { ok: false, running: true, message: ALREADY_RUNNING };
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return { ...(await jsonOf(res)), ok: true, started: true, ...bases(deps), importCommand: IMPORT_COMMAND };
}
