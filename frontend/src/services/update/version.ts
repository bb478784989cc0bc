// Dotted version numbers as the update manifest writes them.

// The running program's version when the host cannot say (web mode).
export const FALLBACK_VERSION = "2.50.4";

function parts(version: unknown): number[] {
  const text = typeof version === "string" && version.trim() ? version.trim() : "0";
  return text.split(".").map((p) => {
    const n = /^\d+$/.test(p.trim()) ? Number(p.trim()) : 0;
    return Number.isSafeInteger(n) ? n : 0;
  });
}

// True only when `candidate` is greater than `current` at the first part
// where they differ; missing parts count as 0 ("2.50.4" equals "2.50.4.0").
export function isNewerVersion(candidate: unknown, current: unknown): boolean {
  const a = parts(candidate);
  const b = parts(current);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x > y) return true;
    if (x < y) return false;
  }
  return false;
}
