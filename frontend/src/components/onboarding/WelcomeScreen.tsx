// The code mode's editor area while no folder is open: ways in, the
// recent folders and the video guides. It takes the place of the empty
// editor, so nothing of the workbench lies under or over it.
import { useEffect, useState, type ReactNode } from "react";
import { isDesktop } from "../../lib/runMode";
import { DEMO_ROOT } from "../../lib/paths";
import { getActiveWorkspace, onWorkspaceChange } from "../../services/workspace/workspaceState";
import { workspaceManager, type RecentWorkspace } from "../../services/workspace/workspaceManager";
import { FALLBACK_VERSION } from "../../services/update/version";
import { useShell } from "../../store/shellStore";
import { openFolder, openWorkspaceFolder } from "../layout/shellActions";
import { openVideoGuides } from "./VideoGuides";
import "./onboarding.css";

function canPickFolders(): boolean {
  return isDesktop || typeof (window as { showDirectoryPicker?: unknown }).showDirectoryPicker === "function";
}

function useOpenFolder(): string {
  const [root, setRoot] = useState(getActiveWorkspace);
  useEffect(() => {
    const reread = () => setRoot(getActiveWorkspace());
    const stop = onWorkspaceChange(reread);
    window.addEventListener("zem:workspace_changed", reread);
    return () => {
      stop();
      window.removeEventListener("zem:workspace_changed", reread);
    };
  }, []);
  return root;
}

function useRecent(): RecentWorkspace[] {
  const [recent, setRecent] = useState<RecentWorkspace[]>(() => [...workspaceManager.getRecent()]);
  useEffect(() => workspaceManager.on((event) => event === "recent-changed" && setRecent([...workspaceManager.getRecent()])), []);
  return recent;
}

function RecentList({ title, items }: { title: string; items: RecentWorkspace[] }) {
  if (!items.length) return null;
  return (
    <section aria-label={title}>
      <h3>{title}</h3>
      <ul>
        {items.map((r) => (
          <li key={r.id}>
            <button type="button" title={r.path} onClick={() => void openWorkspaceFolder(r.path)}>
              {r.name} <small>{r.path}</small>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function WelcomeScreen() {
  const recent = useRecent().filter((r) => r.path !== DEMO_ROOT);
  const local = recent.filter((r) => r.kind === "browser-local" || r.kind === "indexeddb");
  const others = recent.filter((r) => !local.includes(r));
  return (
    <div className="zem-empty zem-welcome" data-editor="welcome">
      <h2>Zemora Code</h2>
      <p className="zem-welcome-kicker">Local-first AI Software Engineering IDE</p>
      <p className="zem-welcome-version-line">Version {FALLBACK_VERSION}</p>
      <div className="zem-welcome-actions">
        <button type="button" className="zem-primary-btn" onClick={() => void openFolder()}>
          Open Local Workspace
        </button>
        {!isDesktop && (
          <button type="button" className="zem-secondary-btn" onClick={() => void openWorkspaceFolder(DEMO_ROOT)}>
            Open Demo
          </button>
        )}
        <button type="button" className="zem-secondary-btn" title="Build a new project with Zemora Engineer" onClick={() => useShell.getState().activateMode("engineer")}>
          New Project
        </button>
        <button type="button" className="zem-secondary-btn" onClick={openVideoGuides}>
          Watch video guides
        </button>
      </div>
      {!canPickFolders() && (
        <p className="zem-welcome-note">
          This browser cannot open disk folders directly. Zemora will use an IndexedDB local workspace, or you can open the demo.
        </p>
      )}
      <RecentList title="Recent" items={others} />
      <RecentList title="Recent Local" items={local} />
      <p className="zem-welcome-note">Open a file from the explorer, or press Ctrl+P to find one.</p>
    </div>
  );
}

// The editor's empty state in the code mode: the welcome screen until a
// folder is open, then what the workbench shows itself.
export function EditorEmptyState({ children }: { children: ReactNode }) {
  const root = useOpenFolder();
  const screen = useShell((s) => s.screen);
  if (screen !== "code" || root) return <>{children}</>;
  return <WelcomeScreen />;
}

export { openVideoGuides };
