// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setSystemControlMode } from "../../security";
import { installWorkspaceContext } from "../../../lib/workspaceContext";
import { cancelApproval, listPendingApprovals } from "../../approvals";
import { defaultToolRegistry } from "../toolRegistry";
import { CORE_TOOLS, htmlToText } from "./coreTools";
import { registryMcpTools } from "./mcpTools";
import { ZemMCPManager } from "../../mcp/mcpManager";
import { DESKTOP_ONLY } from "../../../lib/nativeCommands";
import type { ZemraToolContext } from "./types";

function ctxWith(files: Record<string, string>, overrides: Partial<ZemraToolContext> = {}) {
  const disk = new Map(Object.entries(files));
  const writes: string[] = [];
  const ctx: ZemraToolContext = {
    workspacePath: "/w",
    outsideWorkspace: false,
    sessionId: "s",
    log: () => undefined,
    fileHistory: null,
    readFile: async (p) => {
      if (!disk.has(p)) throw new Error(`No such file or directory: ${p}`);
      return disk.get(p)!;
    },
    writeFile: async (p, c) => (writes.push(p), disk.set(p, c), p),
    bash: async () => ({ success: true, code: 0, stdout: "", stderr: "" }),
    runTool: async () => ({ success: true, code: 0, stdout: "", stderr: "" }),
    requestFilePermission: async () => true,
    requestActionPermission: async () => true,
    recordFileChange: () => undefined,
    tasks: (() => {
      const m = new Map<string, import("./types").BackgroundTask>();
      let n = 0;
      return {
        add: (t) => {
          const id = t.id || `t${++n}`;
          m.set(id, { ...t, id, ts: 0 });
          return id;
        },
        update: (id, u) => {
          const t = m.get(id);
          if (!t) throw new Error(`Task not found: ${id}`);
          m.set(id, { ...t, ...u });
          return m.get(id)!;
        },
        get: (id) => m.get(id),
        list: () => [...m.values()],
      };
    })(),
    lastUserMessage: "",
    usedTools: () => [],
    allTools: () => CORE_TOOLS,
    ...overrides,
  };
  return { ctx, disk, writes };
}

const run = (name: string, args: Record<string, unknown>, ctx: ZemraToolContext) => CORE_TOOLS.find((t) => t.name === name)!.execute(args, ctx);

describe("file tools", () => {
  it.each([
    ["Edit", { path: "a.txt", old_string: "x", new_string: "y" }, "old_string appears 2 times in a.txt. Provide more context or set replace_all:true."],
    ["Edit", { path: "a.txt", old_string: "missing line", new_string: "y" }, "old_string not found in a.txt. Check the exact content with Read first."],
    ["Edit", { path: "a.txt", new_string: "y" }, "Edit requires old_string."],
    ["MultiEdit", { path: "a.txt", edits: [{ old_string: "one", new_string: "1" }, { old_string: "nine", new_string: "9" }] }, 'Edit 2: old_string not found: "nine"'],
    ["MultiEdit", { path: "a.txt", edits: [] }, "MultiEdit requires at least one edit."],
    ["EditLine", { path: "a.txt", line_number: 3, new_content: "z" }, "Line 3 is out of range — a.txt only has 2 lines."],
    ["EditLine", { path: "a.txt", line_number: 0, new_content: "z" }, "EditLine requires a positive integer line_number."],
  ])("%s %j fails and writes nothing", async (tool, args, message) => {
    const { ctx, disk, writes } = ctxWith({ "/w/a.txt": "one x\ntwo x\n" });
    await expect(run(tool, args, ctx)).rejects.toThrow(message);
    expect(writes).toEqual([]);
    expect(disk.get("/w/a.txt")).toBe("one x\ntwo x\n");
  });

  it.each([
    ["Edit", { path: "a.txt", old_string: "two", new_string: "$& 2" }, "Edited: a.txt", "one x\n$& 2 x\n"],
    ["Edit", { path: "a.txt", old_string: "x", new_string: "y", replace_all: true }, "Edited: a.txt", "one y\ntwo y\n"],
    ["EditLine", { path: "a.txt", line_number: 2, new_content: "TWO" }, "Edited: a.txt (line 2)", "one x\nTWO\n"],
    ["MultiEdit", { path: "a.txt", edits: [{ old_string: "one", new_string: "1" }, { old_string: "two", new_string: "2" }] }, "MultiEdited: a.txt (2 changes applied)", "1 x\n2 x\n"],
    ["Write", { path: "b/new.txt", content: "hi\n" }, "Written: b/new.txt", undefined],
  ])("%s %j", async (tool, args, answer, content) => {
    const { ctx, disk } = ctxWith({ "/w/a.txt": "one x\ntwo x\n" });
    expect(await run(tool, args, ctx)).toBe(answer);
    if (content !== undefined) expect(disk.get("/w/a.txt")).toBe(content);
    else expect(disk.get("/w/b/new.txt")).toBe("hi\n");
  });

  it("a near miss names the similar line", async () => {
    const { ctx } = ctxWith({ "/w/a.txt": "  const total = price * count;\n" });
    await expect(run("Edit", { path: "a.txt", old_string: "const total = price * amount;", new_string: "y" }, ctx)).rejects.toThrow(
      'old_string not found in a.txt. Similar line found: "const total = price * count;"',
    );
  });

  it("a write the disk does not keep as written fails verification", async () => {
    const { ctx, disk } = ctxWith({ "/w/a.txt": "old" });
    ctx.writeFile = async (p, c) => (disk.set(p, c.replace("é", "e")), p);
    await expect(run("Write", { path: "a.txt", content: "café" }, ctx)).rejects.toThrow(
      "Write verification failed for a.txt: the file on disk does not match what was written.",
    );
  });

  it("a refused permission writes nothing, and the diff it was shown is a real diff", async () => {
    const shown: string[] = [];
    const { ctx, writes } = ctxWith({ "/w/a.txt": "a\nb\nc\n" }, { requestFilePermission: async (_p, diff) => (shown.push(diff), false) });
    expect(await run("Write", { path: "a.txt", content: "a\nX\nb\nc\n" }, ctx)).toBe("Write cancelled by user: a.txt");
    expect(writes).toEqual([]);
    expect(shown[0].split("\n").filter((l) => /^[+-][^+-]/.test(l))).toEqual(["+X"]);
  });

  it("a copy that cannot be kept stops the write", async () => {
    const history = { snapshotFile: vi.fn(async () => Promise.reject(new Error("No space left on device"))) };
    const { ctx, writes } = ctxWith({ "/w/a.txt": "a" }, { fileHistory: history as never });
    await expect(run("Write", { path: "a.txt", content: "b" }, ctx)).rejects.toThrow("nothing was written");
    expect(writes).toEqual([]);
  });

  it("Read numbers the lines and keeps to the asked range", async () => {
    const { ctx } = ctxWith({ "/w/a.txt": "l1\nl2\nl3" });
    expect(await run("Read", { path: "a.txt", startLine: 2, endLine: 3 }, ctx)).toBe("   2\tl2\n   3\tl3");
  });
});

describe("command and web tools", () => {
  it("Bash asks with the command, makes npx use installed tools only, and is refused when denied", async () => {
    const asked: string[] = [];
    const ran: string[] = [];
    const { ctx } = ctxWith({}, {
      requestActionPermission: async (_a, detail) => (asked.push(detail), asked.length === 1),
      bash: async (command) => (ran.push(command), { success: true, code: 0, stdout: "ok", stderr: "" }),
    });
    expect(await run("Bash", { command: "npx eslint ." }, ctx)).toBe("ok");
    await expect(run("Bash", { command: "ls" }, ctx)).rejects.toThrow("Bash cancelled by user.");
    expect(asked).toEqual(["npx --no-install eslint .", "ls"]);
    expect(ran).toEqual(["npx --no-install eslint ."]);
  });

  it("a failing command is a tool error with its output and exit code", async () => {
    const { ctx } = ctxWith({}, { bash: async () => ({ success: false, code: 1, stdout: "", stderr: "add is wrong" }) });
    await expect(run("Bash", { command: "npm test" }, ctx)).rejects.toThrow("add is wrong\n(exit code 1)");
  });

  it("TestRun passes its filter as an argument, never as an option", async () => {
    const calls: string[][] = [];
    const { ctx } = ctxWith({}, { runTool: async (tool, args) => (calls.push([tool, ...args]), { success: true, code: 0, stdout: "", stderr: "" }) });
    await run("TestRun", { filter: "math; rm -rf ~" }, ctx);
    await expect(run("TestRun", { filter: "--watch" }, ctx)).rejects.toThrow('The test filter cannot begin with "-": --watch');
    expect(calls).toEqual([["npm", "test", "--", "math; rm -rf ~"]]);
  });

  it("WebFetch refuses a loopback address before fetching", async () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    const { ctx } = ctxWith({});
    await expect(run("WebFetch", { url: "http://127.0.0.1:9/" }, ctx)).rejects.toThrow("Blocked for safety: local/loopback address (127.0.0.1)");
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it.each([
    ["a public page, as text", "https://example.org/", "text/html", "<p>Hello <i>there</i></p><script>x()</script>", "Hello there"],
    ["a redirect to a local address", "http://127.0.0.1/admin", "text/html", "secret", "Blocked for safety: local/loopback address (127.0.0.1)"],
    ["a binary body", "https://example.org/", "image/png", "x", "WebFetch reads text only; https://example.org/ is image/png."],
  ])("WebFetch: %s", async (_n, finalUrl, type, body, expected) => {
    const response = new Response(body, { headers: { "content-type": type } });
    Object.defineProperty(response, "url", { value: finalUrl });
    vi.spyOn(globalThis, "fetch").mockResolvedValueOnce(response);
    const { ctx } = ctxWith({});
    const answer = run("WebFetch", { url: "https://example.org/" }, ctx);
    if (expected === "Hello there") expect(await answer).toBe(expected);
    else await expect(answer).rejects.toThrow(expected);
  });

  it("fetched HTML becomes plain text, scripts and styles dropped", () => {
    expect(htmlToText("<style>a{}</style><p>Hi &amp; <b>bye</b></p><script>alert(1)</script>")).toBe("Hi & bye");
  });

  it("Sleep waits at most a minute and says so", async () => {
    vi.useFakeTimers();
    const { ctx } = ctxWith({});
    const done = run("Sleep", { ms: 120000 }, ctx);
    await vi.advanceTimersByTimeAsync(60000);
    expect(await done).toBe("Waited 60000ms (capped at 60000ms)");
    vi.useRealTimers();
  });
});

describe("background tasks", () => {
  it("are created, updated, stopped and listed", async () => {
    const { ctx } = ctxWith({});
    expect(await run("TaskList", {}, ctx)).toBe("No tasks");
    const { taskId } = (await run("TaskCreate", { name: "index", description: "build the index" }, ctx)) as { taskId: string };
    await run("TaskUpdate", { taskId, status: "bogus", progress: 40 }, ctx);
    expect(await run("TaskGet", { taskId }, ctx)).toMatchObject({ status: "running", progress: 40 });
    await run("TaskStop", { taskId }, ctx);
    expect(await run("TaskList", {}, ctx)).toBe(`[stopped] index (${taskId})`);
    expect(() => run("TaskUpdate", { taskId: "nope" }, ctx)).toThrow("Task not found: nope");
  });
});

describe("MCP tools in the shared registry", () => {
  beforeEach(() => {
    installWorkspaceContext({ activePath: () => "/w", folders: () => [{ name: "w", path: "/w" }] });
    for (const p of listPendingApprovals()) cancelApproval(p.id);
  });

  it("a connected server's tools are registered once, ask before running, and go on disconnect", async () => {
    const sent: unknown[] = [];
    const native = {
      connect: async () => [{ name: "read-file", description: "Reads" }],
      callTool: async (a: unknown) => (sent.push(a), "file text"),
      disconnect: async () => null,
    } as unknown as ConstructorParameters<typeof ZemMCPManager>[1];
    const manager = new ZemMCPManager(defaultToolRegistry, native, true);
    await manager.connect("files", { command: "node", args: ["server.mjs"] });
    const name = "mcp_files_read-file";
    // One registration: the name the panel shows, one risk, one handler.
    const mcpTools = () => defaultToolRegistry.listTools().filter((t) => t.category === "mcp");
    expect(mcpTools().map((t) => [t.name, t.riskLevel, t.requiresApproval])).toEqual([[name, "medium", true]]);
    expect(manager.getToolList().map((t) => t.name)).toEqual([name]);
    const envelope = await defaultToolRegistry.executeTool(name, { path: "/w/a" });
    expect(envelope.status).toBe("approval_required");
    // The agent sees the same tool, and it asks before calling the server;
    // in Safe mode (the default) it is refused without a question, and says so.
    let answer = false;
    const asked: string[] = [];
    const { ctx } = ctxWith({}, { requestActionPermission: async (_a, detail) => (asked.push(detail), answer) });
    const agentTool = registryMcpTools(manager).find((t) => t.name === name)!;
    await expect(agentTool.execute({ path: "/w/a" }, ctx)).rejects.toThrow(`${name} was not run: the safe mode does not allow calls to outside tools or services.`);
    expect(asked).toEqual([]);
    setSystemControlMode("developer");
    try {
      await expect(agentTool.execute({ path: "/w/a" }, ctx)).rejects.toThrow(`${name} cancelled by user.`);
      expect(asked).toEqual(['files/read-file {"path":"/w/a"}']);
      expect(sent).toEqual([]);
      answer = true;
      await expect(agentTool.execute({ path: "/w/a" }, ctx)).resolves.toBe("file text");
      expect(sent).toEqual([{ server: "files", tool: "read-file", args: { path: "/w/a" } }]);
    } finally {
      setSystemControlMode("safe");
    }
    await manager.disconnect("files");
    expect(mcpTools()).toEqual([]);
    expect(registryMcpTools(manager)).toEqual([]);
  });

  it("MCPConnect, MCPCall and MCPListTools go through the one manager", async () => {
    setSystemControlMode("developer");
    try {
      const { ctx } = ctxWith({});
      // The page's manager runs servers only in the desktop app.
      await expect(run("MCPConnect", { serverName: "files", command: "node" }, ctx)).rejects.toThrow(`MCP connection failed: ${DESKTOP_ONLY.mcp}`);
      await expect(run("MCPCall", { serverName: "files", toolName: "read-file", args: {} }, ctx)).rejects.toThrow(
        "MCP tool files:read-file is unavailable. Reconnect the server first.",
      );
      await expect(run("MCPListTools", {}, ctx)).resolves.toBe("No MCP tools available");
    } finally {
      setSystemControlMode("safe");
    }
  });
});
