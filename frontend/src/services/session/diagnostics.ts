// The diagnostics journal the status views read: small records of what a
// run did (started, passed, failed ...), never its contents.
import { readJson, writeJson, type WriteResult } from "../../lib/storage";
import { isDesktop } from "../../lib/runMode";
import { sessionService } from "../session";

export const DIAGNOSTICS_PREFIX = "zemra:diagnostics:v1:";
export const DIAGNOSTICS_EVENT = "zemra:core-diagnostics";
export const MAX_DIAGNOSTICS = 300;
export const DIAGNOSTICS_AGE_MS = 604_800_000;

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
  const record: DiagnosticRecord = {
    id: randomId(),
    runId: String(input.runId || randomId()),
    at: typeof performance !== "undefined" ? performance.timeOrigin + performance.now() : Date.now(),
    source: input.source,
    stage: input.stage,
    outcome: input.outcome,
    device: isDesktop ? "Linux desktop" : "Web",
    version: "2.50.4",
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
    if (!e.key || e.key.startsWith(DIAGNOSTICS_PREFIX)) notify();
  };
  window.addEventListener(DIAGNOSTICS_EVENT, notify);
  window.addEventListener("storage", onStorage);
  return () => {
    window.removeEventListener(DIAGNOSTICS_EVENT, notify);
    window.removeEventListener("storage", onStorage);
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
