// The Search sidebar: find text in the open workspace's files, grouped by
// file; a result opens the file at the match.
import { useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { errorText } from "../../lib/invoke";
import { useShell } from "../../store/shellStore";
import { getActiveWorkspace, onWorkspaceChange } from "../../services/workspace/workspaceState";
import { exactPosition, pageMatcher, searchWorkspace, type LineHit, type SearchAnswer, type SearchIo, type SearchOptions } from "./workspaceSearch";

const rel = (root: string, p: string) => (p.startsWith(`${root.replace(/\/+$/, "")}/`) ? p.slice(root.replace(/\/+$/, "").length + 1) : p);
const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export function SearchView({ io }: { io?: SearchIo } = {}) {
  const openFile = useShell((s) => s.openFile);
  const [root, setRoot] = useState(getActiveWorkspace());
  const [query, setQuery] = useState("");
  const [opts, setOpts] = useState<SearchOptions>({ caseSensitive: false, wholeWord: false, regex: false, include: "" });
  const [answer, setAnswer] = useState<SearchAnswer | null>(null);
  const [asked, setAsked] = useState<{ query: string; opts: SearchOptions } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [folded, setFolded] = useState<Record<string, boolean>>({});
  const seq = useRef(0);

  useEffect(() => onWorkspaceChange((s) => {
    setRoot(s.activeWorkspacePath);
    setAnswer(null);
  }), []);

  const run = async () => {
    const q = query;
    if (!q.trim() || !root) return;
    const id = ++seq.current;
    setBusy(true);
    setError("");
    try {
      const got = await searchWorkspace(root, q, opts, io);
      // A newer search has been started meanwhile: its answer counts.
      if (id !== seq.current) return;
      setAnswer(got);
      setAsked({ query: q, opts });
      setFolded({});
    } catch (e) {
      if (id === seq.current) {
        setAnswer(null);
        setError(errorText(e));
      }
    } finally {
      if (id === seq.current) setBusy(false);
    }
  };

  const open = async (path: string, hit: LineHit) => {
    const matcher = asked ? pageMatcher(asked.query, asked.opts) : null;
    const pos = await exactPosition(path, hit, matcher, io);
    try {
      await openFile(path, pos);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const toggle = (k: keyof Omit<SearchOptions, "include">, label: string, short: string) => (
    <button type="button" className="zem-icon-btn" title={label} aria-label={label} aria-pressed={opts[k]} onClick={() => setOpts((o) => ({ ...o, [k]: !o[k] }))}>
      {short}
    </button>
  );

  if (!root) return <p className="zem-muted" style={{ padding: 12 }}>Open a folder to search its files.</p>;

  return (
    <div className="zem-search-view" style={{ display: "grid", gap: 6, padding: 8, alignContent: "start" }}>
      <form
        role="search"
        style={{ display: "grid", gap: 6 }}
        onSubmit={(e) => {
          e.preventDefault();
          void run();
        }}
      >
        <div style={{ display: "flex", gap: 4 }}>
          <input aria-label="Search in files" placeholder="Search" value={query} onChange={(e) => setQuery(e.target.value)} style={{ flex: 1, minWidth: 0 }} />
          {toggle("caseSensitive", "Match case", "Aa")}
          {toggle("wholeWord", "Match whole word", "ab")}
          {toggle("regex", "Use regular expression", ".*")}
        </div>
        <input aria-label="Files to include" placeholder="files to include (e.g. *.ts)" value={opts.include} onChange={(e) => setOpts((o) => ({ ...o, include: e.target.value }))} style={{ width: "100%", boxSizing: "border-box" }} />
        <button type="submit" disabled={busy || !query.trim()}>
          {busy ? "Searching…" : "Search"}
        </button>
      </form>
      {error && <p role="alert">{error}</p>}
      {answer && (
        <div data-search-results style={{ display: "grid", gap: 4 }}>
          <p className="zem-muted" data-search-summary>
            {answer.total === 0 && answer.names.length === 0 ? "No results found." : `${plural(answer.total, "result")} in ${plural(answer.files.length, "file")}`}
          </p>
          {answer.notes.map((n) => (
            <p key={n} className="zem-muted" data-search-note>
              {n}
            </p>
          ))}
          {answer.names.length > 0 && (
            <section aria-label="Matching file names">
              <strong style={{ fontSize: 12 }}>FILE NAMES</strong>
              <ul style={{ listStyle: "none", margin: 0, padding: 0 }}>
                {answer.names.map((f) => (
                  <li key={f.path}>
                    <button type="button" className="zem-tree-row" data-search-name={rel(root, f.path)} onClick={() => void openFile(f.path).catch((e) => setError(errorText(e)))}>
                      {rel(root, f.path)}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
          <ul style={{ listStyle: "none", margin: 0, padding: 0 }}>
            {answer.files.map((f) => (
              <li key={f.path} data-search-file={rel(root, f.path)}>
                <button type="button" className="zem-tree-row" aria-expanded={!folded[f.path]} onClick={() => setFolded((s) => ({ ...s, [f.path]: !s[f.path] }))}>
                  {folded[f.path] ? <ChevronRight size={12} /> : <ChevronDown size={12} />} {rel(root, f.path)} <span className="zem-muted" data-search-count>{f.hits.length}</span>
                </button>
                {!folded[f.path] && (
                  <ul style={{ listStyle: "none", margin: 0, paddingLeft: 16 }}>
                    {f.hits.map((h) => (
                      <li key={`${h.line}:${h.column}`}>
                        <button
                          type="button"
                          className="zem-tree-row"
                          data-search-hit={`${rel(root, f.path)}:${h.line}`}
                          title={`${rel(root, f.path)}:${h.line}:${h.column}`}
                          style={{ whiteSpace: "pre", overflow: "hidden", textOverflow: "ellipsis", maxWidth: "100%", textAlign: "left" }}
                          onClick={() => void open(f.path, h)}
                        >
                          <span className="zem-muted">{h.line}</span> {h.text.trim().slice(0, 200)}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

