// The shipped plugins: install through the approval prompt, enable,
// disable, uninstall; each installed one lists its panels (with where they
// show) and its commands, and both can be run from here.
import { useState } from "react";
import { getSystemControlMode } from "../../services/security";
import { BUILT_IN_PLUGINS, type PluginManifest } from "../../services/extensions/plugins";
import { defaultPluginManager } from "../../services/extensions/pluginContributions";
import { enabledCommands, enabledPanels } from "../../services/extensions/pluginPanels";
import { PLACE_NAMES, revealPluginPanel, runPluginCommand, usePluginPanels } from "./pluginSurfaces";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function PluginsView() {
  usePluginPanels();
  const [notice, setNotice] = useState<string | null>(null);
  const [waiting, setWaiting] = useState<string | null>(null);
  const plugins = defaultPluginManager.listPlugins();
  const panels = enabledPanels();
  const commands = enabledCommands();

  const act = (fn: () => void) => {
    try {
      fn();
      setNotice(null);
    } catch (error) {
      setNotice(errorText(error));
    }
  };
  const install = (manifest: PluginManifest) => {
    try {
      const outcome = defaultPluginManager.installPlugin(manifest);
      if (outcome.status === "denied") return setNotice(getSystemControlMode() === "safe" ? `${manifest.name} was not installed: Safe Mode installs no plugins. Choose "Developer Mode" in Settings → Security & Control, then install it again.` : `${manifest.name} was not installed: ${outcome.reason}`);
      if (outcome.status === "installed") return setNotice(`${manifest.name} installed.`);
      setWaiting(manifest.id);
      setNotice(`${manifest.name}: waiting for your answer in the approval prompt.`);
      void outcome.done.then(
        (done) => {
          setWaiting(null);
          setNotice(done.status === "installed" ? `${manifest.name} installed.` : done.status === "denied" ? `${manifest.name} was not installed: ${done.reason}` : null);
        },
        (error: unknown) => {
          setWaiting(null);
          setNotice(`${manifest.name} was not installed: ${errorText(error)}`);
        },
      );
    } catch (error) {
      setNotice(errorText(error));
    }
  };

  return (
    <div data-plugins-view>
      <p className="zem-muted">Plugins add panels, commands, skills and tools. Each asks for its permissions when installed; file writes and commands it runs ask again each time.</p>
      {notice && <p role="status">{notice}</p>}
      <ul>
        {BUILT_IN_PLUGINS.map((m) => {
          const p = plugins.find((x) => x.id === m.id);
          const own = panels.filter((x) => x.pluginId === m.id);
          const cmds = commands.filter((x) => x.pluginId === m.id);
          return (
            <li key={m.id} data-plugin={m.id} data-plugin-state={p ? (p.enabled ? "enabled" : "disabled") : "available"}>
              <strong>{m.name}</strong> {m.version} · {(m.permissions ?? []).join(", ")}
              <div className="zem-muted">{m.description}</div>
              {!p && (
                <button type="button" disabled={waiting === m.id} onClick={() => install(m)}>
                  {waiting === m.id ? "Waiting for approval…" : "Install"}
                </button>
              )}
              {p && (
                <div>
                  <span>{p.enabled ? "Enabled" : "Disabled"}</span>{" "}
                  <button type="button" onClick={() => act(() => (p.enabled ? defaultPluginManager.disablePlugin(p.id) : defaultPluginManager.enablePlugin(p.id)))}>
                    {p.enabled ? "Disable" : "Enable"}
                  </button>{" "}
                  <button type="button" onClick={() => act(() => defaultPluginManager.uninstallPlugin(p.id))}>
                    Uninstall
                  </button>
                </div>
              )}
              {own.length > 0 && (
                <ul aria-label={`${m.name} panels`}>
                  {own.map((panel) => (
                    <li key={panel.key}>
                      Panel “{panel.title}” in {PLACE_NAMES[panel.placement] ?? panel.placement}{" "}
                      <button type="button" onClick={() => revealPluginPanel(panel)}>
                        Show
                      </button>
                    </li>
                  ))}
                </ul>
              )}
              {cmds.length > 0 && (
                <ul aria-label={`${m.name} commands`}>
                  {cmds.map((c) => (
                    <li key={c.command}>
                      <code>{c.command}</code> {c.description} <span className="zem-muted">(also in the command palette)</span>{" "}
                      <button type="button" onClick={() => runPluginCommand(c)}>
                        Run
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
