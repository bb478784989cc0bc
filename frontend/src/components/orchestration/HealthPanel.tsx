// The workspace health view: the scan of the workspace's files with the
// current run and test results, the repairs it proposes, the latest runs
// and test suites, and the incidents their failures and the coding agent's
// failed tool calls raised. A repair is handed to the coding agent as a
// filled-in request; its writes and commands still ask, and an incident is
// shown resolved only after a later run passed.
import { useEffect, useReducer, useState } from "react";
import { errorText } from "../../lib/invoke";
import { workspaceContext } from "../../lib/workspaceContext";
import { AutoFixEngine, incidentBus, repairPrompt, type HealthReport, type Incident } from "../../services/orchestration/health";
import { scanWorkspaceHealth } from "../../services/orchestration/healthFiles";
import { healthResults, type HealthResult } from "../../services/orchestration/healthResults";
import { startIncidentRepair } from "../../services/orchestration/selfHealing";
import { useShell } from "../../store/shellStore";
import "./orchestration.css";

const SHOWN = 50;

function resultLine(r: HealthResult): string {
  const counts = r.kind === "test" && (r.passed || r.failed) ? ` (${r.passed} passed, ${r.failed} failed)` : "";
  const exit = !r.success && r.exitCode !== null ? ` · exit ${r.exitCode}` : "";
  return `${r.success ? "passed" : "failed"} · ${r.label}${counts}${exit}${r.message ? `: ${r.message}` : ""} · ${r.source}`;
}

function IncidentItem({ incident, onRefused }: { incident: Incident; onRefused: (reason: string | null) => void }) {
  const last = incident.history[incident.history.length - 1];
  const resolved = incident.state === "resolved";
  return (
    <li data-incident={incident.category} data-state={incident.state} data-severity={incident.severity}>
      <span data-incident-message>
        {incident.severity} · {incident.category.replace(/_/g, " ")} · {incident.state.replace(/_/g, " ")}: {incident.error.message}
      </span>
      {last && last.state !== "detected" && <p data-incident-note>{last.note}</p>}
      {!resolved && (
        <button
          type="button"
          onClick={() => {
            const r = startIncidentRepair(incident.id);
            if (!r.ok) return onRefused(r.reason);
            onRefused(null);
            useShell.getState().activateMode("agent", r.prompt);
          }}
        >
          Ask the coding agent to repair
        </button>
      )}
    </li>
  );
}

export function HealthPanel({ initial = "" }: { initial?: string }) {
  const [report, setReport] = useState<HealthReport | null>(null);
  const [proposals, setProposals] = useState<ReturnType<AutoFixEngine["diagnoseAndPropose"]>["proposals"]>([]);
  const [focus, setFocus] = useState(initial.replace(/^\/(?:fix|health)\b\s*/i, ""));
  const [error, setError] = useState<string | null>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const offResults = healthResults.subscribe(refresh);
    const offIncidents = incidentBus.subscribe(refresh);
    return () => {
      offResults();
      offIncidents();
    };
  }, []);
  const root = workspaceContext().activePath();
  const fixing = /^\/fix\b/i.test(initial);
  const scan = async () => {
    setError(null);
    if (!root) return setError("Open a workspace folder first.");
    setBusy(true);
    try {
      const r = await scanWorkspaceHealth(root);
      setReport(r);
      setProposals(new AutoFixEngine().diagnoseAndPropose({ report: r, focus }).proposals);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const results = healthResults.list(root).slice(0, 20);
  const incidents = incidentBus
    .listIncidents("all")
    .slice()
    .reverse()
    .slice(0, SHOWN);
  return (
    <section className="zem-job-panel" aria-label="Workspace health">
      <h2>Workspace health</h2>
      <p className="zem-muted">
        The scan reads the workspace's files and changes nothing. A repair is a proposal: hand it to the coding agent, whose writes and commands wait for your approval.
      </p>
      <form onSubmit={(e) => (e.preventDefault(), void scan())}>
        <label>
          Focus (imports, tests, build or a word) <input value={focus} onChange={(e) => setFocus(e.target.value)} />
        </label>
        <button type="submit" className="zem-primary-btn" disabled={busy}>
          {fixing ? "Scan and propose fixes" : "Scan workspace"}
        </button>
      </form>
      {error && <p role="alert">{error}</p>}
      {report && (
        <div data-health-score={report.score}>
          <p>
            Score {report.score} · {report.critical} critical · {report.warnings} warnings · {report.scannedFiles} files
          </p>
          <ul>
            {report.issues.slice(0, 100).map((i) => (
              <li key={i.id} data-issue={i.type} data-severity={i.severity}>
                {i.severity}: {i.message}
                {i.filePath ? ` (${i.filePath})` : ""}
              </li>
            ))}
          </ul>
          {proposals.length > 0 && (
            <>
              <h3>Proposed repairs</h3>
              <ul>
                {proposals.slice(0, 50).map((p) => (
                  <li key={p.id} data-proposal={p.issue.type}>
                    {p.actions.join(" ")} · risk {p.riskLevel}{" "}
                    <button type="button" onClick={() => useShell.getState().activateMode("agent", repairPrompt(p))}>
                      Ask the coding agent
                    </button>
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
      )}
      <h3>Latest runs and tests</h3>
      {results.length ? (
        <ul aria-label="Latest runs and tests">
          {results.map((r) => (
            <li key={r.id} data-health-result={r.kind} data-status={r.success ? "passed" : "failed"}>
              {resultLine(r)}
            </li>
          ))}
        </ul>
      ) : (
        <p className="zem-muted">No runs yet. Runs and test suites from the Run and Test panels, and the coding agent's failed test and build commands, show here.</p>
      )}
      <h3>Incidents</h3>
      {refusal && <p role="alert">{refusal}</p>}
      {incidents.length ? (
        <>
          <ul aria-label="Incidents">
            {incidents.map((i) => (
              <IncidentItem key={i.id} incident={i} onRefused={setRefusal} />
            ))}
          </ul>
          <div>
            <button
              type="button"
              onClick={() => {
                incidentBus.clear();
                setRefusal(null);
                refresh();
              }}
            >
              Clear incidents
            </button>
          </div>
        </>
      ) : (
        <p className="zem-muted">No incidents. A failed run or test suite, or a failed tool call of the coding agent, is recorded here with its secrets removed.</p>
      )}
    </section>
  );
}
