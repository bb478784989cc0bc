// The project section of the profile dashboard: the workspace's folders and
// the permissions its agents work under.
import { useEffect, useState } from "react";
import { MODE_LABELS, MODE_EVENT, ZERO_DELETE_REASON, getSystemControlMode } from "../../services/security";
import { getWorkspaceFolders, onWorkspaceChange } from "../../services/workspace/workspaceState";
import { useShell } from "../../store/shellStore";

export function ProjectTab({ projectId }: { projectId?: string }) {
  const openProfile = useShell((s) => s.openProfile);
  const [folders, setFolders] = useState(getWorkspaceFolders);
  const [mode, setMode] = useState(getSystemControlMode);
  useEffect(() => {
    const stop = onWorkspaceChange((s) => setFolders(s.workspaceFolders));
    const follow = () => setMode(getSystemControlMode());
    window.addEventListener(MODE_EVENT, follow);
    return () => {
      stop();
      window.removeEventListener(MODE_EVENT, follow);
    };
  }, []);
  return (
    <div>
      <h3>Project folders</h3>
      {folders.length === 0 && <p>No folder is open.</p>}
      <ul>
        {folders.map((f) => (
          <li key={f.id} data-selected={f.id === projectId || undefined}>
            <strong>{f.name}</strong> <code>{f.path}</code>
            {f.isPrimary && " (Active/Primary)"}
            {f.stack.length > 0 && ` [Stack: ${f.stack.join(" + ")}]`}
          </li>
        ))}
      </ul>
      <h3>Agent permissions</h3>
      <p>Active mode: {MODE_LABELS[mode]}</p>
      <p>{ZERO_DELETE_REASON}</p>
      <button type="button" onClick={() => openProfile("security")}>
        Change System Control Mode
      </button>
    </div>
  );
}
