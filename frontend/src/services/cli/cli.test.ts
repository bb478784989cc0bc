// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost, type FakeHost } from "../../lib/testHost";
import { describeCliError } from "./errors";
import { buildSideBySideRows, parseDiffLines, type SideBySideRow } from "./diffRows";
import { CliChangeTracker, type TrackerIo } from "./changeTracking";
import { createUnifiedDiff } from "../../lib/unifiedDiff";
import type { GitStatus } from "../../lib/fileFunctions";

const J = (v: unknown) => JSON.stringify(v);

// The old and new texts read back from the rows: each side's lines in order.
function reconstructFromDiff(rows: readonly SideBySideRow[]): { oldText: string; newText: string } {
  const oldLines: string[] = [];
  const newLines: string[] = [];
  for (const r of rows) {
    if (r.kind === "hunk") continue;
    if (r.left !== null) oldLines.push(r.left);
    if (r.right !== null) newLines.push(r.right);
  }
  return { oldText: oldLines.join("\n"), newText: newLines.join("\n") };
}


// Recorded streams, one line an event, as each tool prints them.
const STREAMS = {
  claudeAssistantOnly: [J({ type: "system", subtype: "init" }), J({ type: "assistant", message: { content: [{ type: "text", text: "Hello " }, { type: "tool_use", name: "Edit", input: {} }, { type: "text", text: "world" }] } })],
  claudeDeltasThenResult: [
    J({ type: "stream_event", event: { delta: { type: "text_delta", text: "Hel" } } }),
    J({ type: "stream_event", event: { delta: { type: "text_delta", text: "lo" } } }),
    J({ type: "assistant", message: { content: [{ type: "text", text: "Hello" }] } }),
    J({ type: "result", result: "Final answer" }),
  ],
  claudeDeltasOnly: [J({ type: "stream_event", event: { delta: { type: "text_delta", text: "Hel" } } }), J({ type: "assistant", message: { content: [{ type: "text", text: "Hello" }] } }), J({ type: "stream_event", event: { delta: { type: "text_delta", text: "lo" } } })],
  codexItems: [J({ type: "thread.started" }), J({ type: "item.completed", item: { type: "agent_message", text: "Done: " } }), J({ delta: "patched" })],
  geminiMessages: [J({ type: "message", role: "user", content: "hi" }), J({ type: "message", role: "assistant", content: [{ text: "Par" }, "ts" ] }), J({ type: "message", role: "assistant", content: { value: "!" } })],
  geminiResultResponse: [J({ type: "message", role: "assistant", content: "draft" }), J({ type: "result", response: "The response" })],
  geminiResultContent: [J({ type: "result", status: "success", content: { text: "From content" } })],
  geminiErrorResult: [J({ type: "message", role: "assistant", content: "partial" }), J({ type: "result", status: "error", content: "not the reply" })],
  notJson: ["plain text", "more text"],
  empty: [],
};

describe("a turn", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = fakeHost();
    host.install();
    vi.resetModules();
  });
  afterEach(() => removeHost());

  // The run command streams the lines of `stream` for its call, then
  // answers: one line an event, or batched (the first line alone, the rest
  // in one event, as the native reader sends what piled up while it waited).
  function play(event: string, stream: string[], answer: () => unknown = () => ({ success: true, exit_code: 0 }), batched = false) {
    host.answer = async (cmd, args) => {
      if (!cmd.endsWith("_cli_run")) return null;
      if (!batched) for (const line of stream) host.deliver(event, { callId: args.callId, line });
      else {
        if (stream.length) host.deliver(event, { callId: args.callId, text: stream[0] });
        if (stream.length > 1) host.deliver(event, { callId: args.callId, text: stream.slice(1).join("\n") });
      }
      const other = J({ type: "result", result: "not mine", response: "not mine" });
      host.deliver(event, batched ? { callId: "other-call", text: `${other}\n${other}` } : { callId: "other-call", line: other });
      return answer();
    };
  }

  it.each([
    ["claude", "claude-code-cli-output", STREAMS.claudeAssistantOnly, "Hello world"],
    ["claude", "claude-code-cli-output", STREAMS.claudeDeltasThenResult, "Final answer"],
    ["claude", "claude-code-cli-output", STREAMS.claudeDeltasOnly, "Hello"],
    ["codex", "codex-cli-output", STREAMS.codexItems, "Done: patched"],
    ["gemini", "gemini-cli-output", STREAMS.geminiMessages, "Parts!"],
    ["gemini", "gemini-cli-output", STREAMS.geminiResultResponse, "The response"],
    ["gemini", "gemini-cli-output", STREAMS.geminiResultContent, "From content"],
    ["gemini", "gemini-cli-output", STREAMS.geminiErrorResult, "partial"],
  ])("%s over %#, one line an event or batched", async (tool, event, stream, reply) => {
    const mod = await import(tool === "claude" ? "./claudeCode" : tool === "codex" ? "./codex" : "./gemini");
    for (const batched of [false, true]) {
      play(event, stream, undefined, batched);
      expect(await mod.runTurn({ prompt: "go", cwd: "/w" })).toBe(reply);
    }
  });

  it.each([
    ["./claudeCode", "claude-code-cli-output", "Claude Code"],
    ["./codex", "codex-cli-output", "Codex"],
    ["./gemini", "gemini-cli-output", "Gemini"],
  ])("%s: no reply says which of the two it was", async (path, event, name) => {
    const mod = await import(path);
    play(event, STREAMS.empty);
    await expect(mod.runTurn({ prompt: "go", cwd: "/w" })).rejects.toThrow(`${name} finished without an error but returned no output at all. Try again, or ask a more specific question.`);
    for (const batched of [false, true]) {
      play(event, STREAMS.notJson, undefined, batched);
      await expect(mod.runTurn({ prompt: "go", cwd: "/w" })).rejects.toThrow(`${name} finished without an error but its output didn't match the expected format. Raw output: plain text\nmore text`);
    }
  });

  it.each([
    [{ success: false, exit_code: 1 }, STREAMS.codexItems, "Codex exited with code 1: Done: patched"],
    [{ success: false }, STREAMS.notJson, "Codex exited with code ?: plain text\nmore text"],
    [{ success: false, exit_code: 2 }, STREAMS.empty, "Codex exited with code 2 and produced no output."],
  ])("codex answering %j keeps what it printed", async (answer, stream, message) => {
    const { runTurn } = await import("./codex");
    play("codex-cli-output", stream, () => answer);
    await expect(runTurn({ prompt: "go", cwd: "/w" })).rejects.toThrow(message);
  });

  it("codex's failed run keeps the text it printed with the native cause", async () => {
    const { runTurn } = await import("./codex");
    play("codex-cli-output", STREAMS.codexItems, () => Promise.reject("Codex usage limit or rate limit reached."));
    await expect(runTurn({ prompt: "go", cwd: "/w" })).rejects.toThrow("Codex usage limit or rate limit reached.\n\nDone: patched");
  });

  it("one turn per tool in the page: the router's adapter and a tab share the lock", async () => {
    const claude = await import("./claudeCode");
    const { cliRouterAdapters } = await import("./routerAdapters");
    let finish!: (v: unknown) => void;
    host.answer = (cmd) => (cmd === "claude_code_cli_run" ? new Promise((ok) => (finish = ok)) : null);
    const first = claude.runTurn({ prompt: "a", cwd: "/w" });
    await vi.waitFor(() => expect(finish).toBeTypeOf("function"));
    await expect(cliRouterAdapters["claude-code-cli-default"]({ prompt: "b", workspaceRoot: "/w" })).rejects.toThrow(
      "A Claude Code turn is already running. Wait for it to finish or cancel it first.",
    );
    // Another tool is not held up.
    host.answer = (cmd, args) => {
      if (cmd === "claude_code_cli_run") return new Promise((ok) => (finish = ok));
      if (cmd === "gemini_cli_run") host.deliver("gemini-cli-output", { callId: args.callId, line: J({ type: "result", response: "ok" }) });
      return { success: true };
    };
    expect(await cliRouterAdapters["gemini-cli-default"]({ prompt: "c", workspaceRoot: "/w" })).toBe("ok");
    host.deliver("claude-code-cli-output", { callId: host.calls.find((c) => c.cmd === "claude_code_cli_run")!.args.callId, line: J({ type: "result", result: "A" }) });
    finish({ success: true });
    expect(await first).toBe("A");
    expect(host.calls.filter((c) => c.cmd === "claude_code_cli_run")).toHaveLength(1);
  });

  it("stopping cancels the native call and the lock is free afterwards", async () => {
    const { runTurn } = await import("./claudeCode");
    let finish!: (v: unknown) => void;
    host.answer = (cmd) => (cmd === "claude_code_cli_run" ? new Promise((ok) => (finish = ok)) : null);
    const stop = new AbortController();
    const turn = runTurn({ prompt: "a", cwd: "/w", signal: stop.signal });
    await vi.waitFor(() => expect(finish).toBeTypeOf("function"));
    stop.abort();
    const runId = host.calls.find((c) => c.cmd === "claude_code_cli_run")!.args.callId;
    await vi.waitFor(() => expect(host.calls.find((c) => c.cmd === "claude_code_cli_cancel")?.args).toEqual({ callId: runId }));
    finish({ success: true });
    await expect(turn).rejects.toThrow("returned no output");
    host.answer = (cmd, args) => {
      if (cmd === "claude_code_cli_run") host.deliver("claude-code-cli-output", { callId: args.callId, line: J({ type: "result", result: "again" }) });
      return { success: true };
    };
    expect(await runTurn({ prompt: "b", cwd: "/w" })).toBe("again");
  });

  it.each([
    ["./claudeCode", "Claude Code CLI requires an active workspace."],
    ["./gemini", "Gemini CLI requires an active workspace."],
    ["./codex", "Codex CLI requires an active workspace."],
  ])("%s refuses a turn without a workspace", async (path, message) => {
    const mod = await import(path);
    await expect(mod.runTurn({ prompt: "a", cwd: "" })).rejects.toThrow(message);
    expect(host.calls.some((c) => c.cmd.endsWith("_cli_run"))).toBe(false);
  });

  it("codex with an image runs isolated, read-only, without a workspace", async () => {
    const { runTurn } = await import("./codex");
    play("codex-cli-output", STREAMS.codexItems);
    await runTurn({ prompt: "look", cwd: "", sandboxMode: "workspace-write", imageBase64: "aGk=" });
    expect(host.calls.find((c) => c.cmd === "codex_cli_run")!.args).toMatchObject({ cwd: "", sandboxMode: "read-only", imageBase64: "aGk=" });
  });
});

describe("error lines", () => {
  it.each([
    ["HTTP 503 from upstream", "Service busy (503): The provider could not serve this model. Retry later or select another model."],
    ["We are currently experiencing high demand", "Service busy (503): The provider could not serve this model. Retry later or select another model."],
    [
      "Quota exceeded for metric: generativelanguage.googleapis.com/generate_content_free_tier_requests, limit: 0, model: gemini-3.1-pro-preview",
      "Quota or rate limit (429): Your project has no free-tier quota for gemini-3.1-pro-preview. Select a model with available quota in your project.",
    ],
    [
      "Quota exceeded for metric: generate_content_free_tier_requests, GenerateRequestsPerMinutePerProjectPerModel-FreeTier, limit: 5, model: gemini-3.5-flash. Please retry in 12.3s.",
      "Quota or rate limit (429): gemini-3.5-flash reached its requests-per-minute limit. Wait at least 13 seconds before retrying.",
    ],
    ["You exceeded your current quota", "Quota or rate limit: You exceeded your current quota"],
    ["Not logged in · Please run /login", "Login or authorization: Not logged in · Please run /login"],
    ["401 Unauthorized", "Login or authorization: 401 Unauthorized"],
    ["getaddrinfo ENOTFOUND api.example.test", "Network: getaddrinfo ENOTFOUND api.example.test"],
    ["error: unexpected argument '--foo' found", "CLI version or options: error: unexpected argument '--foo' found"],
    ["segfault", "CLI error: segfault"],
  ])("%s", (message, line) => {
    expect(describeCliError(new Error(message))).toBe(line);
  });
});

describe("side-by-side diff rows", () => {
  it.each([
    ["an edit in indented code", "function f() {\n  if (x) {\n    return 1;\n  }\n}\n", "function f() {\n  if (x) {\n    return 2;\n  }\n  // done\n}\n"],
    ["lines that look like diff markers", "-- a comment\n++counter;\nkeep\n", "--- changed comment\n++counter;\n"],
    ["a new file", "", "one\ntwo\n"],
  ])("%s round-trips through the rows", (_n, oldText, newText) => {
    const rows = buildSideBySideRows(parseDiffLines(createUnifiedDiff(oldText, newText, "f.js", 50)));
    const back = reconstructFromDiff(rows);
    expect(back.oldText).toBe(oldText.replace(/\n$/, ""));
    expect(back.newText).toBe(newText.replace(/\n$/, ""));
  });

  it("pairs deletions with additions row by row", () => {
    const rows = buildSideBySideRows(parseDiffLines("diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,3 +1,2 @@\n-a\n-b\n-c\n+A\n+B\n d"));
    expect(rows.map((r) => [r.kind, r.left, r.right])).toEqual([
      ["hunk", "@@ -1,3 +1,2 @@", "@@ -1,3 +1,2 @@"],
      ["change", "a", "A"],
      ["change", "b", "B"],
      ["del", "c", null],
      ["same", "d", "d"],
    ]);
  });
});

// A workspace in memory, with or without a git that lists status.
function workspace(files: Record<string, string>, git: { committed: Record<string, string> } | null) {
  const disk = new Map(Object.entries(files).map(([k, v]) => [`/w/${k}`, v]));
  const status = (): GitStatus => {
    const unstaged: Array<{ path: string; status: string }> = [];
    const untracked: Array<{ path: string; status: string }> = [];
    for (const [abs, content] of disk) {
      const rel = abs.slice(3);
      if (!(rel in git!.committed)) untracked.push({ path: rel, status: "??" });
      else if (git!.committed[rel] !== content) unstaged.push({ path: rel, status: "M" });
    }
    return { branch: "main", staged: [], unstaged, untracked, conflicts: [], clean: !unstaged.length && !untracked.length, raw: "" };
  };
  const io: TrackerIo = {
    readFile: async (p) => {
      if (!disk.has(p)) throw new Error(`No such file or directory: ${p}`);
      return disk.get(p)!;
    },
    writeFile: async (p, c) => void disk.set(p, c),
    gitStatus: async () => {
      if (!git) throw new Error("not a git repository");
      return status();
    },
    gitDiff: async () => "",
    gitRestore: async (_root, rel) => void disk.set(`/w/${rel}`, git!.committed[rel]),
  };
  return { disk, io, read: (rel: string) => disk.get(`/w/${rel}`) };
}

describe("change tracking of a turn", () => {
  it("without git, lists a rewritten file as modified with a line diff; undo and redo", async () => {
    const ws = workspace({ "src/app.js": "const a = 1;\n" }, null);
    const t = new CliChangeTracker("/w", ws.io);
    await t.begin();
    await t.touch("src/app.js");
    ws.disk.set("/w/src/app.js", "const a = 2;\n");
    const [rec] = await t.finish();
    expect(rec).toMatchObject({ path: "src/app.js", status: "modified", reviewState: "pending" });
    expect(rec.diff).toContain("-const a = 1;");
    expect(rec.diff).toContain("+const a = 2;");
    await t.undo("src/app.js");
    expect(ws.read("src/app.js")).toBe("const a = 1;\n");
    await t.redoChange("src/app.js");
    expect([ws.read("src/app.js"), t.changes[0].reviewState]).toEqual(["const a = 2;\n", "kept"]);
  });

  it("with git, a file the user had already edited is listed and undo keeps the user's edit", async () => {
    const ws = workspace({ "a.js": "user edit\n", "b.js": "clean\n" }, { committed: { "a.js": "committed\n", "b.js": "clean\n" } });
    const t = new CliChangeTracker("/w", ws.io);
    await t.begin();
    // The tool rewrites both without naming either in a step.
    ws.disk.set("/w/a.js", "tool edit\n");
    ws.disk.set("/w/b.js", "tool edit too\n");
    const listed = await t.finish();
    expect(listed.map((r) => [r.path, r.status])).toEqual([
      ["b.js", "M"],
      ["a.js", "M"],
    ]);
    expect(await t.diffOf("a.js")).toContain("-user edit");
    await t.undo("a.js");
    await t.undo("b.js");
    expect([ws.read("a.js"), ws.read("b.js")]).toEqual(["user edit\n", "clean\n"]);
  });

  it("a file the tool created cannot be undone to an earlier version and says why", async () => {
    const ws = workspace({}, { committed: {} });
    const t = new CliChangeTracker("/w", ws.io);
    await t.begin();
    ws.disk.set("/w/new.js", "x");
    await t.finish();
    await t.undo("new.js");
    expect(t.changes[0]).toMatchObject({ path: "new.js", reviewState: "pending" });
    expect(t.changes[0].error).toMatch(/created this file/);
    expect(ws.read("new.js")).toBe("x");
  });

  it("ignores paths outside the workspace", async () => {
    const ws = workspace({}, null);
    const t = new CliChangeTracker("/w", ws.io);
    await t.begin();
    await t.touch("../etc/passwd");
    await t.touch("/etc/passwd");
    expect(await t.finish()).toEqual([]);
  });
});

describe("the remembered model", () => {
  it.each([
    ["gemini", "gemini-2.0-flash", ""],
    ["gemini", "auto", "auto"],
    ["gemini", "gemini-3.5-flash", "gemini-3.5-flash"],
    ["codex", "gpt-5", "gpt-5"],
  ] as const)("%s stored %j reads %j", async (tool, stored, want) => {
    const { readCliModel } = await import("./models");
    localStorage.setItem(`zemra.cli.model.${tool}`, stored);
    expect(readCliModel(tool)).toBe(want);
  });
});
