// Hides credentials before a text or a record is shown, logged, stored as a
// diagnostic or sent anywhere. Two kinds of rule: the name of a field (any
// value under "apiKey", "token", "password", ... goes whole) and the shape
// of a value (provider key prefixes, bearer tokens, signed web tokens, long
// secrets after "key="), plus every value the secure store has handled on
// this page, whatever it looks like.

export const REDACTED = "[redacted]";

// Shapes, applied in this order. Each match is replaced whole, except where
// a replacement keeps the surrounding text. Prefixes are bounded so that a
// long run of word characters cannot make a rule quadratic.
type Shape = RegExp | [RegExp, (marker: string) => string];
const SHAPES: readonly Shape[] = [
  // OpenAI-style keys and their relatives (sk-, sk-proj-, sk-ant-, pk-, rk-).
  /\b(?:sk|pk|rk)-[A-Za-z0-9_-]{12,}/g,
  /\bBearer\s+[A-Za-z0-9._~+/=-]{8,}/gi,
  // Header lines that carry a credential in whatever form.
  /\b(?:authorization|proxy-authorization|x-api-key|x-goog-api-key|cookie|set-cookie)\s*[:=]\s*["']?[^\r\n"']{4,}/gi,
  // "token=…", "api key: …", "client_secret=…", "db_password: …", and
  // the same names as JSON fields.
  /\b[\w-]{0,40}?(?:api[ _-]?key|token|secret|passw(?:or)?d)["']?\s*[:=]\s*["']?[^\s"',;&]{4,}/gi,
  // A long hex or base64 value after any "...key=".
  /\b[\w-]{0,40}?key["']?\s*[:=]\s*["']?(?:[A-Fa-f0-9]{24,}|[A-Za-z0-9+/_-]{24,}={0,2})/gi,
  // Google API keys and OAuth access tokens.
  /\bAIza[0-9A-Za-z_-]{20,}/g,
  /\bya29\.[0-9A-Za-z_-]{20,}/g,
  // GitHub, Hugging Face, Groq, xAI, NVIDIA, GitLab, Slack tokens.
  /\bgh[pousr]_[A-Za-z0-9]{20,}/g,
  /\bgithub_pat_[A-Za-z0-9_]{20,}/g,
  /\bhf_[A-Za-z0-9]{20,}/g,
  /\bgsk_[A-Za-z0-9]{20,}/g,
  /\bxai-[A-Za-z0-9]{20,}/g,
  /\bnvapi-[A-Za-z0-9_-]{20,}/g,
  /\bglpat-[A-Za-z0-9_-]{20,}/g,
  /\bxox[abposr]-[A-Za-z0-9-]{10,}/g,
  // Chat-service bot tokens ("123456789:AA…").
  /\b\d{8,10}:[A-Za-z0-9_-]{35}\b/g,
  // Three-part signed web tokens: the header always starts "eyJ".
  /\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/g,
  // The password part of "scheme://user:password@host"; the rest stays.
  [/\b([a-z][a-z0-9+.-]{0,20}:\/\/[^\s/:@]{1,256}:)[^\s/@]{1,256}@/gi, (marker) => `$1${marker}@`],
];

// Field names whose value is hidden whole, whatever it holds.
const SECRET_FIELD =
  /password|passwd|secret|token|api.?key|authorization|cookie|credential|private.?key|access.?key|client.?secret|session.?id/i;

export function isSecretField(name: string): boolean {
  return SECRET_FIELD.test(String(name ?? ""));
}

// Values the secure store has handed out or taken in on this page. Short
// values are left alone; hiding them would garble ordinary words.
const MIN_KNOWN_LENGTH = 8;
const known = new Set<string>();

export function rememberSecret(value: unknown): void {
  if (typeof value === "string" && value.trim().length >= MIN_KNOWN_LENGTH) known.add(value.trim());
}

export function redactSecrets(text: string, marker: string = REDACTED): string {
  let out = String(text ?? "");
  // Longest first, so a value containing another is hidden whole.
  for (const secret of [...known].sort((a, b) => b.length - a.length)) out = out.split(secret).join(marker);
  for (const shape of SHAPES) {
    if (shape instanceof RegExp) out = out.replace(shape, () => marker);
    else out = out.replace(shape[0], shape[1](marker.replace(/\$/g, "$$$$")));
  }
  return out;
}

const MAX_DEPTH = 32;

// A copy of `value` with secret fields hidden and every text passed through
// `redactSecrets`. Numbers and booleans under a secret-looking name stay
// ("maxTokens": 512 is a count, not a credential). Cycles and very deep
// nesting end in the marker rather than a stack overflow; the input is
// never changed.
export function redactValue<T>(value: T, marker: string = REDACTED): T {
  const seen = new WeakSet<object>();
  const walk = (v: unknown, depth: number): unknown => {
    if (typeof v === "string") return redactSecrets(v, marker);
    if (v instanceof Error) return redactSecrets(v.stack || `${v.name}: ${v.message}`, marker);
    if (v === null || typeof v !== "object") return v;
    if (seen.has(v) || depth > MAX_DEPTH) return marker;
    seen.add(v);
    if (Array.isArray(v)) return v.map((item) => walk(item, depth + 1));
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(v as Record<string, unknown>)) {
      const hide = isSecretField(key) && item != null && item !== "" && typeof item !== "number" && typeof item !== "boolean";
      out[key] = hide ? marker : walk(item, depth + 1);
    }
    return out;
  };
  return walk(value, 0) as T;
}

// Passes the page's console output through the filter: texts and errors are
// written with their secrets hidden. Installed once per page.
let consoleFiltered = false;

export function installConsoleFilter(target: Console = console): void {
  if (consoleFiltered) return;
  consoleFiltered = true;
  for (const level of ["log", "info", "warn", "error", "debug"] as const) {
    const write = target[level].bind(target);
    target[level] = (...args: unknown[]) =>
      write(
        ...args.map((a) => {
          if (typeof a === "string") return redactSecrets(a);
          if (a instanceof Error) return redactSecrets(a.stack || `${a.name}: ${a.message}`);
          return a;
        }),
      );
  }
}
