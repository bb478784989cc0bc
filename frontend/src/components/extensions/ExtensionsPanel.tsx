// The extensions view: the editor-extension browser over the extension
// registry (the built-in list when it cannot be reached), and beside it the
// plugins, the agent packs and the team. Marking an extension installed
// records it; nothing from the registry is downloaded or run.
import { useEffect, useState } from "react";
import {
  addInstalled,
  CATEGORIES,
  checkForUpdates,
  fmtDownloads,
  loadFeatured,
  loadInstalled,
  PUBLIC_REGISTRY,
  REGISTRY_SETTING,
  registryBase,
  removeInstalled,
  saveInstalled,
  saveRegistryBase,
  searchOpenVSX,
  starsStr,
  type Extension,
  type SearchOutcome,
} from "../../services/extensions/extensionStore";
import { ExtensionDetail } from "./ExtensionDetail";
import { PluginsView } from "./PluginsView";
import { AgentPacksView } from "./AgentPacksView";
import { TeamView } from "./TeamView";

const VIEWS = ["Extensions", "Plugins", "Agent packs", "Team"] as const;
type View = (typeof VIEWS)[number];

function RegistrySetting({ base, onSaved }: { base: string; onSaved: (base: string) => void }) {
  const [text, setText] = useState(base);
  const [message, setMessage] = useState<{ text: string; failed: boolean } | null>(null);
  const save = (value: string) => {
    const saved = saveRegistryBase(value);
    if (!saved.ok) return setMessage({ text: saved.error, failed: true });
    setText(saved.base);
    setMessage({ text: saved.base ? `Saved: extensions come from ${saved.base}.` : "Saved: no registry; only the built-in list is shown.", failed: false });
    onSaved(saved.base);
  };
  return (
    <details>
      <summary>{REGISTRY_SETTING}</summary>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          save(text);
        }}
      >
        <input aria-label={REGISTRY_SETTING} value={text} placeholder={PUBLIC_REGISTRY} onChange={(e) => setText(e.target.value)} style={{ width: "100%" }} />
        <button type="submit">Save</button>{" "}
        <button type="button" onClick={() => save(PUBLIC_REGISTRY)}>
          Use the public registry
        </button>
      </form>
      {message && <p role={message.failed ? "alert" : "status"}>{message.text}</p>}
    </details>
  );
}

function ExtensionRow({ ext, installed, onOpen, onInstall }: { ext: Extension; installed: boolean; onOpen: () => void; onInstall: () => void }) {
  return (
    <li>
      <button type="button" onClick={onOpen}>
        {ext.name}
      </button>{" "}
      <span className="zem-muted">
        {ext.publisher} · {fmtDownloads(ext.downloads)} · {starsStr(ext.rating)}
      </span>{" "}
      {installed ? (
        <span>Installed</span>
      ) : (
        <button type="button" onClick={onInstall}>
          Install
        </button>
      )}
    </li>
  );
}

function Marketplace({ onOpenMcp }: { onOpenMcp?: () => void }) {
  const [registry, setRegistry] = useState(registryBase);
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState<string>("All");
  const [search, setSearch] = useState<SearchOutcome | null>(null);
  const [installed, setInstalled] = useState<Extension[]>(() => loadInstalled());
  const [updates, setUpdates] = useState<Record<string, Extension>>({});
  const [selected, setSelected] = useState<Extension | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [featured, setFeatured] = useState<Extension[]>([]);

  useEffect(() => {
    let live = true;
    void loadFeatured().then((f) => live && setFeatured(f));
    return () => {
      live = false;
    };
  }, [registry]);
  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => void searchOpenVSX(query || "*", category, fetch, registry).then((r) => live && setSearch(r)), 250);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, category, registry]);
  useEffect(() => {
    let live = true;
    void checkForUpdates(installed).then((u) => live && setUpdates(u)).catch(() => undefined);
    return () => {
      live = false;
    };
  }, [installed, registry]);

  const keep = (next: Extension[]) => {
    const saved = saveInstalled(next);
    if (!saved.ok) return setNotice(saved.error);
    setNotice(null);
    setInstalled(next);
  };
  const updateCount = Object.keys(updates).length;
  const results = search?.results ?? [];

  return (
    <div>
      <input aria-label="Search Extensions in Marketplace" placeholder="Search Extensions in Marketplace" value={query} onChange={(e) => setQuery(e.target.value)} />
      <select aria-label="Category" value={category} onChange={(e) => setCategory(e.target.value)}>
        {CATEGORIES.map((c) => (
          <option key={c}>{c}</option>
        ))}
      </select>
      <RegistrySetting base={registry} onSaved={setRegistry} />
      {notice && <p role="alert">{notice}</p>}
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
      {search?.notice && (
        <p role="status" data-extension-source={search.source}>
          {search.notice}
        </p>
      )}
      <ul data-extension-results data-extension-source={search?.source ?? "loading"}>
        {results.map((e) => (
          <ExtensionRow key={e.id} ext={e} installed={installed.some((i) => i.id === e.id)} onOpen={() => setSelected(e)} onInstall={() => keep(addInstalled(e, installed))} />
        ))}
      </ul>
      {!query.trim() && featured.length > 0 && (
        <>
          <h3>Featured</h3>
          <ul data-extension-featured>
            {featured.map((e) => (
              <ExtensionRow key={e.id} ext={e} installed={installed.some((i) => i.id === e.id)} onOpen={() => setSelected(e)} onInstall={() => keep(addInstalled(e, installed))} />
            ))}
          </ul>
        </>
      )}
      {selected && <ExtensionDetail key={selected.id} entry={selected} registry={registry} onClose={() => setSelected(null)} />}
    </div>
  );
}

export function ExtensionsPanel({ onOpenMcp }: { onOpenMcp?: () => void }) {
  const [view, setView] = useState<View>("Extensions");
  return (
    <div className="zem-extensions">
      <h2>EXTENSIONS</h2>
      <div role="tablist" aria-label="Extensions view" style={{ display: "flex", gap: 4, flexWrap: "wrap" }}>
        {VIEWS.map((v) => (
          <button key={v} type="button" role="tab" aria-selected={view === v} onClick={() => setView(v)}>
            {v}
          </button>
        ))}
      </div>
      {view === "Extensions" && <Marketplace onOpenMcp={onOpenMcp} />}
      {view === "Plugins" && <PluginsView />}
      {view === "Agent packs" && <AgentPacksView />}
      {view === "Team" && <TeamView />}
    </div>
  );
}
