// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installWorkspaceContext, resetWorkspaceContextForTests } from "../../lib/workspaceContext";
import { approvalAnswers, listPendingApprovals } from "../approvals";
import { AutonomousBotEngine, CHECK_FAILED, VERIFY_FAILED, type Bot, type ProjectBuilder } from "./engine";
import { AUTONOMOUS_PAUSED, safetySwitch } from "../security";
import { covers } from "./grants";
import type { ActOptions, BotRuntime } from "./runtimes";

// A runtime over a map of files that, like the real ones, acts only with a
// grant for exactly the call.
function fakeRuntime(files: Map<string, string> = new Map()) {
  const calls: Array<{ op: string; at: number; arg: string }> = [];
  const runtime: BotRuntime = {
    target: "desktop",
    name: "Fake",
    isAvailable: () => true,
    async readFile(path: string, o: ActOptions = {}) {
      calls.push({ op: "read", at: Date.now(), arg: path });
      const full = path.startsWith("/") ? path : `${o.rootPath}/${path}`;
      const content = files.get(full);
      return content === undefined
        ? { status: "error" as const, path, content: "", bytes: 0, message: "ENOENT" }
        : { status: "ok" as const, path, content, bytes: content.length, message: "" };
    },
    async writeFile(path: string, content: string, o: ActOptions = {}) {
      if (!covers(o.grant, "write_file", { path })) return { status: "approval_required" as const, path, bytes: 0, preview: "", message: "no grant" };
      calls.push({ op: "write", at: Date.now(), arg: path });
      files.set(path, content);
      return { status: "ok" as const, path, bytes: content.length, preview: "", message: "" };
    },
    async searchCode(query: string) {
      calls.push({ op: "search", at: Date.now(), arg: query });
      return { query, matches: [{ path: "a.ts" }] };
    },
    async execCommand(command: string, o: ActOptions = {}) {
      const base = { command, evidence: "", preview: command, reason: "" };
      if (!covers(o.grant, "shell_exec", { command })) return { ...base, status: "approval_required" as const, stdout: "", stderr: "", exitCode: null };
      calls.push({ op: "exec", at: Date.now(), arg: command });
      return { ...base, status: "ok" as const, stdout: "ok", stderr: "", exitCode: 0 };
    },
    async runTool(tool: string, args: string[], o: ActOptions = {}) {
      const command = [tool, ...args].join(" ");
      const base = { command, evidence: "", preview: command, reason: "" };
      if (!covers(o.grant, "run_tool_command", { command })) return { ...base, status: "approval_required" as const, stdout: "", stderr: "", exitCode: null };
      calls.push({ op: "tool", at: Date.now(), arg: command });
      return { ...base, status: "ok" as const, stdout: "", stderr: "", exitCode: 0 };
    },
  };
  return { runtime, calls, files };
}

function engineWith(runtime: BotRuntime, persist = false) {
  return new AutonomousBotEngine({ runtimes: { getRuntime: () => runtime }, activeWorkspace: () => "/w", persist });
}

const writer = (e: AutonomousBotEngine, policy: Bot["approvalPolicy"] = "confirm_risky") =>
  e.createBot({ name: "Writer", allowedTools: ["write_file", "read_file"], approvalPolicy: policy });

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  installWorkspaceContext({ activePath: () => "/w", folders: () => [{ name: "w", path: "/w" }] });
});
afterEach(() => {
  for (const p of listPendingApprovals()) approvalAnswers.deny(p.id);
  vi.useRealTimers();
  resetWorkspaceContextForTests();
});

describe("a bot's run", () => {
  it.each(["confirm_risky", "auto", "manual"] as const)("under %s waits at step 2 for a write and writes only what was shown once approved", async (policy) => {
    const { runtime, calls, files } = fakeRuntime();
    const e = engineWith(runtime);
    const bot = writer(e, policy);
    const run = e.runTask({ botId: bot.id, prompt: "write the note", context: { rootPath: "/w", filePath: "note.txt", content: "hello" } });
    await vi.advanceTimersByTimeAsync(10);
    const waiting = e.getTaskRun(run.id)!;
    expect([waiting.status, waiting.currentStepIndex]).toEqual(["waiting_approval", 1]);
    expect(calls.filter((c) => c.op === "write")).toEqual([]);
    const [pending] = listPendingApprovals();
    expect(pending.call).toMatchObject({ surface: "bot", tool: "write_file", path: "/w/note.txt" });
    expect(pending.call.preview).toContain("hello");
    // The bot's own resume cannot approve.
    e.resumeTask(run.id, { approved: true });
    await vi.advanceTimersByTimeAsync(10);
    expect(files.size).toBe(0);
    expect(approvalAnswers.approve(pending.id, { secondConfirmation: true })).toEqual({ ok: true });
    await vi.advanceTimersByTimeAsync(10);
    const done = e.getTaskRun(run.id)!;
    expect(done.status).toBe("completed");
    expect(files.get("/w/note.txt")).toBe("hello");
    expect(done.finalSummary).toContain("Verified artifact: note.txt (5 bytes)");
  });

  it("under auto still asks before a shell command, and a denial cancels without running it", async () => {
    const { runtime, calls } = fakeRuntime();
    const e = engineWith(runtime);
    const bot = e.createBot({ name: "Shell", allowedTools: ["shell_exec"], approvalPolicy: "auto" });
    const run = e.runTask({ botId: bot.id, prompt: "run `touch marker`", context: { rootPath: "/w" } });
    await vi.advanceTimersByTimeAsync(10);
    expect(e.getTaskRun(run.id)!.status).toBe("waiting_approval");
    expect(listPendingApprovals()[0].call.command).toBe("touch marker");
    approvalAnswers.deny(listPendingApprovals()[0].id);
    await vi.advanceTimersByTimeAsync(10);
    expect(e.getTaskRun(run.id)).toMatchObject({ status: "cancelled", error: "User denied tool approval." });
    expect(calls.filter((c) => c.op === "exec")).toEqual([]);
  });

  it("asks before verification runs node test.js, and then passes on its exit code", async () => {
    const { runtime, calls } = fakeRuntime(new Map([["/w/test.js", "process.exit(0)"]]));
    const e = engineWith(runtime);
    const bot = e.createBot({ name: "Reader", allowedTools: ["search_code"], approvalPolicy: "auto", verificationCriteria: { requireTestPass: true } });
    const run = e.runTask({ botId: bot.id, prompt: "look", context: { rootPath: "/w", query: "todo" } });
    await vi.advanceTimersByTimeAsync(10);
    expect(e.getTaskRun(run.id)).toMatchObject({ status: "waiting_approval", currentStepIndex: 2 });
    expect(listPendingApprovals()[0].call).toMatchObject({ tool: "run_tool_command", command: "node test.js" });
    approvalAnswers.approve(listPendingApprovals()[0].id, { secondConfirmation: true });
    await vi.advanceTimersByTimeAsync(10);
    expect(e.getTaskRun(run.id)!.status).toBe("completed");
    expect(calls.filter((c) => c.op === "tool").map((c) => c.arg)).toEqual(["node test.js"]);
  });

  // The automatic tries after a failed check are bounded by the safety
  // switch: none while the user paused automatic changes, never a fourth.
  it.each([
    ["paused", true, 3, 1, AUTONOMOUS_PAUSED],
    ["allowed ten tries", false, 10, 4, "Repair attempts for Seeker's run are used up (3)."],
  ] as const)("a failing check, %s", async (_what, paused, maxAttempts, searchesDone, reason) => {
    const { runtime, calls } = fakeRuntime();
    const e = engineWith(runtime);
    safetySwitch.setPaused(paused);
    const bot = e.createBot({ name: "Seeker", allowedTools: ["search_code"], approvalPolicy: "auto", retryPolicy: { maxAttempts, backoffMs: 1_000 }, verificationCriteria: { requireFileExists: ["missing.txt"] } });
    const run = e.runTask({ botId: bot.id, prompt: "find", context: { rootPath: "/w", query: "x" } });
    await vi.advanceTimersByTimeAsync(20_000);
    safetySwitch.setPaused(false);
    expect(calls.filter((c) => c.op === "search")).toHaveLength(searchesDone);
    const failed = e.getTaskRun(run.id)!;
    expect(failed.status).toBe("failed");
    expect(failed.error).toContain(CHECK_FAILED);
    expect(failed.error).toContain(reason);
  });

  it("retries a failing verification after 1, 2 and 3 seconds, then fails", async () => {
    const { runtime, calls } = fakeRuntime();
    const e = engineWith(runtime);
    const bot = e.createBot({ name: "Seeker", allowedTools: ["search_code"], approvalPolicy: "auto", verificationCriteria: { requireFileExists: ["missing.txt"] } });
    const start = Date.now();
    const run = e.runTask({ botId: bot.id, prompt: "find", context: { rootPath: "/w", query: "x" } });
    await vi.advanceTimersByTimeAsync(7_000);
    const searches = calls.filter((c) => c.op === "search").map((c) => c.at - start);
    expect(searches).toHaveLength(4);
    expect(searches.slice(1).map((t, i) => t - searches[i])).toEqual([1_000, 2_000, 3_000]);
    expect(e.getTaskRun(run.id)).toMatchObject({ status: "failed", error: VERIFY_FAILED, retryCount: 3 });
  });

  it("fails a run whose runtime only simulates the write", async () => {
    const e = new AutonomousBotEngine({ activeWorkspace: () => "/w", persist: false });
    const bot = e.createBot({ name: "Web", allowedTools: ["write_file"], runtimeTarget: "browser", approvalPolicy: "auto" });
    const run = e.runTask({ botId: bot.id, prompt: "note", context: { rootPath: "/w", filePath: "n.txt", content: "x" } });
    await vi.advanceTimersByTimeAsync(10);
    approvalAnswers.approve(listPendingApprovals()[0].id, { secondConfirmation: true });
    await vi.advanceTimersByTimeAsync(10);
    const after = e.getTaskRun(run.id)!;
    expect(after.status).toBe("failed");
    expect(after.error).toContain("did not write n.txt");
  });

  it("comes back paused with no approvals after a restart, and runs nothing on its own", async () => {
    const { runtime, calls } = fakeRuntime();
    const first = engineWith(runtime, true);
    const bot = writer(first);
    const run = first.runTask({ botId: bot.id, prompt: "write", context: { rootPath: "/w", filePath: "a.txt", content: "a" } });
    await vi.advanceTimersByTimeAsync(10);
    expect(first.getTaskRun(run.id)!.status).toBe("waiting_approval");
    const second = engineWith(runtime, true);
    expect(second.recoverUnfinishedTasks().map((r) => [r.id, r.status, r.pendingApprovals.length])).toEqual([[run.id, "paused", 0]]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls.filter((c) => c.op === "write")).toEqual([]);
    // Resuming asks again rather than replaying.
    second.resumeTask(run.id);
    await vi.advanceTimersByTimeAsync(10);
    expect(second.getTaskRun(run.id)!.status).toBe("waiting_approval");
  });

  it("keeps running when the storage is full", async () => {
    const { runtime } = fakeRuntime();
    const e = engineWith(runtime, true);
    const bot = e.createBot({ name: "Seeker", allowedTools: ["search_code"], approvalPolicy: "auto" });
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const run = e.runTask({ botId: bot.id, prompt: "find", context: { rootPath: "/w", query: "x" } });
    await vi.advanceTimersByTimeAsync(10);
    spy.mockRestore();
    expect(e.getTaskRun(run.id)!.status).toBe("completed");
    expect(e.lastStorageError).not.toBe("");
  });

  it.each([
    [{ botId: "nope" }, "Bot not found: nope"],
  ])("refuses %j", (input, error) => {
    const e = engineWith(fakeRuntime().runtime);
    expect(() => e.runTask({ prompt: "x", ...input })).toThrow(error);
  });

  it("refuses a disabled bot and an unknown template", () => {
    const e = engineWith(fakeRuntime().runtime);
    const bot = e.createBot({ name: "Off", enabled: false });
    expect(() => e.runTask({ botId: bot.id, prompt: "x" })).toThrow(`Bot is disabled: ${bot.id}`);
    expect(() => e.createBotFromTemplate("none")).toThrow("Template not found: none");
    expect(e.createBotFromTemplate("template_code_engineer").verificationCriteria).toEqual({ requireTestPass: true });
  });

  it("puts a build request's folder under the active workspace, never the current folder", async () => {
    const e = engineWith(fakeRuntime().runtime);
    const bot = e.createBot({ name: "B", allowedTools: ["write_file"] });
    const run = e.runTask({ botId: bot.id, prompt: "../../ build a todo app" });
    expect(run.context.rootPath).toBe("/w/test-workspaces/build-a-todo-app");
    await vi.advanceTimersByTimeAsync(10);
    expect(e.getTaskRun(run.id)!.error).toContain("The project builder is not available");
  });
});

describe("a bot asked to build an app", () => {
  const FILES = [
    { path: "src/App.jsx", content: "export default function App() {}\n" },
    { path: "docs/tasks.md", content: "# Tasks\n" },
  ];
  const ROOT = "/w/test-workspaces/build-a-todo-app";

  function builder(files = FILES): ProjectBuilder & { built: string[] } {
    const built: string[] = [];
    return {
      built,
      plan: async () => ({ templateId: "todo", template: "Todo app", title: "Todo App", stages: ["Requirement", "Coding"], tasks: 4 }),
      build: async (request, folder) => {
        built.push(`${request} @ ${folder}`);
        return { files, byModel: false };
      },
    };
  }

  // The fake runtime with a disk: `sizes` says what is there, whatever a
  // read answers.
  function withDisk(sizeOf: (path: string, files: Map<string, string>) => Promise<number | null>) {
    const f = fakeRuntime();
    const runtime: BotRuntime = { ...f.runtime, fileSize: (path, o = {}) => sizeOf(path.startsWith("/") ? path : `${o.rootPath}/${path}`, f.files) };
    return { ...f, runtime };
  }

  function start(runtime: BotRuntime, b: ProjectBuilder) {
    const e = new AutonomousBotEngine({ runtimes: { getRuntime: () => runtime }, activeWorkspace: () => "/w", persist: false, projectBuilder: b });
    const bot = e.createBot({ name: "Builder", allowedTools: ["write_file", "read_file"] });
    return { e, run: e.runTask({ botId: bot.id, prompt: "build a todo app" }) };
  }

  it("shows the plan, asks once for every file, writes them and is done once they are on disk", async () => {
    const { runtime, files, calls } = withDisk(async (path, disk) => (disk.has(path) ? disk.get(path)!.length : null));
    const b = builder();
    const { e, run } = start(runtime, b);
    await vi.advanceTimersByTimeAsync(10);
    const waiting = e.getTaskRun(run.id)!;
    expect(waiting.status).toBe("waiting_approval");
    expect(waiting.project).toMatchObject({ title: "Todo App", stages: ["Requirement", "Coding"], files: ["src/App.jsx", "docs/tasks.md"] });
    const pending = listPendingApprovals();
    expect(pending).toHaveLength(1);
    expect(pending[0].call.preview).toMatch(new RegExp(`^Write 2 files in ${ROOT}:\n- src/App.jsx \\(33 bytes\\)\n- docs/tasks.md \\(8 bytes\\)`));
    expect(calls.filter((c) => c.op === "write")).toEqual([]);
    approvalAnswers.approve(pending[0].id, { secondConfirmation: true });
    await vi.advanceTimersByTimeAsync(10);
    const done = e.getTaskRun(run.id)!;
    expect(done.status).toBe("completed");
    expect([...files.keys()]).toEqual([`${ROOT}/src/App.jsx`, `${ROOT}/docs/tasks.md`]);
    expect(done.evidence.map((x) => x.summary)).toEqual(["Project files written from the fallback template", "Verified artifact: src/App.jsx (33 bytes)", "Verified artifact: docs/tasks.md (8 bytes)"]);
    expect(b.built).toEqual([`build a todo app @ ${ROOT}`]);
  });

  it.each([
    ["not on disk", async () => null, "Missing artifact: src/App.jsx"],
    ["empty on disk", async () => 0, "Missing artifact: src/App.jsx"],
    ["unreadable on disk", async () => Promise.reject(new Error("Permission denied")), "Could not verify artifact: src/App.jsx"],
  ] as const)("fails, never done, when a written file is %s, without building or asking again", async (_what, size, evidence) => {
    const { runtime } = withDisk((path, disk) => (path.endsWith("App.jsx") ? size() : Promise.resolve(disk.get(path)?.length ?? null)));
    const b = builder();
    const { e, run } = start(runtime, b);
    await vi.advanceTimersByTimeAsync(10);
    approvalAnswers.approve(listPendingApprovals()[0].id, { secondConfirmation: true });
    const seen = new Set<string>();
    for (let i = 0; i < 20; i++) {
      await vi.advanceTimersByTimeAsync(500);
      seen.add(e.getTaskRun(run.id)!.status);
    }
    const failed = e.getTaskRun(run.id)!;
    expect(failed.status).toBe("failed");
    expect(failed.error).toBe("Independent verification failed after maximum retries.");
    expect(failed.evidence.find((x) => !x.verified)?.summary).toBe(evidence);
    expect(seen.has("completed")).toBe(false);
    expect(b.built).toHaveLength(1);
    expect(listPendingApprovals()).toEqual([]);
  });

  it("fails a build whose builder proposed nothing", async () => {
    const { runtime } = withDisk(async () => null);
    const { e, run } = start(runtime, builder([]));
    await vi.advanceTimersByTimeAsync(10);
    expect(e.getTaskRun(run.id)).toMatchObject({ status: "failed", error: "The project builder proposed no files for this request." });
  });
});
