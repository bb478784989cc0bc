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

function explorerError(error: unknown): string {
  const m = errorText(error);
  if (/Workspace required|outside workspace|blocked/i.test(m)) return `Access blocked: ${m}`;
  return `Cannot read folder: ${m.slice(0, 100)}`;
}

function Folder({ path, depth, version }: { path: string; depth: number; version: number }) {
  const [entries, setEntries] = useState<FsEntry[] | null>(null);
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const [error, setError] = useState("");
  const openFile = useShell((s) => s.openFile);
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
            {e.name}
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
      <Folder path="" depth={0} version={version} />
    </div>
  );
}
