// How the agent loop asks the user: through the one approval service, with
// what will run shown as it will run. A request nobody answers within 120 s,
// an aborted run, and a runner with no way to ask all end as denied.
import { cancelApproval, requestApproval } from "../../approvals";

export const PERMISSION_TIMEOUT_MS = 120_000;

export interface PermissionRequest {
  kind: "file" | "action";
  tool: string;
  action: string;
  path?: string;
  command?: string;
  preview: string;
  reason: string;
  riskLevel: string;
  args: Record<string, unknown>;
  // What "allow always" covers; the path or command when absent.
  scope?: string;
  // The mode asks the user about this call (the policy may ask anyway);
  // true when absent.
  ask?: boolean;
  // An edit the user's approval mode applies without a dialog.
  modeApplies?: "edit";
}

// A refusal that never reached the user (the security setting, a call that
// cannot be shown): the agent gets this reason, not "cancelled by user".
export interface PolicyRefusal {
  approved: false;
  refusedBy: "policy";
  reason: string;
}

export type PermissionAsker = (request: PermissionRequest, signal?: AbortSignal) => Promise<boolean | PolicyRefusal>;

export function isPolicyRefusal(v: unknown): v is PolicyRefusal {
  return !!v && typeof v === "object" && (v as PolicyRefusal).refusedBy === "policy";
}

// Where the user answers a request outside the one approval prompt: the
// surface that shows it (its presenter) and what it learns of each answer
// the user gave.
export interface AskerPresenter {
  presenter: string;
  onAnswer?: (request: PermissionRequest, answer: { approved: boolean; always: boolean; reason: string }) => void;
}

export function approvalServiceAsker(timeoutMs = PERMISSION_TIMEOUT_MS, onTimeout?: (r: PermissionRequest) => void, shownBy?: AskerPresenter): PermissionAsker {
  return async (request, signal) => {
    if (signal?.aborted) return false;
    const outcome = requestApproval({
      surface: "agent",
      tool: request.tool,
      action: request.action,
      path: request.path,
      command: request.command,
      preview: request.preview,
      reason: request.reason,
      args: request.args,
      details: { destructive: request.riskLevel === "critical" },
      ...(request.scope ? { scope: request.scope } : {}),
      ask: request.ask !== false,
      ...(request.modeApplies ? { modeApplies: request.modeApplies } : {}),
      ...(shownBy ? { presenter: shownBy.presenter } : {}),
    });
    if (outcome.status === "allowed") return true;
    if (outcome.status === "denied") return { approved: false, refusedBy: "policy", reason: outcome.reason };
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onAbort = () => cancelApproval(outcome.id, "The run was stopped.");
    signal?.addEventListener("abort", onAbort, { once: true });
    timer = setTimeout(() => {
      onTimeout?.(request);
      cancelApproval(outcome.id, "Nobody answered within 120 seconds.");
    }, timeoutMs);
    try {
      const answer = await outcome.answer;
      shownBy?.onAnswer?.(request, answer.approved ? { approved: true, always: answer.always, reason: "" } : { approved: false, always: false, reason: answer.reason });
      return answer.approved;
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    }
  };
}
