// What a finished project run tells the background agents: a test suite's
// counts go to the test watcher; any other run that failed becomes the
// runtime event the runtime watcher listens for ("npm run build" failing is
// a build failure there). Runs that succeed outside a suite tell the agents
// nothing. Every finished run goes to the health view's results.
import { backgroundAgentManager } from "../orchestration/background";
import { recordHealthResult } from "../orchestration/selfHealing";
import type { OutputLine } from "./outputBuffer";
import { cleanLine, summarizeTestOutput } from "./testOutput";

export interface FinishedRun {
  kind: string;
  label: string;
  target: string;
  // A test suite (Vitest, Jest, PyTest, cargo test).
  suite: boolean;
  success: boolean;
  exitCode: number;
  lines: readonly OutputLine[];
}

export type RunReporter = (run: FinishedRun) => void;

export interface RunReportSinks {
  ingestTest(change: Record<string, unknown>): void;
  runtimeEvent(detail: Record<string, unknown>): void;
  // The health view's results (and an incident for a failure).
  health(result: Parameters<typeof recordHealthResult>[0]): void;
}

const OUTPUT_KEPT = 40;

const defaultSinks: RunReportSinks = {
  health: (result) => void recordHealthResult(result),
  ingestTest: (change) => void backgroundAgentManager.ingest("test", change),
  runtimeEvent: (detail) => {
    if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent("zemra:runtime-event", { detail }));
  },
};

const ERROR_LINE = /error|fail|exception|fatal|panic/i;

// The last line of the run's error stream that names an error, else its
// last line there, else the output's last line (a runtime's version banner
// often comes after the error itself).
function lastLine(lines: readonly OutputLine[]): string {
  let fallback = "";
  for (const stream of ["stderr", "stdout"]) {
    for (let i = lines.length - 1; i >= 0; i--) {
      if (lines[i].stream !== stream) continue;
      const text = cleanLine(lines[i].text).trim();
      if (!text) continue;
      if (ERROR_LINE.test(text)) return text.slice(0, 300);
      fallback ||= text.slice(0, 300);
    }
  }
  return fallback;
}

export function reportFinishedRun(run: FinishedRun, given: Partial<RunReportSinks> = {}): void {
  const sinks = { ...defaultSinks, ...given };
  const counts = run.suite ? summarizeTestOutput(run.lines) : null;
  const name = run.label || run.kind;
  const what = run.target && !name.includes(run.target) ? `${name} ${run.target}` : name;
  try {
    sinks.health({
      kind: run.suite ? "test" : "runtime",
      source: run.suite ? "test panel" : "run panel",
      check: `${run.kind}:${run.target}`,
      label: what,
      success: run.success,
      exitCode: run.exitCode,
      passed: counts?.passed ?? 0,
      failed: counts?.failed ?? 0,
      message: run.success ? "" : lastLine(run.lines),
      rawOutput: run.lines.slice(-OUTPUT_KEPT).map((l) => cleanLine(l.text)).join("\n"),
    });
  } catch (error) {
    console.warn("[Runs] The health view did not get this run:", error);
  }
  if (run.suite) {
    sinks.ingestTest({ passed: counts?.passed ?? 0, failed: counts?.failed ?? 0, status: run.success ? "passed" : "failed", suite: run.kind });
    return;
  }
  if (run.success) return;
  sinks.runtimeEvent({ type: what, status: "failed", message: lastLine(run.lines), exitCode: run.exitCode });
}
