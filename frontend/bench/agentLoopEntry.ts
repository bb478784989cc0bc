// What the agent-loop benchmark loads, bundled for Node.
export { ZemraAgentRunner } from "../src/services/agents/loop/ZemraAgentRunner";
export { parseToolCalls } from "../src/services/agents/tools/parse";
