// The Help and Run menus' dialogs: the keyboard shortcuts, the task runner,
// the layout switches and the snippet library.
import { useEffect, useMemo, useState } from "react";
import { errorText } from "../../lib/invoke";
import { packageScripts } from "../../lib/fileFunctions";
import { readJson, writeJson } from "../../lib/storage";
import { filterKeyTable } from "../../services/shell/keymap";
import { activeEditor, activeSelection, triggerEditor } from "../../services/editor/activeEditor";
import { getActiveWorkspace } from "../../services/workspace/workspaceState";
import { DOCK_PANELS, defaultDock, useShell, type Layout } from "../../store/shellStore";
import { OutputStreamView } from "../panels/OutputStreamView";
import { useDevRunner } from "../panels/useDevRunner";
import { workbenchMenus } from "./menus";

// The key table and every menu item that names its keys, one searchable list.
export function KeyboardShortcuts() {
  const [query, setQuery] = useState("");
  const rows = useMemo(() => {
    const seen = new Set<string>();
    const menuRows = workbenchMenus().flatMap((m) => m.items.filter((i) => i.keys).map((i) => ({ keys: i.keys!, does: `${m.label}: ${i.label}` })));
    return filterKeyTable(query, [...filterKeyTable("", undefined), ...menuRows]).filter((r) => {
      const k = `${r.keys}|${r.does}`;
      if (seen.has(k)) return false;
      seen.add(k);
      return true;
    });
  }, [query]);
  return (
    <div data-shortcuts style={{ display: "grid", gap: 6, padding: 8 }}>
      <h2 style={{ margin: 0, fontSize: 15 }}>Keyboard Shortcuts</h2>
      <input autoFocus aria-label="Search shortcuts" placeholder="Search keys or commands" value={query} onChange={(e) => setQuery(e.target.value)} />
      <table style={{ fontSize: 12, borderCollapse: "collapse" }}>
        <tbody style={{ display: "block", maxHeight: "50vh", overflow: "auto" }}>
          {rows.map((r) => (
            <tr key={`${r.keys}|${r.does}`} data-shortcut={r.keys}>
              <td style={{ padding: "2px 12px 2px 0", whiteSpace: "nowrap" }}>
                <kbd>{r.keys}</kbd>
              </td>
              <td>{r.does}</td>
            </tr>
          ))}
          {rows.length === 0 && (
            <tr>
              <td>No shortcut matches.</td>
            </tr>
          )}
        </tbody>
      </table>
    </div>
  );
}

// The workspace's package scripts, each run through the project runner
// with its output below.
export function TaskRunner() {
  const root = getActiveWorkspace();
  const runner = useDevRunner();
  const [scripts, setScripts] = useState<Array<{ name: string; command: string }> | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    if (!root) return;
    let live = true;
    packageScripts(root)
      .then((s) => live && setScripts(Array.isArray(s) ? s : []))
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [root]);
  return (
    <div data-task-runner style={{ display: "grid", gap: 6, padding: 8, minWidth: 420 }}>
      <h2 style={{ margin: 0, fontSize: 15 }}>Task Runner</h2>
      {!root && <p>Open a folder first: the task runner lists the scripts of its package.json.</p>}
      {error && <p role="alert">{error}</p>}
      {scripts && scripts.length === 0 && <p>This folder's package.json has no scripts.</p>}
      {scripts && scripts.length > 0 && (
        <ul style={{ listStyle: "none", margin: 0, padding: 0, display: "grid", gap: 4 }}>
          {scripts.map((s) => (
            <li key={s.name} style={{ display: "flex", gap: 8, alignItems: "center" }} data-task={s.name}>
              <button type="button" disabled={runner.running} onClick={() => void runner.run({ kind: "npm-script", cwd: root, target: s.name, label: `npm run ${s.name}` })}>
                Run {s.name}
              </button>
              <code className="zem-muted" style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                {s.command}
              </code>
            </li>
          ))}
        </ul>
      )}
      {runner.running && (
        <button type="button" onClick={() => runner.cancel()}>
          Stop
        </button>
      )}
      <div style={{ maxHeight: 240, overflow: "auto" }}>
        <OutputStreamView lines={runner.lines} running={runner.running} outcome={runner.outcome} empty="Run a script to see its output here." />
      </div>
    </div>
  );
}

const SWITCHES: Array<[keyof Layout, string]> = [
  ["activityBar", "Activity Bar"],
  ["leftSidebar", "Primary Sidebar"],
  ["rightSidebar", "Secondary Sidebar"],
  ["panel", "Panel"],
  ["statusBar", "Status Bar"],
  ["breadcrumbs", "Breadcrumbs"],
  ["minimap", "Minimap"],
];

const FLOATING: Array<[string, string]> = [
  ["files", "Explorer"],
  ["git", "Source Control"],
  ["accounts", "Accounts"],
  ["integrations", "Integrations"],
  ["zemra", "Zemora chat"],
];

// The layout switches of the workbench, and which panels float.
export function LayoutPopup() {
  const { layout, setLayout, dock, setDock } = useShell();
  return (
    <div data-layout-popup style={{ display: "grid", gap: 6, padding: 8 }}>
      <h2 style={{ margin: 0, fontSize: 15 }}>Layout</h2>
      <fieldset style={{ display: "grid", gap: 4 }}>
        <legend>Show</legend>
        {SWITCHES.map(([key, label]) => (
          <label key={key}>
            <input type="checkbox" checked={layout[key] as boolean} onChange={(e) => setLayout(key, e.target.checked as never)} /> {label}
          </label>
        ))}
      </fieldset>
      <fieldset style={{ display: "grid", gap: 4 }}>
        <legend>Floating panels</legend>
        {FLOATING.filter(([id]) => DOCK_PANELS[id]).map(([id, label]) => {
          const state = dock[id] ?? defaultDock(id, window.innerWidth);
          return (
            <label key={id}>
              <input type="checkbox" checked={state.detached} onChange={(e) => setDock(id, { ...state, detached: e.target.checked })} /> {label} floats
            </label>
          );
        })}
      </fieldset>
    </div>
  );
}

export interface Snippet {
  id: string;
  name: string;
  language: string;
  body: string;
}

export const SNIPPETS_KEY = "zemra_snippets_v1";

export function loadSnippets(): Snippet[] {
  const stored = readJson<unknown>(SNIPPETS_KEY, []);
  if (!Array.isArray(stored)) return [];
  return stored.filter((s): s is Snippet => !!s && typeof s === "object" && typeof (s as Snippet).name === "string" && typeof (s as Snippet).body === "string");
}

// Saved pieces of code: saved from the editor's selection, inserted at the
// cursor, searched by name and text.
export function SnippetLibrary() {
  const [snippets, setSnippets] = useState<Snippet[]>(loadSnippets);
  const [query, setQuery] = useState("");
  const [name, setName] = useState("");
  const [note, setNote] = useState("");
  const save = (next: Snippet[]) => {
    writeJson(SNIPPETS_KEY, next);
    setSnippets(next);
  };
  const selection = activeSelection();
  const shown = snippets.filter((s) => `${s.name} ${s.language} ${s.body}`.toLowerCase().includes(query.trim().toLowerCase()));
  const insert = (s: Snippet) => {
    if (!activeEditor()) {
      setNote("Open a file first: a snippet goes in at the editor's cursor.");
      return;
    }
    useShell.getState().closeOverlays();
    triggerEditor("paste", { text: s.body });
  };
  return (
    <div data-snippets style={{ display: "grid", gap: 6, padding: 8, minWidth: 420 }}>
      <h2 style={{ margin: 0, fontSize: 15 }}>Snippet Library</h2>
      <form
        style={{ display: "flex", gap: 4 }}
        onSubmit={(e) => {
          e.preventDefault();
          if (!selection || !name.trim()) return;
          save([...snippets, { id: `${Date.now().toString(36)}-${snippets.length}`, name: name.trim(), language: selection.language, body: selection.text }]);
          setName("");
          setNote(`Saved "${name.trim()}".`);
        }}
      >
        <input aria-label="Snippet name" placeholder={selection ? "Name for the selected code" : "Select code in the editor to save it"} value={name} disabled={!selection} onChange={(e) => setName(e.target.value)} style={{ flex: 1 }} />
        <button type="submit" disabled={!selection || !name.trim()}>
          Save selection
        </button>
      </form>
      <input autoFocus aria-label="Search snippets" placeholder="Search snippets" value={query} onChange={(e) => setQuery(e.target.value)} />
      {note && <p role="status">{note}</p>}
      {snippets.length === 0 && <p className="zem-muted">No snippets yet. Select code in the editor, name it and save it here.</p>}
      <ul style={{ listStyle: "none", margin: 0, padding: 0, display: "grid", gap: 6, maxHeight: "45vh", overflow: "auto" }}>
        {shown.map((s) => (
          <li key={s.id} data-snippet={s.name}>
            <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
              <strong style={{ flex: 1 }}>{s.name}</strong>
              <span className="zem-muted">{s.language}</span>
              <button type="button" onClick={() => insert(s)}>
                Insert
              </button>
              <button type="button" aria-label={`Delete ${s.name}`} onClick={() => save(snippets.filter((x) => x.id !== s.id))}>
                Delete
              </button>
            </div>
            <pre style={{ margin: 0, fontSize: 11, maxHeight: 80, overflow: "hidden" }}>{s.body}</pre>
          </li>
        ))}
      </ul>
    </div>
  );
}
