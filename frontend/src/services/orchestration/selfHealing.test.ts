// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { BackgroundAgentManager, FileWatcher, GitWatcher, RuntimeWatcher, TestWatcher, answerFindingsQuestion } from "./background";
import { AutoFixEngine, RecoveryManager, WorkspaceHealth, incidentBus, repairPrompt, sanitizeIncidentText, type HealthIssue } from "./health";
import { AUTONOMOUS_PAUSED, safetySwitch } from "../security";
import { Orchestrator } from "./orchestrator";
import { SwarmCoordinator, SwarmManager } from "./swarm";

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
  ])("sanitises %j", (text, out) => expect(sanitizeIncidentText(text)).toBe(out));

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
