// What the agents did, kept for this browsing session so the user can look
// back at it. Values are redacted before they are stored.
import { redactSecrets, redactValue } from "../../lib/redact";

export const AUDIT_KEY = "zemra_audit";
export const MAX_AUDIT = 500;

export interface AuditEntry {
  ts: string;
  action: string;
  userId: string;
  resource: string;
  result: string;
  meta: Record<string, unknown>;
}

function readAll(): AuditEntry[] {
  try {
    const parsed = JSON.parse(sessionStorage.getItem(AUDIT_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

export function auditLog(
  action: string,
  options: { userId?: string; resource?: string; result?: string; meta?: Record<string, unknown> } = {},
): { entry: AuditEntry; stored: boolean; error?: string } {
  const entry: AuditEntry = {
    ts: new Date().toISOString(),
    action: String(action),
    userId: options.userId || "anonymous",
    resource: redactSecrets(String(options.resource ?? "")),
    result: options.result || "ok",
    meta: redactValue(options.meta ?? {}),
  };
  try {
    sessionStorage.setItem(AUDIT_KEY, JSON.stringify([...readAll(), entry].slice(-MAX_AUDIT)));
    return { entry, stored: true };
  } catch (error) {
    // A full or blocked session storage: the caller learns the entry was
    // not kept.
    return { entry, stored: false, error: error instanceof Error ? error.message : String(error) };
  }
}

