// The tools of connected MCP servers in the one tool registry every surface
// shares, under "mcp_<server>_<tool>". Each call asks the user first: a
// server's tool can do anything its program can.
import { invokeDirect } from "../../../lib/invoke";
import { mcp } from "../../../lib/nativeCommands";
import { defaultToolRegistry } from "../toolRegistry";
import { askOutwardAction } from "./safety";
import type { ZemraTool } from "./types";

export interface McpToolInfo {
  name: string;
  description?: string;
  inputSchema?: unknown;
  server?: string;
}

const registered = new Map<string, string[]>();

export const mcpToolName = (server: string, tool: string) => `mcp_${server}_${tool}`.replace(/[^A-Za-z0-9_]/g, "_");

export function registerMcpServerTools(server: string, tools: McpToolInfo[]): string[] {
  for (const old of registered.get(server) ?? []) defaultToolRegistry.unregisterTool(old);
  const names: string[] = [];
  for (const t of tools) {
    if (!t || typeof t.name !== "string" || !t.name) continue;
    const name = mcpToolName(server, t.name);
    defaultToolRegistry.registerTool({
      name,
      label: `${server}/${t.name}`,
      description: String(t.description ?? ""),
      category: "mcp",
      riskLevel: "high",
      requiresApproval: true,
      inputSchema: t.inputSchema,
      handler: (args) => mcp.callTool({ server, tool: t.name, args }),
    });
    names.push(name);
  }
  registered.set(server, names);
  return names;
}

export function unregisterMcpServerTools(server: string): void {
  for (const old of registered.get(server) ?? []) defaultToolRegistry.unregisterTool(old);
  registered.delete(server);
}

// Brings the registry in line with what the native client has connected.
export async function syncMcpTools(): Promise<number> {
  const listed = (await invokeDirect<McpToolInfo[]>("mcp_list_tools", {})) ?? [];
  const byServer = new Map<string, McpToolInfo[]>();
  for (const t of listed) if (t.server) byServer.set(t.server, [...(byServer.get(t.server) ?? []), t]);
  for (const server of [...registered.keys()]) if (!byServer.has(server)) unregisterMcpServerTools(server);
  let n = 0;
  for (const [server, tools] of byServer) n += registerMcpServerTools(server, tools).length;
  return n;
}

// The MCP tools of the shared registry as agent tools: each call asks the
// user (with the server, the tool and the arguments) and then runs the
// registry's handler, so the agent and every other surface call the same
// registered tool.
export function registryMcpTools(): ZemraTool[] {
  return defaultToolRegistry
    .listTools()
    .filter((t) => t.category === "mcp")
    .map((t) => ({
      name: t.name,
      icon: "plug",
      category: "mcp",
      description: t.description || `${t.label} (MCP tool)`,
      schema: { args: "object" },
      async execute(args, ctx) {
        const detail = `${t.label} ${JSON.stringify(args).slice(0, 200)}`;
        await askOutwardAction(ctx, t.name, detail, args);
        const tool = defaultToolRegistry.getTool(t.name);
        if (!tool) throw new Error(`Unknown tool: ${t.name}`);
        return tool.handler(args, { approval: { approved: true, doubleConfirmed: true } });
      },
    }));
}
