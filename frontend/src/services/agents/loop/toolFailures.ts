// Where the loop's failed tool calls are told: a window event the page's
// incident record listens for (the agents never import it).
const TOOL_FAILED_EVENT = "zemra:agent-tool-failed";

export interface ToolFailure {
  tool: string;
  error: string;
  args: Record<string, unknown>;
  workspace: string;
  at: string;
}

export function reportToolFailure(failure: Omit<ToolFailure, "at">): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(new CustomEvent<ToolFailure>(TOOL_FAILED_EVENT, { detail: { ...failure, at: new Date().toISOString() } }));
}
