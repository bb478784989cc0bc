import { useState } from "react";
import type { RuntimeTarget, WorkflowRecord } from "../../services/workflows/library";
import { recommendRuntime } from "../../services/workflows/runtime";
import { runtimeLabel } from "./RudoWorkflowLibrary";

const OPTIONS: Array<[RuntimeTarget, string, string]> = [
  ["cloud", "Cloud · 24/7", "Runs while your laptop is off. Best for webhooks, schedules, social, email, and API workflows."],
  ["desktop-background", "This computer · background", "Runs from the tray while this computer is on. Best for local files, terminal, browser, and device actions."],
  ["app-only", "Only while the app is open", "Good for testing. It stops when Zemora closes."],
];

// On this computer an active flow listens for its schedule (the only trigger
// the app can receive by itself); a flow without one would never start.
export function ActivateDialog({
  workflow,
  schedule,
  serverConfigured,
  onCancel,
  onActivate,
}: {
  workflow: WorkflowRecord;
  schedule: { cron: string; timeZone: string } | null;
  serverConfigured: boolean;
  onCancel: () => void;
  onActivate: (runtime: Partial<WorkflowRecord["runtime"]>, message: string, activate: boolean) => void;
}) {
  const rec = recommendRuntime(workflow.nodes.map((n) => n.typeId));
  const [target, setTarget] = useState<RuntimeTarget>(rec.target);
  const [missed, setMissed] = useState(workflow.runtime.runMissedOnResume);
  const confirm = () => {
    if (target === "cloud") {
      if (serverConfigured) return onActivate({ target, background: false, autoStart: false }, "", true);
      return onActivate({}, "Cloud activation needs the Rudo runner endpoint. This draft remains safely stored on this device.", false);
    }
    if (!schedule?.cron.trim()) return onActivate({}, "This flow has no Schedule trigger with a cron expression, so nothing would start it on this computer. Add one, or run it with Run.", false);
    const background = target === "desktop-background";
    const when = `"${schedule.cron}" (${schedule.timeZone})`;
    onActivate(
      { target, background, autoStart: background, runMissedOnResume: missed },
      background ? `Active on this computer: it runs on its schedule ${when} while Zemora is open, also from the tray.` : `App-only mode enabled. This workflow runs on its schedule ${when} while Zemora is open.`,
      true,
    );
  };
  return (
    <div className="rudo-modal-back" onClick={onCancel}>
      <div className="rudo-modal" role="dialog" aria-modal="true" aria-label="Activate workflow" onClick={(e) => e.stopPropagation()}>
        <h3>Activate workflow</h3>
        <p>Choose where the published version should listen for triggers.</p>
        <p>
          Smart recommendation: {runtimeLabel(rec.target)} — {rec.reason}
        </p>
        {OPTIONS.map(([id, label, hint]) => (
          <label key={id} className="rudo-option">
            <input type="radio" name="rudo-target" checked={target === id} onChange={() => setTarget(id)} /> {label}
            <small>{hint}</small>
            {id === "desktop-background" && target === id && (
              <label>
                <input type="checkbox" checked={missed} onChange={(e) => setMissed(e.target.checked)} /> Run missed schedules after the computer wakes
              </label>
            )}
          </label>
        ))}
        <footer>
          <button type="button" onClick={onCancel}>Cancel</button>
          <button type="button" onClick={confirm}>Activate</button>
        </footer>
      </div>
    </div>
  );
}
