// The explorer of the open workspace: folders load when expanded; a file
// opens in an editor tab.
import { useCallback, useEffect, useState } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { readDir } from "../../../lib/fileFunctions";
import type { FsEntry } from "../../../lib/entries";
import { errorText } from "../../../lib/invoke";
import { langColor, langFromPath } from "../../../lib/languages";
import { getActiveWorkspace, onWorkspaceChange } from "../../../services/workspace/workspaceState";
import { useShell } from "../../../store/shellStore";
import { openFolder } from "../../layout/shellActions";

const NO_MARKS: Record<string, string> = {};

function explorerError(error: unknown): string {
  const m = errorText(error);
  if (/Workspace required|outside workspace|blocked/i.test(m)) return `Access blocked: ${m}`;
  return `Cannot read folder: ${m.slice(0, 100)}`;
}

// "S" staged, "M" changed, "U" untracked; a folder shows the mark of what
// changed inside it.
function decorationOf(path: string, marks: Record<string, string>, isDir: boolean): string {
  const clean = path.replace(/^\/+/, "");
  if (marks[clean]) return marks[clean];
  if (!isDir) return "";
  const prefix = `${clean}/`;
  for (const [p, m] of Object.entries(marks)) if (p.startsWith(prefix)) return m === "U" ? "U" : "M";
  return "";
}

const MARK_COLOURS: Record<string, string> = { S: "#4ade80", M: "#fbbf24", U: "#60a5fa" };

function Folder({ path, depth, version }: { path: string; depth: number; version: number }) {
  const [entries, setEntries] = useState<FsEntry[] | null>(null);
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const [error, setError] = useState("");
  const openFile = useShell((s) => s.openFile);
  const marks = useShell((s) => s.git?.decorations ?? NO_MARKS);
  useEffect(() => {
    let live = true;
    readDir(path)
      .then((list) => live && (setEntries(list.filter((e) => e.name !== ".zemra" && !e.name.startsWith(".zem-"))), setError("")))
      .catch((e) => live && setError(explorerError(e)));
    return () => {
      live = false;
    };
  }, [path, version]);
  if (error) return <div style={{ padding: "4px 12px", color: "#f87171" }}>{error}</div>;
  if (!entries) return null;
  return (
    <ul className="zem-tree">
      {entries.map((e) => (
        <li key={e.path}>
          <button
            type="button"
            className="zem-tree-row"
            style={{ paddingLeft: 8 + depth * 12 }}
            data-path={e.path}
            onClick={() => (e.is_dir ? setOpen((o) => ({ ...o, [e.path]: !o[e.path] })) : void openFile(e.path))}
          >
            {e.is_dir ? (open[e.path] ? <ChevronDown size={13} /> : <ChevronRight size={13} />) : (
              <span className="zem-dot" style={{ background: langColor(langFromPath(e.path)) }} />
            )}
            <span style={{ flex: 1, overflow: "hidden", textOverflow: "ellipsis", color: MARK_COLOURS[decorationOf(e.path, marks, e.is_dir)] }}>{e.name}</span>
            {decorationOf(e.path, marks, e.is_dir) && (
              <span className="zem-git-mark" data-git-mark={decorationOf(e.path, marks, e.is_dir)} style={{ color: MARK_COLOURS[decorationOf(e.path, marks, e.is_dir)] }}>
                {decorationOf(e.path, marks, e.is_dir)}
              </span>
            )}
          </button>
          {e.is_dir && open[e.path] && <Folder path={e.path} depth={depth + 1} version={version} />}
        </li>
      ))}
    </ul>
  );
}

export function FileExplorer() {
  const [root, setRoot] = useState(getActiveWorkspace());
  const [version, setVersion] = useState(0);
  const refresh = useCallback(() => setVersion((v) => v + 1), []);
  useEffect(() => {
    const stop = onWorkspaceChange((s) => setRoot(s.activeWorkspacePath));
    window.addEventListener("zem:fs_change", refresh);
    window.addEventListener("zem:workspace_changed", refresh);
    return () => {
      stop();
      window.removeEventListener("zem:fs_change", refresh);
      window.removeEventListener("zem:workspace_changed", refresh);
    };
  }, [refresh]);
  if (!root) {
    return (
      <div className="zem-empty" data-explorer="empty">
        <p>No folder is open.</p>
        <button type="button" className="zem-primary-btn" onClick={() => void openFolder()}>
          Open Folder
        </button>
      </div>
    );
  }
  return (
    <div data-explorer-root={root}>
      <div style={{ padding: "2px 12px 6px", fontWeight: 600 }} title={root}>
        {root.split("/").filter(Boolean).pop() ?? root}
      </div>
      {/* Keyed by the root: another folder never shows this one's tree. */}
      <Folder key={root} path="" depth={0} version={version} />
    </div>
  );
}
