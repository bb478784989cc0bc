// The output of a run: one row a line; a stderr line that names a source
// location opens that file at that line.
import type { OutputLine } from "../../services/devrunner/outputBuffer";
import { parseLocation, type SourceLocation } from "../../services/devrunner/testOutput";
import type { RunOutcome } from "../../services/devrunner/devRunner";

export function OutputStreamView({
  lines,
  running,
  outcome,
  empty,
  onOpen,
}: {
  lines: OutputLine[];
  running: boolean;
  outcome: RunOutcome | null;
  empty: string;
  onOpen?: (loc: SourceLocation) => void;
}) {
  if (!lines.length && !running) return <div className="zem-panel-empty">{empty}</div>;
  return (
    <div className="zem-run-output" role="log" aria-label="Run output">
      {lines.map((l, i) => {
        const loc = l.stream === "stderr" && onOpen ? parseLocation(l.text) : null;
        return loc ? (
          <button key={i} type="button" className="zem-run-line zem-run-stderr zem-run-link" data-location={`${loc.file}:${loc.line}`} onClick={() => onOpen?.(loc)}>
            {l.text}
          </button>
        ) : (
          <div key={i} className={`zem-run-line zem-run-${l.stream}`}>
            {l.text}
          </div>
        );
      })}
      {running && <div className="zem-run-line zem-run-meta">Running…</div>}
      {!running && outcome && (
        <div className="zem-run-line zem-run-meta" data-run-outcome={outcome.success ? "ok" : "failed"}>
          {outcome.success ? "Finished successfully" : `Exited with code ${outcome.exitCode}`}
        </div>
      )}
    </div>
  );
}
