// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost, type FakeHost } from "../../lib/testHost";
import { parseLocation, summarizeTestOutput } from "./testOutput";
import { MAX_OUTPUT_LINES, OutputBuffer } from "./outputBuffer";
import { checkFlowDraft } from "./flowCheck";

// Vitest 4 colours its summary even into a pipe.
const VITEST_COLOURED = [
  "\x1b[2m Test Files \x1b[22m \x1b[1m\x1b[31m1 failed\x1b[39m\x1b[22m\x1b[2m | \x1b[22m\x1b[1m\x1b[32m1 passed\x1b[39m\x1b[22m\x1b[90m (2)\x1b[39m",
  "\x1b[2m      Tests \x1b[22m \x1b[1m\x1b[31m1 failed\x1b[39m\x1b[22m\x1b[2m | \x1b[22m\x1b[1m\x1b[32m1 passed\x1b[39m\x1b[22m\x1b[90m (2)\x1b[39m",
];

describe("test summaries", () => {
  it.each([
    ["vitest", ["Tests  2 failed | 10 passed (12)"], { passed: 10, failed: 2 }],
    ["vitest, coloured", VITEST_COLOURED, { passed: 1, failed: 1 }],
    ["vitest, all passed", ["Test Files  3 passed (3)", "     Tests  7 passed (7)"], { passed: 7, failed: 0 }],
    ["jest", ["Tests:       1 failed, 4 passed, 5 total"], { passed: 4, failed: 1 }],
    ["pytest", ["==== 2 failed, 3 passed in 0.12s ===="], { passed: 3, failed: 2 }],
    ["cargo", ["test result: FAILED. 4 passed; 1 failed; 0 ignored"], { passed: 4, failed: 1 }],
    ["nothing known", ["compiling…", "done"], null],
  ])("%s", (_name, lines, want) => {
    expect(summarizeTestOutput(lines)).toEqual(want);
  });
});

describe("source locations", () => {
  it.each([
    ["    at src/App.jsx:100:15", { file: "src/App.jsx", line: 100, column: 15 }],
    ["    at Object.<anonymous> (/work/p/main.js:3:7)", { file: "/work/p/main.js", line: 3, column: 7 }],
    ["  File main.py:12", { file: "main.py", line: 12, column: 0 }],
    ["\x1b[31m at src/lib.rs:9:1\x1b[39m", { file: "src/lib.rs", line: 9, column: 1 }],
    ["    at explode (file:///home/u/My%20Project/boom.js:2:9)", { file: "/home/u/My Project/boom.js", line: 2, column: 9 }],
    ["    at file:///C:/proj/a.ts:4:1", { file: "C:/proj/a.ts", line: 4, column: 1 }],
    ["src/App.css:1:1", null],
    ["no location here", null],
  ])("%j", (line, want) => {
    expect(parseLocation(line)).toEqual(want);
  });
});

describe("the output buffer", () => {
  it("folds a flood into one change a frame and keeps the newest 2,001 lines", () => {
    const frames: Array<() => void> = [];
    const changes: number[] = [];
    const b = new OutputBuffer((l) => changes.push(l.length), (f) => frames.push(f));
    for (let i = 0; i < 5000; i++) b.push("stdout", `line ${i}`);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(changes).toEqual([MAX_OUTPUT_LINES]);
    expect(b.lines[0].text).toBe(`line ${5000 - MAX_OUTPUT_LINES}`);
    expect(b.lines.at(-1)!.text).toBe("line 4999");
  });

  it("shows lines without their colour codes", () => {
    const b = new OutputBuffer(() => undefined, (f) => f());
    b.push("stderr", "\x1b[31mError: boom\x1b[39m");
    expect(b.lines).toEqual([{ stream: "stderr", text: "Error: boom" }]);
  });
});

describe("the flow check", () => {
  it.each([
    [null, false, ["No flow is open."]],
    [{ nodes: [], edges: [] }, true, []],
    [{ nodes: [{ id: "a" }], edges: [{ source: "a", target: "b" }] }, false, ['An edge ends at a missing node "b".']],
  ])("%j", (draft, valid, errors) => {
    const r = checkFlowDraft(draft);
    expect(r.valid).toBe(valid);
    expect(r.errors).toEqual(errors);
  });
});

describe("a project run", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = fakeHost();
    host.install();
    vi.resetModules();
  });
  afterEach(() => removeHost());

  async function session() {
    const { DevRunSession } = await import("./devRunner");
    const states: Array<{ lines: string[]; running: boolean; outcome: unknown }> = [];
    const s = new DevRunSession((st) => states.push({ lines: st.lines.map((l) => l.text), running: st.running, outcome: st.outcome }), (f) => f(), true);
    return { s, states };
  }

  it("streams its own call's lines, ignores another call's, and ends with the outcome", async () => {
    const { s, states } = await session();
    let release!: () => void;
    host.answer = (cmd, args) => {
      if (cmd !== "dev_runner_run") return null;
      host.deliver("dev-runner-output", { callId: "someone-else", stream: "stdout", line: "stray" });
      host.deliver("dev-runner-output", { callId: args.callId, stream: "stderr", line: "at src/a.js:1:2" });
      host.deliver("dev-runner-done", { callId: args.callId, success: false, exitCode: 3 });
      return new Promise<void>((ok) => (release = ok));
    };
    const done = s.run({ kind: "node", cwd: "/w", target: "src/a.js", label: "Node file src/a.js" });
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    release();
    await done;
    const last = states.at(-1)!;
    expect(last).toEqual({ lines: ["$ Node file src/a.js", "at src/a.js:1:2"], running: false, outcome: { success: false, exitCode: 3 } });
  });

  it("takes batched lines as lines, beside single ones, keeping the newest when a batch is longer than the view holds", async () => {
    const { MAX_OUTPUT_LINES } = await import("./outputBuffer");
    const { s, states } = await session();
    const many = Array.from({ length: MAX_OUTPUT_LINES + 500 }, (_, i) => `n${i}`);
    host.answer = (cmd, args) => {
      if (cmd !== "dev_runner_run") return null;
      host.deliver("dev-runner-output", { callId: args.callId, stream: "stdout", text: "a\n\nb" });
      host.deliver("dev-runner-output", { callId: args.callId, stream: "stderr", line: "c" });
      host.deliver("dev-runner-output", { callId: "someone-else", stream: "stdout", text: "stray\nstray" });
      host.deliver("dev-runner-done", { callId: args.callId, success: true, exitCode: 0 });
      return Promise.resolve();
    };
    await s.run({ kind: "node", cwd: "/w", target: "a.js" });
    expect(states.at(-1)!.lines).toEqual(["a", "", "b", "c"]);
    host.answer = (cmd, args) => {
      if (cmd !== "dev_runner_run") return null;
      host.deliver("dev-runner-output", { callId: args.callId, stream: "stdout", text: many.join("\n") });
      host.deliver("dev-runner-done", { callId: args.callId, success: true, exitCode: 0 });
      return Promise.resolve();
    };
    await s.run({ kind: "node", cwd: "/w", target: "a.js" });
    expect(states.at(-1)!.lines).toEqual(many.slice(-MAX_OUTPUT_LINES));
  });

  it.each([
    ["finishes on its own", false, 1],
    ["is stopped by the user", true, 0],
  ])("a run that %s is reported %i time(s)", async (_what, stop, times) => {
    const { DevRunSession } = await import("./devRunner");
    const reports: unknown[] = [];
    const s = new DevRunSession(() => undefined, (f) => f(), true, (r) => void reports.push({ kind: r.kind, suite: r.suite, success: r.success, lines: r.lines.map((l) => l.text) }));
    let finish!: () => void;
    host.answer = (cmd, args) => {
      if (cmd !== "dev_runner_run") return null;
      finish = () => {
        host.deliver("dev-runner-output", { callId: args.callId, stream: "stdout", line: " Tests  1 failed | 2 passed (3)" });
        host.deliver("dev-runner-done", { callId: args.callId, success: false, exitCode: 1 });
      };
      return new Promise<void>((ok) => setTimeout(ok, 0));
    };
    const done = s.run({ kind: "vitest", cwd: "/w", label: "Vitest" });
    await vi.waitFor(() => expect(finish).toBeTypeOf("function"));
    if (stop) s.cancel();
    finish();
    await done;
    expect(reports).toEqual(times ? [{ kind: "vitest", suite: true, success: false, lines: ["$ Vitest", " Tests  1 failed | 2 passed (3)"] }] : []);
  });

  it("shows a failed start as a stderr line and exit code -1", async () => {
    const { s, states } = await session();
    host.answer = (cmd) => (cmd === "dev_runner_run" ? Promise.reject("node not found") : null);
    await s.run({ kind: "node", cwd: "/w", target: "x.js" });
    expect(states.at(-1)).toEqual({ lines: ["node not found"], running: false, outcome: { success: false, exitCode: -1 } });
  });

  it.each([
    [false, "/w", "Running projects requires the desktop app."],
    [true, "", "Open a workspace folder first."],
  ])("desktop %s, folder %j: %s", async (desktop, cwd, text) => {
    const { DevRunSession } = await import("./devRunner");
    const seen: string[][] = [];
    const s = new DevRunSession((st) => seen.push(st.lines.map((l) => l.text)), (f) => f(), desktop);
    await s.run({ kind: "node", cwd, target: "a.js" });
    expect(seen.at(-1)).toEqual([text]);
    expect(host.calls.some((c) => c.cmd === "dev_runner_run")).toBe(false);
  });
});
