// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { ProjectMemory, PROJECT_MEMORY_KEY } from "../memory/projectMemory";
import { AgentRegistry } from "./agentRegistry";
import { AgentRunner, TEMPLATES_NOT_AVAILABLE } from "./ruleRunner";
import { ToolRegistry } from "./toolRegistry";

const picked = { task: "chat", capability: "text", provider: "groq", model: "router-model", score: 1, reason: "picked by the router", fallbacks: ["gemini"] };

function runnerWith(memory: ProjectMemory, extra: ConstructorParameters<typeof AgentRunner>[0] = {}) {
  return new AgentRunner({ toolRegistry: new ToolRegistry(), agentRegistry: new AgentRegistry(), projectMemory: memory, modelRouter: { route: () => picked }, ...extra });
}

beforeEach(() => localStorage.clear());

describe("project memory in a rule run", () => {
  it("injects the matching memories, rates them, and records the run", async () => {
    const memory = new ProjectMemory({ projectId: "p1" });
    memory.saveDecision({ title: "Indentation", summary: "The project indents with tabs.", keywords: ["tabs", "indentation"] });
    const run = await runnerWith(memory).runAgentTask({ agentId: "zem_agent", input: "tabs indentation: calculate 1+1" });
    expect(run.status).toBe("completed");
    expect(run.plan[1]).toBe("Inject 1 semantic memory match(es) into context.");
    expect(run.memoryBlock).toBe("Relevant project memory:\n1. [decision] Indentation: The project indents with tabs.");
    expect(run.retrievalQuality).toMatchObject({ method: "embedding", contexts: 1 });
    expect(typeof run.retrievalQuality!.contextPrecision).toBe("number");
    const summary = memory.listRunSummaries()[0];
    expect(summary).toMatchObject({ title: "tabs indentation: calculate 1+1", source: "agentRunner" });
    expect(summary.keywords).toEqual(expect.arrayContaining(["zem_agent", "chat"]));
  });

  it.each([
    ["nothing stored", null, null],
    ["the retriever fails", new Error("index unreadable"), "Memory retrieval skipped: index unreadable"],
  ])("%s: no memory line, no rating, the run still completes", async (_label, failure, warning) => {
    const memory = new ProjectMemory({ projectId: "p2" });
    const retriever = {
      retrieve: async () => {
        if (failure) throw failure;
        return [];
      },
      buildContextBlock: () => "",
    };
    const run = await runnerWith(memory, { memoryRetriever: retriever }).runAgentTask({ input: "calculate 2*3" });
    expect(run.status).toBe("completed");
    expect(run.plan.some((l) => l.startsWith("Inject"))).toBe(false);
    expect(run.retrievalQuality).toBeNull();
    expect(run.warnings).toEqual(warning ? [warning] : []);
  });

  it("a rating that fails leaves the quality empty", async () => {
    const memory = new ProjectMemory({ projectId: "p3" });
    memory.saveBugNote({ title: "Crash on save", summary: "save crashed on empty names", keywords: ["save"] });
    const run = await runnerWith(memory, { rateRetrieval: async () => Promise.reject(new Error("no model")) }).runAgentTask({ input: "save crash calculate 1+1" });
    expect(run.plan[1]).toBe("Inject 1 semantic memory match(es) into context.");
    expect(run.retrievalQuality).toBeNull();
  });

  it("a storage that refuses the run summary loses nothing else", async () => {
    const memory = new ProjectMemory({ projectId: "p4" });
    const real = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key: string, value: string) {
      if (key === PROJECT_MEMORY_KEY) throw new DOMException("full", "QuotaExceededError");
      return real.call(this, key, value);
    };
    try {
      const run = await runnerWith(memory).runAgentTask({ input: "calculate 4/2" });
      expect(run.status).toBe("completed");
      expect(run.toolCalls[0].envelope).toMatchObject({ status: "ok", result: { result: 2 } });
    } finally {
      Storage.prototype.setItem = real;
    }
  });
});

describe("templates and routes", () => {
  it.each([
    ["no template service", null, ["Apply template api_designer."], [TEMPLATES_NOT_AVAILABLE("api_designer")]],
    ["a known template", { getTemplate: (id: string) => (id === "api_designer" ? { id, name: "API Designer" } : null) }, ["Apply template API Designer."], []],
    ["an unknown template", { getTemplate: () => null }, ["Apply template api_designer."], ["Unknown agent template: api_designer"]],
  ])("%s", async (_label, templates, planLines, warnings) => {
    const run = await runnerWith(new ProjectMemory({ projectId: "t" }), { templates }).runAgentTask({ agentId: "code_orchestrator", input: "design the api", selectedTemplate: "api_designer" });
    for (const line of planLines) expect(run.plan).toContain(line);
    expect(run.warnings).toEqual(warnings);
    expect(run.toolCalls.map((c) => [c.name, c.args.role])).toEqual([["create_sub_agent", "api_designer"]]);
  });

  it.each([
    ["zem_agent", {}, "zem-fast"],
    ["elvy_assistant", {}, "router-model"],
    ["zem_agent", { persona: "jarvis_style" }, "router-model"],
  ])("%s with %j is routed to %s", async (agentId, context, model) => {
    const run = await runnerWith(new ProjectMemory({ projectId: "r" })).runAgentTask({ agentId, input: "hello there", context });
    expect(run.modelRoute.model).toBe(model);
    expect(run.plan[0]).toBe(`Route task as chat using ${model}.`);
    if (model === "router-model") expect(run.modelRoute).toMatchObject({ provider: "groq", reason: "picked by the router", fallbacks: ["gemini"] });
  });

  it("a chosen skill is planned and searched for", async () => {
    const run = await runnerWith(new ProjectMemory({ projectId: "s" })).runAgentTask({ agentId: "reviewer", input: "look", selectedSkill: "security_audit" });
    expect(run.plan).toContain("Use skill Security Audit.");
    expect(run.toolCalls.map((c) => [c.name, c.args.query])).toEqual([["search_code", "security_audit"]]);
  });
});
