// What the work-packet benchmark loads, bundled for Node.
export { classifyAgentActionRisk, createZemAgentWorkPacket } from "../src/services/orchestration/packets";
export { routeZemAgentRequest } from "../src/services/orchestration/routing";
