// Secrets out of the audit trail and out of error texts.
import { redactSecrets } from "../../lib/redact";

export const AUDIT_REDACTED = "[REDACTED]";

const SECRET_KEYS = new Set(["authorization", "apikey", "api_key", "token", "password", "secret", "webhookurl"]);

export function redactConfig<T>(value: T, secretFields: readonly string[] = [], depth = 0): T {
  const extra = new Set(secretFields.map((k) => k.toLowerCase()));
  const walk = (v: unknown, d: number): unknown => {
    if (d > 20) return AUDIT_REDACTED;
    if (Array.isArray(v)) return v.map((x) => walk(x, d + 1));
    if (v && typeof v === "object") {
      const out: Record<string, unknown> = {};
      for (const [k, x] of Object.entries(v as Record<string, unknown>)) {
        const lk = k.toLowerCase();
        out[k] = SECRET_KEYS.has(lk) || extra.has(lk) ? AUDIT_REDACTED : walk(x, d + 1);
      }
      return out;
    }
    return typeof v === "string" ? redactText(v) : v;
  };
  return walk(value, depth) as T;
}

// Token-like texts keep their prefix: "Bearer [REDACTED]", "sk-[REDACTED]".
const PREFIXED: [RegExp, string][] = [
  [/\b(Bearer\s+)[A-Za-z0-9._~+/=-]{4,}/gi, "$1"],
  [/\b(sk-(?:proj-|ant-)?)[A-Za-z0-9_-]{8,}/g, "$1"],
  [/\b(gh[pousr]_)[A-Za-z0-9]{8,}/g, "$1"],
  [/\b(github_pat_)[A-Za-z0-9_]{8,}/g, "$1"],
  [/\b(AIza)[0-9A-Za-z_-]{10,}/g, "$1"],
  [/\b(ya29\.)[0-9A-Za-z_-]{10,}/g, "$1"],
  [/\b(gsk_)[A-Za-z0-9]{10,}/g, "$1"],
  [/\b(xai-)[A-Za-z0-9]{10,}/g, "$1"],
  [/\b(nvapi-)[A-Za-z0-9_-]{10,}/g, "$1"],
  [/\b(xox[abposr]-)[A-Za-z0-9-]{8,}/g, "$1"],
  [/\b(EAA)[A-Za-z0-9]{10,}/g, "$1"],
  [/\b(hf_)[A-Za-z0-9]{10,}/g, "$1"],
];

export function redactText(text: string): string {
  let out = String(text ?? "");
  for (const [re, keep] of PREFIXED) out = out.replace(re, `${keep}${AUDIT_REDACTED}`);
  // Whatever else the page's secret filter knows (values the secure store
  // handed out, key shapes not listed above).
  return redactSecrets(out, AUDIT_REDACTED);
}
