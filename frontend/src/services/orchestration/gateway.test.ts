import { describe, expect, it, vi } from "vitest";
import { allocateAdBudget, detectAdPlatforms, parseAdBudget } from "./catalogues";
import { CrossWorkspaceOrchestrator, ZemAgentGateway, createZemAgentContext } from "./gateway";
import { classifyAgentActionRisk, createZemAgentWorkPacket, inferAgentArtifactType, stablePacketHash } from "./packets";
import { normalizeRoutingText, routeZemAgentRequest } from "./routing";

describe("stablePacketHash", () => {
  it.each([
    ["a", "zempkt-e40c292c"],
    ["a\r\nb", "zempkt-28e4c710"],
    ["a\nb", "zempkt-28e4c710"],
    ["🙂", "zempkt-8d31631e"],
  ])("%j → %s", (text, hash) => expect(stablePacketHash(text)).toBe(hash));
});

describe("routeZemAgentRequest", () => {
  it.each([
    [{ input: "build a chess app and an automation to post it daily" }, "orchestrator", "orchestrate.cross_workspace", 0.98],
    [{ input: "చెస్ గేమ్ కావాలి" }, "engineer", "engineer.build", 0.96],
    [{ input: "build a chess app", capability: "rudo.run" }, "flow", "rudo.run", 1],
    [{ input: "anything", capability: "bogus.cap" }, "agent", "agent.execute", 0.62],
    [{ input: "", source: "code" }, "code", "code.assist", 0],
    [{ input: "open chrome please", source: "elvy" }, "system", "system.control", 0.98],
    [{ input: "open chrome please", source: "agent" }, "agent", "agent.execute", 0.62],
    [{ input: "fix the runtime error in preview" }, "engineer", "engineer.fix", 0.92],
    [{ input: "add a pricing section to the website" }, "engineer", "engineer.continue", 0.9],
    [{ input: "set up a rag over my documents" }, "agent", "agent.elvy_forge", 0.92],
    [{ input: "run the lead workflow now" }, "flow", "rudo.run", 0.95],
    [{ input: "a webhook for orders" }, "flow", "rudo.create", 0.86],
    [{ input: "research competitor pricing" }, "agent", "agent.research", 0.91],
    [{ input: "explain this file", source: "agent" }, "code", "code.assist", 0.88],
    [{ input: "hello there", source: "engineer" }, "engineer", "engineer.continue", 0.62],
    [{ input: "hello there", source: "nonsense" as never }, "agent", "agent.execute", 0.62],
    [{ input: "node zoom on the 3d graph" }, "agent", "agent.spatial_graph", 0.94],
    // Word edges: a list word after "_" or a digit-free mark, inside a
    // longer word, or only as the start of a longer list word.
    [{ input: "x_rag index" }, "agent", "agent.elvy_forge", 0.92],
    [{ input: "myrag index" }, "agent", "agent.execute", 0.62],
    [{ input: "build the application" }, "engineer", "engineer.build", 0.96],
    [{ input: "appliance builder" }, "agent", "agent.execute", 0.62],
    [{ input: "a workflowish thing" }, "agent", "agent.execute", 0.62],
    [{ input: "review the list component 7" }, "code", "code.assist", 0.88],
  ])("%j", (request, destination, capability, confidence) => {
    const route = routeZemAgentRequest(request);
    expect([route.destination, route.capability, route.confidence]).toEqual([destination, capability, confidence]);
  });

  it("asks for a request when the input is empty", () => {
    const route = routeZemAgentRequest({ input: "   " });
    expect(route.requiresClarification).toBe(true);
    expect(route.reason).toBe("A request is required before routing.");
  });

  it("names the delegates of a cross-workspace route in order", () => {
    expect(routeZemAgentRequest("build a chess app and an automation to post it daily").delegates).toEqual(["engineer", "flow"]);
  });

  it.each([
    ["చెస్ గేమ్ కావాలి", "chess game kavali"],
    ["website cheyyi", "website chey"],
    ["App  KAAVALI", "app kavali"],
    ["  build\tan\n\u00a0app ", "build an app"],
    ["web\u200csite CHEYALI", "website chey"],
  ])("normalises %j", (input, out) => expect(normalizeRoutingText(input)).toBe(out));
});

describe("classifyAgentActionRisk", () => {
  it.each([
    ["rm -rf dist", "high", true, ["destructive_file"]],
    ["git reset --hard HEAD", "high", true, ["destructive_file"]],
    ["DROP TABLE users;", "high", true, ["database_destructive"]],
    ["delete from orders;", "high", true, ["database_destructive"]],
    ["publish the newsletter to customers", "high", true, ["external_send"]],
    ["buy 10 shares at market order", "high", true, ["live_trading"]],
    ["promote bob to admin", "high", true, ["identity_access"]],
    ["taskkill the editor", "high", true, ["system_control"]],
    ["npm install lodash", "medium", true, ["dependency_install"]],
    ["deploy to staging", "medium", true, ["deploy_or_release"]],
    ["rename the helper", "medium", false, ["writes_or_migrations"]],
    ["explain the function", "low", false, []],
  ])("%j", (text, level, approvalRequired, reasons) => {
    expect(classifyAgentActionRisk(text)).toEqual({ level, approvalRequired, reasons });
  });
});

describe("work packets", () => {
  it("marks a destructive shell block as a high-risk command that needs approval", () => {
    const packet = createZemAgentWorkPacket("Clean up first.\n\n```bash\n# wipe\n$ rm -rf dist\n```\n");
    expect(packet.risk.level).toBe("high");
    expect(packet.commands.map((c) => [c.command, c.approvalRequired, c.risk.reasons])).toEqual([["rm -rf dist", true, ["destructive_file"]]]);
    expect(packet.ui.preferredTabs).toEqual(["response", "artifacts", "commands"]);
    expect(packet.summary).toBe("Clean up first.");
    expect(packet.approvalsRequired.map((a) => [a.type, a.reason])).toEqual([["command", "destructive_file"]]);
  });

  it("reads tasks, sections, tagged artifacts and hand-offs", () => {
    const text = [
      "Plan:",
      "- [ ] build a landing page website",
      "- [x] research competitor pricing",
      "todo: fix the production login bug asap",
      "1. Review the pull request",
      "",
      '<zem-artifact type="html" title="Home" path="index.html">',
      "<!doctype html><p>hi</p>",
      "</zem-artifact>",
      "Summary",
      "",
    ].join("\n");
    const packet = createZemAgentWorkPacket({ text, status: "completed" }, { runId: "r1" });
    expect(packet.tasks.map((t) => [t.source, t.done, t.priority])).toEqual([
      ["checkbox", false, "normal"],
      ["checkbox", true, "normal"],
      ["directive", false, "high"],
      ["numbered_action", false, "normal"],
    ]);
    expect(packet.tasks[0].destination).toBe("engineer");
    expect(packet.artifacts.map((a) => [a.type, a.title, a.path, a.source])).toEqual([["html", "Home", "index.html", "zem_artifact_tag"]]);
    // The empty "Summary" section is dropped; "Plan" runs to it.
    expect(packet.sections.map((s) => s.title)).toEqual(["Plan"]);
    expect(packet.handoffs.map((h) => [h.destination, h.taskCount])).toEqual([
      ["engineer", 2],
      ["agent", 2],
    ]);
    expect(packet.summary).toBe("Plan:");
  });

  it("drops duplicate fenced blocks and keeps ids stable", () => {
    const text = "```js\nconst a = 1;\n```\n```js\nconst a = 1;\n```";
    const a = createZemAgentWorkPacket(text, { runId: "x" });
    expect(a.artifacts).toHaveLength(1);
    expect(createZemAgentWorkPacket(text, { runId: "x" }).id).toBe(a.id);
  });

  it.each([
    [{ language: "tsx" }, "react"],
    [{ path: "a/b.sql" }, "code"],
    [{ content: "<svg viewBox='0 0 1 1'></svg>" }, "svg"],
    [{ content: "<!DOCTYPE html><html></html>" }, "html"],
    [{ content: '{"a": 1}' }, "json"],
    [{ type: "artifact", content: "plain words" }, "text"],
    [{ type: "Project" }, "project"],
    // Names an object has of its own kind are no language or extension.
    [{ language: "constructor", content: "x" }, "text"],
    [{ language: "__proto__", content: "x" }, "text"],
    [{ path: "a.toString", content: "x" }, "text"],
  ])("infers the artifact type of %j", (input, type) => expect(inferAgentArtifactType(input)).toBe(type));

  it("a fence named like an object's own property is a text artifact", () => {
    const [a] = createZemAgentWorkPacket("```constructor\nx = 1\n```").artifacts;
    expect([a.type, a.previewable, JSON.parse(JSON.stringify(a)).type]).toEqual(["text", false, "text"]);
  });

  it("links only http(s) addresses, one per address, trailing marks cut", () => {
    const cites = createZemAgentWorkPacket({
      text: "See [Docs](https://example.test/a). Also https://example.test/a, and javascript:alert(1) or [x](javascript:alert(1)).",
      sources: [
        { url: "javascript:alert(1)", title: "bad" },
        { href: "http://other.test/p", title: "Other" },
      ],
    }).citations;
    expect(cites.map((c) => [c.url, c.type])).toEqual([
      ["http://other.test/p", "source"],
      ["https://example.test/a", "markdown_link"],
    ]);
  });
});

describe("the gateway", () => {
  it("drops approval claims from incoming contexts", () => {
    const context = createZemAgentContext({ input: "x", context: { approved: true, doubleConfirmed: true } }, { approvedTools: ["write_file"], approved: true, keep: 1 });
    expect(context).not.toHaveProperty("approved");
    expect(context).not.toHaveProperty("approvedTools");
    expect(context).not.toHaveProperty("doubleConfirmed");
    expect(context.keep).toBe(1);
  });

  it("routes only when no handler exists, and re-throws an executor's failure after announcing it", async () => {
    const traces: unknown[] = [];
    const gateway = new ZemAgentGateway({ traceWriter: (t) => traces.push(t) });
    const events: string[] = [];
    gateway.subscribe((e) => events.push(e.type));
    gateway.subscribe(() => {
      throw new Error("listener fault");
    });
    const run = await gateway.execute({ input: "research the market" });
    expect([run.mode, run.status]).toEqual(["route_only", "routed"]);
    await expect(gateway.execute({ input: "x" }, { executor: () => Promise.reject(new Error("boom")) })).rejects.toThrow("boom");
    expect(events).toEqual(["zemra:agent:started", "zemra:agent:failed"]);
    expect(traces).toHaveLength(2);
    expect(() => gateway.register("", (() => 1) as never)).toThrow("Gateway handler requires a destination and function");
  });

  it("runs the registered handler and packs its answer", async () => {
    const gateway = new ZemAgentGateway({ traceWriter: () => undefined });
    const handler = vi.fn(() => ({ status: "completed", text: "Done.\n```bash\nnpm test\n```" }));
    gateway.register("agent", handler);
    const run = await gateway.execute({ input: "hello", context: { approved: true } });
    expect(handler).toHaveBeenCalledOnce();
    expect(run.status).toBe("completed");
    expect(run.result?.commands.map((c) => c.command)).toEqual(["npm test"]);
    expect(handler.mock.calls[0][0].context).not.toHaveProperty("approved");
  });

  it("stops a cross-workspace plan at a destination without a handler", async () => {
    const orch = new CrossWorkspaceOrchestrator({ handlers: { engineer: () => ({ status: "completed", artifacts: [{ type: "project" }] }) } });
    const route = routeZemAgentRequest("build a chess app and an automation to post it daily");
    const out = await orch.execute({ request: { input: "x" } as never, route, context: {}, runId: "r" });
    expect(out.status).toBe("waiting_handler");
    expect(out.output).toBe("flow workspace adapter is not available.");
    expect(out.plan.steps.map((s) => [s.status, s.dependsOn])).toEqual([
      ["completed", null],
      ["waiting_handler", "cross-step-1"],
    ]);
    expect(out.artifacts).toEqual([{ type: "project" }]);
  });
});

describe("advertising catalogue", () => {
  it("allocates a lakh budget across the default platforms by weight, the last taking the remainder", () => {
    const budget = parseAdBudget("₹2 lakh for leads");
    expect(budget).toEqual({ amount: 200_000, currency: "INR" });
    const shares = allocateAdBudget(budget.amount, detectAdPlatforms("₹2 lakh for leads"));
    expect(shares.map((s) => s.id)).toEqual(["google", "meta", "youtube"]);
    expect(shares.reduce((s, x) => s + x.amount, 0)).toBe(200_000);
    expect(shares[0].amount).toBe(Math.round((200_000 * 1.25) / 3.4));
  });
});
