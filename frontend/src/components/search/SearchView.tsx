// The Search sidebar: find text in the open workspace's files, grouped by
// file; a result opens the file at the match.
import { useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { errorText } from "../../lib/invoke";
import { useShell } from "../../store/shellStore";
import { getActiveWorkspace, onWorkspaceChange } from "../../services/workspace/workspaceState";
import { isDirty } from "../../store/shellStore";
import {
  applyReplace,
  exactPosition,
  pageMatcher,
  planReplace,
  searchWorkspace,
  type FileReplace,
  type LineHit,
  type ReplaceOutcome,
  type SearchAnswer,
  type SearchIo,
  type SearchOptions,
} from "./workspaceSearch";

const rel = (root: string, p: string) => (p.startsWith(`${root.replace(/\/+$/, "")}/`) ? p.slice(root.replace(/\/+$/, "").length + 1) : p);
const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export function SearchView({ io }: { io?: SearchIo } = {}) {
  const openFile = useShell((s) => s.openFile);
  const [root, setRoot] = useState(getActiveWorkspace());
  const [query, setQuery] = useState("");
  const [opts, setOpts] = useState<SearchOptions>({ caseSensitive: false, wholeWord: false, regex: false, include: "", exclude: "" });
  const [replacement, setReplacement] = useState("");
  const [plan, setPlan] = useState<FileReplace[] | null>(null);
  const [outcome, setOutcome] = useState<ReplaceOutcome | null>(null);
  const queryBox = useRef<HTMLInputElement>(null);
  const seed = useShell((s) => s.searchSeed);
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

  // Ctrl+Shift+F and the title bar's Search: the selection (when there is
  // one) becomes the query, and the query box takes the keys with its text
  // selected, once the query is in it.
  const [focusSeq, setFocusSeq] = useState(0);
  useEffect(() => {
    if (!seed) return;
    if (seed.query) setQuery(seed.query);
    setFocusSeq(seed.seq);
  }, [seed?.seq]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!focusSeq) return;
    queryBox.current?.focus();
    queryBox.current?.select();
  }, [focusSeq]);

  const run = async (given?: string) => {
    const q = given ?? query;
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
      setPlan(null);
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

  // Files open with unsaved edits are left alone: the replacement would be
  // lost under the editor's text, or the editor's text under it.
  const preview = async () => {
    if (!answer || !asked) return;
    setError("");
    setOutcome(null);
    try {
      setPlan(await planReplace(answer.files, asked.query, asked.opts, replacement, io));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const confirmReplace = async () => {
    if (!plan) return;
    const tabs = useShell.getState().tabs;
    const unsaved = plan.filter((f) => tabs.some((t) => t.path === f.path && isDirty(t)));
    const result = await applyReplace(plan.filter((f) => !unsaved.includes(f)), io);
    result.skipped.push(...unsaved.map((f) => ({ path: f.path, reason: "has unsaved changes in the editor; save it first" })));
    for (const path of result.written) {
      const f = plan.find((p) => p.path === path);
      if (f && tabs.some((t) => t.path === path)) useShell.getState().takeDiskVersion(path, f.after);
    }
    setPlan(null);
    setOutcome(result);
    if (asked) await run(asked.query);
  };

  const toggle = (k: "caseSensitive" | "wholeWord" | "regex", label: string, short: string) => (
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
          <input ref={queryBox} aria-label="Search in files" placeholder="Search" value={query} onChange={(e) => setQuery(e.target.value)} style={{ flex: 1, minWidth: 0 }} />
          {toggle("caseSensitive", "Match case", "Aa")}
          {toggle("wholeWord", "Match whole word", "ab")}
          {toggle("regex", "Use regular expression", ".*")}
        </div>
        <input aria-label="Files to include" placeholder="files to include (e.g. *.ts)" value={opts.include} onChange={(e) => setOpts((o) => ({ ...o, include: e.target.value }))} style={{ width: "100%", boxSizing: "border-box" }} />
        <input aria-label="Files to exclude" placeholder="files to exclude (e.g. dist, *.min.js)" value={opts.exclude} onChange={(e) => setOpts((o) => ({ ...o, exclude: e.target.value }))} style={{ width: "100%", boxSizing: "border-box" }} />
        <button type="submit" disabled={busy || !query.trim()}>
          {busy ? "Searching…" : "Search"}
        </button>
      </form>
      <div style={{ display: "flex", gap: 4 }}>
        <input aria-label="Replace with" placeholder="Replace" value={replacement} onChange={(e) => setReplacement(e.target.value)} style={{ flex: 1, minWidth: 0 }} />
        <button type="button" disabled={!answer || answer.total === 0} onClick={() => void preview()} title="Preview the replacement in every file found">
          Replace All…
        </button>
      </div>
      {error && <p role="alert">{error}</p>}
      {plan && (
        <section role="region" aria-label="Replace preview" data-replace-preview style={{ display: "grid", gap: 4, border: "1px solid #3c3c3c", padding: 6 }}>
          <strong style={{ fontSize: 12 }}>
            {plan.length === 0
              ? "Nothing to replace: the files no longer hold the text."
              : `Replace ${plural(plan.reduce((n, f) => n + f.count, 0), "match", "matches")} in ${plural(plan.length, "file")} with "${replacement}"?`}
          </strong>
          {plan.map((f) => (
            <div key={f.path} data-replace-file={rel(root, f.path)}>
              <div>
                {rel(root, f.path)} <span className="zem-muted">({f.count})</span>
              </div>
              {f.lines.slice(0, 20).map((l) => (
                <div key={l.line} style={{ fontFamily: "monospace", fontSize: 11, whiteSpace: "pre", overflow: "hidden", textOverflow: "ellipsis" }}>
                  <div style={{ color: "#f48771" }}>
                    {l.line} - {l.before.trim()}
                  </div>
                  <div style={{ color: "#89d185" }}>
                    {l.line} + {l.after.trim()}
                  </div>
                </div>
              ))}
            </div>
          ))}
          <div style={{ display: "flex", gap: 6, justifyContent: "flex-end" }}>
            <button type="button" onClick={() => setPlan(null)}>
              Cancel
            </button>
            {plan.length > 0 && (
              <button type="button" onClick={() => void confirmReplace()}>
                Replace in {plural(plan.length, "file")}
              </button>
            )}
          </div>
        </section>
      )}
      {outcome && (
        <div role="status" data-replace-outcome>
          {`Replaced in ${plural(outcome.written.length, "file")}.`}
          {outcome.skipped.map((s) => (
            <div key={s.path}>
              {rel(root, s.path)}: not replaced, {s.reason}
            </div>
          ))}
        </div>
      )}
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

