// The voice console, API connector and security guard panels of the core
// workspace. Risky commands and probing stages wait for an owner approval
// of that exact command or plan; secret fields are masked and sent once.
import { useEffect, useMemo, useState } from "react";
import { buildSecurityGuardPlan, buildVoiceConsolePlan, GUARD_MODES, type GuardMode } from "../../services/core/companion";
import { connectorCounts, loadPublicConnectors, saveConnectorKey, testConnector, type PublicConnector } from "../../services/core/connectors";
import { createApprovalPreview, findOwnerApproval, grantOwnerApproval } from "../../services/core/ownerApprovals";

export function PhonaraPanel({ onCommand }: { onCommand: (text: string) => void }) {
  const [command, setCommand] = useState("");
  const [status, setStatus] = useState("");
  const plan = useMemo(() => buildVoiceConsolePlan(command), [command]);
  const preview = useMemo(
    () => createApprovalPreview({ operationType: "voice_command", riskClass: "voice_risky_command", target: "voice_console", summary: plan.command, payload: { command: plan.command, intent: plan.intent, profile: plan.profile } }),
    [plan],
  );
  const send = () => {
    if (plan.risky && !findOwnerApproval(preview)) {
      setStatus("Owner confirmation required: approve this command first.");
      return;
    }
    setStatus("");
    onCommand(plan.command);
  };
  return (
    <section aria-label="Phonara" data-core-panel="phonara" style={{ display: "grid", gap: 8 }}>
      <label>
        Voice command <input value={command} placeholder={plan.command} onChange={(e) => setCommand(e.target.value)} />
      </label>
      <p data-voice-status={plan.status}>
        Intent {plan.intent} · clarity {plan.clarity} · {plan.status} · {plan.signals.join(", ") || "no language signal"}
      </p>
      <p>Routes: {plan.routes.join(" → ")}</p>
      <p>Voice: {plan.voiceDesign}</p>
      <div style={{ display: "flex", gap: 8 }}>
        {plan.risky && (
          <button
            type="button"
            onClick={() => {
              try {
                grantOwnerApproval(preview);
                setStatus("Command approved for 24 hours.");
              } catch (e) {
                setStatus((e as Error).message);
              }
            }}
          >
            Approve command
          </button>
        )}
        <button type="button" onClick={send}>
          Send to Core
        </button>
      </div>
      {status && <p role="status">{status}</p>}
    </section>
  );
}

export function ApisPanel() {
  const [list, setList] = useState<PublicConnector[] | null>(null);
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [chosen, setChosen] = useState<string>("");
  const [fields, setFields] = useState<Record<string, string>>({});
  useEffect(() => {
    loadPublicConnectors()
      .then((l) => setList(l))
      .catch((e) => setError(`API connectors unavailable: ${(e as Error).message}`));
  }, []);
  const connector = list?.find((c) => c.service === chosen) ?? null;
  const counts = list ? connectorCounts(list) : null;
  const act = async (fn: () => Promise<string>) => {
    setStatus("");
    try {
      setStatus(await fn());
    } catch (e) {
      setStatus((e as Error).message);
    }
  };
  return (
    <section aria-label="APIs" data-core-panel="apis" style={{ display: "grid", gap: 8 }}>
      {error && <p role="alert">{error}</p>}
      {counts && (
        <p>
          Ready {counts.Ready} · Needs key {counts["Needs key"]} · No-key {counts["No-key"]}
        </p>
      )}
      {list && (
        <select aria-label="Connector" value={chosen} onChange={(e) => (setChosen(e.target.value), setFields({}))}>
          <option value="">Choose a connector</option>
          {list.map((c) => (
            <option key={c.service} value={c.service}>
              {c.label} ({c.health})
            </option>
          ))}
        </select>
      )}
      {connector && (
        <div style={{ display: "grid", gap: 6 }}>
          {connector.fields.map((f) => (
            <label key={f}>
              {f} <input type="password" autoComplete="off" value={fields[f] ?? ""} onChange={(e) => setFields({ ...fields, [f]: e.target.value })} />
            </label>
          ))}
          <div style={{ display: "flex", gap: 8 }}>
            <button
              type="button"
              onClick={() =>
                void act(async () => {
                  const out = await saveConnectorKey(connector, fields);
                  setFields({});
                  if (out.catalog.length) setList(out.catalog);
                  return out.message;
                })
              }
            >
              Save key
            </button>
            <button type="button" onClick={() => void act(() => testConnector(connector))}>
              Test connection
            </button>
          </div>
        </div>
      )}
      {status && <p role="status">{status}</p>}
    </section>
  );
}

export function SecurityGuardPanel({ onRun }: { onRun: (mode: "safe_execute" | "recommend", input: string) => void }) {
  const [scope, setScope] = useState("");
  const [mode, setMode] = useState<GuardMode>("quick");
  const [status, setStatus] = useState("");
  const plan = useMemo(() => buildSecurityGuardPlan(scope, mode), [scope, mode]);
  const preview = useMemo(
    () => createApprovalPreview({ operationType: "security_guard", riskClass: plan.riskClass, target: plan.scope, summary: `${plan.label} security validation of ${plan.scope}`, payload: { mode: plan.mode, scope: plan.scope, stages: plan.stages } }),
    [plan],
  );
  const run = () => {
    if (plan.needsApproval && !findOwnerApproval(preview)) {
      setStatus("This plan has stages that need the owner's approval.");
      return;
    }
    setStatus("");
    onRun(plan.runMode, `Security guard ${plan.label}: ${plan.scope}`);
  };
  return (
    <section aria-label="Security Guard" data-core-panel="security-guard" style={{ display: "grid", gap: 8 }}>
      <label>
        Mode{" "}
        <select value={mode} onChange={(e) => setMode(e.target.value as GuardMode)}>
          {(Object.keys(GUARD_MODES) as GuardMode[]).map((m) => (
            <option key={m} value={m}>
              {GUARD_MODES[m].label} — {GUARD_MODES[m].time}
            </option>
          ))}
        </select>
      </label>
      <label>
        Scope <textarea rows={3} value={scope} placeholder="current workspace" onChange={(e) => setScope(e.target.value)} />
      </label>
      <ol>
        {plan.stages.map((s) => (
          <li key={s.id} data-guard-stage={s.id} data-guard-state={s.state}>
            {s.label}: {s.state}
          </li>
        ))}
      </ol>
      {plan.findings.length > 0 && (
        <ul data-guard-findings>
          {plan.findings.map((f) => (
            <li key={f.id}>
              {f.severity} · {f.id} ×{f.count}: <code>{f.sample}</code>
            </li>
          ))}
        </ul>
      )}
      <p>Exploit autonomy is off.</p>
      <div style={{ display: "flex", gap: 8 }}>
        {plan.needsApproval && (
          <button
            type="button"
            onClick={() => {
              try {
                grantOwnerApproval(preview);
                setStatus("Plan approved for 24 hours.");
              } catch (e) {
                setStatus((e as Error).message);
              }
            }}
          >
            Approve plan
          </button>
        )}
        <button type="button" onClick={run}>
          Run plan
        </button>
      </div>
      {status && <p role="status">{status}</p>}
    </section>
  );
}
