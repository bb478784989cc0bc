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
// so an entry is appended to the text without parsing and writing out every
// earlier one again. Storage holding anything else than what was last written
// here (cleared, or written by another page of this session) is read anew.
let known: { raw: string; parts: string[] } | null = null;

function appended(raw: string | null, json: string): { raw: string; parts: string[] } {
  if (raw !== null && known && known.raw === raw) {
    const parts = [...known.parts, json];
    let body = raw.slice(1, -1);
    while (parts.length > MAX_AUDIT) body = body.slice(parts.shift()!.length + 1);
    return { raw: `[${body ? `${body},` : ""}${json}]`, parts };
  }
  let earlier: string[] = [];
  try {
    const parsed = raw === null ? [] : JSON.parse(raw);
    if (Array.isArray(parsed)) earlier = parsed.map((e) => JSON.stringify(e));
  } catch {
    // Not a list: started again.
  }
  const parts = [...earlier, json].slice(-MAX_AUDIT);
  return { raw: `[${parts.join(",")}]`, parts };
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
    const next = appended(sessionStorage.getItem(AUDIT_KEY), JSON.stringify(entry));
    sessionStorage.setItem(AUDIT_KEY, next.raw);
    known = next;
    return { entry, stored: true };
  } catch (error) {
    // A full or blocked session storage: the caller learns the entry was
    // not kept.
    return { entry, stored: false, error: error instanceof Error ? error.message : String(error) };
  }
}

