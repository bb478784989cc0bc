// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { ContextIntelligenceEngine, classifyIntent } from "./contextIntelligence";
import { computeJobStats, createJobEntry, scoreJobMatch, updateJobStatus, type JobEngineState } from "./jobTracker";
import { ZemAgentSquad } from "./squad";
import { UnifiedAgentOrchestrator } from "./unified";

beforeEach(() => localStorage.clear());

describe("classifyIntent", () => {
  it.each([
    ["teach me fractions", "tutor"],
    ["నాకు పాఠం చెప్పు", "tutor"],
    ["draw a diagram of the flowchart", "visual_2d"],
    ["ఒక బొమ్మ గీయి", "visual_2d"],
    ["show a 3d model of the engine", "visual_3d"],
    ["make an instagram reel for my shop", "creator"],
    ["every day at 9am send me the news", "flow"],
    ["ప్రతి రోజు రిపోర్ట్ పంపు", "flow"],
    ["scrape leads for sofas", "bot"],
    ["end to end squad for the launch", "squad"],
    ["refactor the parser", "code"],
    ["how to refactor the parser", "question"],
    ["update it", "question"],
  ])("%j → %s", (prompt, intent) => expect(classifyIntent(prompt).intent).toBe(intent));

  it.each([
    ["scrape leads", "bot_lead_hunter"],
    ["repair tests please", "bot_code_sweeper"],
    ["guide me through settings", "bot_screen_mentor"],
  ])("assigns %j to %s", (prompt, agent) => expect(classifyIntent(prompt).assignedAgent).toBe(agent));

  it("lets an explicitly chosen agent turn a question into code", () => {
    expect(classifyIntent("what is this", "Engineer").intent).toBe("code");
  });
});

describe("the context package", () => {
  it.each([
    ["update it", "Please specify what to update: Target file, component, or specific action was not specified."],
    ["hi", "Listening Boss, I am ready."],
    ["నమస్తే", null],
    ["update it in src/app.ts", null],
  ])("answers %j with %j", (input, reply) => {
    const engine = new ContextIntelligenceEngine();
    const pkg = engine.constructContextPackage(input);
    expect(engine.clarificationReply(pkg, engine.analyzeIntentAndDecompose(pkg))).toBe(reply);
  });

  it("does not ask which file when an active file is open", () => {
    const engine = new ContextIntelligenceEngine();
    const pkg = engine.constructContextPackage("update it", { activeFile: "src/a.ts" });
    expect(engine.analyzeIntentAndDecompose(pkg).needsClarification).toBe(false);
  });

  it.each([
    ["make it concise, in telugu, no shadows", ["No shadows or blur filters on UI elements", "Respond strictly in Telugu", "Keep response concise and direct"]],
    ["json only please", ["Format output as strict JSON with no markdown wrapping"]],
  ])("reads the constraints of %j", (input, constraints) => {
    expect(new ContextIntelligenceEngine().constructContextPackage(input).A.constraints).toEqual(constraints);
  });

  it.each([
    ["fix the button in src/App.tsx", "code_patch"],
    ["write a complete file for the parser", "complete_file"],
    ["write an audit report", "report"],
    ["hello", "direct_text"],
  ])("the format of %j is %s", (input, format) => expect(new ContextIntelligenceEngine().constructContextPackage(input).A.format).toBe(format));

  it("fails an answer with active box-shadow or a missing file, and a Telugu request answered in English", async () => {
    const engine = new ContextIntelligenceEngine();
    const pkg = engine.constructContextPackage("ఈ ఫైల్ src/a.ts edit చేయి");
    const plan = engine.analyzeIntentAndDecompose(pkg);
    const out = await engine.verifyAndDeliverOutcome(plan, "done: .card { box-shadow: 0 1px red }", pkg, async () => null);
    expect(out.isSatisfied).toBe(false);
    expect(out.failedChecks).toEqual(["Answer is not in Telugu", "Answer uses box-shadow (zero-shadow rule)", "Expected artifact missing on disk: src/a.ts"]);
  });
});

describe("the squad", () => {
  it.each([
    ["auto_edit", "Write", false],
    ["auto_edit", "RunCommand", true],
    ["auto_edit", "SocialPost", true],
    ["auto_edit", "ConnectorCall", true],
    ["confirm_risky", "Write", true],
    ["confirm_risky", "Read", false],
    ["manual", "RudoRun", true],
  ] as const)("in %s mode, %s asks: %s", (mode, tool, asks) => {
    const squad = new ZemAgentSquad();
    squad.setApprovalMode(mode);
    expect(squad.checkToolApproval(tool).requiresApproval).toBe(asks);
  });

  it("succeeds only when every sub-task returns a verified result", async () => {
    const squad = new ZemAgentSquad();
    expect(squad.subtasksFor("fix the bug and post a reel").map((t) => t.role)).toEqual(["engineer", "creator"]);
    const ok = await squad.executeCompoundGoal("fix the bug", { executor: async () => ({ ok: true, verified: true, text: "fixed" }) });
    expect(ok).toMatchObject({ success: true });
    const bad = await squad.executeCompoundGoal("fix the bug and post a reel", {
      executors: { engineer: async () => ({ ok: true, verified: true, text: "fixed" }), creator: async () => ({ ok: true, verified: false, text: "maybe" }) },
    });
    expect(bad.summary).toBe("Squad failed 1 of 2 subtask(s).");
  });
});

describe("the unified orchestrator", () => {
  it("never reports an empty answer as done", async () => {
    const o = new UnifiedAgentOrchestrator();
    o.configure({ answer: async () => "  " });
    const task = await o.execute("tell me about the weather");
    expect(task.status).toBe("failed");
    expect(task.outputSummary).toBe("AI service returned no usable answer. Check the connected provider and retry.");
  });

  it("completes a question with a real answer and answers a greeting without running anything", async () => {
    const o = new UnifiedAgentOrchestrator();
    o.configure({ answer: async () => "Sunny." });
    expect((await o.execute("tell me about the weather")).status).toBe("completed");
    expect((await o.execute("hi")).output).toBe("Listening Boss, I am ready.");
  });

  it("refuses a code run that verified nothing", async () => {
    const o = new UnifiedAgentOrchestrator();
    const runner = { runAgentTask: async () => ({ status: "completed", toolCalls: [], pendingApprovals: [], output: "nothing" }) };
    o.configure({ runner: runner as never });
    const task = await o.execute("refactor the parser");
    expect(task.outputSummary).toBe("Code agent produced no verified tool result; no change was reported as complete.");
  });
});

describe("the job tracker", () => {
  it("scores 10 words sharing 5 with the résumé and one listed skill at 56", () => {
    const profile = { resumeText: "alpha bravo charlie delta echo", skills: ["kotlin"] };
    expect(scoreJobMatch(profile, "alpha bravo charlie delta echo foxtrot golf hotel india kotlin").score).toBe(56);
  });

  it("needs a title and a description, stamps the first application, and counts responses", () => {
    const profile = { resumeText: "", skills: [], answerBank: { noticePeriod: "", expectedSalary: "", workAuthorization: "" } };
    expect(() => createJobEntry({ title: "Dev" }, profile)).toThrow("A job needs at least a title and a description.");
    const job = createJobEntry({ title: "Dev", description: "build things" }, profile);
    let state: JobEngineState = { profile, jobs: [job], searchRules: { targetRoles: [], salaryMin: 0, salaryMax: 0, matchThreshold: 50, dailyCap: 25, autoDraftEnabled: false } };
    state = updateJobStatus(state, job.id, "applied");
    const applied = state.jobs[0].appliedAt;
    expect(applied).not.toBeNull();
    state = updateJobStatus(state, job.id, "interviewing");
    expect(state.jobs[0].appliedAt).toBe(applied);
    expect(computeJobStats(state.jobs)).toMatchObject({ totalApplied: 1, responseRate: 100, pending: 0 });
  });
});
