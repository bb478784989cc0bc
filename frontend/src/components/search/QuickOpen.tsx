// Go to File (Ctrl+P): type part of a file's name, move with the arrows,
// Enter opens it; "name:12" or ":12" goes to line 12.
import { useEffect, useMemo, useState } from "react";
import { errorText } from "../../lib/invoke";
import { useShell } from "../../store/shellStore";
import { isFullBleed } from "../../services/shell/modes";
import { getActiveWorkspace } from "../../services/workspace/workspaceState";
import { listWorkspaceFiles, parseQuickOpen, rankFiles, type Ranked } from "./quickOpen";

const absolute = (root: string, rel: string) => `${root.replace(/\/+$/, "")}/${rel}`;

function Highlighted({ text, positions }: { text: string; positions: number[] }) {
  const set = new Set(positions);
  return (
    <>
      {[...text].map((ch, i) =>
        set.has(i) ? (
          <b key={i} style={{ color: "#4fc1ff" }}>
            {ch}
          </b>
        ) : (
          ch
        ),
      )}
    </>
  );
}

export function QuickOpen() {
  const close = useShell((s) => s.closeOverlays);
  const recentFiles = useShell((s) => s.recentFiles);
  const activeTab = useShell((s) => s.activeTab);
  const root = getActiveWorkspace();
  const [files, setFiles] = useState<string[] | null>(null);
  const [error, setError] = useState("");
  const [raw, setRaw] = useState("");
  const [index, setIndex] = useState(0);

  useEffect(() => {
    if (!root) return;
    let live = true;
    listWorkspaceFiles(root)
      .then((f) => live && setFiles(f))
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [root]);

  useEffect(() => {
    document.querySelector("[data-quick-open] [aria-selected='true']")?.scrollIntoView?.({ block: "nearest" });
  }, [index]);

  const query = parseQuickOpen(raw);
  const recentRel = useMemo(
    () => (root ? recentFiles.filter((p) => p.startsWith(`${root.replace(/\/+$/, "")}/`)).map((p) => p.slice(root.replace(/\/+$/, "").length + 1)) : []),
    [recentFiles, root],
  );
  const list: Ranked[] = useMemo(() => (files ? rankFiles(query.text, files, recentRel) : []), [files, query.text, recentRel]);
  // ":12" alone: a line of the file that is open.
  const lineOnly = query.line > 0 && !query.text;

  const go = async (item: Ranked | undefined) => {
    const s = useShell.getState();
    // The file shows in the workbench; the full-screen modes have none.
    if (isFullBleed(s.screen)) s.activateMode("code");
    if (lineOnly) {
      if (!activeTab) return;
      close();
      await s.openFile(activeTab, { line: query.line });
      return;
    }
    if (!item || !root) return;
    close();
    await s.openFile(absolute(root, item.path), query.line > 0 ? { line: query.line } : undefined);
  };

  return (
    <div className="zem-overlay-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="zem-palette" role="dialog" aria-label="Go to File" data-quick-open>
        <input
          autoFocus
          aria-label="File name"
          placeholder="Search files by name (append :N to go to a line)"
          value={raw}
          onChange={(e) => {
            setRaw(e.target.value);
            setIndex(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") setIndex((i) => Math.min(list.length - 1, i + 1));
            else if (e.key === "ArrowUp") setIndex((i) => Math.max(0, i - 1));
            else if (e.key === "Enter") void go(list[index]);
            else if (e.key === "Escape") close();
            else return;
            e.preventDefault();
            e.stopPropagation();
          }}
        />
        {!root && <p className="zem-muted" style={{ padding: 8 }}>Open a folder first: Go to File lists the open folder's files.</p>}
        {error && <p role="alert" style={{ padding: 8 }}>{error}</p>}
        {root && !files && !error && <p className="zem-muted" style={{ padding: 8 }}>Listing files…</p>}
        {lineOnly ? (
          <p className="zem-muted" style={{ padding: 8 }} data-quick-open-line>
            {activeTab ? `Go to line ${query.line} of ${activeTab.split("/").pop()} (Enter)` : "Open a file first to go to a line."}
          </p>
        ) : (
          files && (
            <ul role="listbox" aria-label="Files">
              {list.length === 0 && <li className="zem-muted">No matching files.</li>}
              {list.map((f, i) => {
                const slash = f.path.lastIndexOf("/");
                const name = f.path.slice(slash + 1);
                const namePositions = f.positions.filter((p) => p > slash).map((p) => p - slash - 1);
                return (
                  <li key={f.path} role="option" aria-selected={i === index} data-quick-open-item={f.path} onMouseEnter={() => setIndex(i)} onClick={() => void go(f)}>
                    <span>
                      <Highlighted text={name} positions={namePositions} />
                    </span>
                    <small>
                      {slash > 0 ? f.path.slice(0, slash) : ""}
                      {f.recent ? " · recently opened" : ""}
                    </small>
                  </li>
                );
              })}
            </ul>
          )
        )}
      </div>
    </div>
  );
}
