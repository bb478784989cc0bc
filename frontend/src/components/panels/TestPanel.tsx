// The Test view: the live self-diagnostics, and the project's own test
// suites through the native runner.
import { useState } from "react";
import { SUITES } from "../../services/devrunner/devRunner";
import { checkFlowDraft, type FlowCheck } from "../../services/devrunner/flowCheck";
import { summarizeTestOutput, type SourceLocation } from "../../services/devrunner/testOutput";
import { LiveTestingCenter } from "./LiveTestingCenter";
import { OutputStreamView } from "./OutputStreamView";
import { useDevRunner } from "./useDevRunner";
import "./panels.css";

export function TestPanel({ workspaceRoot, onOpenFile, rudoDraft }: { workspaceRoot: string | null; onOpenFile?: (loc: SourceLocation) => void; rudoDraft?: unknown }) {
  const [tab, setTab] = useState<"live" | "suites">("live");
  return (
    <div className="zem-panel" data-panel="test">
      <div className="zem-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "live"} onClick={() => setTab("live")}>
          Live Diagnostics
        </button>
        <button type="button" role="tab" aria-selected={tab === "suites"} onClick={() => setTab("suites")}>
          Project Suites
        </button>
      </div>
      {tab === "live" ? <LiveTestingCenter workspaceRoot={workspaceRoot} /> : <ProjectSuites workspaceRoot={workspaceRoot} onOpenFile={onOpenFile} rudoDraft={rudoDraft} />}
    </div>
  );
}

function ProjectSuites({ workspaceRoot, onOpenFile, rudoDraft }: { workspaceRoot: string | null; onOpenFile?: (loc: SourceLocation) => void; rudoDraft?: unknown }) {
  const runner = useDevRunner();
  const [suite, setSuite] = useState("vitest");
  const [flow, setFlow] = useState<FlowCheck | null>(null);
  const selected = SUITES.find((s) => s.kind === suite) ?? SUITES[0];
  const summary = !runner.running && runner.lines.length ? summarizeTestOutput(runner.lines) : null;
  if (runner.desktopOnly) {
    return <div className="zem-panel-empty">Running code needs the Zemora desktop app. The browser version can't start processes.</div>;
  }
  return (
    <>
      <div className="zem-panel-row">
        <select aria-label="Test suite" value={suite} onChange={(e) => setSuite(e.target.value)}>
          {SUITES.map((s) => (
            <option key={s.kind} value={s.kind} disabled={!runner.available(s.tool)}>
              {runner.available(s.tool) ? s.label : `${s.label} — ${runner.unavailableReason(s.tool)}`}
            </option>
          ))}
        </select>
        <button type="button" disabled={runner.running || !runner.available(selected.tool)} onClick={() => runner.run({ kind: selected.kind, cwd: workspaceRoot ?? "", label: selected.label })}>
          Run tests
        </button>
        {runner.running && (
          <button type="button" onClick={runner.cancel}>
            Stop
          </button>
        )}
        <button type="button" onClick={() => setFlow(checkFlowDraft(rudoDraft))}>
          Rudo
        </button>
      </div>
      {flow && (
        <div data-flow-check={flow.valid ? "valid" : "invalid"}>
          <div className={flow.valid ? "zem-panel-ok" : "zem-panel-error"}>
            {flow.valid ? "Rudo graph is valid." : `${flow.errors.length} problem(s) in the flow graph.`}
          </div>
          <ul className="zem-panel-list">
            {[...flow.errors, ...flow.warnings].map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
        </div>
      )}
      {summary && (
        <div data-test-summary className={summary.failed ? "zem-panel-error" : "zem-panel-ok"}>
          {`${summary.passed} passed`}
          {summary.failed ? `, ${summary.failed} failed` : ""}
        </div>
      )}
      <OutputStreamView lines={runner.lines} running={runner.running} outcome={runner.outcome} empty="No test run yet." onOpen={onOpenFile} />
    </>
  );
}
