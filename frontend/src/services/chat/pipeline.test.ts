import { describe, expect, it } from "vitest";
import { TokenOptimizer } from "../providers/tokenOptimizer";
import { compressMessages, compressReport, parseLevel } from "./compress";
import { ZemMultiAgent, type PipelineRun } from "./multiAgent";
import { agentIdentifier, parseAgent, parseGenerated, ZemAgentFactory, type AgentsIo } from "./customAgents";

describe("/compress", () => {
  it("optimises all but the last six messages and counts both sides", () => {
    const wordy = "Sure! Here is the answer.\n\n\n\nSame paragraph here.\n\nSame paragraph here.\n\n" + "x    y    z ".repeat(40);
    const messages = Array.from({ length: 10 }, (_, i) => ({ id: String(i), content: wordy }));
    const { messages: out, before, after } = compressMessages(messages, new TokenOptimizer("aggressive"));
    expect(out.slice(-6)).toEqual(messages.slice(-6));
    for (const m of out.slice(0, 4)) expect(m.content.length).toBeLessThan(wordy.length);
    expect(after).toBeLessThan(before);
    expect(compressReport(before, after)).toMatch(new RegExp(`^Compressed: ${before} to ${after} tokens \\(saved ${before - after}, \\d+%\\)$`));
  });

  it.each([
    [1000, 250, "Compressed: 1000 to 250 tokens (saved 750, 75%)"],
    [0, 0, "Compressed: 0 to 0 tokens (saved 0, 0%)"],
  ])("the report of %d → %d", (b, a, text) => expect(compressReport(b, a)).toBe(text));

  it.each([
    ["light", "light"],
    [" Aggressive ", "aggressive"],
    ["auto", "auto"],
    ["max", null],
    ["", null],
  ])("level %j is %j", (t, want) => expect(parseLevel(t)).toBe(want));
});

function scripted(replies: Record<string, PipelineRun[]>) {
  const calls: Array<{ role: string; task: string }> = [];
  const messages: string[] = [];
  const logs: string[] = [];
  const agent = new ZemMultiAgent({
    run: async (task, role) => {
      const name = role;
      calls.push({ role: name, task });
      return replies[name].shift() ?? { status: "failed", result: "no reply" };
    },
    optimize: (t) => `OPTIMISED(${t.length})`,
    onLog: (m) => logs.push(m),
    onMessage: (m) => messages.push(m.split("\n")[0]),
    aborted: () => false,
  });
  return { agent, calls, messages, logs };
}

const done = (result: string): PipelineRun => ({ status: "done", result });
const failed: PipelineRun = { status: "failed", result: "" };

describe("the multi-agent pipeline", () => {
  it.each([
    [
      "plan, implement, review clean",
      { architect: [done("1. edit a.ts")], executor: [done("edited a.ts")], reviewer: [done("Looks fine.")] },
      ["architect", "executor", "reviewer"],
      ["## Architecture Plan", "## Implementation", "## Review", "Multi-agent task complete."],
    ],
    [
      "a review naming a bug gets one fixing run",
      { architect: [done("plan")], executor: [done("impl"), done("fixed it")], reviewer: [done("There is a bug in a.ts")] },
      ["architect", "executor", "reviewer", "executor"],
      ["## Architecture Plan", "## Implementation", "## Review", "## Fixed", "Multi-agent task complete."],
    ],
    [
      "the executor is tried three times",
      { architect: [done("plan")], executor: [failed, failed, done("impl")], reviewer: [done("ok")] },
      ["architect", "executor", "executor", "executor", "reviewer"],
      ["## Architecture Plan", "## Implementation", "## Review", "Multi-agent task complete."],
    ],
    ["a failed architect runs the task once as a single agent", { architect: [failed], single: [done("did it")] }, ["architect", "single"], ["did it"]],
  ])("%s", async (_n, replies, roles, headings) => {
    const { agent, calls, messages } = scripted(replies as Record<string, PipelineRun[]>);
    const r = await agent.run("build a CLI");
    expect(r.status).toBe("done");
    expect(calls.map((c) => c.role)).toEqual(roles);
    expect(messages).toEqual(headings);
  });

  it("three failed executor runs fail the task, and nothing is reviewed", async () => {
    const { agent, calls } = scripted({ architect: [done("plan")], executor: [failed, failed, failed], reviewer: [done("ok")] });
    expect((await agent.run("t")).status).toBe("failed");
    expect(calls.map((c) => c.role)).toEqual(["architect", "executor", "executor", "executor"]);
  });

  it("the reviewer reads at most 3,000 characters of the implementation; a long task is optimised first", async () => {
    const { agent, calls } = scripted({ architect: [done("plan")], executor: [done("y".repeat(5000))], reviewer: [done("ok")] });
    await agent.run("x".repeat(30_000));
    expect(calls[0].task).toBe("OPTIMISED(30000)");
    expect(calls[2].task.match(/y+/)![0].length).toBe(3000);
  });
});

function memIo(files: Record<string, string>): AgentsIo & { files: Map<string, string> } {
  const m = new Map(Object.entries(files));
  return {
    files: m,
    readDir: async (dir) => {
      const names = [...m.keys()].filter((p) => p.startsWith(`${dir}/`)).map((p) => p.slice(dir.length + 1));
      if (!names.length) throw new Error("ENOENT");
      return names.map((name) => ({ name, isFile: true }));
    },
    readFile: async (p) => {
      const v = m.get(p);
      if (v === undefined) throw new Error("ENOENT");
      return v;
    },
    writeFile: async (p, c) => void m.set(p, c),
    createDir: async () => undefined,
    deleteEntry: async (p) => void m.delete(p),
  };
}

describe("custom agents", () => {
  it.each([
    ["Code Reviewer!!", "code-reviewer"],
    ["--Hello__World--", "hello-world"],
    ["", "custom-agent"],
    ["✨✨", "custom-agent"],
    ["a".repeat(60), "a".repeat(48)],
  ])("identifier of %j is %j", (t, want) => expect(agentIdentifier(t)).toBe(want));

  it("a file from the workspace gives only its name and prompt; the tools it lists are kept aside", () => {
    const a = parseAgent(JSON.stringify({ identifier: "Rev", systemPrompt: "Review code.", allowedTools: ["Bash"], approved: true, icon: "🔍🔍🔍🔍🔍🔍" }));
    expect(a).toMatchObject({ identifier: "rev", name: "rev", systemPrompt: "Review code.", icon: "🔍🔍🔍🔍", model: "auto", memory: true });
    expect(a).not.toHaveProperty("approved");
  });

  it.each([
    ["no prompt", JSON.stringify({ identifier: "x" })],
    ["no identifier", JSON.stringify({ systemPrompt: "p" })],
    ["not JSON", "{"],
    ["an array", "[]"],
  ])("a file with %s is not an agent", (_n, text) => expect(parseAgent(text)).toBeNull());

  it("loads the folder's agents, skipping broken files and repeated identifiers; save and delete go to .zem-agents", async () => {
    const io = memIo({
      "/w/.zem-agents/a.json": JSON.stringify({ identifier: "helper", systemPrompt: "Help." }),
      "/w/.zem-agents/b.json": "not json",
      "/w/.zem-agents/c.json": JSON.stringify({ identifier: "Helper", systemPrompt: "Another." }),
      "/w/.zem-agents/notes.txt": "x",
    });
    const f = new ZemAgentFactory("/w", io);
    expect((await f.loadAll()).map((a) => [a.identifier, a.systemPrompt])).toEqual([["helper", "Help."]]);
    const path = await f.save({ name: "Doc Writer", systemPrompt: "Write docs." });
    expect(path).toBe("/w/.zem-agents/doc-writer.json");
    expect(JSON.parse(io.files.get(path)!)).toMatchObject({ identifier: "doc-writer", name: "Doc Writer", version: "1.0" });
    await f.delete("doc-writer");
    expect(io.files.has(path)).toBe(false);
    await expect(new ZemAgentFactory("", io).save({ systemPrompt: "x" })).rejects.toThrow("A workspace is required before creating agents.");
  });

  it.each([
    ["a clean reply", 'Here: {"identifier":"api-helper","icon":"🛠","description":"d","whenToUse":"w","systemPrompt":"p"}', "api-helper"],
    ["a reply cut inside a string", '{"identifier":"api-helper","icon":"🛠","description":"d","whenToUse":"w","systemPrompt":"p', "api-helper"],
    ["an identifier in use", '{"identifier":"taken","icon":"x","description":"d","whenToUse":"w","systemPrompt":"p"}', `taken-${(1_700_000_000_000).toString(36)}`],
  ])("the generator reads %s", (_n, reply, id) => {
    expect(parseGenerated(reply, ["taken"], 1_700_000_000_000).identifier).toBe(id);
  });

  it("the generator names the missing field", () => {
    expect(() => parseGenerated('{"identifier":"a","icon":"x","description":"d","systemPrompt":"p"}', [])).toThrow("Missing field: whenToUse");
  });
});
