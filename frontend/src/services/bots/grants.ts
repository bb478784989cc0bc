// What lets a runtime act: a grant made from the user's answer in the
// approval service, for exactly the call the user was shown. A runtime
// holds no approval of its own and takes none from its caller's options;
// without a grant that matches the call, it answers "approval_required".
import { isWithin } from "../../lib/paths";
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

// A project the user approved as one write: a grant for each of its files,
// for exactly the path and content shown, and only inside the folder the
// approval named.
export function fileGrantsFrom(grant: unknown): Grant[] {
  if (!grant || typeof grant !== "object" || !issued.has(grant as Grant)) return [];
  const g = grant as Grant;
  const files = g.args.files;
  if (g.tool !== "write_file" || !g.path || !Array.isArray(files)) return [];
  const out: Grant[] = [];
  for (const f of files as Array<{ path?: unknown; content?: unknown }>) {
    if (typeof f?.path !== "string" || typeof f.content !== "string" || !isWithin(g.path, f.path)) continue;
    const each: Grant = Object.freeze({ tool: "write_file", path: f.path, args: Object.freeze({ path: f.path, content: f.content }) });
    issued.add(each);
    out.push(each);
  }
  return out;
}
