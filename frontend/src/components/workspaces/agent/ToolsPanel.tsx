// The agent's tools, each with its switch: a switched-off tool is left out
// of what the agent is told it can use and refuses a call by name.
import { useEffect, useState } from "react";
import { ZEMRA_TOOLS, disabledToolNames, onDisabledToolsChange, resetToolPreferences, setToolEnabled } from "../../../services/agents/tools/catalogue";

export function ToolsPanel() {
  const [off, setOff] = useState<Set<string>>(() => new Set(disabledToolNames()));
  const [query, setQuery] = useState("");
  const [error, setError] = useState<string | null>(null);
  useEffect(() => onDisabledToolsChange((names) => setOff(new Set(names))), []);
  const q = query.trim().toLowerCase();
  const shown = ZEMRA_TOOLS.filter((t) => !q || `${t.name} ${t.description}`.toLowerCase().includes(q));
  const result = (r: { ok: boolean; error?: string }) => setError(r.ok ? null : (r.error ?? "The change was not saved."));
  return (
    <div data-tools-panel>
      <p>Enable or disable the tools available to the agent. Disabled tools are not advertised to the agent and cannot be called.</p>
      <input aria-label="Search tools" placeholder="Search tools" value={query} onChange={(e) => setQuery(e.target.value)} />{" "}
      <button type="button" disabled={off.size === 0} onClick={() => result(resetToolPreferences())}>
        Re-enable every tool
      </button>
      <p className="zem-muted">
        {ZEMRA_TOOLS.length - off.size} of {ZEMRA_TOOLS.length} tools enabled
      </p>
      {error && <p role="alert">{error}</p>}
      <ul style={{ listStyle: "none", padding: 0 }}>
        {shown.map((t) => (
          <li key={t.name}>
            <label title={t.description}>
              <input type="checkbox" checked={!off.has(t.name)} onChange={(e) => result(setToolEnabled(t.name, e.target.checked))} /> <code>{t.name}</code>{" "}
              <span className="zem-muted">{t.description.slice(0, 90)}</span>
            </label>
          </li>
        ))}
      </ul>
    </div>
  );
}
