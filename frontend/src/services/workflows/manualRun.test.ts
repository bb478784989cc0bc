import { describe, expect, it } from "vitest";
import type { ExecutionState, NodeState } from "./executor";
import { guideForWorkflow } from "./guide";
import { narrateFlow, resumeFrom, runDiagnostics, summariseRun } from "./manualRun";
import { createRudoExecutor, type CanvasNode } from "./rudoExecutor";

function state(nodeStates: Record<string, NodeState>, over: Partial<ExecutionState> = {}): ExecutionState {
  return { workflowId: "w", runId: "r", trigger: {}, variables: {}, nodeStates, nodeResults: {}, logs: [], halted: false, startedAt: "", ...over };
}
const done: NodeState = { status: "Done" };

describe("a manual run's outcome", () => {
  it.each([
    ["every node done", state({ a: done, b: done }), "passed", undefined, "Rudo completed.", "Demo flow completed. Every step finished."],
    [
      "a soft failure of a publishing step",
      state({ a: done, b: done }, { nodeResults: { b: { output: { ok: false, error: "quota" } } } }),
      "failed",
      "RUDO_STEP_FAILED",
      "Rudo completed with 1 failed step.",
      "Demo flow finished, but 1 step failed. Open Execution to see which.",
    ],
    [
      "two errored nodes, the run continued",
      state({ a: { status: "Error", error: "x" }, b: { status: "Error", error: "y" } }),
      "failed",
      "RUDO_STEP_FAILED",
      "Rudo completed with 2 failed steps.",
      "Demo flow finished, but 2 steps failed. Open Execution to see which.",
    ],
    [
      "a halt",
      state({ a: done, b: { status: "Error", error: "boom" }, c: { status: "Skipped" } }, { halted: true }),
      "failed",
      "RUDO_STEP_FAILED",
      "Rudo halted.",
      "Demo flow stopped because a node failed. Open Execution to see the exact node and error.",
    ],
    ["demo output only", state({ a: done }, { nodeResults: { a: { meta: { demo: true } } } }), "progress", "DEMO_OUTPUT", "Rudo completed.", "Demo flow finished with demo results. Nothing was sent to an outside service."],
  ])("%s", (_name, s, outcome, code, last, narration) => {
    const r = summariseRun(s, { name: "Demo flow", workflowId: "demo" });
    expect([r.outcome, r.code, r.lines.at(-1), r.narration]).toEqual([outcome, code, last, narration]);
  });

  it("maps statuses, names the first failed node and keeps a halt's error", () => {
    const s = state(
      { a: done, b: { status: "Error", error: "boom" }, c: { status: "Skipped" }, d: done, e: done },
      { halted: true, nodeResults: { d: { output: { ok: false } }, e: { meta: { demo: true } } }, logs: [{ id: "1", timestamp: "", level: "error", message: "Node b failed: boom", nodeId: "b" } as never] },
    );
    const r = summariseRun(s, { name: "F", workflowId: "f" });
    expect(r.statuses).toEqual({ a: "done", b: "error", c: "idle", d: "error", e: "demo" });
    expect([r.firstError, r.lastError]).toEqual(["b", "boom"]);
    expect(r.lines).toEqual(["ERROR b: Node b failed: boom", "ERROR d: failed", "Rudo halted."]);
  });

  it("keeps a token in a log line out of the task log", () => {
    const s = state({ a: done }, { logs: [{ id: "1", timestamp: "", level: "info", message: "sent Bearer sk-live-abcdefghijklmnop1234", nodeId: "a" } as never] });
    expect(summariseRun(s, { name: "F", workflowId: "f" }).lines[0]).not.toContain("sk-live-abcdefghijklmnop1234");
  });
});

describe("the run's diagnostics and narration", () => {
  it("records the validation, start and end of a run under one run id, with its code", () => {
    const got: unknown[] = [];
    const d = runDiagnostics("run-7", ((r: unknown) => (got.push(r), null)) as never);
    d.invalid();
    d.started();
    d.finished({ outcome: "failed", code: "RUDO_STEP_FAILED" });
    d.finished({ outcome: "passed" });
    d.threw();
    expect(got).toEqual([
      { source: "rudo", runId: "run-7", stage: "validate", outcome: "failed", code: "INVALID_RUDO" },
      { source: "rudo", runId: "run-7", stage: "execute", outcome: "started" },
      { source: "rudo", runId: "run-7", stage: "execute", outcome: "failed", code: "RUDO_STEP_FAILED" },
      { source: "rudo", runId: "run-7", stage: "execute", outcome: "passed" },
      { source: "rudo", runId: "run-7", stage: "execute", outcome: "failed", code: "RUDO_RUN_FAILED" },
    ]);
  });

  it("tells the companion it speaks, then what, without a secret", () => {
    const sent: [string, unknown][] = [];
    narrateFlow("Flow could not run: token=ghp_abcdefghijklmnopqrstuvwxyz0123456789", (n, d) => void sent.push([n, d]));
    expect(sent[0]).toEqual(["elvy:state:change", { state: "speaking", source: "rudo" }]);
    expect(sent[1][0]).toBe("elvy:flow:narration");
    expect(JSON.stringify(sent[1][1])).not.toContain("ghp_abcdefghijklmnopqrstuvwxyz0123456789");
  });
});

describe("run from here", () => {
  const nodes: CanvasNode[] = [
    { id: "n1", typeId: "trigger-manual", x: 0, y: 0, label: "Start", config: {} },
    { id: "n2", typeId: "logic-set-variable", x: 0, y: 0, label: "Pick", config: { key: "picked", value: "first" } },
    { id: "n3", typeId: "logic-set-variable", x: 0, y: 0, label: "Use", config: { key: "used", value: "got {{vars.picked}} from {{nodes.n2.output.value}}" } },
    { id: "n4", typeId: "logic-set-variable", x: 0, y: 0, label: "After", config: { key: "after", value: "x" } },
  ];
  const edges = [
    { id: "e1", from: "n1", to: "n2" },
    { id: "e2", from: "n2", to: "n3" },
    { id: "e3", from: "n3", to: "n4" },
  ];

  it("runs the start node and what follows with the earlier run's upstream results, and nothing before it", async () => {
    const first = await createRudoExecutor({ nodes, edges }).execute({ body: { manual: true } });
    const changed = nodes.map((n) => (n.id === "n2" ? { ...n, config: { key: "picked", value: "second" } } : n));
    const resumed = resumeFrom(first, "n3", edges);
    expect(Object.keys(resumed!.nodeStates).sort()).toEqual(["n1", "n2"]);
    expect(resumed!.logs).toEqual([]);
    const second = await createRudoExecutor({ nodes: changed, edges, resumeState: resumed }).execute({ body: { manual: true } }, "n3");
    // n2 did not run again: its earlier value stands.
    expect(second.variables.used).toBe("got first from first");
    expect(second.variables.after).toBe("x");
    expect(second.logs.some((l) => l.nodeId === "n2")).toBe(false);
    expect(summariseRun(second, { name: "F", workflowId: "f" }).statuses).toEqual({ n1: "done", n2: "done", n3: "done", n4: "done" });
  });

  it("without an earlier run nothing stands", () => expect(resumeFrom(null, "n3", edges)).toBeUndefined());
});

describe("the whole-flow guide", () => {
  it("counts what still needs verifying and numbers every node's guide", () => {
    const g = guideForWorkflow(
      {
        name: "",
        nodes: [
          { id: "a", typeId: "trigger-manual", x: 0, y: 0, label: "Start", config: {}, status: "done" },
          { id: "b", typeId: "msg-whatsapp-send", x: 0, y: 0, label: "", config: {} },
        ],
        edges: [{}],
      },
      { credentialServiceFor: (t) => (t === "msg-whatsapp-send" ? "WhatsApp" : "") },
    );
    expect([g.title, g.summary]).toEqual(["Workflow guide", "2 nodes, 1 connections. 1 node(s) still need verification."]);
    expect(g.checklist[0]).toBe("Start with the first trigger node and move left-to-right through the graph.");
    expect(g.nodes.map((n) => [n.number, n.steps[2]])).toEqual([
      [1, "3. Check the node input contract and confirm the upstream data shape."],
      [2, "3. Open Credentials and select the saved WhatsApp account."],
    ]);
  });
});
