// The diagnostics journal the status views read: small records of what a
// run did (started, passed, failed ...), never its contents.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import { isDesktop } from "../../lib/runMode";
import { storedAuthToken, TOKEN_KEYS } from "../../lib/authToken";
import { productFetch, readReply } from "../../lib/productApi";
import { errorText } from "../../lib/invoke";
import { onSessionServiceChange, sessionService } from "../session";

export const DIAGNOSTICS_PREFIX = "zemra:diagnostics:v1:";
export const DIAGNOSTICS_EVENT = "zemra:core-diagnostics";
export const MAX_DIAGNOSTICS = 300;
export const DIAGNOSTICS_AGE_MS = 604_800_000;
export const SHARED_DIAGNOSTICS_PATH = "/api/core/diagnostics";
export const DIAGNOSTIC_VERSION = "2.50.4";
// Which scope each run id first appeared in.
export const RUN_SCOPES_KEY = `${DIAGNOSTICS_PREFIX}run-scopes`;
const MAX_RUN_SCOPES = 600;

export const DIAGNOSTIC_SOURCES = [
  "engineer", "agent", "rudo", "editor", "app-runtime", "corvanta", "reader", "elvy", "companion",
  "hold-it", "creator", "engines", "tradedesk", "vault", "memory", "connectors", "business", "writer", "scraper",
] as const;
export const DIAGNOSTIC_OUTCOMES = ["started", "connected", "passed", "failed", "offline", "stopped", "progress"] as const;
export type DiagnosticSource = (typeof DIAGNOSTIC_SOURCES)[number];

// How the status view names each source and where it sends the user: a
// workspace of this app by its page fragment, or the paired web
// application. Rudo's workspace is read from "#rudo" (a "#flow" fragment
// would land in the code workspace); the trading desk has no workspace here.
export const DIAGNOSTIC_SOURCE_INFO: Readonly<Record<DiagnosticSource, { label: string; target?: string }>> = {
  engineer: { label: "Zemora Code · Engineer", target: "#engineer" },
  agent: { label: "Zemora Code · Agent", target: "#agent" },
  rudo: { label: "Zemora Code · Rudo", target: "#rudo" },
  editor: { label: "Zemora Code · Editor", target: "#code" },
  "app-runtime": { label: "Zemora Code · Runtime", target: "#code" },
  corvanta: { label: "Corvanta", target: "paired-app" },
  reader: { label: "Viravad Avizav", target: "#creator" },
  elvy: { label: "ELVY" },
  companion: { label: "ELVY Companion" },
  "hold-it": { label: "Vavu Zu" },
  creator: { label: "Zez Ivozeri", target: "#creator" },
  engines: { label: "Rudadozi DI Engines" },
  tradedesk: { label: "Tradedesk" },
  vault: { label: "Vault" },
  memory: { label: "Memory" },
  connectors: { label: "API Connectors" },
  business: { label: "Zemora Business" },
  writer: { label: "Zemora Writer" },
  scraper: { label: "Zemora Scraper" },
};

export interface DiagnosticRecord {
  id: string;
  runId: string;
  at: number;
  source: string;
  stage: string;
  outcome: string;
  device: string;
  version: string;
  code?: string;
  exitCode?: number;
}

export interface DiagnosticInput {
  source: string;
  stage: string;
  outcome: string;
  runId?: string;
  code?: string;
  exitCode?: number;
}

const TOKEN = /^[A-Za-z0-9_.:-]{1,100}$/;

function scopeKey(): string {
  const state = sessionService().current();
  if (state.status === "signed-in" && !state.profile.isGuest) return `${DIAGNOSTICS_PREFIX}account:${encodeURIComponent(state.profile.id)}:`;
  return `${DIAGNOSTICS_PREFIX}local:`;
}

function runScopes(): Record<string, string> {
  const stored = readJson<unknown>(RUN_SCOPES_KEY, {});
  return stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, string>) : {};
}

// True when the run id belongs to this scope (claiming it if it is new).
function claimRunId(runId: string, scope: string): boolean {
  const scopes = runScopes();
  if (scopes[runId]) return scopes[runId] === scope;
  const entries = Object.entries({ ...scopes, [runId]: scope }).slice(-MAX_RUN_SCOPES);
  writeJson(RUN_SCOPES_KEY, Object.fromEntries(entries));
  return true;
}

function randomId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `run-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
}

export function newDiagnosticRunId(): string {
  return randomId();
}

function read(key: string): DiagnosticRecord[] {
  const stored = readJson<unknown>(`${key}records`, []);
  return Array.isArray(stored) ? stored.filter((r): r is DiagnosticRecord => !!r && typeof r === "object" && typeof (r as DiagnosticRecord).at === "number") : [];
}

// null when the record was refused (unknown source, bad stage ...); else
// the record and what the storage said.
export function recordDiagnostic(input: DiagnosticInput): { record: DiagnosticRecord; stored: WriteResult } | null {
  if (!(DIAGNOSTIC_SOURCES as readonly string[]).includes(input.source)) return null;
  if (!(DIAGNOSTIC_OUTCOMES as readonly string[]).includes(input.outcome)) return null;
  if (!TOKEN.test(String(input.stage ?? ""))) return null;
  if (input.code != null && !TOKEN.test(String(input.code))) return null;
  const exitOk = typeof input.exitCode === "number" && Number.isSafeInteger(input.exitCode) && Math.abs(input.exitCode) < 65536;
  const key = scopeKey();
  const runId = String(input.runId || randomId());
  // A run started in one scope (an account, or signed out) never writes
  // into another.
  if (!claimRunId(runId, key)) return null;
  const record: DiagnosticRecord = {
    id: randomId(),
    runId,
    at: typeof performance !== "undefined" ? performance.timeOrigin + performance.now() : Date.now(),
    source: input.source,
    stage: input.stage,
    outcome: input.outcome,
    device: isDesktop ? "Linux desktop" : "Web",
    version: DIAGNOSTIC_VERSION,
    ...(input.code != null ? { code: String(input.code) } : {}),
    ...(exitOk ? { exitCode: input.exitCode } : {}),
  };
  const kept = [record, ...read(key)].filter((r) => record.at - r.at <= DIAGNOSTICS_AGE_MS).slice(0, MAX_DIAGNOSTICS);
  const stored = writeJson(`${key}records`, kept);
  try {
    window.dispatchEvent(new CustomEvent(DIAGNOSTICS_EVENT, { detail: record }));
  } catch {
    // No window.
  }
  return { record, stored };
}

export function listDiagnostics(now = Date.now()): DiagnosticRecord[] {
  return read(scopeKey())
    .filter((r) => now - r.at <= DIAGNOSTICS_AGE_MS)
    .sort((a, b) => b.at - a.at)
    .slice(0, MAX_DIAGNOSTICS);
}

export function subscribeDiagnostics(listener: (records: DiagnosticRecord[]) => void): () => void {
  const notify = () => listener(listDiagnostics());
  const onStorage = (e: StorageEvent) => {
    if (!e.key || e.key.startsWith(DIAGNOSTICS_PREFIX) || (TOKEN_KEYS as readonly string[]).includes(e.key)) notify();
  };
  window.addEventListener(DIAGNOSTICS_EVENT, notify);
  window.addEventListener("storage", onStorage);
  // A sign-in or sign-out changes the scope the list is read from.
  let offProfile = sessionService().subscribe(notify);
  const offSwap = onSessionServiceChange(() => {
    offProfile();
    offProfile = sessionService().subscribe(notify);
    notify();
  });
  return () => {
    window.removeEventListener(DIAGNOSTICS_EVENT, notify);
    window.removeEventListener("storage", onStorage);
    offProfile();
    offSwap();
  };
}

export type DiagnosticLabel = "Offline" | "Degraded" | "Connected" | "Verified" | "Not tested";
const DECISIVE = new Set(["passed", "failed", "offline", "connected"]);

// The status line of a source: the latest decisive record decides, the
// connection's own state fills in when there is none.
export function diagnosticStatus(
  records: ReadonlyArray<Pick<DiagnosticRecord, "outcome" | "at"> & { reported?: boolean }>,
  connection?: "online" | "offline" | "connected" | string,
): DiagnosticLabel {
  const latest = [...records].sort((a, b) => b.at - a.at).find((r) => DECISIVE.has(r.outcome));
  if (connection === "offline" || latest?.outcome === "offline") return "Offline";
  if (latest?.outcome === "failed") return "Degraded";
  if (latest?.outcome === "passed") return latest.reported ? "Connected" : "Verified";
  if (latest?.outcome === "connected" || connection === "online" || connection === "connected") return "Connected";
  return "Not tested";
}

export interface SharedDiagnostic extends DiagnosticRecord {
  reported: true;
}

// The records the server keeps for this account, read fresh every time.
// Unlike the rest of this journal, a failure reaches the caller.
export const SHARED_READ_TIMEOUT_MS = 10_000;

export async function readSharedDiagnostics(signal?: AbortSignal): Promise<SharedDiagnostic[]> {
  const token = storedAuthToken();
  if (!token) return [];
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), SHARED_READ_TIMEOUT_MS);
  const onAbort = () => stop.abort();
  signal?.addEventListener("abort", onAbort, { once: true });
  let res: Response;
  try {
    res = await productFetch(SHARED_DIAGNOSTICS_PATH, { method: "GET", token, signal: stop.signal, cache: "no-store" });
  } catch (error) {
    throw new Error(stop.signal.aborted && !signal?.aborted ? "Diagnostics sync timed out" : `Diagnostics sync failed: ${errorText(error)}`);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
  if (!res.ok) throw new Error(`Diagnostics sync HTTP ${res.status}`);
  const reply = (await readReply(res)) as unknown;
  const list = Array.isArray(reply) ? reply : ((reply as { records?: unknown; diagnostics?: unknown })?.records ?? (reply as { diagnostics?: unknown })?.diagnostics);
  if (!Array.isArray(list)) return [];
  return list
    .filter((r): r is DiagnosticRecord => !!r && typeof r === "object")
    .map((r) => ({ ...r, at: typeof r.at === "number" ? r.at : Number(r.at) }))
    .filter((r) => (DIAGNOSTIC_SOURCES as readonly string[]).includes(r.source) && Number.isFinite(r.at))
    .map((r) => ({ ...r, reported: true as const }));
}

// ---- the status view ------------------------------------------------------------------

export type ViewRecord = DiagnosticRecord & { reported?: boolean };

export interface DiagnosticRun {
  runId: string;
  // Oldest first, as the run went.
  records: ViewRecord[];
  latestAt: number;
}

export interface DiagnosticSourceGroup {
  source: DiagnosticSource;
  label: string;
  target?: string;
  status: DiagnosticLabel;
  // Newest run first.
  runs: DiagnosticRun[];
}

// This device's records and the server's, by source in the table's order
// and by run; a record the server reports back is shown once.
export function groupDiagnostics(local: readonly DiagnosticRecord[], shared: readonly SharedDiagnostic[], connection?: string): DiagnosticSourceGroup[] {
  const seen = new Set(local.map((r) => r.id));
  const all: ViewRecord[] = [...local, ...shared.filter((r) => !r.id || !seen.has(r.id))];
  const groups: DiagnosticSourceGroup[] = [];
  for (const source of DIAGNOSTIC_SOURCES) {
    const mine = all.filter((r) => r.source === source);
    if (!mine.length) continue;
    const byRun = new Map<string, ViewRecord[]>();
    for (const r of mine) byRun.set(String(r.runId ?? ""), [...(byRun.get(String(r.runId ?? "")) ?? []), r]);
    const runs = [...byRun].map(([runId, records]) => {
      const sorted = [...records].sort((a, b) => a.at - b.at);
      return { runId, records: sorted, latestAt: sorted[sorted.length - 1].at };
    });
    runs.sort((a, b) => b.latestAt - a.latestAt);
    groups.push({ source, ...DIAGNOSTIC_SOURCE_INFO[source], status: diagnosticStatus(mine, connection), runs });
  }
  return groups;
}

// The first failed record in the order the view shows them.
export function firstFailure(groups: readonly DiagnosticSourceGroup[]): { group: DiagnosticSourceGroup; run: DiagnosticRun; record: ViewRecord } | null {
  for (const group of groups) for (const run of group.runs) for (const record of run.records) if (record.outcome === "failed") return { group, run, record };
  return null;
}

function recordLine(r: ViewRecord): string {
  const extra = [r.code ? `code ${r.code}` : "", typeof r.exitCode === "number" ? `exit ${r.exitCode}` : "", r.reported ? "reported by the server" : ""].filter(Boolean);
  return `    ${new Date(r.at).toISOString()} ${r.stage} ${r.outcome}${extra.length ? ` (${extra.join(", ")})` : ""}`;
}

// Plain text for a support request: what ran and how it ended, never what
// it worked on (the records hold nothing else).
export function diagnosticsReport(groups: readonly DiagnosticSourceGroup[], now = Date.now()): string {
  const lines = [`Zemora diagnostics report, ${new Date(now).toISOString()} (${isDesktop ? "Linux desktop" : "Web"}, ${DIAGNOSTIC_VERSION})`];
  if (!groups.length) lines.push("No diagnostic events in the last seven days.");
  for (const g of groups) {
    lines.push("", `${g.label}: ${g.status}`);
    for (const run of g.runs) {
      lines.push(`  Run ${run.runId}`);
      for (const r of run.records) lines.push(recordLine(r));
    }
  }
  return lines.join("\n");
}

export const SHARED_POST_TIMEOUT_MS = 5_000;

// The paired web application's stages, for run ids of this scope only;
// answers whether the server took it and never throws.
export async function postCorvantaDiagnostic(input: { runId: string; stage: string; outcome: string }): Promise<boolean> {
  const token = storedAuthToken();
  if (!token || !TOKEN.test(String(input.stage ?? "")) || !(DIAGNOSTIC_OUTCOMES as readonly string[]).includes(input.outcome)) return false;
  const scope = runScopes()[String(input.runId ?? "")];
  if (!input.runId || scope !== scopeKey()) return false;
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), SHARED_POST_TIMEOUT_MS);
  try {
    const res = await productFetch(SHARED_DIAGNOSTICS_PATH, {
      token,
      signal: stop.signal,
      body: { source: "corvanta", runId: input.runId, stage: input.stage, outcome: input.outcome, device: isDesktop ? "Linux desktop" : "Web", version: DIAGNOSTIC_VERSION },
    });
    return res.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}
