// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { BackgroundAgentManager, FileWatcher, GitWatcher, RuntimeWatcher, TestWatcher, answerFindingsQuestion } from "./background";
import { AutoFixEngine, RecoveryManager, WorkspaceHealth, incidentBus, repairPrompt, sanitizeIncidentText, type HealthIssue } from "./health";
import { AUTONOMOUS_PAUSED, safetySwitch } from "../security";
import { Orchestrator } from "./orchestrator";
import { SwarmCoordinator, SwarmManager } from "./swarm";
import { healthResults, healthSignals } from "./healthResults";
import { INCIDENT_GONE, INCIDENT_RESOLVED, listenForAgentFailures, recordHealthResult, recordToolFailure, startIncidentRepair } from "./selfHealing";
import { reportToolFailure } from "../agents/loop/toolFailures";

beforeEach(() => localStorage.clear());

// A rule runner whose step-2 and step-4 calls wait for answers the test
// gives, as the user would in the approval prompt.
function fakeRunner(approvalsAt: Record<string, string[]> = {}, throwsAt: string[] = []) {
  const answers = new Map<string, (v: { status: string; reason?: string }) => void>();
  const rejected: string[] = [];
  const seen: string[] = [];
  return {
    seen,
    rejected,
    answer: (id: string, status: "ok" | "rejected") => answers.get(id)?.({ status, ...(status === "rejected" ? { reason: "Denied by user." } : {}) }),
    runner: {
      async runAgentTask({ agentId, input }: { agentId: string; input: string }) {
        seen.push(agentId);
        if (throwsAt.includes(agentId)) throw new Error(`${agentId} broke`);
        const ids = approvalsAt[agentId] ?? [];
        return {
          status: ids.length ? "pending_approval" : "completed",
          output: `${agentId} did ${input}`,
          errors: [],
          toolCalls: [],
          pendingApprovals: ids.map((approvalId) => ({ approvalId, toolName: "write_file", riskLevel: "medium", reason: "write", preview: "", label: "", description: "", createdAt: "", taskId: "t" })),
        };
      },
      approveToolCall: (id: string) => new Promise((resolve) => answers.set(id, resolve)),
      rejectToolCall: (id: string) => void rejected.push(id),
    },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("the orchestrator", () => {
  it("pauses at step 2 until both of its approvals are answered, then runs on", async () => {
    const f = fakeRunner({ fixer: ["a1", "a2"] });
    const o = new Orchestrator({ runner: f.runner as never });
    const paused = (await o.runOrchestrationTask({ input: "fix it" })) as { status: string; currentStepIndex: number };
    expect([paused.status, paused.currentStepIndex]).toEqual(["paused", 1]);
    f.answer("a1", "ok");
    await flush();
    expect(o.getState()?.status).toBe("paused");
    expect(await o.resume()).toMatchObject({ status: "paused" });
    f.answer("a2", "ok");
    await vi.waitFor(() => expect(o.getState()?.status).toBe("completed"));
    expect(f.seen).toEqual(["code_orchestrator", "fixer", "reviewer", "tester", "zem_agent"]);
    expect(o.getState()?.finalSummary).toBe("Orchestration complete. 5/5 steps completed. No approvals pending.");
  });

  it("cancels the whole run when the user rejects one call, withdrawing the other", async () => {
    const f = fakeRunner({ fixer: ["a1", "a2"] });
    const o = new Orchestrator({ runner: f.runner as never });
    await o.runOrchestrationTask({ input: "fix it" });
    f.answer("a1", "rejected");
    await vi.waitFor(() => expect(o.getState()?.status).toBe("cancelled"));
    expect(f.rejected).toEqual(["a2"]);
    expect(o.getState()?.finalSummary).toMatch(/^Approval rejected for write_file\. Safe summary only\. 1\/5 steps completed\./);
    expect(f.seen).not.toContain("reviewer");
  });

  it("records a step that throws and goes on", async () => {
    const f = fakeRunner({}, ["reviewer"]);
    const o = new Orchestrator({ runner: f.runner as never });
    const done = (await o.runOrchestrationTask({ input: "x" })) as { status: string; errors: unknown[]; finalSummary: string };
    expect(done.status).toBe("completed");
    expect(done.errors).toEqual([{ stepId: "step-3", error: "reviewer broke" }]);
    expect(done.finalSummary).toContain("1 errors recorded.");
  });

  it("keeps running when the storage is full", async () => {
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const o = new Orchestrator({ runner: fakeRunner().runner as never });
    const done = await o.runOrchestrationTask({ input: "x" });
    spy.mockRestore();
    expect(done.status).toBe("completed");
  });

  it("hands a whole-repo request to the swarm", async () => {
    const o = new Orchestrator({ runner: fakeRunner().runner as never });
    const out = (await o.runOrchestrationTask({ input: "/swarm review the entire codebase" })) as { swarmId?: string; input: string };
    expect(out.swarmId).toMatch(/^swarm-/);
    expect(out.input).toBe("review the entire codebase");
  });
});

describe("swarms", () => {
  const c = new SwarmCoordinator();
  it.each([
    [1, 2],
    [20, 16],
    [undefined, 4],
  ])("agent count %s gives %i assignments", (count, n) => expect(c.createAssignments("do it", { agentCount: count })).toHaveLength(n));

  const voters = ["fixer", "tester", "reviewer", "researcher"];
  it.each([
    [["agree", "agree", "disagree", "disagree"], "rejected", "reviewer"],
    [["agree", "disagree", "agree", "disagree"], "accepted", "reviewer"],
    [["agree", "agree", "disagree", "agree"], "accepted", "majority"],
    [["disagree", "disagree", "agree", "disagree"], "rejected", "majority"],
  ] as const)("votes %j (the reviewer third) give %s by %s", (votes, decision, by) => {
    const r = c.resolveConsensus(votes.map((vote, i) => ({ agentId: voters[i], vote })), "x");
    expect([r.decision, r.decidedBy]).toEqual([decision, by]);
  });

  it("turns concurrency 3 into 4 and runs every assignment", async () => {
    const f = fakeRunner();
    const state = await new SwarmManager({ runner: f.runner as never }).runSwarmTask({ input: "debug the crash", agentCount: 5, concurrency: 3 });
    expect([state.concurrency, state.mode, state.progress, state.status]).toEqual([4, "debug", 100, "completed"]);
    expect(f.seen).toEqual(["fixer", "tester", "reviewer", "researcher", "fixer"]);
  });

  it("finds conflicting findings", () => {
    expect(c.findConflicts([{ subject: "a", position: "agree" }, { subject: "a", position: "disagree" }, { subject: "b", position: "agree" }]).map((g) => g.subject)).toEqual(["a"]);
  });
});

describe("watchers", () => {
  it.each([
    [{ path: "src/authService.js", linesChanged: 10 }, "critical_file_changed"],
    [{ path: "src/auth/login.js", linesChanged: 10 }, "file_changed"],
    [{ path: "src/big.ts", changeSize: 600 }, "large_change"],
    [{ path: "src/api/users.ts", operation: "create" }, "file_created"],
    [{ filePath: "old.ts", type: "delete" }, "file_deleted"],
    [{ path: "vite.config.ts" }, "critical_file_changed"],
  ])("the file watcher reads %j as %s", (change, type) => expect(new FileWatcher().ingest(change)?.type).toBe(type));

  it("hears of commits and test runs through the manager only while it runs", () => {
    const m = new BackgroundAgentManager({ systemNotify: async () => undefined });
    expect(m.ingest("git", { files: ["package.json"] })?.type).toBe("dependency_update");
    expect(m.listFindings()).toEqual([]);
    m.start();
    m.ingest("git", { files: ["src/a.ts", "package.json"] });
    m.ingest("test", { failed: 1, passed: 3 });
    expect(m.listFindings().map((f) => `${f.agentId}:${f.type}`).sort()).toEqual(["dependency_agent:dependency_update", "security_agent:dependency_update", "test_agent:test_failure"]);
    m.stop();
  });

  it("ignores .env files, the app's own state folder and empty paths", () => {
    expect(new FileWatcher().ingest({ path: "app/.env" })).toBeNull();
    expect(new FileWatcher().ingest({ path: "/w/.zemra/logs", command: "create_dir_cmd" })).toBeNull();
    expect(new FileWatcher().ingest({ path: "C:\\w\\.zemra\\runs\\a.json" })).toBeNull();
    expect(new FileWatcher().ingest({ path: "/w/.zemrarc.json", command: "create_file_cmd" })?.type).toBe("file_created");
    expect(new FileWatcher().ingest({})).toBeNull();
  });

  it.each([
    [{ files: ["package.json"] }, "dependency_update"],
    [{ files: [".github/workflows/ci.yml"] }, "config_change"],
    [{ files: Array.from({ length: 20 }, (_, i) => `f${i}.ts`) }, "large_commit"],
    [{ files: ["a.ts"], linesChanged: 1000 }, "large_commit"],
    [{ files: ["a.ts"] }, "commit"],
  ])("the git watcher reads %j as %s", (change, type) => expect(new GitWatcher().ingest(change)?.type).toBe(type));

  it.each([
    [{ status: "fatal exception" }, "crash"],
    [{ type: "build", status: "failed" }, "build_failure"],
    [{ message: "test run error" }, "test_failure"],
    [{ status: "ok" }, "runtime_event"],
  ])("the runtime watcher reads %j as %s", (change, type) => expect(new RuntimeWatcher().ingest(change)?.type).toBe(type));

  it.each([
    [{ failed: 2 }, "test_failure"],
    [{ passed: 3 }, "tests_passed"],
    [{}, "test_event"],
  ])("the test watcher reads %j as %s", (change, type) => expect(new TestWatcher().ingest(change)?.type).toBe(type));

  it("turns an event into one finding per agent that watches for it, only while running", () => {
    const file = new FileWatcher();
    const m = new BackgroundAgentManager({ watchers: [file] });
    expect(file.ingest({ path: "package.json" })?.type).toBe("critical_file_changed");
    expect(m.listFindings()).toEqual([]);
    m.start();
    file.ingest({ path: "package.json" });
    expect(m.listFindings().map((f) => [f.agentId, f.severity, f.message])).toEqual([
      ["security_agent", "critical", "Critical file changed: package.json"],
      ["test_agent", "critical", "Critical file changed: package.json"],
    ]);
    expect(answerFindingsQuestion("any security risk today?")).toBe("critical: Critical file changed: package.json critical: Critical file changed: package.json");
    m.pause();
    file.ingest({ path: "package.json" });
    expect(m.listFindings()).toHaveLength(2);
    m.stop();
  });
});

describe("workspace health", () => {
  it("warns of a dependency no file imports and lowers the score by 7", async () => {
    const report = await new WorkspaceHealth().scan({
      files: [
        { path: "package.json", content: JSON.stringify({ dependencies: { react: "19", lodash: "4" } }) },
        { path: "src/main.ts", content: "import React from 'react';\nimport fs from 'node:fs';\nconsole.log(React, fs);" },
      ],
    });
    expect(report.issues.map((i) => i.message)).toEqual(["Potentially unused dependency: lodash"]);
    expect(report.score).toBe(93);
  });

  it("finds missing packages, broken imports and missing routes, and proposes fixes that wait for approval", async () => {
    const report = await new WorkspaceHealth().scan({
      files: [
        { path: "package.json", content: "{}" },
        { path: "src/a.ts", content: "import x from '@scope/pkg/sub';\nimport y from './nowhere';\nfetch('/api/items');\nconsole.log(x, y);" },
        { path: ".env", content: "SECRET=1" },
      ],
      tests: { failed: 2 },
    });
    expect(report.issues.map((i) => i.type).sort()).toEqual(["broken_import", "broken_route", "missing_dependency", "test_failure"]);
    const fix = new AutoFixEngine().diagnoseAndPropose({ report, focus: "imports" });
    expect(fix.proposals.map((p) => [p.actions[0], p.status, p.riskLevel])).toEqual([["Correct import path ./nowhere.", "approval_required", "medium"]]);
    expect(new AutoFixEngine().diagnoseAndPropose({ report: { ...report, issues: [] } }).status).toBe("healthy");
  });
});

// What the coding agent is handed for a repair: the issue and where, the
// proposal's steps, a command only when it has one, and the approval ask.
describe("a repair handed to the coding agent", () => {
  const issue: HealthIssue = { id: "i1", type: "broken_import", severity: "warning", message: "Broken relative import: ./nowhere", filePath: "src/a.ts", importPath: "./nowhere" };
  it.each([
    ["the issue's file", {}, "Repair this workspace health issue: Broken relative import: ./nowhere (src/a.ts).\nCorrect import path ./nowhere.\nShow the change for my approval before writing any file or running any command."],
    ["the proposal's file and a command", { filePath: "src/b.ts", command: "npm run build" }, "Repair this workspace health issue: Broken relative import: ./nowhere (src/b.ts).\nCorrect import path ./nowhere.\nSuggested command: npm run build\nShow the change for my approval before writing any file or running any command."],
  ])("names %s", (_what, options, text) => {
    expect(repairPrompt(new RecoveryManager().createRecoveryPlan(issue, options))).toBe(text);
  });
});

describe("incidents", () => {
  it.each([
    ["key sk-abcdefghijklmnopqrstuv here", "key [REDACTED_SECRET] here"],
    ["password=hunter2 and token: abc", "password=[REDACTED_SECRET] and token: [REDACTED_SECRET]"],
    ["Authorization: Bearer abcdefghijklmnopqrstuvwxyz", "Authorization: Bearer [REDACTED_SECRET]"],
    // Names that end in token, key, secret or password, in env, YAML and JSON form.
    ["GITHUB_TOKEN=ghp_0123456789abcdefghijABCD npm publish", "GITHUB_TOKEN=[REDACTED_SECRET] npm publish"],
    ["export OPENAI_API_KEY=abc123 && node run.js", "export OPENAI_API_KEY=[REDACTED_SECRET] && node run.js"],
    ["access_token: ya29.short\nnext: line", "access_token: [REDACTED_SECRET]\nnext: line"],
    ["client_secret=x", "client_secret=[REDACTED_SECRET]"],
    ['{"accessToken": "eyJ.a.b", "user": "lin"}', '{"accessToken": "[REDACTED_SECRET]", "user": "lin"}'],
    ["DB_PASSWORD='two words'", "DB_PASSWORD='[REDACTED_SECRET]'"],
    ["x-api-key: 12", "x-api-key: [REDACTED_SECRET]"],
    ["api key: abc", "api key: [REDACTED_SECRET]"],
    ["refreshToken=abc; path=/", "refreshToken=[REDACTED_SECRET]; path=/"],
    // A secret inside the value of a pair whose name is not secret.
    ["url=https://h.test/cb?access_token=abc&page=2", "url=https://h.test/cb?access_token=[REDACTED_SECRET]&page=2"],
    // A quote left open hides the rest of its line.
    ['password: "oops no end\nok', 'password: [REDACTED_SECRET]\nok'],
    // Shapes the shared redaction knows, wherever they stand.
    ["pushed with ghp_0123456789abcdefghijABCD", "pushed with [REDACTED_SECRET]"],
    ["clone https://me:s3cr3tpass@git.example.test/r.git", "clone https://me:[REDACTED_SECRET]@git.example.test/r.git"],
  ])("sanitises %j", (text, out) => expect(sanitizeIncidentText(text)).toBe(out));

  it.each([
    "maxTokens: 512",
    "token_count=3",
    "monkey=banana",
    "tokenizer=bpe",
    "if (token == null) return;",
    "const f = (secret) => secret.length;",
    "Error: ENOENT: no such file or directory, open 'src/secretStore.ts'",
    "    at parse (src/tokenizer.ts:12:5)",
    "AssertionError: expected 2 to be 3",
    "Tests  1 failed | 1 passed (2)",
  ])("leaves %j untouched", (text) => expect(sanitizeIncidentText(text)).toBe(text));

  it("clears attempt counts but never the user's pause", async () => {
    const run = async () => "fixed";
    for (let i = 0; i < 3; i++) expect((await safetySwitch.guard("inc-1", run)).ran).toBe(true);
    expect(await safetySwitch.guard("inc-1", run)).toMatchObject({ ran: false });
    incidentBus.clear();
    expect((await safetySwitch.guard("inc-1", run)).ran).toBe(true);
    safetySwitch.setPaused(true);
    incidentBus.clear();
    expect(safetySwitch.isPaused).toBe(true);
    expect(await safetySwitch.guard("inc-2", run)).toEqual({ ran: false, reason: AUTONOMOUS_PAUSED });
    safetySwitch.setPaused(false);
  });

  it.each([
    // Cut inside a line: the rest of that line goes.
    [`${"A".repeat(9_000)}\nSOME_TOKEN=abc\nend`, "SOME_TOKEN=[REDACTED_SECRET]\nend"],
    // Cut inside a one-line pair: the rest of its word goes.
    [`GITHUB_TOKEN=abc ${"z".repeat(7_990)}`, "z".repeat(7_990)],
  ])("keeps the end of a long output from a line's or word's start, so no value loses its name (%#)", (rawOutput, kept) => {
    expect(incidentBus.createIncident({ rawOutput }).error.rawOutput).toBe(kept);
    incidentBus.clear();
  });

  it("defaults severity by category and keeps a listener's failure to itself", () => {
    const seen: string[] = [];
    const off1 = incidentBus.subscribe(() => {
      throw new Error("bad listener");
    });
    const off2 = incidentBus.subscribe((i) => seen.push(i.severity));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    incidentBus.createIncident({ category: "security_violation", message: "api_key=abc" });
    incidentBus.createIncident({ category: "build_failure" });
    warn.mockRestore();
    off1();
    off2();
    expect(seen).toEqual(["critical", "high"]);
    expect(incidentBus.listIncidents("all")[0].error.message).toBe("api_key=[REDACTED_SECRET]");
  });
});

// A model review the test answers: each call waits until the test resolves
// it, and the calls made are counted.
function fakeReviews() {
  const calls: Array<{ agent: string; prompt: string; signal: AbortSignal; answer: (text: string) => void }> = [];
  return {
    calls,
    runner: ({ agent, prompt, signal }: { agent: { id: string }; prompt: string; signal: AbortSignal }) =>
      new Promise<string>((resolve, reject) => {
        calls.push({ agent: agent.id, prompt, signal, answer: resolve });
        signal.addEventListener("abort", () => reject(new Error("aborted")));
      }),
  };
}

describe("pausing and switching the background agents", () => {
  const failing = { failed: 2, status: "failed" };

  it("makes no finding and asks the model nothing while paused, in this page and after a reload, until resumed", async () => {
    const reviews = fakeReviews();
    const m = new BackgroundAgentManager({ systemNotify: async () => undefined, agentRunner: reviews.runner });
    m.start();
    m.setAutoReview("test_agent", true);
    expect(m.pause()).toBe(true);
    m.ingest("test", failing);
    expect([m.listFindings(), reviews.calls]).toEqual([[], []]);
    m.stop();

    // The next page reads the pause back.
    const next = new BackgroundAgentManager({ systemNotify: async () => undefined, agentRunner: reviews.runner });
    next.start();
    expect(next.isPaused).toBe(true);
    next.ingest("test", failing);
    expect(next.listFindings()).toEqual([]);
    expect(next.reviewFinding("none")).toBe("This finding is no longer stored.");
    expect(reviews.calls).toEqual([]);

    next.resume();
    next.ingest("test", failing);
    const [finding] = next.listFindings();
    expect([finding.agentId, finding.message]).toEqual(["test_agent", "Test failure detected (2 failed)"]);
    await vi.waitFor(() => expect(reviews.calls.map((c) => c.agent)).toEqual(["test_agent"]));
    expect(reviews.calls[0].prompt).toContain("Test failure detected (2 failed)");
    reviews.calls[0].answer("Look at the failing assertion first.");
    await vi.waitFor(() => expect(next.listFindings()[0].review).toMatchObject({ status: "done", text: "Look at the failing assertion first." }));
    next.stop();
  });

  it("stops a running review when paused, and refuses one while paused or switched off", async () => {
    const reviews = fakeReviews();
    const m = new BackgroundAgentManager({ systemNotify: async () => undefined, agentRunner: reviews.runner });
    m.start();
    m.ingest("test", failing);
    const id = m.listFindings()[0].id;
    expect(m.reviewFinding(id)).toBeNull();
    await vi.waitFor(() => expect(reviews.calls).toHaveLength(1));
    m.pause();
    expect(reviews.calls[0].signal.aborted).toBe(true);
    await vi.waitFor(() => expect(m.listFindings()[0].review).toMatchObject({ status: "failed", text: "Stopped: the background agents were paused." }));
    expect(m.reviewFinding(id)).toBe("The background agents are paused. Resume them to let an agent work again.");
    m.resume();
    m.setEnabled("test_agent", false);
    expect(m.reviewFinding(id)).toBe("Test Agent is switched off. Switch it on to let it work.");
    // Switched off, it makes no finding either; the others still do.
    m.ingest("git", { files: ["package.json"] });
    m.ingest("test", failing);
    expect(m.listFindings().map((f) => f.agentId).sort()).toEqual(["dependency_agent", "security_agent", "test_agent"]);
    expect(m.listAgents().find((a) => a.id === "test_agent")).toMatchObject({ enabled: false, status: "disabled" });
    expect(reviews.calls).toHaveLength(1);
    m.stop();
  });

  it("keeps the secrets of an event out of what the model is asked", async () => {
    const reviews = fakeReviews();
    const m = new BackgroundAgentManager({ systemNotify: async () => undefined, agentRunner: reviews.runner });
    m.start();
    m.setAutoReview("performance_agent", true);
    const message = "fatal: GITHUB_TOKEN=ghp_0123456789abcdefghijABCD rejected";
    m.handleEvent({ watcher: "runtime", type: "crash", message, at: "", raw: { message, env: { token: "abc" } } });
    await vi.waitFor(() => expect(reviews.calls).toHaveLength(1));
    expect(reviews.calls[0].prompt).toContain("GITHUB_TOKEN=[REDACTED_SECRET]");
    expect(reviews.calls[0].prompt).not.toContain("ghp_0123456789");
    // Nor does the stored finding keep them.
    expect(localStorage.getItem("zemra.aiCore.backgroundFindings")).not.toContain("ghp_0123456789");
    expect(m.listFindings()[0].message).toBe("Runtime crash detected: fatal: GITHUB_TOKEN=[REDACTED_SECRET] rejected");
    m.pause();
    m.stop();
  });
});

describe("self-healing over the incident record", () => {
  beforeEach(() => {
    incidentBus.clear();
    healthResults.clear();
    safetySwitch.setPaused(false);
  });
  const suite = (o: Partial<Parameters<typeof recordHealthResult>[0]>) =>
    recordHealthResult({ kind: "test", source: "test panel", check: "vitest:", label: "Vitest", workspace: "/w", success: false, exitCode: 1, passed: 1, failed: 1, message: "FAIL math.test.js > breaks", ...o });

  it("records a failed suite as an incident and resolves it only when a later run of the tests passed", () => {
    const { incident } = suite({ rawOutput: "OPENAI_API_KEY=sk-abcdefghijklmnopqrstuv\nFAIL math.test.js > breaks" });
    expect(incident).toMatchObject({ category: "test_failure", severity: "high", state: "detected", projectId: "/w", error: { message: "Vitest failed (1 failed): FAIL math.test.js > breaks" } });
    expect(incident!.error.rawOutput).toBe("OPENAI_API_KEY=[REDACTED_SECRET]\nFAIL math.test.js > breaks");
    // Another run passing, or the tests of another workspace, prove nothing.
    recordHealthResult({ kind: "runtime", source: "run panel", check: "node:a.js", label: "Node file a.js", workspace: "/w", success: true, exitCode: 0, passed: 0, failed: 0 });
    suite({ workspace: "/elsewhere", success: true, exitCode: 0, failed: 0 });
    expect(incidentBus.getIncident(incident!.id)?.state).toBe("detected");
    suite({ success: true, exitCode: 0, passed: 2, failed: 0 });
    const resolved = incidentBus.getIncident(incident!.id)!;
    expect([resolved.state, resolved.history.at(-1)?.note]).toEqual(["resolved", "Resolved: Vitest passed on a later run."]);
    expect(healthSignals(healthResults.current("/w"))).toEqual({});
  });

  it("gives the scan the current failures: a failing build and a failing suite", () => {
    recordHealthResult({ kind: "runtime", source: "run panel", check: "npm-script:build", label: "npm run build", workspace: "/w", success: false, exitCode: 1, passed: 0, failed: 0, message: "error: the build broke" });
    suite({ failed: 2 });
    expect(healthSignals(healthResults.current("/w"))).toEqual({ runtime: { status: "failed", message: "error: the build broke", logs: "npm run build" }, tests: { failed: 2, status: "failed" } });
    expect(incidentBus.listIncidents("/w").map((i) => i.category).sort()).toEqual(["build_failure", "test_failure"]);
  });

  it("counts each repair hand-off, refuses the fourth, a resolved incident and any while automatic changes are paused", () => {
    const { incident } = suite({});
    const id = incident!.id;
    for (const n of [1, 2, 3]) {
      const r = startIncidentRepair(id);
      expect(r).toMatchObject({ ok: true, attempt: n });
      if (r.ok) expect(r.prompt).toMatch(/^Repair this workspace health issue: Vitest failed \(1 failed\): FAIL math\.test\.js > breaks\.\nDiagnose failing tests/);
    }
    expect(incidentBus.getIncident(id)).toMatchObject({ state: "repair_requested", attemptsCount: 3 });
    expect(startIncidentRepair(id)).toEqual({ ok: false, reason: "Repair attempts for this incident are used up (3). Look at the failure yourself, then retry it by hand." });
    const other = suite({ check: "jest:" }).incident!;
    safetySwitch.setPaused(true);
    expect(startIncidentRepair(other.id)).toEqual({ ok: false, reason: AUTONOMOUS_PAUSED });
    safetySwitch.setPaused(false);
    suite({ success: true, exitCode: 0, failed: 0 });
    expect(startIncidentRepair(other.id)).toEqual({ ok: false, reason: INCIDENT_RESOLVED });
    expect(startIncidentRepair("inc_gone")).toEqual({ ok: false, reason: INCIDENT_GONE });
  });

  it("hears of the coding agent's failed tool calls through the loop's window event", () => {
    listenForAgentFailures();
    listenForAgentFailures();
    reportToolFailure({ tool: "Bash", error: "deploy refused: GITHUB_TOKEN=ghp_0123456789abcdefghijABCD\n(exit code 3)", args: { command: "node deploy.js" }, workspace: "/w" });
    expect(incidentBus.listIncidents("/w").map((i) => [i.category, i.error.message])).toEqual([["tool_failure", "The coding agent's Bash call failed (node deploy.js): deploy refused: GITHUB_TOKEN=[REDACTED_SECRET]"]]);
  });

  it("records a failed tool call of the coding agent, and a failed test command as a failed result too", () => {
    const tool = recordToolFailure({ tool: "Read", error: "File not found: src/nope.ts", args: { path: "src/nope.ts" }, workspace: "/w", at: "2025-01-02T03:04:05.000Z" });
    expect(tool).toMatchObject({ category: "tool_failure", severity: "medium", timestamp: "2025-01-02T03:04:05.000Z", error: { message: "The coding agent's Read call failed (src/nope.ts): File not found: src/nope.ts" } });
    const tests = recordToolFailure({ tool: "Bash", error: "client_secret=abc is wrong\n1 failing\n(exit code 1)", args: { command: "npm test" }, workspace: "/w", at: new Date().toISOString() });
    expect([tests.category, tests.error.message]).toEqual(["test_failure", "The coding agent's Bash call failed (npm test): client_secret=[REDACTED_SECRET] is wrong"]);
    expect(healthResults.list("/w").map((r) => [r.kind, r.source, r.label, r.success, r.exitCode])).toEqual([["test", "coding agent", "npm test", false, 1]]);
    // The project's suite passing later resolves the agent's test failure.
    suite({ success: true, exitCode: 0, failed: 0 });
    expect(incidentBus.getIncident(tests.id)?.state).toBe("resolved");
    expect(incidentBus.getIncident(tool.id)?.state).toBe("detected");
  });
});
