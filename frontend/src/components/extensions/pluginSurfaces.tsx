// The places the enabled plugins' panels show in, and the plugins'
// commands in the command palettes. Loading this module (the overlays do,
// in every main window) also starts the agent-pack loader, so installed
// packs' agents are in the agent lists from then on.
import { useSyncExternalStore } from "react";
import { useShell } from "../../store/shellStore";
import { toast } from "../../store/notificationStore";
import { isFullBleed } from "../../services/shell/modes";
import { agentPackLoader } from "../../services/extensions/agentPacks";
import {
  enabledCommands,
  enabledPanels,
  hidePluginPanel,
  isPanelOpen,
  panelResult,
  panelsVersion,
  runPluginPanel,
  showPluginPanel,
  subscribePanels,
  type PluginCommandRef,
  type PluginPanelRef,
} from "../../services/extensions/pluginPanels";
import { contributePaletteCommands } from "../layout/paletteContributions";

export function usePluginPanels(): void {
  useSyncExternalStore(subscribePanels, panelsVersion);
}

export const PLACE_NAMES: Readonly<Record<string, string>> = {
  dashboard: "the AI Core view of the agent workspace",
  sidebar: "the side bar of the code workspace",
  overlay: "a window over the app",
};

// Brings the panel's place on screen.
export function revealPluginPanel(panel: PluginPanelRef): void {
  const s = useShell.getState();
  if (panel.placement === "overlay") showPluginPanel(panel.key);
  else if (panel.placement === "dashboard") {
    // The agent workspace opens on its AI Core view; one already open may
    // show another of its sections.
    if (s.screen === "agent") toast(`${panel.title} is on the AI Core view: choose "AI Core" under Customise.`, "info", panel.title);
    else s.activateMode("agent");
  }
  else if (panel.placement === "sidebar") {
    if (isFullBleed(s.screen)) s.activateMode("code");
    if (!s.layout.leftSidebar) s.setLayout("leftSidebar", true);
  }
}

export function runPluginCommand(command: PluginCommandRef): void {
  if (!command.panel) return toast(`${command.pluginName} has no panel to run ${command.command} in.`, "error", command.command);
  revealPluginPanel(command.panel);
  void runPluginPanel(command.panel);
}

contributePaletteCommands("plugins", () =>
  enabledCommands().map((c) => ({ id: `plugin:${c.pluginId}:${c.command}`, label: `${c.command} · ${c.description || c.pluginName}`, run: () => runPluginCommand(c) })),
);
try {
  agentPackLoader();
} catch {
  // An unreadable pack list registers nothing; the packs view says why.
}

const ACTION_LABELS: Readonly<Record<string, string>> = {
  "zemra.project-insights": "Summarise the project",
  "zemra.release-helper": "Check the release",
  "zemra.prompter": "Open the prompter",
};

function InsightsValue({ value }: { value: Record<string, unknown> }) {
  const scripts = Array.isArray(value.scripts) ? value.scripts.map(String) : [];
  return (
    <dl data-plugin-result="insights">
      <dt>Name</dt>
      <dd>{typeof value.name === "string" ? value.name : "—"}</dd>
      <dt>Version</dt>
      <dd>{typeof value.version === "string" ? value.version : "—"}</dd>
      <dt>Scripts</dt>
      <dd>{scripts.length ? scripts.join(", ") : "none"}</dd>
      <dt>Dependencies</dt>
      <dd>
        {String(value.dependencies ?? 0)} runtime, {String(value.devDependencies ?? 0)} development
      </dd>
      <dt>README</dt>
      <dd>{value.readme ? "present" : "missing"}</dd>
    </dl>
  );
}

function ReleaseValue({ value }: { value: Record<string, unknown> }) {
  const problems = Array.isArray(value.problems) ? value.problems.map(String) : [];
  if (value.ready === true) return <p data-plugin-result="release">Ready to release: version, build and test scripts, changelog and licence are in place.</p>;
  return (
    <div data-plugin-result="release">
      <p>Not ready to release:</p>
      <ul>
        {problems.map((p) => (
          <li key={p}>{p}</li>
        ))}
      </ul>
    </div>
  );
}

function PanelValue({ pluginId, value }: { pluginId: string; value: unknown }) {
  const record = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  if (pluginId === "zemra.project-insights") return <InsightsValue value={record} />;
  if (pluginId === "zemra.release-helper") return <ReleaseValue value={record} />;
  return <p data-plugin-result="message">{typeof record.message === "string" ? record.message : JSON.stringify(value)}</p>;
}

export function PluginPanel({ panel, onClose }: { panel: PluginPanelRef; onClose?: () => void }) {
  usePluginPanels();
  const result = panelResult(panel.key);
  return (
    <section className="zem-plugin-panel" aria-label={panel.title} data-plugin-panel={panel.key} data-placement={panel.placement} style={{ border: "1px solid var(--zem-border, #333)", borderRadius: 6, padding: 8, margin: "8px 0" }}>
      <header style={{ display: "flex", gap: 6, alignItems: "center", flexWrap: "wrap" }}>
        <strong>{panel.title}</strong>
        {panel.pluginName !== panel.title && <span className="zem-muted">{panel.pluginName}</span>}
        <button type="button" disabled={result?.status === "running"} onClick={() => void runPluginPanel(panel)}>
          {ACTION_LABELS[panel.pluginId] ?? "Run"}
        </button>
        {onClose && (
          <button type="button" onClick={onClose}>
            Close
          </button>
        )}
      </header>
      {!result && <p className="zem-muted">Not run yet.</p>}
      {result?.status === "running" && <p role="status">Running…</p>}
      {result?.status === "failed" && <p role="alert">{result.error}</p>}
      {result?.status === "done" && <PanelValue pluginId={panel.pluginId} value={result.value} />}
    </section>
  );
}

// The enabled plugins' panels of one place.
export function PluginPanelSlot({ placement }: { placement: "dashboard" | "sidebar" }) {
  usePluginPanels();
  const panels = enabledPanels(placement);
  if (!panels.length) return null;
  return (
    <div data-plugin-slot={placement}>
      {panels.map((p) => (
        <PluginPanel key={p.key} panel={p} />
      ))}
    </div>
  );
}

export function PluginSidebarPanels() {
  return <PluginPanelSlot placement="sidebar" />;
}

// The overlay panels that are open, over the window; each closes on its own.
export function PluginOverlayLayer() {
  usePluginPanels();
  const panels = enabledPanels("overlay").filter((p) => isPanelOpen(p.key));
  if (!panels.length) return null;
  return (
    <div data-plugin-slot="overlay" style={{ position: "fixed", right: 16, bottom: 16, zIndex: 900, display: "flex", flexDirection: "column", gap: 8, width: 360, maxWidth: "90vw" }}>
      {panels.map((p) => (
        <div key={p.key} role="dialog" aria-label={p.title} style={{ background: "var(--zem-panel, #1e1f22)", boxShadow: "0 8px 24px rgba(0,0,0,.4)", borderRadius: 8 }}>
          <PluginPanel panel={p} onClose={() => hidePluginPanel(p.key)} />
        </div>
      ))}
    </div>
  );
}
