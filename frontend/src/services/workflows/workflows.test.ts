import { describe, expect, it } from "vitest";
import { evaluateCondition, isReadableCondition } from "./expressions";
import { WorkflowExecutor, type WorkflowGraph } from "./executor";
import { NODE_CATEGORIES, NODE_REGISTRY, LEGACY_GENERATED_NODES, getNodeDefinition, nodeReadiness } from "./registry";
import { testNodeSetup, validateRudoDraft } from "./validate";
import { unavailableConnectorRegistry, type WorkflowConnectorRegistry } from "./plug";
import { createRudoExecutor, scheduledApprover } from "./rudoExecutor";
import { listPendingApprovals } from "../approvals";
import { importFilter, scrubWorkflow, sealWorkflow, unsealWorkflow } from "./secrets";

describe("node registry", () => {
  it("holds 150 types with the counts per category", () => {
    expect(NODE_REGISTRY.length).toBe(150);
    const counts = Object.fromEntries(NODE_CATEGORIES.map((c) => [c.id, NODE_REGISTRY.filter((d) => d.category === c.id).length]));
    expect(counts).toEqual({ triggers: 18, ai: 24, media: 26, messaging: 10, email: 7, social: 13, crm: 7, data: 10, storage: 7, project: 8, devops: 5, finance: 3, logic: 12 });
    expect(new Set(NODE_REGISTRY.map((d) => d.id)).size).toBe(150);
  });

  it.each([
    ["msg-slack-send", true],
    ["crm-zoho", true],
    ["dev-http-request", true],
    ["data-csv-generate", false],
    ["email-parse", false],
    ["fin-expense-report", false],
    ["dev-code-run", false],
    ["dev-docker", false],
    ["ai-agent", false],
    ["logic-wait", false],
  ])("%s has the live connector fields: %s", (id, live) => {
    const keys = getNodeDefinition(id)!.config.map((c) => c.key);
    expect(["endpoint", "method", "headers", "body", "credentialId"].every((k) => keys.includes(k))).toBe(live);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it("keeps a field it already has instead of appending a second", () => {
    const method = getNodeDefinition("dev-http-request")!.config.filter((c) => c.key === "method");
    expect(method).toHaveLength(1);
    expect(method[0].default).toBe("GET");
  });

  it("finds retired blueprints by lookup but never lists them", () => {
    expect(LEGACY_GENERATED_NODES.length).toBe(132);
    expect(LEGACY_GENERATED_NODES[0].id).toBe("triggers-automation-001");
    expect(LEGACY_GENERATED_NODES[131]).toMatchObject({ id: "logic-automation-132", name: "Logic Automation 132" });
    expect(getNodeDefinition("crm-automation-006")?.name).toBe("CRM Automation 6");
    expect(NODE_REGISTRY.some((d) => d.id.includes("-automation-"))).toBe(false);
  });

  it.each([
    ["crm-automation-006", "beta"],
    ["media-video", "local_runtime_required"],
    ["logic-subflow", "beta"],
    ["trigger-manual", "ready"],
    ["email-parse", "ready"],
    ["trigger-schedule", "setup_required"],
    ["ai-image-gen", "setup_required"],
    ["ai-summarize", "ready"],
    ["dev-docker", "local_runtime_required"],
    ["trigger-rss", "setup_required"],
    ["msg-telegram-send", "credential_required"],
    ["dev-github-actions", "credential_required"],
    ["http", "setup_required"],
    ["slack", "credential_required"],
    ["zzz", "setup_required"],
  ])("readiness of %s is %s", (type, expected) => {
    expect(nodeReadiness(type)).toBe(expected);
  });

  it("a connected credential service lifts credential_required to setup_required", () => {
    expect(nodeReadiness("msg-slack-send", () => true)).toBe("setup_required");
  });
});

describe("conditions", () => {
  it.each([
    ["", false],
    ["true", true],
    ["FALSE", false],
    ["5 > 3", true],
    ["5 > 30", false],
    ["'a' == 'a'", true],
    ["1 == '1'", false],
    ["hello world contains world", true],
    ["abc123 matches /\\d+/", true],
    ["1 > 2 || 3 > 2", true],
    ["1 < 2 && 3 < 2", false],
    ["all approval gates approved", false],
    ["approved", false],
    ["7", true],
    ["0", false],
  ])("%s is %s", (text, expected) => {
    expect(evaluateCondition(text)).toBe(expected);
  });

  it.each([
    ["{{input.score}} >= 80", true],
    ["{{vars.ok}}", true],
    ["all gates approved", false],
  ])("readable %s: %s", (text, expected) => {
    expect(isReadableCondition(text)).toBe(expected);
  });
});

describe("draft validation", () => {
  it.each([
    [{ nodes: [] }, "error", "Add at least one node before running the flow."],
    [{ nodes: [{ id: "n1", typeId: "trigger-manual" }, { id: "n1", typeId: "ai-agent" }] }, "error", "Duplicate node id: n1"],
    [{ nodes: [{ typeId: "ai-agent" }] }, "error", "Every node must have an id."],
    [{ nodes: [{ id: "n1", typeId: "dev-http-request", label: "Call", config: {} }] }, "warning", "Call needs: url."],
    [{ nodes: [{ id: "n1", typeId: "msg-slack-send", config: {} }] }, "warning", "msg-slack-send needs: webhookUrl, message."],
    [{ nodes: [{ id: "n1", typeId: "data-automation-007" }] }, "warning", "data-automation-007 is a legacy blueprint node. Replace it with a production node from the palette."],
    [{ nodes: [{ id: "n1", typeId: "ai-agent" }], edges: [{ from: "n1" }] }, "error", "Every connection needs a source and target."],
    [{ nodes: [{ id: "n1", typeId: "ai-agent" }], edges: [{ from: "n9", to: "n1" }] }, "error", "Connection source does not exist: n9"],
    [{ nodes: [{ id: "n1", typeId: "ai-agent" }], edges: [{ from: "n1", to: "n8" }] }, "error", "Connection target does not exist: n8"],
    [{ nodes: [{ id: "n1", typeId: "ai-agent" }], edges: [{ from: "n1", to: "n1" }] }, "error", "A node cannot connect to itself: n1"],
    [{ nodes: [{ id: "n1", typeId: "logic-if-else", label: "Gate", config: { condition: "all approval gates approved" } }] }, "warning", "Gate: the condition has no comparison, so it always reads as false. Write it like {{input.score}} >= 80."],
  ])("%j → %s %s", (draft, kind, message) => {
    const r = validateRudoDraft(draft as never);
    const list = kind === "error" ? r.errors : r.warnings;
    expect(list.map((i) => i.message)).toContain(message);
    expect(r.valid).toBe(kind !== "error");
  });
});

const n = (id: string, type: string, config: Record<string, unknown> = {}) => ({ id, type, config });
const e = (source: string, target: string, branch?: string) => ({ source, target, ...(branch ? { branch } : {}) });

async function run(graph: Partial<WorkflowGraph>, options: ConstructorParameters<typeof WorkflowExecutor>[1] = {}, trigger: Record<string, unknown> = {}) {
  const ex = new WorkflowExecutor({ nodes: [], edges: [], ...graph } as WorkflowGraph, { strictVariables: false, ...options });
  const state = await ex.execute(trigger);
  const done = Object.entries(state.nodeStates).filter(([, s]) => s.status === "Done").map(([id]) => id);
  return { ex, state, done };
}

describe("executor order, joins and branches", () => {
  it("breaks a cycle at the lowest in-degree and still runs every node", async () => {
    const graph = { nodes: [n("a", "trigger-manual"), n("b", "logic-set-variable"), n("c", "logic-set-variable")], edges: [e("a", "b"), e("b", "c"), e("c", "b")] };
    const { ex, done } = await run(graph);
    expect(ex.getExecutionOrder()).toEqual(["a", "b", "c"]);
    expect(done).toEqual(["a", "b", "c"]);
  });

  it("a pure cycle starts at the first node in node order", () => {
    const ex = new WorkflowExecutor({ nodes: [n("x", "logic-set-variable"), n("y", "logic-set-variable")], edges: [e("x", "y"), e("y", "x")] });
    expect(ex.getExecutionOrder()).toEqual(["x", "y"]);
  });

  it.each([
    ["all", ["s", "ok", "join"]],
    ["any", ["s", "ok", "join"]],
  ])("join strategy %s", async (strategy, expected) => {
    const graph = {
      nodes: [n("s", "trigger-manual"), n("ok", "logic-set-variable"), n("bad", "dev-http-request", { onError: { strategy: "continue" } }), n("join", "logic-merge", { joinStrategy: strategy })],
      edges: [e("s", "ok"), e("s", "bad"), e("ok", "join"), e("bad", "join")],
    };
    const { done, state } = await run(graph);
    // With "all" the failed branch still lets the join run through "continue";
    // with "any" the first parent is enough.
    expect(done).toEqual(expect.arrayContaining(expected));
    expect(state.nodeStates.bad.status).toBe("Error");
  });

  it("an all-join waits for every earlier parent", async () => {
    const graph = { nodes: [n("s", "trigger-manual"), n("ok", "logic-set-variable"), n("bad", "dev-http-request"), n("join", "logic-merge")], edges: [e("s", "ok"), e("s", "bad"), e("ok", "join"), e("bad", "join")] };
    const { state } = await run(graph);
    expect(state.halted).toBe(true);
    expect(state.nodeStates.join.status).toBe("Skipped");
  });

  it.each([
    ["7 > 3", "yes"],
    ["1 > 3", "no"],
  ])("if/else without branch labels: %s follows %s", async (condition, expected) => {
    const graph = { nodes: [n("s", "trigger-manual"), n("if", "logic-if-else", { condition }), n("yes", "logic-set-variable"), n("no", "logic-set-variable")], edges: [e("s", "if"), e("if", "yes"), e("if", "no")] };
    const { done } = await run(graph);
    expect(done).toContain(expected);
    expect(done).not.toContain(expected === "yes" ? "no" : "yes");
  });

  it("an if/else reads {{input.value}} from the trigger rather than seeing it blanked", async () => {
    const graph = { nodes: [n("if", "logic-if-else", { condition: "{{input.value}} > 100" }), n("big", "logic-set-variable")], edges: [e("if", "big", "true")] };
    const { done } = await run(graph, {}, { body: { value: 150 } });
    expect(done).toEqual(["if", "big"]);
  });

  it("a branch no edge carries ends that path without an error", async () => {
    const graph = { nodes: [n("sw", "logic-switch", { field: "input.kind", cases: '{"a":"left"}' }), n("l", "logic-set-variable")], edges: [e("sw", "l", "right")] };
    const { state, done } = await run(graph, {}, { body: { kind: "a" } });
    expect(done).toEqual(["sw"]);
    expect(state.halted).toBe(false);
    expect(state.nodeStates.l.status).toBe("Skipped");
  });

  it("an unhooked node never runs when the graph has edges; without edges all run in node order", async () => {
    const parked = await run({ nodes: [n("a", "trigger-manual"), n("b", "logic-set-variable"), n("lone", "logic-set-variable")], edges: [e("a", "b")] });
    expect(parked.done).toEqual(["a", "b"]);
    const loose = await run({ nodes: [n("a", "logic-set-variable"), n("b", "logic-set-variable")], edges: [] });
    expect(loose.done).toEqual(["a", "b"]);
  });

  it("routes a failure along its error edge and logs it", async () => {
    const graph = { nodes: [n("h", "dev-http-request"), n("fix", "logic-set-variable"), n("next", "logic-set-variable")], edges: [e("h", "next"), e("h", "fix", "error")] };
    const { state, done } = await run(graph);
    expect(done).toEqual(["fix"]);
    expect(state.logs.some((l) => l.level === "warn" && l.message === "Node h failed; routing to fix")).toBe(true);
    expect(state.nodeStates.h.error).toBe("dev-http-request requires a live URL");
  });

  it.each([
    [{ nodes: [n("a", "x")], edges: [{ source: "a" }] }, "Invalid edge at index 0: source and target are required"],
    [{ nodes: [n("a", "x")], edges: [e("q", "a")] }, "Invalid workflow graph: edge.source references missing node q"],
    [{ nodes: [n("a", "x")], edges: [e("a", "q")] }, "Invalid workflow graph: edge.target references missing node q"],
    [{ nodes: [n("a", "trigger-manual"), n("b", "logic-wait")], edges: [e("a", "b")], start: "zz" }, "Workflow has no start node"],
  ])("graph errors %#", async (graph, message) => {
    const { start, ...g } = graph as { start?: string } & WorkflowGraph;
    await expect(new WorkflowExecutor(g).execute({}, start)).rejects.toThrow(message);
  });
});

describe("executor node kinds", () => {
  it("passes an object whole, as JSON inside text, and blanks a missing reference in lenient runs", async () => {
    const graph = {
      nodes: [
        n("n1", "trigger-manual"),
        n("n2", "logic-set-variable", { key: "obj", value: { a: 1 } }),
        n("n3", "logic-set-variable", { key: "k", value: "{{nodes.n2.output}}" }),
        n("n4", "logic-set-variable", { key: "t", value: "x={{nodes.n2.output}} y={{nodes.n9.output}}" }),
        // On a branch this run does not take: known, but without a value.
        n("n9", "logic-set-variable"),
      ],
      edges: [e("n1", "n2"), e("n2", "n3"), e("n3", "n4"), e("n1", "n9", "error")],
    };
    const { state } = await run(graph);
    expect(state.variables.k).toEqual({ key: "obj", value: { a: 1 } });
    expect(state.variables.t).toBe('x={"key":"obj","value":{"a":1}} y=');
  });

  it("a strict run fails on an unresolved reference", async () => {
    const ex = new WorkflowExecutor({ nodes: [n("a", "logic-set-variable", { key: "k", value: "{{vars.nothing}}" })], edges: [] });
    const state = await ex.execute();
    expect(state.nodeStates.a.error).toBe("Unable to resolve workflow variable: {{vars.nothing}}");
  });

  it.each([
    [42, 100],
    [900, 599],
    [201, 201],
  ])("webhook response status %s becomes %s", async (status, expected) => {
    const { state } = await run({ nodes: [n("r", "logic-respond-webhook", { status, body: '{"ok":true}' })], edges: [] });
    expect(state.nodeResults.r.response).toEqual({ status: expected, body: { ok: true } });
  });

  it("quotes a CSV cell with a comma and fills value for a non-object row", async () => {
    const { state } = await run({ nodes: [n("c", "data-csv-generate")], edges: [] }, { variables: { data: [{ name: "a,b" }, 7] } });
    expect((state.nodeResults.c.output as { csv: string }).csv).toBe('name,value\r\n"a,b",\r\n,7');
  });

  it.each([
    ["input-product-photo", "Unsupported node type: input-product-photo"],
    ["action-preview-schedule", "Unsupported node type: action-preview-schedule"],
    ["media-360-spin", "A local or remote Media Rudo runtime is required"],
    ["logic-automation-012", "logic-automation-012 is a legacy blueprint node. Replace it with a production connector node."],
    ["msg-telegram-send", "msg-telegram-send connector is not available in this build yet"],
    ["pm-github-issue", "pm-github-issue connector is not available in this build yet"],
    ["ai-summarize", "A live Zemora agent account is required for this node"],
    ["ai-image-gen", "AI Image Generate requires a prompt"],
  ])("%s fails with its message", async (type, message) => {
    const { state } = await run({ nodes: [n("x", type)], edges: [] });
    expect(state.nodeStates.x.error).toBe(message);
    expect(state.halted).toBe(true);
  });

  it("caps a wait at 30 seconds and a cancel ends it", async () => {
    const controller = new AbortController();
    const ex = new WorkflowExecutor({ nodes: [n("w", "logic-wait", { duration: 2, unit: "hours" })], edges: [] }, { signal: controller.signal });
    const started = Date.now();
    const pending = ex.execute();
    setTimeout(() => controller.abort(), 20);
    await expect(pending).rejects.toMatchObject({ name: "AbortError", message: "Rudo run cancelled" });
    expect(Date.now() - started).toBeLessThan(5000);
  });

  it("asks before a gated node and makes a denial the node's error", async () => {
    const asked: string[] = [];
    const graph = { nodes: [n("a", "logic-set-variable", { key: "k", value: 1, approvalRequired: true })], edges: [] };
    const denied = await run(graph, { approver: async ({ node }) => (asked.push(node.id), { approved: false, reason: "Denied by user." }) });
    expect(asked).toEqual(["a"]);
    expect(denied.state.nodeStates.a.error).toBe("Approval denied: Denied by user.");
    expect(denied.state.variables.k).toBeUndefined();
    const allowed = await run(graph, { approver: async () => ({ approved: true, reason: "ok" }) });
    expect(allowed.state.variables.k).toBe(1);
  });

  it("runs a connector the registry knows with the resolved config and the credential resolver", async () => {
    const calls: unknown[] = [];
    const registry = {
      has: (t: string) => t === "msg-slack-send",
      manifest: () => ({ id: "slack", nodeType: "msg-slack-send", name: "Slack", version: "1" }),
      validate: () => ({ ok: true, errors: [] }),
      test: async () => ({ ok: true, message: "" }),
      execute: async (_t: string, config: Record<string, unknown>, ctx: { resolveCredential: (r: object) => Promise<Record<string, string>> }) => {
        calls.push([config.message, await ctx.resolveCredential({ credentialId: String(config.credentialId) })]);
        return { ok: true, branch: "sent" };
      },
    };
    const { state } = await run(
      { nodes: [n("s", "msg-slack-send", { message: "hi {{vars.who}}", credentialId: "c1" })], edges: [] },
      { connectorRegistry: registry, credentialResolver: async (ref) => ({ token: `for-${ref.credentialId}` }), variables: { who: "ana" } },
    );
    expect(calls).toEqual([["hi ana", { token: "for-c1" }]]);
    expect(state.nodeResults.s).toMatchObject({ branch: "sent", meta: { connector: "slack", version: "1" } });
  });
});

describe("references in node settings", () => {
  const said = (text: string) => ({ run: async () => text });
  // A flow: trigger → fetch (an HTTP-shaped result) → an AI step → a step that reads them.
  const flow = (reader: Record<string, unknown>, answer = "Summary of three items") => ({
    graph: {
      nodes: [
        n("t", "trigger-manual"),
        { id: "fetch", type: "logic-set-variable", label: "Fetch items", config: { key: "fetched", value: { body: { count: 3, greeting: "hi" } } } },
        { id: "ai", type: "ai-summarize", label: "Summarise", config: { prompt: "Count: {{input.value.body.count}}" } },
        { id: "use", type: "logic-set-variable", label: "Use both", config: { key: "out", ...reader } },
      ],
      edges: [e("t", "fetch"), e("fetch", "ai"), e("ai", "use")],
    },
    options: { agentClient: said(answer), strictVariables: false },
  });

  it.each([
    ["the previous node's output", "{{input}}", "Summary of three items"],
    ["a named node's output by id", "{{nodes.fetch.output.value.body.count}}", 3],
    ["a named node's output by label", "{{nodes.Fetch items.output.value.body.greeting}}", "hi"],
    ["the nearest AI step's text", "{{ai.output}}", "Summary of three items"],
    ["both inside text", "{{nodes.fetch.output.value.body.count}} items: {{ai.output}}", "3 items: Summary of three items"],
    ["the trigger's body", "{{trigger.body.manual}}", true],
    ["a numbered template placeholder stays text", "Hi {{1}}", "Hi {{1}}"],
    ["a field the output lacks is empty", "[{{input.missing}}]", "[]"],
  ])("%s", async (_what, value, expected) => {
    const { graph, options } = flow({ value });
    const { state } = await run(graph, options, { body: { manual: true } });
    expect(state.nodeStates.use.error).toBeUndefined();
    expect(state.variables.out).toEqual(expected);
  });

  it("an AI step whose answer is JSON exposes its fields; its prompt read the previous output", async () => {
    const prompts: string[] = [];
    const { graph } = flow({ value: "{{ai.output.title}}" });
    const { state } = await run(graph, { agentClient: { run: async ({ prompt }) => (prompts.push(prompt), '{"title":"Three"}') } });
    expect(prompts).toEqual(["Count: 3"]);
    expect(state.variables.out).toBe("Three");
  });

  it.each([
    ["{{nodes.n7.output}}", 'Unknown reference {{nodes.n7.output}}: this flow has no node "n7".'],
    ["{{media.path}}", 'Unknown reference {{media.path}}: no media step comes before "Use both".'],
    ["{{result.text}}", "Unknown reference {{result.text}}: a reference starts with input, nodes, trigger, vars, variables, workflow, data, lead, ai, media, date."],
  ])("%s fails the node clearly, even in a lenient run", async (value, message) => {
    const { graph, options } = flow({ value });
    const { state } = await run(graph, options);
    expect(state.nodeStates.use.error).toBe(message);
    expect(state.halted).toBe(true);
  });

  it("{{ai.output}} with no AI step before the node is an unknown reference", async () => {
    const { state } = await run({ nodes: [n("t", "trigger-manual"), { id: "s", type: "logic-set-variable", label: "Slack", config: { key: "m", value: "{{ai.output}}" } }], edges: [e("t", "s")] });
    expect(state.nodeStates.s.error).toBe('Unknown reference {{ai.output}}: no AI step comes before "Slack".');
  });

  it("a connector receives its settings resolved", async () => {
    const seen: unknown[] = [];
    const registry = {
      has: (t: string) => t === "msg-slack-send",
      manifest: () => ({ id: "slack", nodeType: "msg-slack-send", name: "Slack", version: "1" }),
      validate: () => ({ ok: true, errors: [] }),
      test: async () => ({ ok: true, message: "" }),
      execute: async (_t: string, config: Record<string, unknown>) => (seen.push(config.message), { ok: true }),
    };
    const graph = {
      nodes: [n("t", "trigger-manual"), n("a", "ai-agent", { prompt: "{{input.topic}}" }), n("s", "msg-slack-send", { message: "{{ai.output}}" })],
      edges: [e("t", "a"), e("a", "s")],
    };
    await run(graph, { connectorRegistry: registry, agentClient: said("Posted text") }, { body: { topic: "x" } });
    expect(seen).toEqual(["Posted text"]);
  });
});

describe("routing follows only the edges that exist", () => {
  const gate = (condition: string, edges: ReturnType<typeof e>[]) => ({
    nodes: [n("s", "trigger-manual"), n("if", "logic-if-else", { condition }), n("a", "logic-set-variable"), n("b", "logic-set-variable")],
    edges: [e("s", "if"), ...edges],
  });
  it.each([
    ["only false wired, condition holds", gate("2 > 1", [e("if", "a", "false")]), ["s", "if"]],
    ["only false wired, condition fails", gate("1 > 2", [e("if", "a", "false")]), ["s", "if", "a"]],
    ["only true wired, condition fails", gate("1 > 2", [e("if", "a", "true")]), ["s", "if"]],
    ["both wired, condition holds", gate("2 > 1", [e("if", "a", "false"), e("if", "b", "true")]), ["s", "if", "b"]],
    ["one unlabelled edge, condition fails", gate("1 > 2", [e("if", "a")]), ["s", "if"]],
    ["an error edge is not a branch", gate("2 > 1", [e("if", "b", "error"), e("if", "a")]), ["s", "if", "a"]],
    [
      "a switch takes only its case's edge",
      { nodes: [n("sw", "logic-switch", { field: "input.kind", cases: '{"x":"left","y":"right"}' }), n("a", "logic-set-variable"), n("b", "logic-set-variable")], edges: [e("sw", "a", "left"), e("sw", "b", "right")] },
      ["sw", "b"],
    ],
  ])("%s", async (_what, graph, expected) => {
    const { state, done } = await run(graph, {}, { body: { kind: "y" } });
    expect(done).toEqual(expected);
    expect(state.halted).toBe(false);
  });
});

describe("createRudoExecutor", () => {
  it("slugs the name, reads canvas edges and keeps a missing reference empty", async () => {
    const ex = createRudoExecutor({
      rudoName: "My Flow!! 2",
      nodes: [
        { id: "n1", typeId: "trigger-manual", x: 0, y: 0, label: "Start", config: {} },
        { id: "n2", typeId: "logic-set-variable", x: 0, y: 0, label: "Set", config: { key: "k", value: "[{{vars.none}}]" } },
      ],
      edges: [{ id: "e1", from: "n1", to: "n2" }],
    });
    const state = await ex.execute();
    expect(state.workflowId).toBe("my-flow-2");
    expect(state.variables.k).toBe("[]");
  });

  it("an approval no one answers in time is withdrawn, fails its step, and the step does not act", async () => {
    const ex = createRudoExecutor({
      nodes: [{ id: "n1", typeId: "logic-set-variable", x: 0, y: 0, label: "Post it", config: { key: "posted", value: true, approvalRequired: true } }],
      edges: [],
      approver: scheduledApprover(30),
    });
    const running = ex.execute();
    await new Promise((r) => setTimeout(r, 5));
    expect(listPendingApprovals()).toHaveLength(1);
    const state = await running;
    expect(state.nodeStates.n1.error).toBe('Approval denied: No one answered within 1 second, so this scheduled run did not do "Post it".');
    expect(state.variables.posted).toBeUndefined();
    expect(listPendingApprovals()).toEqual([]);
  });

  it("without a media executor a media node says the editor must be open", async () => {
    const ex = createRudoExecutor({ nodes: [{ id: "n1", typeId: "media-video", x: 0, y: 0, label: "V", config: {} }], edges: [] });
    const state = await ex.execute();
    expect(state.nodeStates.n1.error).toBe("media-video needs the Rudo editor open to run.");
  });
});

describe("secrets in workflow JSON", () => {
  const seeded = {
    name: "Leaky",
    nodes: [
      { id: "n1", typeId: "msg-slack-send", config: { message: "hi", webhookUrl: "https://hooks.example.test/T000/B000/XXXXSECRETXXXX", credentialId: "slack-main" } },
      { id: "n2", typeId: "dev-http-request", config: { url: "http://127.0.0.1/x", headers: '{"Authorization":"Bearer sk-live-abcdef123456","X-Trace":"1"}' } },
      { id: "n3", typeId: "email-send-smtp", config: { host: "smtp.test", password: "hunter2hunter2" } },
      { id: "n4", typeId: "msg-telegram-send", config: { botToken: "123456:ABCDEFsecretbottoken", zemToken: "zt-0123456789" } },
      { id: "n5", typeId: "file-s3", config: { key: "/home/ana/private/report.pdf", bucket: "b" } },
    ],
  };
  const SECRETS = ["XXXXSECRETXXXX", "sk-live-abcdef123456", "hunter2hunter2", "ABCDEFsecretbottoken", "zt-0123456789"];

  it("the scrubber leaves none of the seeded secrets at an exit", () => {
    const text = JSON.stringify(scrubWorkflow(seeded));
    for (const s of SECRETS) expect(text).not.toContain(s);
    expect(text).toContain("X-Trace");
    expect(text).toContain("slack-main");
  });

  it("seals secrets behind references the secure store answers, and unseals them for a run", async () => {
    const { graph, secrets } = sealWorkflow(seeded, "leaky");
    const text = JSON.stringify(graph);
    for (const s of SECRETS) expect(text).not.toContain(s);
    expect(secrets.map((s) => s.value).sort()).toEqual(["123456:ABCDEFsecretbottoken", "Bearer sk-live-abcdef123456", "hunter2hunter2", "https://hooks.example.test/T000/B000/XXXXSECRETXXXX", "zt-0123456789"].sort());
    const store = new Map(secrets.map((s) => [s.ref, s.value]));
    const back = await unsealWorkflow(graph, async (ref) => store.get(ref) ?? null);
    expect(back.nodes[0].config.webhookUrl).toBe(seeded.nodes[0].config.webhookUrl);
    expect(JSON.parse(String(back.nodes[1].config.headers))).toEqual({ "X-Trace": "1", Authorization: "Bearer sk-live-abcdef123456" });
  });

  it("the import filter drops credential choices, secrets and local paths", () => {
    const out = importFilter(seeded);
    const text = JSON.stringify(out);
    for (const s of SECRETS) expect(text).not.toContain(s);
    expect(text).not.toContain("slack-main");
    expect(text).not.toContain("/home/ana");
    expect(out.nodes[4].config.bucket).toBe("b");
  });
});

// "Test Setup" says what it does as it goes: a connector's node asks its
// connector (a Slack node without a message with a check message), any
// other node is checked on its own.
describe("testing one node's setup", () => {
  const asked: Array<Record<string, unknown>> = [];
  const connector = (answer: () => Promise<{ ok: boolean; message: string }>): WorkflowConnectorRegistry => ({
    ...unavailableConnectorRegistry,
    has: (type) => type === "msg-slack-send",
    test: async (_type, config) => (asked.push(config), answer()),
  });
  const slack = { id: "n2", label: "Tell the team", typeId: "msg-slack-send", config: { credentialId: "slack" } };
  it.each([
    ["a connector that answers", slack, connector(async () => ({ ok: true, message: "" })), ["Testing connector setup: Tell the team", "Connector setup verified: Tell the team"], "Zemora Rudo connection check for Tell the team"],
    ["a connector whose service answered", slack, connector(async () => ({ ok: true, message: "Slack answered: ok" })), ["Testing connector setup: Tell the team", "Connector setup verified: Tell the team — Slack answered: ok"], "Zemora Rudo connection check for Tell the team"],
    ["a connector without a check of its own", slack, connector(async () => ({ ok: true, checked: false, message: "Nothing was sent." })), ["Testing connector setup: Tell the team", "Tell the team: the settings are complete. Nothing was sent."], "Zemora Rudo connection check for Tell the team"],
    ["a connector that refuses", { ...slack, config: { credentialId: "slack", message: "hi" } }, connector(async () => ({ ok: false, message: "Slack said: invalid_token" })), ["Testing connector setup: Tell the team", "Error: Slack said: invalid_token"], "hi"],
    ["a connector that throws", slack, connector(async () => Promise.reject(new Error("offline"))), ["Testing connector setup: Tell the team", "Error: offline"], "Zemora Rudo connection check for Tell the team"],
    ["a node missing a field", { id: "n3", label: "Fetch", typeId: "dev-http-request", config: {} }, unavailableConnectorRegistry, ["Setup required: Fetch needs: url."], null],
    ["a media node", { id: "n4", typeId: "media-image-generate", config: {} }, unavailableConnectorRegistry, ["n4 configuration is valid. Local Media Rudo runtime will be checked when the flow runs."], null],
    ["any other node", { id: "n5", label: "Wait", typeId: "logic-wait", config: {} }, unavailableConnectorRegistry, ["Wait configuration is valid. Runtime dependencies will be checked when the flow runs."], null],
  ])("%s", async (_what, node, registry, lines, message) => {
    asked.length = 0;
    const said: string[] = [];
    await testNodeSetup(node, (line) => said.push(line), { registry, fetchImpl: (() => Promise.reject(new Error("no network"))) as typeof fetch });
    expect(said).toEqual(lines);
    expect(asked.map((c) => c.message ?? null)).toEqual(message === null ? [] : [message]);
  });
});
