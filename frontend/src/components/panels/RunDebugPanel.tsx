// Run & Debug: a file, a script or cargo through the native runner.
import { useState } from "react";
import { DEBUG_KINDS, RUN_KINDS } from "../../services/devrunner/devRunner";
import type { SourceLocation } from "../../services/devrunner/testOutput";
import { OutputStreamView } from "./OutputStreamView";
import { useDevRunner } from "./useDevRunner";
import "./panels.css";

export function RunDebugPanel({ workspaceRoot, onOpenFile }: { workspaceRoot: string | null; onOpenFile?: (loc: SourceLocation) => void }) {
  const runner = useDevRunner();
  const [kind, setKind] = useState(RUN_KINDS[0].kind);
  const [target, setTarget] = useState("");
  const selected = RUN_KINDS.find((k) => k.kind === kind) ?? RUN_KINDS[0];
  const debug = DEBUG_KINDS[selected.kind];
  const ready = runner.available(selected.tool) && !runner.running && (!selected.needsTarget || target.trim() !== "");
  const cwd = workspaceRoot ?? "";

  if (runner.desktopOnly) {
    return <div className="zem-panel zem-panel-empty">Running code needs the Zemora desktop app. The browser version can't start processes.</div>;
  }
  return (
    <div className="zem-panel" data-panel="run">
      <div className="zem-panel-row">
        <select aria-label="Run kind" value={kind} onChange={(e) => setKind(e.target.value)}>
          {RUN_KINDS.map((k) => (
            <option key={k.kind} value={k.kind} disabled={!runner.available(k.tool)}>
              {runner.available(k.tool) ? k.label : `${k.label} — ${runner.unavailableReason(k.tool)}`}
            </option>
          ))}
        </select>
        {selected.needsTarget && (
          <input aria-label="Run target" value={target} placeholder={selected.placeholder} onChange={(e) => setTarget(e.target.value)} />
        )}
      </div>
      <div className="zem-panel-row">
        <button type="button" disabled={!ready} onClick={() => runner.run({ kind: selected.kind, cwd, target: target.trim(), label: `${selected.label} ${target.trim()}`.trim() })}>
          Run
        </button>
        {debug && (
          <button type="button" disabled={!ready} title={debug.hint} onClick={() => runner.run({ kind: debug.kind, cwd, target: target.trim(), label: `debug ${target.trim()}` })}>
            Debug
          </button>
        )}
        {runner.running && (
          <button type="button" onClick={runner.cancel}>
            Stop
          </button>
        )}
        <button type="button" aria-label="Clear output" onClick={runner.clear}>
          Clear
        </button>
      </div>
      {debug && <div className="zem-panel-hint">{debug.hint}</div>}
      <details>
        <summary>Toolchains</summary>
        {runner.toolchains.length === 0 ? (
          <div className="zem-panel-hint">Toolchain detection needs the desktop app.</div>
        ) : (
          <ul className="zem-panel-list">
            {runner.toolchains.map((t) => (
              <li key={t.id} title={t.path || undefined}>
                {t.available === true ? `✓ ${t.label} — found` : `✗ ${t.label} — not installed`}
              </li>
            ))}
          </ul>
        )}
      </details>
      <OutputStreamView lines={runner.lines} running={runner.running} outcome={runner.outcome} empty="Nothing has run yet." onOpen={onOpenFile} />
    </div>
  );
}
