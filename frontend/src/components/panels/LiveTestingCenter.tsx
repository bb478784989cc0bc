// The live diagnostics centre: runs the corners on demand or every 20
// seconds while shown, heals what it can, and exports the report.
import { useCallback, useEffect, useRef, useState } from "react";
import { CORNER_IDS, LiveTestingEngine, summarize, type LiveReport } from "../../services/devrunner/liveTesting";

const MAX_LOG = 81;
const MONITOR_MS = 20_000;

function stamp(): string {
  const d = new Date();
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}

export function LiveTestingCenter({ workspaceRoot }: { workspaceRoot: string | null }) {
  const [report, setReport] = useState<LiveReport | null>(null);
  const [running, setRunning] = useState(false);
  const [monitor, setMonitor] = useState(false);
  const [log, setLog] = useState<string[]>([]);
  const busy = useRef(false);
  const add = (text: string) => setLog((l) => [`[${stamp()}] ${text}`, ...l].slice(0, MAX_LOG));

  const runAll = useCallback(
    async (mutate: boolean) => {
      if (busy.current) return;
      busy.current = true;
      setRunning(true);
      try {
        const r = await LiveTestingEngine.runAll({ workspaceRoot, mutate });
        setReport(r);
        if (r.failCount) add(`Diagnostics finished with ${r.failCount} failed check(s).`);
        else if (r.warnCount) add(`Diagnostics passed with ${r.warnCount} warning(s). Overall Health: ${r.healthScore}%.`);
        else add(`Diagnostics 100% SUCCESS: All ${r.totalCount} corners verified healthy (${r.totalDurationMs}ms).`);
      } finally {
        busy.current = false;
        setRunning(false);
      }
    },
    [workspaceRoot],
  );

  useEffect(() => {
    runAll(false);
  }, [runAll]);

  useEffect(() => {
    if (!monitor) return;
    // The monitor only reads: it never creates or removes anything.
    const t = setInterval(() => runAll(false), MONITOR_MS);
    return () => clearInterval(t);
  }, [monitor, runAll]);

  const rerun = async (id: string) => {
    const r = await LiveTestingEngine.runCorner(id, { workspaceRoot, mutate: true });
    add(`[${id}] test completed: ${r.status.toUpperCase()} (${r.latencyMs}ms)`);
    setReport((old) => (old ? summarize({ ...old.corners, [id]: r }, old.totalDurationMs) : old));
  };

  const heal = async (id: string) => {
    const h = await LiveTestingEngine.autoHeal(id);
    add(h.message);
    if (h.success) await rerun(id);
  };

  const healAll = async () => {
    if (!report) return;
    for (const c of Object.values(report.corners)) if (c.status !== "pass") add((await LiveTestingEngine.autoHeal(c.id)).message);
    await runAll(true);
  };

  const exportReport = () => {
    if (!report) return;
    const blob = new Blob([JSON.stringify(report, null, 2)], { type: "application/json" });
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = `zemra_live_testing_report_${Date.now()}.json`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  };

  const head = !report
    ? ""
    : report.overallStatus === "pass"
      ? "SYSTEM 100% OPERATIONAL"
      : report.overallStatus === "warn"
        ? "ALL APPS ACTIVE (MINOR WARNINGS)"
        : "ACTION REQUIRED (ERRORS DETECTED)";

  return (
    <div className="zem-panel" data-panel="live-testing">
      {report && (
        <div data-live-status={report.overallStatus}>
          <strong>{head}</strong>
          <div className="zem-panel-hint">{`${report.passedCount} of ${report.totalCount} corners verified healthy · Total response time: ${report.totalDurationMs}ms`}</div>
        </div>
      )}
      <div className="zem-panel-row">
        <button type="button" disabled={running} onClick={() => runAll(true)}>
          {running ? "Running Live Tests..." : "Run Live Tests"}
        </button>
        {report && report.overallStatus !== "pass" && (
          <button type="button" disabled={running} onClick={healAll}>
            Auto-Heal Issues
          </button>
        )}
        <button type="button" aria-pressed={monitor} onClick={() => setMonitor((m) => !m)}>
          {monitor ? "Live Monitor (ON)" : "Live Monitor (OFF)"}
        </button>
        <button type="button" disabled={!report} onClick={exportReport}>
          Export Report
        </button>
      </div>
      <ul className="zem-panel-list">
        {report &&
          CORNER_IDS.map((id) => {
            const c = report.corners[id];
            if (!c) return null;
            return (
              <li key={id} data-corner={id} data-corner-status={c.status} title={c.description}>
                <div className="zem-panel-file">
                  <span className="zem-path">
                    {c.status === "pass" ? "✓" : c.status === "warn" ? "!" : "✗"} {c.name}
                  </span>
                  <button type="button" onClick={() => rerun(id)}>
                    Test
                  </button>
                  {c.fixAvailable && (
                    <button type="button" onClick={() => heal(id)}>
                      Heal
                    </button>
                  )}
                </div>
                <div className="zem-panel-hint">{c.details}</div>
              </li>
            );
          })}
      </ul>
      <details>
        <summary>Log</summary>
        <ul className="zem-panel-list">
          {log.map((l, i) => (
            <li key={i}>{l}</li>
          ))}
        </ul>
      </details>
    </div>
  );
}
