// The agent's approval mode, one choice for the chat's Agent tab and the
// coding panel; the note under it says what the mode does with edits and
// commands.
import { useEffect, useState } from "react";
import { AGENT_SURFACE, APPROVAL_MODES, getApprovalMode, MODE_NOTES, onApprovalModeChange, setApprovalMode, type ApprovalMode } from "../../services/agents/tools/approvalModes";

export function useApprovalMode(): [ApprovalMode, (mode: ApprovalMode) => string | null] {
  const [mode, setMode] = useState<ApprovalMode>(() => getApprovalMode(AGENT_SURFACE));
  useEffect(() => onApprovalModeChange((surface, next) => surface === AGENT_SURFACE && setMode(next)), []);
  const choose = (next: ApprovalMode) => {
    const stored = setApprovalMode(AGENT_SURFACE, next);
    if (!stored.ok) return stored.error;
    setMode(next);
    return null;
  };
  return [mode, choose];
}

export function ApprovalModePicker({ disabled }: { disabled?: boolean }) {
  const [mode, choose] = useApprovalMode();
  const [error, setError] = useState<string | null>(null);
  const shown = APPROVAL_MODES.find((m) => m.id === mode);
  return (
    <span data-approval-mode={mode} style={{ display: "inline-grid", gap: 2 }}>
      <label>
        Approval mode{" "}
        <select aria-label="Approval mode" value={mode} disabled={disabled} onChange={(e) => setError(choose(e.target.value as ApprovalMode))}>
          {APPROVAL_MODES.map((m) => (
            <option key={m.id} value={m.id} title={m.description}>
              {m.label}
            </option>
          ))}
        </select>
      </label>
      <span className="zem-muted" data-approval-mode-note>
        {shown?.description}. {MODE_NOTES[mode]}
      </span>
      {error && <span role="alert">{error}</span>}
    </span>
  );
}
