// The extension browser and the plugin list: search the registry (the
// built-in list when it cannot be reached), read an extension's README and
// changelog through the sanitised renderer, mark it installed (nothing is
// downloaded or run), and install the built-in plugins through the
// approval prompt.
import { useEffect, useState } from "react";
import {
  addInstalled,
  CATEGORIES,
  checkForUpdates,
  fmtDownloads,
  fmtRating,
  loadInstalled,
  removeInstalled,
  renderReadme,
  saveInstalled,
  searchOpenVSX,
  starsStr,
  type Extension,
} from "../../services/extensions/extensionStore";
import { BUILT_IN_PLUGINS, type PluginManifest } from "../../services/extensions/plugins";
import { defaultPluginManager } from "../../services/extensions/pluginContributions";

export function ExtensionsPanel({ onOpenMcp }: { onOpenMcp?: () => void }) {
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState<string>("All");
  const [results, setResults] = useState<Extension[]>([]);
  const [installed, setInstalled] = useState<Extension[]>(() => loadInstalled());
  const [updates, setUpdates] = useState<Record<string, Extension>>({});
  const [selected, setSelected] = useState<Extension | null>(null);
  const [tab, setTab] = useState<"readme" | "changelog">("readme");
  const [notice, setNotice] = useState<string | null>(null);
  const [plugins, setPlugins] = useState(() => defaultPluginManager.listPlugins());

  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => void searchOpenVSX(query || "*", category).then((r) => live && setResults(r)), 250);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, category]);
  useEffect(() => {
    let live = true;
    void checkForUpdates(installed).then((u) => live && setUpdates(u)).catch(() => undefined);
    return () => {
      live = false;
    };
  }, [installed]);

  const keep = (next: Extension[]) => {
    const saved = saveInstalled(next);
    if (!saved.ok) return setNotice(saved.error);
    setInstalled(next);
  };
  const installPlugin = (manifest: PluginManifest) => {
    try {
      const outcome = defaultPluginManager.installPlugin(manifest);
      if (outcome.status === "denied") setNotice(outcome.reason);
      else if (outcome.status === "installed") setPlugins(defaultPluginManager.listPlugins());
      else {
        setNotice(`${manifest.name}: waiting for your approval.`);
        void outcome.done.then((done) => {
          setNotice(done.status === "installed" ? `${manifest.name} installed.` : done.status === "denied" ? done.reason : null);
          setPlugins(defaultPluginManager.listPlugins());
        });
      }
    } catch (error) {
      setNotice(error instanceof Error ? error.message : String(error));
    }
  };
  const updateCount = Object.keys(updates).length;

  return (
    <div className="zem-extensions">
      <h2>EXTENSIONS</h2>
      <input aria-label="Search Extensions in Marketplace" placeholder="Search Extensions in Marketplace" value={query} onChange={(e) => setQuery(e.target.value)} />
      <select aria-label="Category" value={category} onChange={(e) => setCategory(e.target.value)}>
        {CATEGORIES.map((c) => (
          <option key={c}>{c}</option>
        ))}
      </select>
      {notice && <p role="status">{notice}</p>}
      <h3>Installed Apps</h3>
      {updateCount > 0 && (
        <button type="button" onClick={() => keep(installed.map((e) => updates[e.id] ?? e))}>
          Update all ({updateCount})
        </button>
      )}
      <ul>
        {installed.map((e) => (
          <li key={e.id}>
            {e.name} {e.version}{" "}
            <button type="button" onClick={() => keep(removeInstalled(e.id, installed))}>
              Remove
            </button>
          </li>
        ))}
        {installed.length === 0 && <li className="zem-muted">Nothing installed.</li>}
      </ul>
      <button type="button" onClick={onOpenMcp}>
        MCP servers
      </button>
      <h3>Marketplace</h3>
      <ul data-extension-results>
        {results.map((e) => (
          <li key={e.id}>
            <button type="button" onClick={() => setSelected(e)}>
              {e.name}
            </button>{" "}
            <span className="zem-muted">
              {e.publisher} · {fmtDownloads(e.downloads)} · {starsStr(e.rating)}
            </span>{" "}
            {installed.some((i) => i.id === e.id) ? (
              <span>Installed</span>
            ) : (
              <button type="button" onClick={() => keep(addInstalled(e, installed))}>
                Install
              </button>
            )}
          </li>
        ))}
      </ul>
      {selected && (
        <section aria-label={`${selected.name} details`}>
          <h3>{selected.name}</h3>
          <p>
            {selected.publisher} · {selected.id} · {selected.categories.join(", ")} · {selected.tags.join(", ")} · {fmtDownloads(selected.downloads)} downloads · {fmtRating(selected.rating)}
          </p>
          {/^https?:\/\//.test(selected.marketplaceUrl) && (
            <a href={selected.marketplaceUrl} target="_blank" rel="noopener noreferrer">
              Registry page
            </a>
          )}
          <div role="tablist">
            <button type="button" role="tab" aria-selected={tab === "readme"} onClick={() => setTab("readme")}>
              README
            </button>
            <button type="button" role="tab" aria-selected={tab === "changelog"} onClick={() => setTab("changelog")}>
              CHANGELOG
            </button>
          </div>
          {/* The one sanitised renderer: raw HTML stays text, only http(s) links. */}
          <div className="zem-markdown" dangerouslySetInnerHTML={{ __html: renderReadme((tab === "readme" ? selected.readme : selected.changelog) || selected.description) }} />
        </section>
      )}
      <h3>Plugins</h3>
      <ul>
        {BUILT_IN_PLUGINS.map((m) => {
          const p = plugins.find((x) => x.id === m.id);
          return (
            <li key={m.id}>
              <strong>{m.name}</strong> {m.version} · {(m.permissions ?? []).join(", ")}{" "}
              {p ? (
                <>
                  <span>{p.enabled ? "enabled" : "disabled"}</span>{" "}
                  <button
                    type="button"
                    onClick={() => {
                      if (p.enabled) defaultPluginManager.disablePlugin(p.id);
                      else defaultPluginManager.enablePlugin(p.id);
                      setPlugins(defaultPluginManager.listPlugins());
                    }}
                  >
                    {p.enabled ? "Disable" : "Enable"}
                  </button>{" "}
                  <button
                    type="button"
                    onClick={() => {
                      defaultPluginManager.uninstallPlugin(p.id);
                      setPlugins(defaultPluginManager.listPlugins());
                    }}
                  >
                    Uninstall
                  </button>
                </>
              ) : (
                <button type="button" onClick={() => installPlugin(m)}>
                  Install
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
