import { describe, expect, it } from "vitest";
import { AgentRegistry } from "./agentRegistry";
import { detectComplexity, EngineRouter } from "./engineRouter";

describe("agents", () => {
  it("copies an agent under a new id and keeps the original intact", () => {
    const registry = new AgentRegistry();
    const copy = registry.createAgent("reviewer", { instanceId: "rev-1" });
    expect(copy).toMatchObject({ id: "rev-1", baseId: "reviewer", name: "Reviewer", maxTurns: 6 });
    copy.tools.push("shell_exec");
    expect(registry.getAgent("reviewer")!.tools).toEqual(["read_file", "search_code"]);
    expect(registry.createAgent("fixer").id).toMatch(/^fixer-\d+$/);
  });

  it.each([
    ["Unknown agent: ghost", (r: AgentRegistry) => r.createAgent("ghost")],
    ["Agent requires an id", (r: AgentRegistry) => r.registerAgent({ name: "x" })],
  ])("%s", (message, act) => {
    expect(() => act(new AgentRegistry())).toThrow(message);
  });

  it("fills defaults for a registered agent", () => {
    expect(new AgentRegistry().registerAgent({ id: "x" })).toMatchObject({ name: "x", modelTier: "fast", maxTurns: 6, tools: [], systemPrompt: "" });
  });
});

describe("engine router", () => {
  it.each([
    ["run it offline with ollama", "local_first"],
    ["plan the migration", "architecture"],
    ["analyse the whole repo", "long_context"],
    ["x".repeat(3001), "long_context"],
    ["fix the login bug", "code"],
    ["hello", "simple"],
  ])("%s → %s", (text, complexity) => {
    expect(detectComplexity(text)).toBe(complexity);
  });

  it("prefers a local model only when one is available", () => {
    expect(new EngineRouter({ localAvailable: true }).route("offline please")).toEqual({ complexity: "local_first", model: "local-auto", fallback: "zem-coder" });
    expect(new EngineRouter().route("offline please")).toEqual({ complexity: "local_first", model: "zem-coder", fallback: null });
    expect(new EngineRouter().explainRoute("hi").reason).toBe("Short or general request; fast model is enough.");
  });
});

describe("provider profiles", () => {
  it("finds providers by capability, leaving out unavailable ones when asked", async () => {
    const { ProviderRegistry } = await import("./providerProfiles");
    const providers = new ProviderRegistry();
    expect(providers.findByCapability("image_generation").map((p) => p.id)).toEqual(["openai", "nvidia"]);
    expect(providers.findByCapability("local").map((p) => p.id)).toEqual(["zem-local", "ollama"]);
    expect(providers.findByCapability("local", { availableOnly: true }).map((p) => p.id)).toEqual(["zem-local"]);
    expect(providers.register({ id: "x", name: "X", defaultModel: "m" })).toMatchObject({ costLevel: 3, maxContext: 0, available: true });
  });
});
