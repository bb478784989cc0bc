// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { AgentJobStore, MESSAGES, type ExecuteContext, type ExecuteResult, type JobExecutor, type JobStorage } from "./jobs";
import { companionExecutor } from "./companionJobs";
import { CompanionSafetySwitch } from "./safety";
import { SafetySwitch } from "../security";
import { HoldItBotCore, botFromPrompt } from "./bots";

beforeEach(() => localStorage.clear());

function memory(initial: unknown = null): JobStorage & { value: unknown } {
  const s = {
    value: initial,
    read: () => s.value,
    write: (v: unknown) => {
      s.value = JSON.parse(JSON.stringify(v));
      return { ok: true as const, dropped: [] };
    },
  };
  return s;
}

const answering = (output: string, evidence: ExecuteResult["evidence"] = []): JobExecutor => async () => ({ output, evidence });
const tick = () => new Promise((r) => setTimeout(r, 0));

describe("the job store", () => {
  it("marks jobs a restart caught running, verifying or waiting as interrupted and never runs them", async () => {
    let ran = 0;
    const job = (id: string, status: string) => ({ id, squadId: "", agentId: "writer", prompt: "p", workspace: "", kind: "answer", dependencies: [], status, createdAt: 1, startedAt: 1, endedAt: 0, evidence: [], logs: [], output: "", error: "", verified: false, approval: status === "waiting_approval" ? { id: "a", summary: "x" } : null });
    const storage = memory({ agents: [], jobs: [job("a", "running"), job("b", "waiting_approval"), job("c", "verifying"), job("d", "completed")] });
    const store = new AgentJobStore({ storage, execute: async () => ((ran += 1), { output: "x" }) });
    await store.ready;
    await tick();
    expect(store.snapshot().jobs.map((j) => [j.id, j.status])).toEqual([
      ["a", "interrupted"],
      ["b", "interrupted"],
      ["c", "interrupted"],
      ["d", "completed"],
    ]);
    expect(store.snapshot().jobs[1]).toMatchObject({ error: MESSAGES.restarted, approval: null });
    expect(ran).toBe(0);
    expect((storage.value as { jobs: Array<{ status: string }> }).jobs[0].status).toBe("interrupted");
  });

  it.each<[string, "answer" | "action", JobExecutor, string, string]>([
    ["an answer job with a model answer completes", "answer", answering("Here it is", [{ type: "model", verified: false, summary: "Model answer" }]), "completed", ""],
    ["an action job whose only evidence is a model answer is blocked", "action", answering("I changed the files", [{ type: "model", verified: false, summary: "Model answer" }]), "blocked", MESSAGES.notEvidence],
    ["an action job with a verified tool result completes", "action", answering("Wrote a.txt", [{ type: "tool", verified: true, summary: "Write: a.txt" }]), "completed", ""],
    ["a tool error blocks", "action", answering("Tried", [{ type: "tool", verified: true, summary: "Read" }, { type: "tool_error", verified: false, summary: "Bash: exit 1" }]), "blocked", MESSAGES.toolFailed],
    ["an empty output fails", "answer", answering("   "), "failed", MESSAGES.empty],
    ["a provider failure text fails with that text", "answer", answering("Please sign in to continue."), "failed", "Please sign in to continue."],
    ["a blocked result blocks with its reason", "action", async () => ({ output: "", blocked: "No workspace" }), "blocked", "No workspace"],
    ["a thrown error fails with its message", "answer", async () => {
      throw new Error("HTTP 500");
    }, "failed", "HTTP 500"],
  ])("%s", async (_n, kind, execute, status, error) => {
    const store = new AgentJobStore({ storage: memory(), execute });
    const job = store.assign({ agentId: "writer", prompt: "Do it", kind });
    const done = await store.run(job.id);
    expect([done.status, done.error]).toEqual([status, error]);
    expect(done.verified).toBe(kind === "action" && status === "completed");
  });

  it.each([
    [{ agentId: "nobody", prompt: "x" }, MESSAGES.noAgent],
    [{ agentId: "writer", prompt: "  " }, MESSAGES.noGoal],
    [{ agentId: "writer", prompt: "x", dependencies: ["missing"] }, MESSAGES.badDependency],
  ])("refuses %j", (input, message) => {
    const store = new AgentJobStore({ storage: memory(), execute: answering("x") });
    expect(() => store.assign(input)).toThrow(message);
  });

  it("runs one job at a time and only from a startable state", async () => {
    let release!: () => void;
    const store = new AgentJobStore({ storage: memory(), execute: () => new Promise<ExecuteResult>((r) => (release = () => r({ output: "done" }))) });
    const a = store.assign({ agentId: "writer", prompt: "a" });
    const b = store.assign({ agentId: "writer", prompt: "b" });
    const running = store.run(a.id);
    await expect(store.run(b.id)).rejects.toThrow(MESSAGES.busy);
    release();
    expect((await running).status).toBe("completed");
    await expect(store.run(a.id)).rejects.toThrow(MESSAGES.badState);
  });

  it("a squad runs in order, each member given the previous results, and stops at a failure", async () => {
    const seen: string[][] = [];
    const store = new AgentJobStore({
      storage: memory(),
      execute: async (ctx) => {
        seen.push(ctx.dependencyOutputs.map((d) => d.output));
        return { output: ctx.agent.id === "producer" ? "" : `from ${ctx.agent.id}` };
      },
    });
    expect(() => store.assignSquad({ agentIds: ["writer", "writer"], prompt: "x" })).toThrow(MESSAGES.squadSize);
    const squad = store.assignSquad({ agentIds: ["writer", "illustrator", "producer", "scraper"], prompt: "Launch" });
    const result = await store.runSquad(squad[0].squadId);
    expect(seen).toEqual([[], ["from writer"], ["from illustrator"]]);
    expect(result.map((j) => j.status)).toEqual(["completed", "completed", "failed", "queued"]);
  });

  it("a permission request waits, shows its summary, and an abort denies it and cancels the job", async () => {
    let asked: Promise<boolean> | null = null;
    const store = new AgentJobStore({
      storage: memory(),
      execute: async (ctx: ExecuteContext) => {
        asked = ctx.requestPermission("Run npm test?", "appr-1");
        const ok = await asked;
        return { output: ok ? "ran" : "denied" };
      },
    });
    const job = store.assign({ agentId: "writer", prompt: "test it", kind: "action" });
    const run = store.run(job.id);
    await tick();
    expect(store.snapshot().jobs[0]).toMatchObject({ status: "waiting_approval", approval: { id: "appr-1", summary: "Run npm test?" } });
    store.cancel(job.id);
    expect(await asked).toBe(false);
    expect((await run).status).toBe("cancelled");
  });

  it("redacts keys and tokens with the shared redaction before keeping texts", async () => {
    const store = new AgentJobStore({ storage: memory(), execute: answering("token ghp_abcdefghijklmnopqrstuvwxyz0123456789 and Bearer abcdefghijklmnop") });
    const job = store.assign({ agentId: "writer", prompt: "use sk-abcdefghijklmnopqrstuv please" });
    expect(job.prompt).not.toMatch(/sk-abcdefghijklmnop/);
    const done = await store.run(job.id);
    expect(done.output).not.toMatch(/ghp_abcdefghij|Bearer abcdefghijklmnop/);
  });

  it("two windows' jobs are merged by id, not overwritten", async () => {
    const storage = memory();
    const a = new AgentJobStore({ storage, execute: answering("x") });
    const b = new AgentJobStore({ storage, execute: answering("y") });
    a.assign({ agentId: "writer", prompt: "from a" });
    await tick();
    b.assign({ agentId: "writer", prompt: "from b" });
    await tick();
    const stored = (storage.value as { jobs: Array<{ prompt: string }> }).jobs.map((j) => j.prompt).sort();
    expect(stored).toEqual(["from a", "from b"]);
  });
});

describe("the companion executor", () => {
  const ctx = (patch: Partial<ExecuteContext["job"]>, access: "answer" | "read" = "answer"): ExecuteContext =>
    ({
      agent: { id: "a", name: "A", instructions: "", access, model: "auto", builtin: true },
      job: { kind: "action", workspace: "", prompt: "p", ...patch },
      dependencyOutputs: [],
      signal: new AbortController().signal,
      update: () => {},
      requestPermission: async () => false,
    }) as unknown as ExecuteContext;
  const never = { run: async () => ({ result: "", status: "done" }) };
  it.each([
    ["an answer-only profile", ctx({}, "answer"), MESSAGES.answerOnly],
    ["no workspace", ctx({ workspace: "" }, "read"), MESSAGES.noWorkspace],
  ])("blocks an action job with %s", async (_n, c, message) => {
    expect(await companionExecutor({ action: never })(c)).toEqual({ output: "", blocked: message });
  });

  it("gives a read profile only the read tools", async () => {
    let tools: readonly string[] = [];
    await companionExecutor({ action: { run: async (_c, t) => ((tools = t), { result: "ok", status: "done" }) } })(ctx({ workspace: "/w" }, "read"));
    expect(tools).toEqual(["Read", "Glob", "Grep"]);
  });
});

describe("the safety switch", () => {
  it("allows three repairs of one incident and refuses the fourth", () => {
    const s = new CompanionSafetySwitch(new SafetySwitch());
    expect([1, 2, 3, 4].map(() => s.registerAttempt("inc-1"))).toEqual([
      { allowed: true, currentAttempts: 1 },
      { allowed: true, currentAttempts: 2 },
      { allowed: true, currentAttempts: 3 },
      { allowed: false, currentAttempts: 4 },
    ]);
    expect(s.registerAttempt("inc-2").allowed).toBe(true);
    s.resetAttempts("inc-1");
    expect(s.getAttempts("inc-1")).toBe(0);
  });

  it("a call scope cannot be entered twice, and the pause is the shared switch's", () => {
    const s = new CompanionSafetySwitch(new SafetySwitch());
    const seen: unknown[] = [];
    window.addEventListener("zemra:safety-switch-changed", (e) => seen.push((e as CustomEvent).detail));
    expect([s.enterCallScope("k"), s.enterCallScope("k")]).toEqual([true, false]);
    s.exitCallScope("k");
    expect(s.enterCallScope("k")).toBe(true);
    s.setAutonomousModificationsPaused(true);
    expect(s.isAutonomousModificationPaused()).toBe(true);
    expect(s.registerAttempt("inc-9").allowed).toBe(false);
    s.setAutonomousModificationsPaused(false);
    expect(seen).toEqual([{ isPaused: true }, { isPaused: false }]);
  });
});

describe("bots", () => {
  it.each([
    ["post good morning on instagram daily", "Instagram Good Morning Bot", "social", "schedule"],
    ["post on Instagram", "Instagram Bot", "social", "manual"],
    ["find leads at 10 am", "Lead & WhatsApp Bot", "growth", "schedule"],
    ["fix the bug in the parser", "Code Fixer Bot", "engineer", "manual"],
    ["ప్రతి రోజు screen mentor", "Screen Mentor Bot", "mentor", "schedule"],
    ["water the plants", "General Task Bot", "growth", "manual"],
  ])("%j", (text, name, category, trigger) => {
    expect(botFromPrompt(text)).toMatchObject({ name, category, triggerType: trigger });
  });

  function fakeEngine() {
    const created: Array<Record<string, unknown>> = [];
    const engine = {
      bots: new Map<string, Record<string, unknown>>(),
      createBot: (d: Record<string, unknown>) => (created.push(d), engine.bots.set(String(d.id), d), d),
      getBot: (id: string) => engine.bots.get(id) ?? null,
      updateBot: (id: string, d: Record<string, unknown>) => (created.push(d), engine.bots.set(id, d), d),
      runTask: () => ({ id: "run-1" }),
      waitForTask: async () => ({ id: "run-1", status: "waiting_approval", finalSummary: "", error: "" }),
      subscribe: () => () => {},
    };
    return { engine, created };
  }

  it("run every bot under confirm-risky, engineer bots with their three tools", async () => {
    const { engine, created } = fakeEngine();
    const core = new HoldItBotCore(() => engine as never, "test.bots");
    const r = await core.runBot("code-hygiene");
    expect(r).toEqual({ ok: false, output: "", status: "waiting_approval" });
    expect(created[0]).toMatchObject({ approvalPolicy: "confirm_risky", allowedTools: ["shell_exec", "read_file", "search_code"], retryPolicy: { maxAttempts: 1, backoffMs: 0 }, runtimeTarget: "desktop" });
    await core.runBot("screen-mentor");
    expect(created[1]).toMatchObject({ approvalPolicy: "confirm_risky", allowedTools: ["screen_guide"] });
  });

  it("refuses a missing or disabled bot", async () => {
    const { engine } = fakeEngine();
    const core = new HoldItBotCore(() => engine as never, "test.bots");
    await expect(core.runBot("nope")).rejects.toThrow("Bot not found.");
    core.toggleBot("reel-launch", false);
    await expect(core.runBot("reel-launch")).rejects.toThrow("Bot is disabled: Reel & Launch Video Bot");
    expect(core.listBots()).toHaveLength(5);
  });

  it("two windows' bots are merged by id", () => {
    const { engine } = fakeEngine();
    const a = new HoldItBotCore(() => engine as never, "test.bots");
    const b = new HoldItBotCore(() => engine as never, "test.bots");
    a.toggleBot("reel-launch", false);
    b.createAgentFromPrompt("fix the bug");
    const names = a.listBots().map((x) => [x.name, x.enabled]);
    expect(names).toContainEqual(["Reel & Launch Video Bot", false]);
    expect(names).toContainEqual(["Code Fixer Bot", true]);
    expect(names).toHaveLength(6);
  });
});
