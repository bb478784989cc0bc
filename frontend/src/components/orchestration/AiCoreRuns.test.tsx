// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ZemAgentGateway } from "../../services/orchestration/gateway";
import type { OrchestrationState } from "../../services/orchestration/orchestrator";
import type { SwarmState } from "../../services/orchestration/swarm";
import { AiCoreRuns, type AiCoreRunsDeps } from "./AiCoreRuns";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLDivElement;
beforeEach(() => {
  box = document.body.appendChild(document.createElement("div"));
  root = createRoot(box);
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
});

const orch = (status: OrchestrationState["status"]): OrchestrationState => ({
  orchestrationId: "orch-1", status, input: "add login", plan: [], currentStepIndex: 1,
  steps: [
    { id: "s1", title: "Plan", agentId: "a", skillId: "", input: "", toolsExpected: [], requiresApproval: false, status: "completed", contextHint: "" },
    { id: "s2", title: "Implement", agentId: "a", skillId: "", input: "", toolsExpected: [], requiresApproval: true, status: "paused", contextHint: "" },
  ],
  results: [], approvals: [], errors: [], memoryMatches: [], startedAt: "t",
});
const swarm: SwarmState = {
  swarmId: "sw", input: "review auth", mode: "review", status: "completed", concurrency: 4, assignments: [], activeAgents: [], messages: [],
  findings: [{ agentId: "security", subject: "auth", position: "disagree", summary: "Tokens are logged.", status: "done", pendingApprovals: [], createdAt: "t" }],
  decisions: [], progress: 100, startedAt: "t",
};

function deps(behaviour: { orchestrate?: () => Promise<OrchestrationState | SwarmState>; swarm?: () => Promise<SwarmState> }) {
  const routed: Array<{ capability?: string; source?: string; input?: string }> = [];
  const gateway = new ZemAgentGateway({ traceWriter: () => undefined });
  const real = gateway.execute.bind(gateway);
  const listeners: Array<(s: OrchestrationState) => void> = [];
  const d: AiCoreRunsDeps = {
    gateway: { execute: (req, o) => (routed.push(req as never), real(req, o)) },
    orchestrator: {
      getState: () => null,
      subscribe: (l) => (listeners.push(l), () => undefined),
      runOrchestrationTask: async (o) => {
        const s = await (behaviour.orchestrate ?? (async () => orch("completed")))();
        if ("orchestrationId" in s) listeners.forEach((l) => l(s));
        return s;
      },
    },
    swarm: { getState: () => swarm, subscribe: () => () => true, runSwarmTask: behaviour.swarm ?? (async () => swarm) },
  };
  return { d, routed };
}

const click = (label: string) => act(async () => [...box.querySelectorAll("button")].find((b) => b.textContent === label)!.click());

describe("the AI Core's Orchestrate and Swarm", () => {
  it.each([
    ["Orchestrate", "orchestrate.cross_workspace", "[data-ai-core-orchestration='paused']", "Implement — paused"],
    ["Swarm", "agent.swarm", "[data-ai-core-swarm='completed']", "security: Tokens are logged."],
  ])("%s sends the request through the gateway and shows the run", async (label, capability, selector, text) => {
    const { d, routed } = deps({ orchestrate: async () => orch("paused") });
    await act(async () => root.render(<AiCoreRuns input="/orchestrate add login" root="/w" deps={d} />));
    await click(label);
    expect(routed).toEqual([expect.objectContaining({ source: "agent", capability, input: "add login" })]);
    expect(box.querySelector(selector)!.textContent).toContain(text);
  });

  it("the run's work packet lists the artifacts and sources of the agents' answers", async () => {
    const answered = { ...orch("completed"), results: [{ stepId: "s1", result: { status: "completed", output: "Done.\n```html\n<p>page</p>\n```\nSee https://docs.example.test/x" } }] };
    const { d } = deps({ orchestrate: async () => answered });
    await act(async () => root.render(<AiCoreRuns input="add login" root="/w" deps={d} />));
    await click("Orchestrate");
    expect(box.querySelector("[data-packet-artifact='html']")!.textContent).toContain("html artifact");
    expect(box.querySelector("a")!.getAttribute("href")).toBe("https://docs.example.test/x");
  });

  it("a failed run says so with its reason", async () => {
    const { d } = deps({ swarm: async () => Promise.reject(new Error("No active accounts.")) });
    await act(async () => root.render(<AiCoreRuns input="review auth" root="/w" deps={d} />));
    await click("Swarm");
    expect(box.querySelector("[role='alert']")!.textContent).toBe("Agent run failed. No active accounts.");
  });

  it("without a workspace nothing runs", async () => {
    const { d, routed } = deps({});
    await act(async () => root.render(<AiCoreRuns input="review auth" root="" deps={d} />));
    await click("Orchestrate");
    expect(routed).toEqual([]);
    expect(box.querySelector("[role='alert']")!.textContent).toBe("Open a workspace folder first.");
  });
});
