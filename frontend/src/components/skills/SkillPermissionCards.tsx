// The permission cards of a skill run: each waiting request of the
// approval service that names this presenter, shown exactly as it will run,
// answered here by the user's click. While the cards are on screen the
// app-wide approval prompt leaves these requests to them.
import { useEffect, useState } from "react";
import { approvalAnswers, listPendingApprovals, presentApprovals, subscribePendingApprovals, type PendingApproval } from "../../services/approvals";

const shownBy = (presenter: string, all: PendingApproval[]) => all.filter((r) => r.presenter === presenter);

export function SkillPermissionCards({ presenter, requester }: { presenter: string; requester: string }) {
  const [records, setRecords] = useState<PendingApproval[]>(() => shownBy(presenter, listPendingApprovals()));
  useEffect(() => {
    const release = presentApprovals(presenter);
    const off = subscribePendingApprovals((all) => setRecords(shownBy(presenter, all)));
    setRecords(shownBy(presenter, listPendingApprovals()));
    return () => {
      off();
      release();
    };
  }, [presenter]);
  return (
    <>
      {records.map((r) => (
        <PermissionCard key={r.id} record={r} requester={requester} />
      ))}
    </>
  );
}

function PermissionCard({ record, requester }: { record: PendingApproval; requester: string }) {
  const [confirmed, setConfirmed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { call } = record;
  const answer = (result: { ok: true } | { ok: false; error: string }) => setError(result.ok ? null : result.error);
  return (
    <div role="group" aria-label="Permission Required" className="zem-card" data-permission-card={call.tool} style={{ border: "1px solid var(--zem-border, #333)", borderRadius: 6, padding: 6, margin: "4px 0" }}>
      <strong>Permission Required</strong>
      <p>{requester} is requesting access</p>
      <p>
        <code data-permission="tool">{call.tool}</code>
        {call.path && (
          <>
            {" "}
            on <code data-permission="path">{call.path}</code>
          </>
        )}
        {call.command && (
          <>
            {" "}
            : <code data-permission="command">{call.command}</code>
          </>
        )}
      </p>
      {call.preview && <pre data-permission="preview" style={{ whiteSpace: "pre-wrap", maxHeight: 240, overflow: "auto" }}>{call.preview}</pre>}
      {record.reason && <p data-permission="reason">{record.reason}</p>}
      {record.needsSecondConfirmation && (
        <label>
          <input type="checkbox" checked={confirmed} onChange={(e) => setConfirmed(e.target.checked)} /> I have read this and want it to run ({record.riskLevel} risk)
        </label>
      )}
      <div style={{ display: "flex", gap: 6 }}>
        <button type="button" className="zem-primary-btn" onClick={() => answer(approvalAnswers.approve(record.id, { secondConfirmation: confirmed }))}>
          Allow
        </button>
        {!record.needsSecondConfirmation && (
          <button type="button" onClick={() => answer(approvalAnswers.allowAlways(record.id))}>
            Allow Always
          </button>
        )}
        <button type="button" onClick={() => answer(approvalAnswers.deny(record.id))}>
          Deny
        </button>
      </div>
      <p className="zem-muted">Auto Review: Full Access skips these prompts for file edits; commands and flagged changes still ask.</p>
      {error && <p role="alert">{error}</p>}
    </div>
  );
}
