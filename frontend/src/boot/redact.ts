// The page's console passes through the one secret filter (lib/redact):
// texts and errors are written with their secrets hidden.
import { redactSecrets } from "../lib/redact";

export { redactSecrets, rememberSecret } from "../lib/redact";

let consoleFiltered = false;

// Installed once per page.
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
