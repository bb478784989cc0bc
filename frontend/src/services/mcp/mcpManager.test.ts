// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { ToolRegistry } from "../agents/toolRegistry";
import { ARGS_JSON_ERROR, ARGS_QUOTE_ERROR, ZemMCPManager, displayCommand, parseMcpArguments } from "./mcpManager";

describe("MCP arguments", () => {
  it.each([
    [`-y "my server" ''`, ["-y", "my server", ""]],
    [`  a   b  `, ["a", "b"]],
    [`--root='/home/u/My Files'`, ["--root=/home/u/My Files"]],
    [`["-y", "x y"]`, ["-y", "x y"]],
    [``, []],
  ])("%j", (text, want) => {
    expect(parseMcpArguments(text)).toEqual(want);
  });

  it.each([
    [`["-y", 3]`, ARGS_JSON_ERROR],
    [`[not json`, ARGS_JSON_ERROR],
    [`-y "open`, ARGS_QUOTE_ERROR],
  ])("%j fails", (text, message) => {
    expect(() => parseMcpArguments(text)).toThrow(message);
  });
});

describe("a server row", () => {
  it("masks a connection address's user-info and shows no known secret", () => {
    const shown = displayCommand({ command: "npx", args: ["-y", "@modelcontextprotocol/server-postgres", "postgresql://app:s3cretPass@db:5432/shop"] });
    expect(shown).toBe("npx -y @modelcontextprotocol/server-postgres postgresql://•••@db:5432/shop");
  });
});

function setup(connect: (args: Record<string, unknown>) => unknown) {
  const registry = new ToolRegistry({ builtIns: false });
  const native = {
    connect: vi.fn(async (a?: Record<string, unknown>) => connect(a ?? {})),
    callTool: vi.fn(async (a?: Record<string, unknown>) => ({ echoed: a })),
    disconnect: vi.fn(async () => null),
  };
  const m = new ZemMCPManager(registry, native as never, true);
  const names = () => registry.listTools().map((t) => t.name);
  return { m, registry, native, names };
}

describe("the MCP manager", () => {
  it("registers a server's tools behind approval and drops them on disconnect", async () => {
    const { m, registry, native, names } = setup(() => [{ name: "echo", description: "Echo" }, { name: "ns:add" }]);
    const r = await m.connect(" srv ", { command: "node", args: ["server.mjs"], env: { TOKEN: "tok-1234567890" } });
    expect(r).toMatchObject({ success: true, toolCount: 2 });
    expect(native.connect).toHaveBeenCalledWith({ name: "srv", command: "node", args: ["server.mjs"], env: { TOKEN: "tok-1234567890" } });
    expect(names()).toEqual(["mcp_srv_echo", "mcp_srv_ns:add"]);
    const tool = registry.getTool("mcp_srv_echo")!;
    expect([tool.category, tool.riskLevel, tool.requiresApproval, tool.label]).toEqual(["mcp", "medium", true, "echo"]);
    expect(registry.getTool("mcp_srv_ns:add")!.description).toBe("MCP tool ns:add from srv");
    expect(JSON.stringify(m.listServers())).not.toContain("tok-1234567890");
    await m.callTool("srv:ns:add", { a: 1 });
    expect(native.callTool).toHaveBeenLastCalledWith({ server: "srv", tool: "ns:add", args: { a: 1 } });
    await m.disconnect("srv");
    expect(names()).toEqual([]);
    expect(m.listServers()).toEqual([]);
  });

  it("a failed connect leaves no tools of that server and no process of its name", async () => {
    let answer: unknown = [{ name: "one" }];
    const { m, native, names } = setup(() => (answer instanceof Error ? Promise.reject(answer.message) : answer));
    await m.connect("srv", { command: "node" });
    answer = new Error("Failed to start MCP server 'srv': postgresql://u:pw@h/db refused");
    const r = await m.connect("srv", { command: "node" });
    expect(r).toEqual({ success: false, error: "Failed to start MCP server 'srv': postgresql://•••@h/db refused" });
    expect(names()).toEqual([]);
    expect(native.disconnect).toHaveBeenCalledWith({ name: "srv" });
    expect(m.listServers()).toEqual([{ name: "srv", command: "node", args: [], connected: false, error: r.success ? null : r.error }]);
  });

  it.each([
    [[{ name: "" }]],
    [{ tools: [] }],
    [[{ description: "no name" }]],
  ])("refuses the tool list %j", async (listed) => {
    const { m, names } = setup(() => listed);
    expect(await m.connect("srv", { command: "node" })).toEqual({ success: false, error: "MCP server returned an invalid tool list. Reconnect after updating the server." });
    expect(names()).toEqual([]);
  });

  it.each([
    ["", { command: "node" }, "MCP server name is required."],
    ["srv", { command: " " }, "A launch command (npx, node, python, uvx...) is required."],
  ])("connect %j %j", async (name, opts, error) => {
    const { m, native } = setup(() => []);
    expect(await m.connect(name, opts)).toEqual({ success: false, error });
    expect(native.connect).not.toHaveBeenCalled();
  });

  it.each([
    ["srv", "Invalid MCP tool name: srv"],
    [":tool", "Invalid MCP tool name: :tool"],
    ["srv:", "Invalid MCP tool name: srv:"],
    ["gone:tool", "MCP tool gone:tool is unavailable. Reconnect the server first."],
  ])("callTool %j", async (key, message) => {
    const { m } = setup(() => []);
    await expect(m.callTool(key)).rejects.toThrow(message);
  });
});

describe("an agent calling an MCP tool", () => {
  it("waits for the user's approval; only then does the server get the call", async () => {
    localStorage?.clear?.();
    const { approvalAnswers, listPendingApprovals } = await import("../approvals");
    const { m, registry, native } = setup(() => [{ name: "echo" }]);
    await m.connect("srv", { command: "node" });
    const env = await registry.executeTool("mcp_srv_echo", { text: "hi", approved: true });
    expect(env.status).toBe("approval_required");
    expect(native.callTool).not.toHaveBeenCalled();
    const pending = listPendingApprovals().find((p) => p.call.tool === "mcp_srv_echo")!;
    const settled = registry.approveToolCall((env as { approvalId: string }).approvalId);
    expect(approvalAnswers.approve(pending.id)).toEqual({ ok: true });
    expect(await settled).toMatchObject({ status: "ok" });
    // The call's own claim of approval was stripped before it was shown.
    expect(native.callTool).toHaveBeenCalledWith({ server: "srv", tool: "echo", args: { text: "hi" } });
  });
});
