// The crash reporter: a local log of render crashes the error boundary
// caught, and each distinct crash sent once a day to the account service,
// with anything shaped like a credential taken out first.
import { apiBase } from "../../lib/config";
import { productUrl } from "../../lib/productApi";
import { redactValue } from "../../lib/redact";
import { createRecordStore, readJson, writeJson } from "../../lib/storage";
import { recordDiagnostic } from "../session/diagnostics";

export const CRASH_LOG_KEY = "zemra:beta:crash-logs:v1";
export const SENT_KEY = "zemra:crash-reports:sent:v1";
export const MAX_CRASH_LOGS = 50;
export const MAX_SENT = 60;
export const RESEND_AFTER_MS = 86_400_000;
export const REPORT_TIMEOUT_MS = 8_000;
export const UNKNOWN_ERROR = "Unknown application error";
// What a stored record carries in place of a secret.
export const STORED_MARKER = "[REDACTED]";

export interface CrashEntry {
  id?: string;
  createdAt?: string;
  message?: string;
  stack?: string;
  componentStack?: string;
}

export interface CrashRecord {
  id: string;
  createdAt: string;
  message: string;
  stack: string;
  componentStack: string;
}

export interface CrashContext {
  version?: string;
  platform?: string;
  desktop?: boolean;
  surface?: string;
}

export interface CrashReport {
  fingerprint: string;
  message: string;
  stack: string;
  componentStack: string;
  at: string;
  version: string;
  platform: string;
  desktop: boolean;
  surface: string;
}

export type ReportOutcome = "sent" | "duplicate" | "disabled" | "failed";

const str = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));
const firstLines = (text: string, n: number) => text.split("\n").slice(0, n).join("\n");

const crashLog = createRecordStore<CrashRecord>(CRASH_LOG_KEY, { max: MAX_CRASH_LOGS });

// Builds the record, hides its secrets, keeps it first among the last 50
// (a full storage gives up the rebuildable caches first) and notes the crash
// in the diagnostics journal.
export function saveCrashLog(entry: CrashEntry, now: number = Date.now()): CrashRecord {
  const record: CrashRecord = redactValue(
    {
      id: str(entry.id) || `crash-${now}`,
      createdAt: str(entry.createdAt) || new Date(now).toISOString(),
      message: str(entry.message) || UNKNOWN_ERROR,
      stack: str(entry.stack),
      componentStack: str(entry.componentStack),
    },
    STORED_MARKER,
  );
  try {
    crashLog.put(record);
  } catch {
    // The log is a convenience; the crash screen must still show.
  }
  try {
    recordDiagnostic({ source: "app-runtime", stage: "react-error-boundary", outcome: "failed", code: "APP_CRASH" });
  } catch {
    // Same.
  }
  return record;
}

// The same crash gives the same text: numbers (line and column), local
// paths and addresses (which carry build hashes and ports) do not count.
export function crashFingerprint(message: unknown, stack: unknown): string {
  const head = str(message).slice(0, 200);
  const top = str(stack)
    .split("\n")
    .slice(0, 3)
    .map((l) => l.trim())
    .join(" ");
  return `${head} | ${top}`
    .replace(/\d+/g, "#")
    .replace(/\b[A-Za-z]:\\[^\s"'<>|]*/g, "<path>")
    .replace(/\b[a-z][a-z0-9+.-]*:\/\/[^\s"'<>]+/gi, "<url>")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 300);
}

// Field by field, so that a field added to crash records later is not sent.
export function buildCrashReport(crash: CrashEntry, context: CrashContext, fingerprint: string, now: number): CrashReport {
  const report: CrashReport = {
    fingerprint,
    message: (str(crash.message) || UNKNOWN_ERROR).slice(0, 500),
    stack: firstLines(str(crash.stack), 20).slice(0, 4000),
    componentStack: firstLines(str(crash.componentStack), 10).slice(0, 1500),
    at: str(crash.createdAt) || new Date(now).toISOString(),
    version: str(context.version) || "unknown",
    platform: str(context.platform) || "unknown",
    desktop: !!context.desktop,
    surface: str(context.surface).slice(0, 60),
  };
  // Credential shapes in every text become "[redacted]" (the field names
  // are fixed above, none of them names a secret).
  return redactValue(report);
}

interface SentEntry {
  id: string;
  at: number;
}

type KeyValueStorage = Pick<Storage, "getItem" | "setItem">;

function readSent(storage?: KeyValueStorage): SentEntry[] {
  let value: unknown;
  if (storage) {
    try {
      value = JSON.parse(storage.getItem(SENT_KEY) ?? "[]");
    } catch {
      value = [];
    }
  } else {
    value = readJson<unknown>(SENT_KEY, []);
  }
  return Array.isArray(value)
    ? value.filter((e): e is SentEntry => !!e && typeof e.id === "string" && typeof e.at === "number")
    : [];
}

function writeSent(entries: SentEntry[], storage?: KeyValueStorage): void {
  if (!storage) {
    writeJson(SENT_KEY, entries);
    return;
  }
  try {
    storage.setItem(SENT_KEY, JSON.stringify(entries));
  } catch {
    // Only the memory of what was sent is lost.
  }
}

export interface ReportOptions {
  context?: CrashContext;
  storage?: KeyValueStorage;
  fetch?: typeof fetch;
  base?: string;
  enabled?: boolean;
  now?: number;
}

// Never raises; the caller does not wait for it.
export async function reportCrash(crash: CrashEntry | null | undefined, options: ReportOptions = {}): Promise<ReportOutcome> {
  try {
    const fetchImpl = options.fetch ?? (typeof fetch === "function" ? fetch : undefined);
    if (options.enabled === false || !fetchImpl || !crash) return "disabled";
    const now = options.now ?? Date.now();
    const fingerprint = crashFingerprint(crash.message, crash.stack);
    const sent = readSent(options.storage);
    if (sent.some((e) => e.id === fingerprint && now - e.at < RESEND_AFTER_MS)) return "duplicate";

    const report = buildCrashReport(crash, options.context ?? {}, fingerprint, now);
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), REPORT_TIMEOUT_MS);
    try {
      const res = await fetchImpl(productUrl("/api/crash/report", (options.base ?? apiBase()).replace(/\/+$/, "")), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(report),
        signal: ctl.signal,
        credentials: "omit",
        redirect: "manual",
      });
      if (!res.ok) return "failed";
    } finally {
      clearTimeout(timer);
    }
    writeSent([{ id: fingerprint, at: now }, ...sent.filter((e) => e.id !== fingerprint)].slice(0, MAX_SENT), options.storage);
    return "sent";
  } catch {
    return "failed";
  }
}

// What the error boundary does with a render crash: log it, then send it.
export function recordRenderCrash(error: unknown, componentStack: string, context: CrashContext): CrashRecord {
  const e = error as { message?: unknown; stack?: unknown } | null;
  const crash: CrashEntry = { message: str(e?.message ?? error), stack: str(e?.stack), componentStack };
  const record = saveCrashLog(crash);
  void reportCrash({ ...crash, createdAt: record.createdAt }, { context });
  return record;
}
