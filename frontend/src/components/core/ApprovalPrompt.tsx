// The one place the user answers a call that waits for approval: the oldest
// pending record of the approval service, shown exactly as it will run
// (tool, path or command, preview as text). Enter approves, Escape denies.
import { useEffect, useRef, useState } from "react";
import { approvalAnswers, listPendingApprovals, shownByPresenter, subscribePendingApprovals, type PendingApproval } from "../../services/approvals";

const SURFACE_NAMES: Record<PendingApproval["call"]["surface"], string> = {
  agent: "An agent",
  bot: "A bot",
  orchestrator: "An orchestrator",
  plugin: "A plug-in",
  packet: "A work packet",
  companion: "The companion",
};

export function ApprovalPrompt() {
  const [records, setRecords] = useState<PendingApproval[]>(() => listPendingApprovals());
  const [error, setError] = useState<string | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    setRecords(listPendingApprovals());
    return subscribePendingApprovals(setRecords);
  }, []);
  // A request its own surface shows on screen (the engineer's cards) is answered there.
  const current = records.find((r) => !shownByPresenter(r));
  const id = current?.id;
  useEffect(() => {
    setError(null);
    setConfirmed(false);
    if (id) box.current?.querySelector<HTMLButtonElement>("button[data-primary='true']")?.focus();
  }, [id]);
  if (!current) return null;
  const { call } = current;
  const answer = (result: { ok: true } | { ok: false; error: string }) => setError(result.ok ? null : result.error);
  const approve = () => answer(approvalAnswers.approve(current.id, { secondConfirmation: confirmed }));
  const deny = () => answer(approvalAnswers.deny(current.id));
  const always = () => answer(approvalAnswers.allowAlways(current.id));
  return (
    <div
      className="zem-overlay-backdrop zem-prompt-backdrop"
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape") {
          e.preventDefault();
          deny();
        } else if (e.key === "Enter" && !(e.target instanceof HTMLButtonElement)) {
          // A focused button answers for itself; Enter anywhere else approves.
          e.preventDefault();
          approve();
        }
      }}
    >
      <div ref={box} className="zem-prompt zem-approval" role="alertdialog" aria-modal="true" aria-label="Approve this action?">
        <h2>Approve this action?</h2>
        <p>
          {SURFACE_NAMES[call.surface] ?? "Something"} wants to run <code data-approval="tool">{call.tool}</code>
          {records.length > 1 ? ` (${records.length - 1} more waiting)` : ""}.
        </p>
        {call.path && (
          <p>
            Path: <code data-approval="path">{call.path}</code>
          </p>
        )}
        {call.command && (
          <p>
            Command: <code data-approval="command">{call.command}</code>
          </p>
        )}
        {call.preview && <pre data-approval="preview" className="zem-approval-preview">{call.preview}</pre>}
        {current.reason && <p data-approval="reason">{current.reason}</p>}
        {current.needsSecondConfirmation && (
          <label>
            <input type="checkbox" checked={confirmed} onChange={(e) => setConfirmed(e.target.checked)} /> I have read this
            and want it to run ({current.riskLevel} risk)
          </label>
        )}
        {error && (
          <p role="alert" data-approval="error">
            {error}
          </p>
        )}
        <div className="zem-prompt-buttons">
          <button type="button" data-primary="true" className="zem-primary-btn" onClick={approve}>
            Approve
          </button>
          <button type="button" className="zem-secondary-btn" onClick={deny}>
            Deny
          </button>
          {!current.needsSecondConfirmation && (
            <button type="button" className="zem-secondary-btn" onClick={always}>
              Allow always
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
