// Builds the executor the editor and the scheduler use from canvas records,
// with the app's clients wired in.
import { awaitApproval, cancelApproval, requestApproval } from "../approvals";
import { WorkflowExecutor, type ExecutionState, type AgentClient, type IllustrateClient, type MediaExecutor, type NodeApprover, type NodeExecutorFn } from "./executor";
import { workflowConnectorRegistry, type WorkflowConnectorRegistry } from "./plug";
import { redactValue } from "../../lib/redact";

export const RUDO_SYSTEM_PROMPT =
  "You are the Zemora Agent executing one node inside a visual workflow. Return a concise, structured result for downstream nodes.";

export interface CanvasNode {
  id: string;
  typeId: string;
  x: number;
  y: number;
  label: string;
  desc?: string;
  status?: string;
  config: Record<string, unknown>;
  feedback?: string;
}
export interface CanvasEdge {
  id: string;
  from: string;
  to: string;
  branch?: string;
}

// The part of the account manager a workflow needs.
export interface RudoAccountManager {
  makeRequest(req: { model?: string; messages: Array<{ role: string; content: string }>; max_tokens?: number; signal?: AbortSignal }): Promise<{ text: string }>;
}

export function rudoWorkflowId(name: string): string {
  return String(name || "Zemora Rudo")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-");
}

export function accountAgentClient(accountManager: RudoAccountManager): AgentClient {
  return {
    async run({ prompt, signal }) {
      const answer = await accountManager.makeRequest({
        messages: [
          { role: "system", content: RUDO_SYSTEM_PROMPT },
          { role: "user", content: prompt },
        ],
        max_tokens: 900,
        signal,
      });
      return answer.text;
    },
  };
}

// A node marked approvalRequired waits for the user through the one
// approval service; scheduled runs wait the same way until answered.
const nodeApproval = (node: Parameters<NodeApprover>[0]["node"], config: Record<string, unknown>, workflowId: string) => ({
  surface: "orchestrator" as const,
  tool: `workflow:${node.type}`,
  action: "workflow_node",
  preview: `${workflowId}: ${node.label || node.id} (${node.type})`,
  reason: `The workflow step "${node.label || node.id}" asks before it acts.`,
  args: redactValue({ nodeId: node.id, type: node.type, config }) as Record<string, unknown>,
  scope: `workflow:${workflowId}:${node.id}`,
  ask: true,
});

export const approvalServiceApprover: NodeApprover = async ({ node, config, workflowId }) => {
  const answer = await awaitApproval(nodeApproval(node, config, workflowId));
  return { approved: answer.approved, reason: answer.reason };
};

// A run nobody watches (a schedule) does not wait for an answer forever:
// an approval still open after `ms` is withdrawn, so the prompt goes away
// and the step fails without acting.
export function scheduledApprover(ms: number): NodeApprover {
  return async ({ node, config, workflowId }) => {
    const outcome = requestApproval(nodeApproval(node, config, workflowId));
    if (outcome.status === "allowed") return { approved: true, reason: outcome.decision.reason };
    if (outcome.status === "denied") return { approved: false, reason: outcome.reason };
    const [n, unit] = ms >= 60_000 ? [Math.round(ms / 60_000), "minute"] : [Math.max(1, Math.ceil(ms / 1000)), "second"];
    const timer = setTimeout(() => cancelApproval(outcome.id, `No one answered within ${n} ${unit}${n === 1 ? "" : "s"}, so this scheduled run did not do "${node.label || node.id}".`), ms);
    const answer = await outcome.answer;
    clearTimeout(timer);
    return answer.approved ? { approved: true, reason: "Approved by user." } : { approved: false, reason: answer.reason };
  };
}

export interface RudoExecutorInput {
  rudoName?: string;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  accountManager?: RudoAccountManager | null;
  connectorRegistry?: WorkflowConnectorRegistry;
  mediaExecutor?: MediaExecutor;
  illustrateClient?: IllustrateClient;
  signal?: AbortSignal;
  onStateChange?: (state: ExecutionState) => void;
  approver?: NodeApprover;
  fetchImpl?: typeof fetch;
  nodeExecutors?: Record<string, NodeExecutorFn>;
  // An earlier run whose finished nodes stand, for a run started further on.
  resumeState?: ExecutionState;
}

export function createRudoExecutor(input: RudoExecutorInput): WorkflowExecutor {
  const name = input.rudoName || "Zemora Rudo";
  const mediaExecutor: MediaExecutor =
    input.mediaExecutor ??
    (async ({ node }) => {
      throw new Error(`${node.type} needs the Rudo editor open to run.`);
    });
  return new WorkflowExecutor(
    {
      workflowId: rudoWorkflowId(name),
      name,
      nodes: input.nodes.map((n) => ({ id: n.id, type: n.typeId, typeId: n.typeId, label: n.label, config: n.config ?? {} })),
      edges: input.edges.map((e) => ({ id: e.id, source: e.from, target: e.to, branch: e.branch })),
    },
    {
      strictVariables: false,
      signal: input.signal,
      onStateChange: input.onStateChange,
      agentClient: input.accountManager ? accountAgentClient(input.accountManager) : undefined,
      illustrateClient: input.illustrateClient,
      connectorRegistry: input.connectorRegistry ?? workflowConnectorRegistry(),
      mediaExecutor,
      approver: input.approver ?? approvalServiceApprover,
      fetchImpl: input.fetchImpl,
      nodeExecutors: input.nodeExecutors,
      resumeState: input.resumeState,
    },
  );
}
