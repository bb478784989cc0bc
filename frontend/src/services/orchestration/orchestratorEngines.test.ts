// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { unifiedMemory } from "../memory/unifiedMemory";
import { LIBRARY_KEY, readLibrary } from "../workflows/library";
import { contextIntelligenceEngine } from "./contextIntelligence";
import { NEEDS_TASK, NEEDS_WORKSPACE, NOTHING_TO_PAUSE, NOTHING_TO_RESUME, runOrchestrationCommand } from "./control";
import { BUILD_WORKSPACE_BUSY, CrossWorkspaceOrchestrator, buildHandoff, type BuildWorkspaceState, type GatewayExecutor } from "./gateway";
import { Orchestrator } from "./orchestrator";
import { generateProductHooks } from "./productHooks";
import { routeZemAgentRequest } from "./routing";
import { createRoutine, synthesizeRoutine } from "./routines";
import { contributeOrchestratorEngines, parseOrchestrationCommand } from "./slots";
import { UnifiedAgentOrchestrator, type Engines } from "./unified";

beforeEach(() => localStorage.clear());
afterEach(() => contributeOrchestratorEngines(null));

const CROSS = "build a todo app and automate a daily summary";

// Engines that say who ran; the squad's specialists all answer verified.
function recording(over: Engines = {}) {
  const ran: string[] = [];
  const verified = (role: string) => async () => (ran.push(`squad:${role}`), { ok: true, verified: true, text: `${role} did it` });
  const engines: Engines = {
    answer: async () => (ran.push("answer"), "Sunny."),
    runRoutine: async (p) => (ran.push("routine"), { ok: true, text: `Rudo routine "${p}" is in My Workflows (2 steps, draft).` }),
    runBot: async (agent) => (ran.push(`bot:${agent}`), { ok: true, text: "Leads listed." }),
    crossWorkspace: async () => (ran.push("cross"), { ok: true, text: 'Engineer: started "Todo App" (planning).\nRudo: Rudo routine "x" is in My Workflows (2 steps, draft).' }),
    squad: { lead: verified("lead"), engineer: verified("engineer"), automator: verified("automator"), creator: verified("creator"), mentor: verified("mentor") },
    fileSize: async () => null,
    ...over,
  };
  return { ran, engines };
}

describe("where the companion's orchestrator sends a request", () => {
  it.each([
    [CROSS, "cross_workspace", ["cross"], /^Engineer: started "Todo App"/],
    ["build a chess app and an automation to post it daily", "cross_workspace", ["cross"], /Rudo:/],
    ["automate a daily summary email at 9am", "flow", ["routine"], /^Rudo routine "automate a daily summary email at 9am" is in My Workflows/],
    ["make a launch video for my candle shop", "creator", [], /^Generated 5-Hook A\/B direct-response framework \(\w+(?:, \w+){4}\)$/],
    ["scrape leads for furniture stores", "bot", ["bot:bot_lead_hunter"], /^Leads listed\.$/],
    ["run the squad end to end on the signup bug", "squad", ["squad:engineer"], /^Squad completed 1 verified subtask\(s\)/],
    ["tell me about the weather", "question", ["answer"], /^Sunny\.$/],
  ])("%j → %s", async (prompt, intent, ran, output) => {
    const r = recording();
    const o = new UnifiedAgentOrchestrator();
    o.configure(r.engines);
    const task = await o.execute(prompt);
    expect([task.intent, task.status]).toEqual([intent, "completed"]);
    expect(r.ran).toEqual(ran);
    expect(task.output).toMatch(output);
  });

  it("a request for both workspaces goes by the cross-workspace route, the gateway agreeing", () => {
    expect(routeZemAgentRequest({ input: CROSS, source: "elvy" })).toMatchObject({ destination: "orchestrator", delegates: ["engineer", "flow"] });
  });

  it("fails, never done, when the workspaces did not take the request", async () => {
    const o = new UnifiedAgentOrchestrator();
    o.configure(recording({ crossWorkspace: async () => ({ ok: false, text: "Engineer: Choose a workspace folder before Engineer writes files.\nRudo: not started, because Engineer did not finish its part." }) }).engines);
    const task = await o.execute(CROSS);
    expect(task.status).toBe("failed");
    expect(task.outputSummary).toMatch(/^Engineer: Choose a workspace folder/);
  });

  it.each([
    ["missing on disk", async () => null, "failed", "Outcome verification failed: Expected artifact missing on disk: /w/leads.csv"],
    ["on disk", async () => 12, "completed", "Verified delivery: 3 checks passed."],
  ] as const)("a bot's file %s decides the task", async (_what, fileSize, status, summary) => {
    const o = new UnifiedAgentOrchestrator();
    o.configure(recording({ runBot: async () => ({ ok: true, text: "Leads saved.", files: ["/w/leads.csv"] }), fileSize }).engines);
    const task = await o.execute("scrape leads for furniture stores");
    expect(task.status).toBe(status);
    expect(task.outputSummary).toBe(summary);
  });

  it("without a routine builder a flow says so instead of claiming one", async () => {
    const task = await new UnifiedAgentOrchestrator().execute("automate a daily summary email at 9am");
    expect(task.outputSummary).toBe("Rudo routine was not created: the routine builder is not available in this build.");
  });

  it("creator hooks are the product hook generator's five", async () => {
    const task = await new UnifiedAgentOrchestrator().execute("make a launch video for my candle shop");
    expect(task.output).toBe(`Generated 5-Hook A/B direct-response framework (${generateProductHooks({ name: "x" }).map((h) => h.archetypeId).join(", ")})`);
    expect(task.evidence).toContain("5 hook scripts generated with camera direction and visual pacing");
  });

  it("the squad's creator part is the hook generator when the app gives none", async () => {
    const task = await new UnifiedAgentOrchestrator().execute("run the squad end to end for the social launch");
    expect([task.intent, task.status]).toEqual(["squad", "completed"]);
    expect(task.output).toMatch(/^Squad completed 1 verified subtask\(s\) across specialized agents/);
  });

  it("loads the app's engines with the first request, retries a failed load, and lets configured engines win", async () => {
    const loads = vi.fn();
    let fail = true;
    contributeOrchestratorEngines(async () => {
      loads();
      if (fail) throw new Error("chunk failed");
      return { runRoutine: async () => ({ ok: true, text: "from the app" }), answer: async () => "app answer" };
    });
    const o = new UnifiedAgentOrchestrator();
    o.configure({ answer: async () => "mine" });
    expect((await o.execute("automate a daily summary email at 9am")).outputSummary).toMatch(/not available in this build/);
    fail = false;
    expect((await o.execute("automate a daily summary email at 9am")).output).toBe("from the app");
    expect((await o.execute("tell me about the weather")).output).toBe("mine");
    expect(loads).toHaveBeenCalledTimes(2);
  });
});

describe("the context package remembers the conversation", () => {
  it("records each user and assistant turn in the project's memory and builds the next package from them", async () => {
    const o = new UnifiedAgentOrchestrator();
    o.configure({ answer: async () => "Sunny in Hyderabad." });
    await o.execute("tell me about the weather", { projectId: "p1" });
    expect(unifiedMemory.listTurns("p1").map((t) => [t.metadata.role, t.content]).sort()).toEqual([
      ["assistant", "Sunny in Hyderabad."],
      ["user", "tell me about the weather"],
    ]);
    const built = vi.spyOn(contextIntelligenceEngine, "constructContextPackage");
    await o.execute("remember that I work in Telugu and English", { projectId: "p1" });
    const pkg = built.mock.results[0].value as ReturnType<typeof contextIntelligenceEngine.constructContextPackage>;
    built.mockRestore();
    expect(pkg.F.turns.map((t) => t.content).sort()).toEqual(["Sunny in Hyderabad.", "tell me about the weather"]);
    expect(pkg.F.facts).toContain("I work in Telugu and English");
    expect(pkg.B.turns.slice(-2).map((t) => t.role)).toEqual(["user", "assistant"]);
  });
});

describe("the cross-workspace orchestrator", () => {
  const route = routeZemAgentRequest(CROSS);
  const run = (o: CrossWorkspaceOrchestrator) => o.execute({ request: { input: CROSS } as never, route, context: {}, runId: "r" });
  const says = (summary: string): GatewayExecutor => () => ({ status: "completed", summary });

  it("answers with the newest registration, the one before when it goes, and a fallback only alone", async () => {
    const o = new CrossWorkspaceOrchestrator();
    const first = says("first");
    o.register("rudo", says("fallback"), { fallback: true });
    const stop = o.register("rudo", first);
    o.register("rudo", says("late fallback"), { fallback: true });
    expect(await o.handlerOf("flow")!({} as never)).toMatchObject({ summary: "first" });
    stop();
    expect(await o.handlerOf("rudo")!({} as never)).toMatchObject({ summary: "fallback" });
  });

  it.each([
    [
      "a build that goes on while the routine is made",
      { status: "running", summary: 'started "Todo App" (planning). It goes on in the Engineer workspace.' },
      "running",
      ["running", "completed"],
      'Engineer: started "Todo App" (planning). It goes on in the Engineer workspace.\nRudo: routine stored.',
    ],
    ["a build that failed", { status: "error", error: "Choose a workspace folder before Engineer writes files." }, "error", ["error", "pending"], "Engineer: Choose a workspace folder before Engineer writes files.\nRudo: not started, because Engineer did not finish its part."],
    ["a build that finished", { status: "completed", summary: 'built "Todo App".' }, "completed", ["completed", "completed"], 'Engineer: built "Todo App".\nRudo: routine stored.'],
  ] as const)("%s", async (_what, engineer, status, steps, summary) => {
    const o = new CrossWorkspaceOrchestrator({ handlers: { engineer: () => engineer, rudo: says("routine stored.") } });
    const out = await run(o);
    expect(out.status).toBe(status);
    expect(out.plan.steps.map((s) => s.status)).toEqual(steps);
    expect(out.summary).toBe(summary);
    expect(out.output).toBeUndefined();
  });
});

describe("a build handed to the engineer workspace", () => {
  function workspace(submit: (s: BuildWorkspaceState, changed: () => void) => Promise<unknown>) {
    const listeners = new Set<() => void>();
    const state: BuildWorkspaceState = { stage: "idle", uiStage: "idle", plan: null, currentProject: null, messages: [], errors: [], blockedState: null };
    const changed = () => listeners.forEach((l) => l());
    return buildHandoff(
      {
        submit: () => submit(state, changed),
        state: () => ({ ...state }),
        subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
      },
      { takenMs: 200 },
    );
  }
  const input = { request: { input: "build a todo app" }, route: {}, context: {}, runId: "r" } as never;

  it.each([
    [
      "planned, waiting for approvals",
      (s: BuildWorkspaceState, changed: () => void) => {
        Object.assign(s, { stage: "planning", uiStage: "planning", plan: { title: "Todo App" }, messages: [{}] });
        changed();
        return new Promise(() => undefined);
      },
      { status: "running", summary: 'started "Todo App" (planning). It goes on in the Engineer workspace.' },
    ],
    [
      "built",
      async (s: BuildWorkspaceState) => Object.assign(s, { stage: "ready", plan: { title: "Todo App" }, currentProject: { title: "Todo App" }, messages: [{}] }),
      { status: "completed", summary: 'built "Todo App".' },
    ],
    [
      "blocked without a folder",
      async (s: BuildWorkspaceState) => Object.assign(s, { stage: "blocked", messages: [{}], blockedState: { message: "Choose a workspace folder before Engineer writes files." } }),
      { status: "error", error: "Choose a workspace folder before Engineer writes files." },
    ],
    ["busy with another build", async () => undefined, { status: "error", error: BUILD_WORKSPACE_BUSY }],
    ["still not planned after the wait", () => new Promise(() => undefined), { status: "running", summary: "has the request but has not planned it yet (idle); see the Engineer workspace." }],
  ] as const)("%s", async (_what, submit, expected) => {
    expect(await workspace(submit)(input)).toMatchObject(expected);
  });

  it("a thrown build is the step's error", async () => {
    await expect(workspace(async () => Promise.reject(new Error("disk full")))(input)).rejects.toThrow("disk full");
  });
});

// A rule runner whose fixer waits for the answer the test gives, as the
// user would in the approval prompt.
function fakeRunner() {
  const answers = new Map<string, (v: { status: string }) => void>();
  const seen: string[] = [];
  return {
    seen,
    answer: (id: string) => answers.get(id)?.({ status: "ok" }),
    runner: {
      async runAgentTask({ agentId }: { agentId: string }) {
        seen.push(agentId);
        const ids = agentId === "fixer" ? ["a1"] : [];
        return {
          status: ids.length ? "pending_approval" : "completed",
          output: `${agentId} done`,
          errors: [],
          toolCalls: [],
          pendingApprovals: ids.map((approvalId) => ({ approvalId, toolName: "write_file", riskLevel: "medium", reason: "write", preview: "", label: "", description: "", createdAt: "", taskId: "t" })),
        };
      },
      approveToolCall: (id: string) => new Promise((resolve) => answers.set(id, resolve)),
      rejectToolCall: () => undefined,
    },
  };
}

describe("/orchestrate, /pause and /resume", () => {
  it.each([
    ["/orchestrate fix the notes", { command: "orchestrate", args: "fix the notes" }],
    ["/multiagent tidy up", { command: "orchestrate", args: "tidy up" }],
    ["/plan-run", { command: "orchestrate", args: "" }],
    ["  /PAUSE ", { command: "pause", args: "" }],
    ["/resume", { command: "resume", args: "" }],
    ["/pauses", null],
    ["pause", null],
    ["/orchestrator x", null],
  ])("%j reads as %j", (text, parsed) => expect(parseOrchestrationCommand(text)).toEqual(parsed));

  it.each([
    ["pause", "", "/w", NOTHING_TO_PAUSE],
    ["resume", "", "/w", NOTHING_TO_RESUME],
    ["orchestrate", "", "/w", NEEDS_TASK],
    ["orchestrate", "fix it", "", NEEDS_WORKSPACE],
  ] as const)("with no run, %s %j says what to do", async (command, args, workspaceRoot, reply) => {
    const o = new Orchestrator({ runner: fakeRunner().runner as never });
    expect(await runOrchestrationCommand(command, args, { workspaceRoot, orchestrator: o })).toBe(reply);
  });

  it("a pause asked while a step waits for approval holds the run after the answer until resumed", async () => {
    const f = fakeRunner();
    const o = new Orchestrator({ runner: f.runner as never });
    const ctl = (command: "orchestrate" | "pause" | "resume", args = "") => runOrchestrationCommand(command, args, { workspaceRoot: "/w", orchestrator: o });
    expect(await ctl("orchestrate", "fix it")).toMatch(/^Orchestration paused at "[^"]+"\. .*Answer in the approval prompt to go on\.$/);
    expect(await ctl("orchestrate", "something else")).toBe('Another orchestration is paused: "fix it". Finish or cancel it in Jobs → Orchestrator first.');
    expect(await ctl("pause")).toMatch(/^The orchestration waits for your answer on "[^"]+"; after that it stays paused until \/resume\.$/);
    expect(await ctl("pause")).toBe("The orchestration is already paused. /resume continues it.");
    f.answer("a1");
    await vi.waitFor(() => expect(o.getState()?.currentStepIndex).toBe(2));
    await new Promise((r) => setTimeout(r, 20));
    expect(o.getState()).toMatchObject({ status: "paused", pauseRequested: true });
    expect(f.seen).toEqual(["code_orchestrator", "fixer"]);
    expect(await ctl("resume")).toMatch(/^Resumed\. Orchestration complete\./);
    expect(f.seen).toEqual(["code_orchestrator", "fixer", "reviewer", "tester", "zem_agent"]);
    expect(await ctl("pause")).toBe(NOTHING_TO_PAUSE);
  });
});

describe("the routine builder", () => {
  const templates = () => [{ id: "tpl-daily", name: "Daily summary digest", desc: "A daily summary mailed every morning", nodes: [{ id: "n1", type: "trigger-schedule", position: { x: 0, y: 0 }, data: {} }], edges: [] }] as never;

  it.each([
    ["a matching template", CROSS, "Daily summary digest", "tpl-daily"],
    ["the request's own words", "post my new blog articles to linkedin", null, null],
  ])("stores %s in My Workflows and reports what it read back", (_what, prompt, name, source) => {
    const r = synthesizeRoutine(prompt, { templates });
    expect(r.ok).toBe(true);
    const stored = readLibrary().workflows;
    expect(stored).toHaveLength(1);
    if (!r.ok) return;
    expect(stored[0]).toMatchObject({ workflowId: r.workflowId, ...(name ? { name } : {}) });
    expect((stored[0] as { sourceTemplateId?: string | null }).sourceTemplateId ?? null).toBe(source);
    expect(r.text).toBe(`Rudo routine "${stored[0].name}" is in My Workflows (${stored[0].nodes.length} step${stored[0].nodes.length === 1 ? "" : "s"}, draft).`);
  });

  it("says it was not created when the storage refuses it", () => {
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation((key) => {
      if (key === LIBRARY_KEY) throw new DOMException("full", "QuotaExceededError");
    });
    const r = synthesizeRoutine("post my new blog articles to linkedin");
    spy.mockRestore();
    expect(r.ok).toBe(false);
    expect(r.text).toMatch(/^Rudo routine was not created: /);
  });

  it("goes to the open flow editor when there is one, and reports only what the library holds", async () => {
    const cross = new CrossWorkspaceOrchestrator();
    expect((await createRoutine("post my new blog articles to linkedin", cross)).ok).toBe(true);
    cross.register("rudo", () => ({ status: "completed", artifacts: [{ type: "workflow", workflowId: "not-stored" }] }));
    expect(await createRoutine("post my blog to linkedin", cross)).toMatchObject({ ok: false, text: "Rudo routine was not created: the flows list did not keep it (the storage may be full)." });
    cross.register("rudo", () => ({ status: "error", error: "the canvas is read-only." }));
    expect((await createRoutine("post my blog to linkedin", cross)).text).toBe("Rudo routine was not created: the canvas is read-only.");
  });
});
