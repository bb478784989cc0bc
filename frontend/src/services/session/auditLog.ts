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

// The stored list as its entries' own JSON texts, kept from the last write
// so an entry is appended without parsing and writing out every earlier one
// again. Storage holding anything else than what was last written here
// (cleared, or written by another page of this session) is read anew.
let known: { raw: string; parts: string[] } | null = null;

function partsOf(raw: string | null): string[] {
  if (raw === null) return [];
  if (known && known.raw === raw) return known.parts;
  try {
    const parsed = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.map((e) => JSON.stringify(e)) : [];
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
    const parts = [...partsOf(sessionStorage.getItem(AUDIT_KEY)), JSON.stringify(entry)].slice(-MAX_AUDIT);
    const raw = `[${parts.join(",")}]`;
    sessionStorage.setItem(AUDIT_KEY, raw);
    known = { raw, parts };
    return { entry, stored: true };
  } catch (error) {
    // A full or blocked session storage: the caller learns the entry was
    // not kept.
    return { entry, stored: false, error: error instanceof Error ? error.message : String(error) };
  }
}

