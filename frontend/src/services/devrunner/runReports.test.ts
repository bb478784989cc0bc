// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { BackgroundAgentManager } from "../orchestration/background";
import type { OutputLine } from "./outputBuffer";
import { reportFinishedRun, type FinishedRun } from "./runReports";

const out = (text: string): OutputLine => ({ stream: "stdout", text });
const err = (text: string): OutputLine => ({ stream: "stderr", text });
const run = (o: Partial<FinishedRun>): FinishedRun => ({ kind: "node", label: "", target: "", suite: false, success: false, exitCode: 1, lines: [], ...o });

let manager: BackgroundAgentManager | null = null;
afterEach(() => {
  manager?.stop();
  manager = null;
  localStorage.clear();
});

describe("a finished run, as the background agents hear of it", () => {
  it.each([
    // run, the findings' [agent, message]
    [run({ kind: "vitest", suite: true, lines: [out(" Tests  2 failed | 5 passed (7)")] }), [["test_agent", "Test failure detected (2 failed)"]]],
    [run({ kind: "pytest", suite: true, success: true, exitCode: 0, lines: [out("3 passed in 0.1s")] }), []],
    [run({ kind: "jest", suite: true, lines: [err("Cannot find module 'jest'")] }), [["test_agent", "Test failure detected."]]],
    [
      run({ kind: "npm-script", label: "npm run build", target: "build", lines: [err("src/a.ts(1,7): error TS2322: Type 'string' is not assignable"), err("")] }),
      [["performance_agent", "Build failure detected: src/a.ts(1,7): error TS2322: Type 'string' is not assignable"]],
    ],
    // The error itself, not the runtime's banner printed after it.
    [run({ kind: "npm-script", label: "npm run", target: "build", lines: [err("Error: vite exited"), err("Node.js v20.11.0")] }), [["performance_agent", "Build failure detected: Error: vite exited"]]],
    [run({ kind: "npm-script", label: "npm run", target: "build", success: true, exitCode: 0 }), []],
    [run({ kind: "node", target: "src/a.js", lines: [err("TypeError: boom")] }), []],
  ] as Array<[FinishedRun, string[][]]>)("%#", (finished, expected) => {
    manager = new BackgroundAgentManager({ systemNotify: async () => undefined });
    manager.start();
    const agents = manager;
    reportFinishedRun(finished, { ingestTest: (change) => void agents.ingest("test", change) });
    expect(manager.listFindings().map((f) => [f.agentId, f.message]).sort()).toEqual(expected);
  });

  it("tells nothing while the agents are stopped", () => {
    manager = new BackgroundAgentManager({ systemNotify: async () => undefined });
    const agents = manager;
    reportFinishedRun(run({ kind: "vitest", suite: true, lines: [out(" Tests  1 failed | 0 passed (1)")] }), { ingestTest: (change) => void agents.ingest("test", change) });
    reportFinishedRun(run({ kind: "npm-script", label: "npm run build", lines: [err("error")] }));
    expect(manager.listFindings()).toEqual([]);
  });
});

describe("a finished run, as the health view gets it", () => {
  it.each([
    [
      run({ kind: "vitest", label: "Vitest", suite: true, lines: [err("FAIL a.test.ts > adds"), out(" Tests  2 failed | 5 passed (7)")] }),
      { kind: "test", source: "test panel", check: "vitest:", label: "Vitest", success: false, exitCode: 1, passed: 5, failed: 2, message: "FAIL a.test.ts > adds" },
    ],
    [
      run({ kind: "npm-script", label: "npm run", target: "build", success: true, exitCode: 0, lines: [out("built in 2s")] }),
      { kind: "runtime", source: "run panel", check: "npm-script:build", label: "npm run build", success: true, exitCode: 0, passed: 0, failed: 0, message: "" },
    ],
    [
      run({ kind: "node", label: "Node file", target: "src/a.js", lines: [err("TypeError: boom"), err("Node.js v20.11.0")] }),
      { kind: "runtime", source: "run panel", check: "node:src/a.js", label: "Node file src/a.js", success: false, exitCode: 1, passed: 0, failed: 0, message: "TypeError: boom" },
    ],
  ] as Array<[FinishedRun, Record<string, unknown>]>)("every run, passing or not: %#", (finished, expected) => {
    const got: Array<Record<string, unknown>> = [];
    reportFinishedRun(finished, { health: (r) => void got.push(r), ingestTest: () => undefined, runtimeEvent: () => undefined });
    expect(got).toHaveLength(1);
    expect(got[0]).toMatchObject(expected);
  });

  it("a health view that fails never stops the agents hearing of the run", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const heard: unknown[] = [];
    reportFinishedRun(run({ kind: "vitest", suite: true }), {
      health: () => {
        throw new Error("full");
      },
      ingestTest: (change) => void heard.push(change),
    });
    warn.mockRestore();
    expect(heard).toHaveLength(1);
  });
});
