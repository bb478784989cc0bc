// The diagnostics journal: small records of what a run did (started, passed,
// failed ...), never its contents.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import { isDesktop } from "../../lib/runMode";
import { storedAuthToken } from "../../lib/authToken";
import { productFetch } from "../../lib/productApi";
import { sessionService } from "../session";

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

export function listDiagnosticsForTests(now = Date.now()): DiagnosticRecord[] {
  return read(scopeKey())
    .filter((r) => now - r.at <= DIAGNOSTICS_AGE_MS)
    .sort((a, b) => b.at - a.at)
    .slice(0, MAX_DIAGNOSTICS);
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
