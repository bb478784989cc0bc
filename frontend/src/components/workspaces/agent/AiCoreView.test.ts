// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { defaultZemAgentGateway, type GatewayEvent } from "../../../services/orchestration/gateway";
import { runThroughGateway } from "./AiCoreView";

describe("the AI Core run", () => {
  it("goes through the agent gateway as agent.execute and hands back the rule runner's result", async () => {
    const events: GatewayEvent[] = [];
    const off = defaultZemAgentGateway.subscribe((e) => events.push(e));
    try {
      const result = await runThroughGateway("calculate 2+3*4", "", "", "");
      expect(result.toolCalls.map((c) => c.name)).toContain("calculator");
      expect(JSON.stringify(result.toolCalls[0].envelope)).toContain("14");
    } finally {
      off();
    }
    expect(events.map((e) => e.type)).toEqual(["zemra:agent:started", "zemra:agent:completed"]);
    expect(events[0].detail.route).toMatchObject({ capability: "agent.execute", destination: "agent", source: "agent" });
  });
});
