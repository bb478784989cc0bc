// The workbench of the coding modes: activity bar, sidebars, editor area,
// bottom panel and status bar.
import { Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import { Blocks, Bot, Bug, FlaskConical, Files, GitBranch, Search, UserRound } from "lucide-react";
import { NotAvailable } from "../core/NotAvailable";
import { ErrorBoundary } from "../core/ErrorBoundary";
import { FileExplorer } from "../workspaces/code/FileExplorer";
import { lazyScreen } from "../core/lazyScreen";
import { isDirty, useShell, type BottomTab } from "../../store/shellStore";
import { getActiveWorkspace, isInsideWorkspace } from "../../services/workspace/workspaceState";
import { DockablePanel } from "./DockablePanel";
import { EditorEmptyState } from "../onboarding/WelcomeScreen";

const EngineerView = lazyScreen(() => import("../engineer/EngineerView"));
const RudoCanvas = lazyScreen(() => import("../ZemraRudo/RudoCanvas"));
const TerminalPanel = lazyScreen(() => import("../terminal/TerminalPanel"));
const TabEditor = lazyScreen(() => import("../editor/TabEditor"));
// The sidebar views other than the explorer load when first shown.
const AccountCard = lazyScreen<object>(() => import("../auth/AccountCard").then((m) => ({ default: m.AccountCard })));
const SearchView = lazyScreen<object>(() => import("../search/SearchView").then((m) => ({ default: m.SearchView })));
const ExtensionsPanel = lazyScreen<object>(() => import("../extensions/ExtensionsPanel").then((m) => ({ default: m.ExtensionsPanel })));
const AccountsPanel = lazyScreen<object>(() => import("../settings/AccountsPanel").then((m) => ({ default: m.AccountsPanel })));
const IntegrationsHubPanel = lazyScreen<object>(() => import("../integrations/IntegrationsHub").then((m) => ({ default: m.IntegrationsHubPanel })));
const WorkspaceGitPanel = lazyScreen<object>(() => import("../panels").then((m) => ({ default: m.WorkspaceGitPanel })));
const WorkspaceRunPanel = lazyScreen<object>(() => import("../panels").then((m) => ({ default: m.WorkspaceRunPanel })));
const WorkspaceTestPanel = lazyScreen<object>(() => import("../panels").then((m) => ({ default: m.WorkspaceTestPanel })));
// The enabled plugins' side-bar panels, below the view.
const PluginSidebarPanels = lazyScreen<object>(() => import("../extensions/pluginSurfaces").then((m) => ({ default: m.PluginSidebarPanels })));
const BranchPicker = lazyScreen<{ root: string; onSwitched?: (name: string) => void }>(() => import("../panels/BranchPicker").then((m) => ({ default: m.BranchPicker })));

const TITLES: Record<string, string> = {
  files: "EXPLORER",
  search: "SEARCH",
  git: "SOURCE CONTROL",
  zemra: "ZEMRA",
  accounts: "ACCOUNTS",
  integrations: "INTEGRATIONS",
  test: "TEST",
  extensions: "PLUGINS",
};

const TOP = [
  { id: "files", title: "Explorer", icon: Files },
  { id: "search", title: "Search", icon: Search },
  { id: "git", title: "Source Control", icon: GitBranch },
  { id: "run", title: "Run & Debug", icon: Bug },
  { id: "test", title: "Test", icon: FlaskConical },
  { id: "zemra", title: "Zemora Agent", icon: Bot },
];
const BOTTOM = [
  { id: "accounts", title: "Accounts", icon: UserRound },
  { id: "integrations", title: "AI Providers & Integrations", icon: Blocks },
];

export function badgeText(n: number): string {
  return n > 99 ? "99+" : String(n);
}

function ActivityBar() {
  const { activity, setActivity, activateMode, layout, setLayout, git } = useShell();
  const badges: Record<string, number> = { search: 0, git: git?.changes ?? 0 };
  const item = ({ id, title, icon: Icon }: (typeof TOP)[number]) => (
    <button
      key={id}
      type="button"
      className="zem-icon-btn"
      title={title}
      aria-pressed={layout.leftSidebar && activity === id}
      onClick={() => {
        if (id === "zemra") return activateMode("agent");
        if (activity === id && layout.leftSidebar) return setLayout("leftSidebar", false);
        setActivity(id);
      }}
    >
      <Icon size={19} />
      {badges[id] > 0 && <span className="zem-badge">{badgeText(badges[id])}</span>}
    </button>
  );
  return (
    <nav className="zem-activitybar" aria-label="Activity bar">
      <div>{TOP.map(item)}</div>
      <div>{BOTTOM.map(item)}</div>
    </nav>
  );
}

function Resizer({ side, onDrag }: { side: "left" | "right" | "top"; onDrag: (dx: number, dy: number) => void }) {
  const start = useRef<{ x: number; y: number } | null>(null);
  return (
    <div
      className={`zem-resizer ${side}`}
      onPointerDown={(e) => {
        start.current = { x: e.clientX, y: e.clientY };
        (e.target as Element).setPointerCapture(e.pointerId);
      }}
      onPointerMove={(e) => {
        if (!start.current) return;
        onDrag(e.clientX - start.current.x, e.clientY - start.current.y);
        start.current = { x: e.clientX, y: e.clientY };
      }}
      onPointerUp={() => (start.current = null)}
    />
  );
}

function sidebarView(id: string): ReactNode {
  switch (id) {
    case "files":
      return (
        <DockablePanel id="files" title="Explorer">
          <FileExplorer />
        </DockablePanel>
      );
    case "git":
      return (
        <DockablePanel id="git" title="Source Control">
          <WorkspaceGitPanel />
        </DockablePanel>
      );
    case "accounts":
      return (
        <DockablePanel id="accounts" title="Accounts">
          <AccountCard />
          <AccountsPanel />
        </DockablePanel>
      );
    case "integrations":
      return (
        <DockablePanel id="integrations" title="Integrations">
          <IntegrationsHubPanel />
        </DockablePanel>
      );
    case "search":
      return <SearchView />;
    case "run":
      return <WorkspaceRunPanel />;
    case "test":
      return <WorkspaceTestPanel />;
    case "extensions":
      return <ExtensionsPanel />;
    default:
      return <NotAvailable title={id} />;
  }
}

function PrimarySidebar() {
  const { activity, sideWidth, setSize } = useShell();
  return (
    <aside className="zem-sidebar" style={{ width: sideWidth }} aria-label="Primary sidebar">
      <div className="zem-sidebar-title">{TITLES[activity] ?? activity.toUpperCase()}</div>
      <div className="zem-sidebar-body">
        <ErrorBoundary surface={`sidebar:${activity}`}>
          <Suspense fallback={<div className="zem-empty">Loading…</div>}>{sidebarView(activity)}</Suspense>
        </ErrorBoundary>
        <ErrorBoundary surface="sidebar:plugins">
          <Suspense fallback={null}>
            <PluginSidebarPanels />
          </Suspense>
        </ErrorBoundary>
      </div>
      <Resizer side="right" onDrag={(dx) => setSize("sideWidth", Math.max(160, Math.min(720, sideWidth + dx)))} />
    </aside>
  );
}

// The chat lives in the Agent mode; this side of the workbench leads there.
function ChatPointer() {
  const { activateMode } = useShell();
  return (
    <div className="zem-chat-pointer" style={{ display: "grid", gap: 8, padding: 12 }}>
      <strong>Zemora chat</strong>
      <span>Chat with the models and run the coding agent on this workspace.</span>
      <button type="button" onClick={() => activateMode("agent")}>
        Open the chat
      </button>
    </div>
  );
}

function SecondarySidebar() {
  const { secondarySideWidth, setSize } = useShell();
  return (
    <aside className="zem-sidebar secondary" style={{ width: secondarySideWidth }} aria-label="Secondary sidebar">
      <Resizer side="left" onDrag={(dx) => setSize("secondarySideWidth", Math.max(220, Math.min(800, secondarySideWidth - dx)))} />
      <div className="zem-sidebar-title">Zemora</div>
      <div className="zem-sidebar-body">
        <DockablePanel id="zemra" title="Zemora">
          <ChatPointer />
        </DockablePanel>
      </div>
    </aside>
  );
}

// The path below the open folder, the way the explorer shows it.
function breadcrumbs(path: string): string {
  const root = getActiveWorkspace();
  const inside = root && isInsideWorkspace(root, path) ? path.slice(root.replace(/\/+$/, "").length) : path;
  return inside.split("/").filter(Boolean).join(" › ");
}

function CodeEditor() {
  const { tabs, activeTab, closeTab, layout } = useShell();
  const tab = tabs.find((t) => t.path === activeTab);
  return (
    <section className="zem-editor" aria-label="Editor">
      <div className="zem-editor-tabs" role="tablist">
        {tabs.map((t) => (
          <div key={t.path} className="zem-editor-tab" role="tab" aria-selected={t.path === activeTab} data-dirty={isDirty(t) || undefined}>
            <button type="button" onClick={() => useShell.setState({ activeTab: t.path })} title={t.path}>
              {t.name}
              {isDirty(t) ? " ●" : ""}
            </button>
            <button type="button" title={`Close ${t.name}`} aria-label={`Close ${t.name}`} onClick={() => void closeTab(t.path)}>
              ×
            </button>
          </div>
        ))}
      </div>
      {tab ? (
        <>
          {layout.breadcrumbs && <div className="zem-breadcrumbs">{breadcrumbs(tab.path)}</div>}
          <ErrorBoundary surface="editor">
            <Suspense fallback={<div className="zem-empty">Loading editor…</div>}>
              <TabEditor tab={tab} />
            </Suspense>
          </ErrorBoundary>
        </>
      ) : (
        <EditorEmptyState>
          <div className="zem-empty" data-editor="empty">
            <h2>Zemora Code</h2>
            <p>Open a file from the explorer, or press Ctrl+P to find one.</p>
          </div>
        </EditorEmptyState>
      )}
    </section>
  );
}

const BOTTOM_TABS: BottomTab[] = ["PROBLEMS", "OUTPUT", "DEBUG CONSOLE", "TERMINAL", "PORTS"];

// Hidden rather than unmounted while the panel is closed or another tab is
// shown: the terminals keep their shells.
function BottomPanel({ hidden }: { hidden: boolean }) {
  const { bottomTab, showBottom, output, panelHeight, setSize } = useShell();
  const terminalSeen = useRef(false);
  if (bottomTab === "TERMINAL" && !hidden) terminalSeen.current = true;
  const body = (() => {
    switch (bottomTab) {
      case "OUTPUT":
        return output.join("\n");
      case "PROBLEMS":
        return "No problems have been detected in the workspace.";
      case "TERMINAL":
        return null;
      default:
        return `${bottomTab[0]}${bottomTab.slice(1).toLowerCase()} is not available in this build yet.`;
    }
  })();
  return (
    <section className="zem-bottom" style={{ height: panelHeight, display: hidden ? "none" : undefined }} aria-label="Panel">
      <Resizer side="top" onDrag={(_dx, dy) => setSize("panelHeight", Math.max(100, Math.min(window.innerHeight - 80, panelHeight - dy)))} />
      <div className="zem-bottom-tabs" role="tablist">
        {BOTTOM_TABS.map((t) => (
          <button key={t} type="button" role="tab" className="zem-bottom-tab" aria-selected={bottomTab === t} onClick={() => showBottom(t)}>
            {t}
          </button>
        ))}
      </div>
      {body !== null && (
        <div className="zem-bottom-body" data-bottom-tab={bottomTab}>
          {body}
        </div>
      )}
      {terminalSeen.current && (
        <div className="zem-bottom-body" data-bottom-tab="TERMINAL" style={{ display: bottomTab === "TERMINAL" ? undefined : "none", padding: 0, overflow: "hidden" }}>
          <ErrorBoundary surface="terminal">
            <Suspense fallback={<div className="zem-empty">Loading…</div>}>
              <TerminalPanel />
            </Suspense>
          </ErrorBoundary>
        </div>
      )}
    </section>
  );
}

function StatusBar() {
  const [branchOpen, setBranchOpen] = useState(false);
  const { cursor, tabs, activeTab, backgroundTasks, layout, setLayout, git, showBottom } = useShell();
  const tab = tabs.find((t) => t.path === activeTab);
  return (
    <footer className="zem-statusbar" aria-label="Status bar">
      <span>Zemora</span>
      {git && (
        <span style={{ position: "relative" }}>
          <button type="button" title="Switch or create a branch" aria-label={`Branch ${git.branch}`} aria-expanded={branchOpen} onClick={() => setBranchOpen((o) => !o)}>
            ⎇ {git.branch} {git.changes > 0 ? `(${git.changes})` : ""}
          </button>
          {branchOpen && (
            <div role="dialog" aria-label="Branches" className="zem-menu" style={{ bottom: 24, left: 0, padding: 8, width: 260 }}>
              <Suspense fallback={<div className="zem-empty">Loading…</div>}>
                <BranchPicker root={git.root} onSwitched={() => setBranchOpen(false)} />
              </Suspense>
            </div>
          )}
        </span>
      )}
      <button type="button" onClick={() => showBottom("PROBLEMS")} title="Problems">
        ⊗ 0
      </button>
      <span title="Background tasks">⟳ {backgroundTasks}</span>
      <span className="grow" />
      <span>
        Ln {cursor.line}, Col {cursor.col}
      </span>
      <span>{tab?.lang ?? "plaintext"}</span>
      <button type="button" onClick={() => setLayout("leftSidebar", !layout.leftSidebar)} title="Toggle Primary Sidebar">
        ◧
      </button>
      <button type="button" onClick={() => setLayout("panel", !layout.panel)} title="Toggle Panel">
        ⬓
      </button>
      <button type="button" onClick={() => setLayout("rightSidebar", !layout.rightSidebar)} title="Toggle Secondary Sidebar">
        ◨
      </button>
      <button type="button" onClick={() => useShell.getState().open("layoutPopup")} title="Layout">
        ⚙ Layout
      </button>
    </footer>
  );
}

export function Workbench() {
  const { screen, layout } = useShell();
  useEffect(() => {
    performance.mark?.("zem:workbench-rendered");
  }, []);
  const center =
    screen === "engineer" ? (
      <Suspense fallback={<div className="zem-empty">Loading…</div>}>
        <DockablePanel id="engineer" title="Engineer">
          <EngineerView />
        </DockablePanel>
      </Suspense>
    ) : screen === "rudo" ? (
      <Suspense fallback={<div className="zem-empty">Loading…</div>}>
        <DockablePanel id="zemraRudo" title="Zemora Rudo">
          <RudoCanvas />
        </DockablePanel>
      </Suspense>
    ) : (
      <CodeEditor />
    );
  return (
    <div className="zem-body" data-workbench={screen}>
      {layout.activityBar && <ActivityBar />}
      {layout.leftSidebar && <PrimarySidebar />}
      <div className="zem-center">
        {center}
        <BottomPanel hidden={!layout.panel} />
        {layout.statusBar && <StatusBar />}
      </div>
      {layout.rightSidebar && <SecondarySidebar />}
    </div>
  );
}
