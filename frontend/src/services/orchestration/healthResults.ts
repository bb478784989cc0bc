// The page's latest runtime and test results, as the health view shows them
// and the workspace scan reads them: the runs and test suites the user
// started in the run and test panels, and the test and build commands of
// the coding agent that failed. Kept in memory, newest first; texts are
// stored with their secrets removed.
import { sanitizeIncidentText } from "./health";

export const MAX_HEALTH_RESULTS = 50;

export interface HealthResult {
  id: string;
  kind: "test" | "runtime";
  // Who ran it: "run panel", "test panel" or "coding agent".
  source: string;
  // The same check run again has the same key (a suite, a script, a file).
  check: string;
  label: string;
  workspace: string;
  success: boolean;
  exitCode: number | null;
  passed: number;
  failed: number;
  // The line that names the error, or the run's last line.
  message: string;
  at: string;
}

export type HealthResultInput = Omit<HealthResult, "id" | "at" | "message"> & { message?: string; at?: string };

export class HealthResults {
  private results: HealthResult[] = [];
  private readonly listeners = new Set<(r: HealthResult) => void>();

  publish(input: HealthResultInput): HealthResult {
    const result: HealthResult = {
      ...input,
      label: sanitizeIncidentText(input.label),
      message: sanitizeIncidentText(String(input.message ?? "").slice(0, 500)),
      passed: Math.max(0, Number(input.passed) || 0),
      failed: Math.max(0, Number(input.failed) || 0),
      id: `result-${Date.now()}-${Math.random().toString(36).slice(2, 7)}`,
      at: input.at ?? new Date().toISOString(),
    };
    this.results = [result, ...this.results].slice(0, MAX_HEALTH_RESULTS);
    for (const l of this.listeners) {
      try {
        l(result);
      } catch (error) {
        console.warn("[Health] A result listener failed:", error);
      }
    }
    return result;
  }

  // Newest first; only the workspace's when one is named.
  list(workspace?: string): HealthResult[] {
    return this.results.filter((r) => workspace === undefined || r.workspace === workspace);
  }

  // The newest result of each check: what holds now.
  current(workspace?: string): HealthResult[] {
    const seen = new Set<string>();
    return this.list(workspace).filter((r) => !seen.has(r.check) && (seen.add(r.check), true));
  }

  subscribe(l: (r: HealthResult) => void) {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  }

  clear() {
    this.results = [];
  }
}

export const healthResults = new HealthResults();

// What the workspace scan reads of the current results: the failing runs as
// runtime text, the failing suites as a count.
export function healthSignals(results: readonly HealthResult[]): {
  runtime?: { status: string; message: string; logs: string };
  tests?: { failed: number; status: string };
} {
  const runs = results.filter((r) => r.kind === "runtime" && !r.success);
  const suites = results.filter((r) => r.kind === "test" && !r.success);
  return {
    ...(runs.length ? { runtime: { status: "failed", message: runs.map((r) => r.message).join(" "), logs: runs.map((r) => r.label).join(" ") } } : {}),
    ...(suites.length ? { tests: { failed: suites.reduce((n, r) => n + r.failed, 0), status: "failed" } } : {}),
  };
}
