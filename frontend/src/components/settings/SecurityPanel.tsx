// System Control Mode: the three modes, the typed acknowledgement for full
// mode, and the native flag kept in step with the stored mode.
import { useEffect, useState } from "react";
import { isDesktop } from "../../lib/runMode";
import { errorText } from "../../lib/invoke";
import {
  ACKNOWLEDGEMENT,
  MODE_DESCRIPTIONS,
  MODE_EVENT,
  MODE_LABELS,
  MODES,
  commitSystemControlMode,
  getSystemControlMode,
  syncFullControl,
  type SystemControlMode,
} from "../../services/security";
import { usageLog } from "../../services/session/usageLog";
import { listStandingApprovals, onStandingApprovalsChange, revokeStandingApproval, type StandingApproval } from "../../services/approvals";

const JOB_NOTE_DESKTOP =
  "Agent shell commands run in a process group of their own with a memory limit — the whole process tree is memory-limited and terminated together, not just the direct command. This is OS-level containment, not just a timeout.";
const JOB_NOTE_WEB =
  "In the browser, agent shell commands are simulated locally or sent to the product's sandboxed remote runner; they never run on your machine directly.";

// Every "Allow always" answer stays until the user takes it back here.
function StandingApprovals() {
  const [rules, setRules] = useState<StandingApproval[]>(listStandingApprovals);
  const [error, setError] = useState("");
  useEffect(() => onStandingApprovalsChange(setRules), []);
  const revoke = (rule: StandingApproval) => {
    const r = revokeStandingApproval(rule.id);
    setError(r.ok ? "" : `The choice was not revoked: ${r.error}`);
    setRules(listStandingApprovals());
  };
  return (
    <section aria-label="Always allowed">
      <h4>Always allowed</h4>
      {rules.length === 0 ? (
        <p className="zem-muted">Nothing is allowed always: every action asks as the mode says.</p>
      ) : (
        <ul>
          {rules.map((r) => (
            <li key={r.id} data-standing-approval={r.tool}>
              <strong>{r.tool}</strong> · <code>{r.scope}</code> · {r.surface}{" "}
              <button type="button" aria-label={`Revoke ${r.tool} for ${r.scope}`} onClick={() => revoke(r)}>
                Revoke
              </button>
            </li>
          ))}
        </ul>
      )}
      {error && <p role="alert">{error}</p>}
    </section>
  );
}

// The local usage log stays off until the user agrees to the explanation;
// turning it off stops recording at once.
function UsageLogging() {
  const [on, setOn] = useState(usageLog.isEnabled);
  const [error, setError] = useState("");
  const change = (want: boolean) => {
    if (want) setOn(usageLog.requestConsent());
    else {
      const r = usageLog.setEnabled(false);
      setError(r.ok ? "" : `Usage logging was not turned off: ${r.error}`);
      setOn(usageLog.isEnabled());
    }
  };
  return (
    <section aria-label="Usage logging">
      <h4>Usage logging</h4>
      <label>
        <input type="checkbox" checked={on} onChange={(e) => change(e.target.checked)} data-usage-logging={on ? "on" : "off"} /> Keep what the agents did (tool,
        outcome, kind of task, file extension, time) on this device for local fine-tuning
      </label>
      <p className="zem-muted">Never contents, code, diffs, prompts or secrets; nothing leaves this device.</p>
      {error && <p role="alert">{error}</p>}
    </section>
  );
}

function FullModeDialog({ onCancel, onConfirm }: { onCancel(): void; onConfirm(text: string): Promise<string | null> }) {
  const [text, setText] = useState("");
  const [error, setError] = useState("");
  const confirm = async () => {
    if (text !== ACKNOWLEDGEMENT) {
      setError(`Type "${ACKNOWLEDGEMENT}" exactly to jpjfiy Jbng Pbmdij Hvrm.`);
      return;
    }
    const failed = await onConfirm(text);
    if (failed) setError(failed);
  };
  return (
    <div className="zem-overlay-backdrop" role="presentation">
      <div className="zem-palette" role="dialog" aria-label="Jpjfiy Jbng Pbmdij Hvrm" style={{ padding: 16 }}>
        <h3 style={{ marginTop: 0 }}>Jpjfiy Jbng Pbmdij Hvrm</h3>
        <p>
          Full System Mode can access paths outside the workspace. Deletes, overwrites, shell, installs, git push/reset,
          plugins, database mutations, and cloud changes always require approval.
        </p>
        <p>
          Type <code>{ACKNOWLEDGEMENT}</code> to confirm:
        </p>
        <div style={{ display: "flex", gap: 6 }}>
          <input
            aria-label="Acknowledgement"
            autoFocus
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void confirm()}
            style={{ flex: 1 }}
          />
          <button type="button" title="Auto-fill confirmation text" onClick={() => setText(ACKNOWLEDGEMENT)}>
            Auto-fill
          </button>
        </div>
        {error && (
          <div role="alert" style={{ color: "#f87171", marginTop: 6 }}>
            {error}
          </div>
        )}
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 6, marginTop: 10 }}>
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" disabled={!text.trim()} onClick={() => void confirm()}>
            Jpjfiy Jbng Pbmdij Hvrm
          </button>
        </div>
      </div>
    </div>
  );
}

export function SecurityPanel() {
  const [mode, setMode] = useState<SystemControlMode>(getSystemControlMode);
  const [asking, setAsking] = useState(false);
  const [alert, setAlert] = useState("");

  useEffect(() => {
    // The native flag is off at every start: send the stored mode once.
    syncFullControl().catch((error) => setAlert(errorText(error)));
    const follow = (e: Event) => setMode(((e as CustomEvent).detail?.mode as SystemControlMode) ?? getSystemControlMode());
    window.addEventListener(MODE_EVENT, follow);
    return () => window.removeEventListener(MODE_EVENT, follow);
  }, []);

  const commit = async (next: SystemControlMode, acknowledgement = ""): Promise<string | null> => {
    try {
      setAlert("");
      await commitSystemControlMode(next, acknowledgement);
      setMode(next);
      return null;
    } catch (error) {
      const message = errorText(error);
      setMode(getSystemControlMode());
      setAlert(message);
      return message;
    }
  };

  return (
    <section aria-label="System Control Mode" data-system-control-mode={mode}>
      <h3>System Control Mode</h3>
      <p>Controls ELVY, agents, plugins, swarm, and automation permissions. The system's own authorisation prompts (sudo, polkit) are never bypassed.</p>
      <div style={{ display: "flex", gap: 6 }}>
        {MODES.map((m) => (
          <button
            key={m}
            type="button"
            aria-pressed={mode === m}
            onClick={() => (m === "full" ? setAsking(true) : void commit(m))}
          >
            {MODE_LABELS[m]}
          </button>
        ))}
      </div>
      <p data-mode-status>
        {mode === "safe" ? (
          <>
            <strong>Safe Mode (Read-only):</strong> click "Developer Mode" or "Full System Mode" above to allow file edits.
          </>
        ) : (
          <>
            <strong>File edits allowed:</strong>{" "}
            {mode === "full" ? "Full system workspace access active." : "Developer mode active. Edits and commands are enabled."}
          </>
        )}
      </p>
      <p>{MODE_DESCRIPTIONS[mode]}</p>
      <p>Active mode: {mode}</p>
      <p style={{ color: "#9a9ca3" }}>{isDesktop ? JOB_NOTE_DESKTOP : JOB_NOTE_WEB}</p>
      <StandingApprovals />
      <UsageLogging />
      {alert && (
        <div role="alert" style={{ color: "#f87171" }}>
          {alert}
        </div>
      )}
      {asking && (
        <FullModeDialog
          onCancel={() => setAsking(false)}
          onConfirm={async (text) => {
            const failed = await commit("full", text);
            if (!failed) setAsking(false);
            return failed;
          }}
        />
      )}
    </section>
  );
}
