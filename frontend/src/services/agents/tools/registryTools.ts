// The shared tool registry's built-in tools that the coding agent may call
// too: the catalogue scraper and the companion's screen guide. They run
// through that registry, so a call that needs approval waits for the user's
// answer in the one approval prompt; nothing in the call approves it.
import { defaultToolRegistry, type ToolRegistry } from "../toolRegistry";
import { agentContribution } from "../contributions";
import type { ZemraTool } from "./types";

export const LOOP_REGISTRY_TOOLS: ReadonlyArray<{ name: string; icon: string; schema: Record<string, string> }> = [
  { name: "furniture_scraper", icon: "globe", schema: { action: '"open_ui"|"check"|"status"|"scrape"?', url: "string?", brand: "string?", limit: "number?", default_category: "string?" } },
  { name: "screen_guide", icon: "scan", schema: { target: "{x, y, width, height, label, action: \"click\"|\"double_click\"|\"type\", text?}?" } },
  { name: "execute_desktop_action", icon: "mouse-pointer", schema: {} },
];

export function registryBuiltInTools(registry: ToolRegistry = defaultToolRegistry): ZemraTool[] {
  const out: ZemraTool[] = [];
  for (const entry of LOOP_REGISTRY_TOOLS) {
    const tool = registry.getTool(entry.name);
    if (!tool) continue;
    out.push({
      name: tool.name,
      icon: entry.icon,
      category: tool.category,
      description: tool.description,
      schema: entry.schema,
      ...(tool.requiresApproval ? { asksFirst: true } : {}),
      async execute(args) {
        let given = { ...args };
        // The desktop step is bound to the one the user is shown.
        if (tool.name === "execute_desktop_action") {
          const shown = (await agentContribution("screenGuide"))?.target();
          given = shown ? { shown } : {};
        }
        let envelope = await registry.executeTool(tool.name, given);
        if (envelope.status === "approval_required") envelope = await registry.approveToolCall(envelope.approvalId);
        if (envelope.status === "ok") return envelope.result;
        if (envelope.status === "error") throw new Error(envelope.error);
        if (envelope.status === "rejected") throw new Error(`${tool.label} cancelled by user: ${envelope.reason}`);
        if (envelope.status === "blocked") throw new Error(envelope.reason);
        throw new Error(`${tool.label} did not run.`);
      },
    });
  }
  return out;
}
