// Project runs through the native runner: the toolchain probe (once per
// page, shared), and one run at a time per view with its streamed output
// and outcome.
import { devRunner } from "../../lib/nativeCommands";
import { errorText } from "../../lib/invoke";
import { listen, outputLines, type Unlisten } from "../../lib/events";
import { isDesktop } from "../../lib/runMode";
import { recordDiagnostic } from "../session/diagnostics";
import { OutputBuffer, type FrameScheduler, type OutputLine, type OutputStream } from "./outputBuffer";
import { reportFinishedRun, type RunReporter } from "./runReports";

export interface Toolchain {
  id: string;
  label: string;
  available: boolean;
  path: string;
}

export interface RunOutcome {
  success: boolean;
  exitCode: number;
}

export interface RunKind {
  kind: string;
  tool: string;
  label: string;
  needsTarget: boolean;
  placeholder: string;
}

export const RUN_KINDS: readonly RunKind[] = [
  { kind: "node", tool: "node", label: "Node file", needsTarget: true, placeholder: "src/index.js" },
  { kind: "python", tool: "python", label: "Python file", needsTarget: true, placeholder: "main.py" },
  { kind: "cargo-run", tool: "cargo", label: "cargo run", needsTarget: false, placeholder: "" },
  { kind: "npm-script", tool: "npm", label: "npm run", needsTarget: true, placeholder: "dev" },
];

// The runner gives the debugger no terminal: its standard input is
// /dev/null, so pdb reads end of input and the program runs to its end
// instead of waiting at a prompt.
export const DEBUG_KINDS: Readonly<Record<string, { kind: string; hint: string }>> = {
  node: { kind: "node-debug", hint: "Starts paused on line 1. Attach a debugger to 127.0.0.1:9229." },
  python: {
    kind: "python-debug",
    hint: "Starts in pdb. The runner has no keyboard input (standard input is /dev/null), so pdb stops at end of input and the script runs to its end; use node debugging or a terminal for an interactive session.",
  },
};

export const SUITES: ReadonlyArray<{ kind: string; tool: string; label: string }> = [
  { kind: "vitest", tool: "npm", label: "Vitest" },
  { kind: "jest", tool: "npm", label: "Jest" },
  { kind: "pytest", tool: "python", label: "PyTest" },
  { kind: "cargo-test", tool: "cargo", label: "cargo test" },
];

let probe: Promise<Toolchain[]> | null = null;

// One probe per page; a failed probe answers an empty list and the next
// caller tries again.
export function detectToolchains(): Promise<Toolchain[]> {
  if (!isDesktop) return Promise.resolve([]);
  if (!probe) {
    const p = devRunner
      .detect<unknown>()
      .then((list) => (Array.isArray(list) ? (list as Toolchain[]) : []))
      .catch(() => {
        if (probe === p) probe = null;
        return [] as Toolchain[];
      });
    probe = p;
  }
  return probe;
}

export function toolAvailable(toolchains: readonly Toolchain[], id: string): boolean {
  return toolchains.some((t) => t.id === id && t.available === true);
}

export function unavailableReason(id: string): string {
  return isDesktop ? `${id} not installed` : "desktop app only";
}

export interface RunState {
  lines: OutputLine[];
  running: boolean;
  outcome: RunOutcome | null;
}

function newCallId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `run-${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

// One view's runs. A new run drops the subscriptions of the one before, so
// late events of an older call are ignored.
export class DevRunSession {
  private readonly buffer: OutputBuffer;
  private running = false;
  private outcome: RunOutcome | null = null;
  private callId = "";
  private cancelled = false;
  private unlisten: Unlisten[] = [];
  private disposed = false;

  constructor(
    private readonly onChange: (state: RunState) => void,
    schedule?: FrameScheduler,
    private readonly desktop: boolean = isDesktop,
    // Told of each run that finished on its own (not cancelled).
    private readonly report: RunReporter = reportFinishedRun,
  ) {
    this.buffer = new OutputBuffer(() => this.publish(), schedule);
  }

  state(): RunState {
    return { lines: this.buffer.lines, running: this.running, outcome: this.outcome };
  }

  private publish() {
    if (!this.disposed) this.onChange(this.state());
  }

  private drop() {
    for (const u of this.unlisten.splice(0)) {
      try {
        u();
      } catch {
        // already gone
      }
    }
  }

  async run({ kind, cwd, target = "", label = "" }: { kind: string; cwd: string; target?: string; label?: string }): Promise<void> {
    if (this.running) return;
    if (!this.desktop || !cwd) {
      this.buffer.reset([{ stream: "stderr", text: !this.desktop ? "Running projects requires the desktop app." : "Open a workspace folder first." }]);
      return;
    }
    const callId = newCallId();
    this.callId = callId;
    recordDiagnostic({ source: "editor", stage: "command-run", runId: callId, outcome: "started" });
    this.outcome = null;
    this.running = true;
    this.cancelled = false;
    this.buffer.reset(label ? [{ stream: "meta", text: `$ ${label}` }] : []);
    this.drop();
    try {
      this.unlisten.push(
        await listen<{ callId?: string; stream?: string; text?: string; line?: string }>("dev-runner-output", (ev) => {
          const p = ev.payload;
          if (p?.callId !== callId || this.callId !== callId) return;
          const stream: OutputStream = p.stream === "stderr" ? "stderr" : p.stream === "meta" ? "meta" : "stdout";
          this.buffer.pushLines(stream, outputLines(p));
        }),
        await listen<{ callId?: string; success?: boolean; exitCode?: number }>("dev-runner-done", (ev) => {
          const p = ev.payload;
          if (p?.callId !== callId || this.callId !== callId) return;
          const exitCode = typeof p.exitCode === "number" ? p.exitCode : -1;
          recordDiagnostic({ source: "editor", stage: "command-run", runId: callId, outcome: p.success ? "passed" : "failed", exitCode });
          this.buffer.flush();
          this.outcome = { success: p.success === true, exitCode };
          this.publish();
          if (!this.cancelled) {
            try {
              this.report({ kind, label, target, suite: SUITES.some((s) => s.kind === kind), success: p.success === true, exitCode, lines: this.buffer.lines });
            } catch {
              // A report that fails never changes the run's own outcome.
            }
          }
        }),
      );
      await devRunner.run({ callId, kind, cwd, target });
    } catch (error) {
      if (this.callId === callId) {
        recordDiagnostic({ source: "editor", stage: "command-run", runId: callId, outcome: "failed", code: "RUNNER_ERROR" });
        this.buffer.push("stderr", errorText(error));
        this.buffer.flush();
        this.outcome = { success: false, exitCode: -1 };
      }
    } finally {
      if (this.callId === callId) {
        this.buffer.flush();
        this.running = false;
        this.publish();
      }
    }
  }

  cancel(): void {
    this.cancelled = true;
    if (this.callId) devRunner.cancel({ callId: this.callId }).catch(() => undefined);
    this.running = false;
    this.publish();
  }

  clear(): void {
    this.outcome = null;
    this.buffer.reset([]);
  }

  dispose(): void {
    this.disposed = true;
    this.drop();
  }
}

