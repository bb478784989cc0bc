// Hides things that look like credentials before a message is shown or logged.
const PATTERNS: RegExp[] = [
  /\b(sk|pk|rk)-[A-Za-z0-9_-]{12,}/g,
  /\bBearer\s+[A-Za-z0-9._~+/=-]{8,}/gi,
  /\b(api[_-]?key|token|secret|password)\s*[:=]\s*["']?[^\s"',;]{4,}/gi,
  /\bAIza[0-9A-Za-z_-]{20,}/g,
  /\bgh[pousr]_[A-Za-z0-9]{20,}/g,
];

// Values the secure store has handed out or taken in on this page: hidden
// wherever they appear, whatever they look like. Short values are left
// alone; hiding them would garble ordinary words.
const MIN_KNOWN_LENGTH = 8;
const known = new Set<string>();

export function rememberSecret(value: unknown): void {
  if (typeof value === "string" && value.trim().length >= MIN_KNOWN_LENGTH) known.add(value.trim());
}

export function redactSecrets(text: string): string {
  let out = String(text ?? "");
  // Longest first, so a value containing another is hidden whole.
  for (const secret of [...known].sort((a, b) => b.length - a.length)) out = out.split(secret).join("[redacted]");
  for (const p of PATTERNS) out = out.replace(p, "[redacted]");
  return out;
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
