// What lets a runtime act: a grant made from the user's answer in the
// approval service, for exactly the call the user was shown. A runtime
// holds no approval of its own and takes none from its caller's options;
// without a grant that matches the call, it answers "approval_required".
import type { ApprovalAnswer } from "../approvals";

export interface Grant {
  readonly tool: string;
  readonly path?: string;
  readonly command?: string;
  readonly args: Readonly<Record<string, unknown>>;
}

const issued = new WeakSet<Grant>();

// Only from an answer the user gave as approved.
export function grantFrom(answer: ApprovalAnswer): Grant | null {
  if (!answer.approved) return null;
  const grant: Grant = Object.freeze({
    tool: answer.call.tool,
    ...(answer.call.path ? { path: answer.call.path } : {}),
    ...(answer.call.command ? { command: answer.call.command } : {}),
    args: answer.call.args,
  });
  issued.add(grant);
  return grant;
}

export function covers(grant: unknown, tool: string, target: { path?: string; command?: string }): grant is Grant {
  if (!grant || typeof grant !== "object" || !issued.has(grant as Grant)) return false;
  const g = grant as Grant;
  if (g.tool !== tool) return false;
  if (target.path !== undefined && g.path !== target.path) return false;
  if (target.command !== undefined && g.command !== target.command) return false;
  return true;
}
