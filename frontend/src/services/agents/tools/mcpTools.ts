// The tools of connected MCP servers as the agent sees them. The MCP
// manager registers each one once in the shared tool registry, as
// "mcp_<server>_<tool>" with its risk and handler; the agent lists the same
// tools and runs them through that same manager call, after asking the user
// (with the server, the tool and the arguments): a server's tool can do
// anything its program can.
import { zemMCPManager, type ZemMCPManager } from "../../mcp/mcpManager";
import { askOutwardAction } from "./safety";
import type { ZemraTool } from "./types";

export function registryMcpTools(manager: Pick<ZemMCPManager, "getToolList" | "callTool"> = zemMCPManager): ZemraTool[] {
  return manager.getToolList().map((t) => ({
    name: t.name,
    icon: "plug",
    category: "mcp",
    description: t.desc,
    schema: { args: "object" },
    async execute(args, ctx) {
      await askOutwardAction(ctx, t.name, `${t.server}/${t.mcpName} ${JSON.stringify(args).slice(0, 200)}`, args);
      return manager.callTool(`${t.server}:${t.mcpName}`, args);
    },
  }));
}
