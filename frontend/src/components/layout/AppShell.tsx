// The main application: the session gate, the first-use overlays, then the
// shell with the current mode.
import { Suspense, useEffect, useState, type ReactNode } from "react";
import { ErrorBoundary } from "../core/ErrorBoundary";
import { lazyScreen, loadChunk } from "../core/lazyScreen";
import { afterPaint } from "../../lib/afterPaint";
import { gitStatus } from "../../lib/fileFunctions";
import { isDesktop } from "../../lib/runMode";
import { DEMO_ROOT } from "../../lib/paths";
import { startSettingsServices } from "../../services/settings/startup";
import { getActiveWorkspace, onWorkspaceChange, syncActiveWorkspaceBackend } from "../../services/workspace/workspaceState";
import { summarizeGit } from "../../services/workspace/gitSummary";
import { installLspLoader } from "../editor/lspBridge";
import { useDiskChanges, useLaunchWorkspace, useUnsavedWork } from "./useWorkspaceLifecycle";
import { isFullBleed } from "../../services/shell/modes";
import { useShell } from "../../store/shellStore";
import { SignInScreen } from "../auth/SignInScreen";
import { useLinkedAppHandoff } from "../auth/useLinkedAppHandoff";
import { ControlCenterHost } from "../control-center/ControlCenterHost";
import { VideoGuidesHost } from "../onboarding/VideoGuides";
import { FULL_BLEED_SCREENS } from "../workspaces/screens";
import { TitleBar } from "./TitleBar";
import { Workbench } from "./Workbench";
import { useGlobalKeys } from "./useGlobalKeys";
import { useSession } from "./useSession";
import { useShellEvents } from "./useShellEvents";
import "./shell.css";
import { errorText } from "../../lib/invoke";
import { isFurtherWindow } from "../../lib/windowControls";

// What the first screen does not show loads once it has painted: the
// overlays (palettes, dialogs, toasts, prompts) draw what the shell's state
// asks for when they arrive, so a shortcut pressed before still opens its
// overlay.
const Overlays = lazyScreen<object>(() => import("../core/Overlays").then((m) => ({ default: m.Overlays })));
const ApprovalPrompt = lazyScreen<object>(() => import("../core/ApprovalPrompt").then((m) => ({ default: m.ApprovalPrompt })));
const UpdateBanner = lazyScreen<object>(() => import("../core/UpdateBanner").then((m) => ({ default: m.UpdateBanner })));
const FirstUseOverlays = lazyScreen<object>(() => import("../onboarding/FirstUseOverlays").then((m) => ({ default: m.FirstUseOverlays })));

function AfterFirstPaint({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState(false);
  useEffect(() => afterPaint(() => setShown(true)), []);
  if (!shown) return null;
  return (
    <ErrorBoundary surface="overlays">
      <Suspense fallback={null}>{children}</Suspense>
    </ErrorBoundary>
  );
}

function Splash() {
  return (
    <div style={{ position: "fixed", inset: 0, background: "#080810", display: "flex", alignItems: "center", justifyContent: "center" }}>
      <span className="zem-titlebar-mark" style={{ width: 56, height: 56, borderRadius: 14 }} />
    </div>
  );
}

// The program's background work (scheduled flows, the companion's listening
// and screen questions, the phone relay, cloud sync, the creator's workers)
// runs once, in the first main window; a further one shows a workspace of
// its own.
const FIRST_WINDOW = !isFurtherWindow();

const GIT_POLL_MS = 12_000;
const BACKGROUND_AFTER_PAINT_MS = 500;

// The branch, change count and explorer marks follow the open folder: read
// once the native side knows the folder (its guard refuses others), then
// every 12 s, after file changes and when the window regains the focus.
function useGitSummary(): void {
  useEffect(() => {
    let live = true;
    let seq = 0;
    const readGit = async () => {
      const mine = ++seq;
      // A change is announced before its native sync starts: let it start.
      await null;
      await syncActiveWorkspaceBackend();
      const root = isDesktop ? getActiveWorkspace() : DEMO_ROOT;
      if (!live || mine !== seq) return;
      if (!root) {
        useShell.getState().setGit(null);
        return;
      }
      try {
        const st = await gitStatus(root);
        if (live && mine === seq) useShell.getState().setGit({ root, ...summarizeGit(st) });
      } catch {
        if (live && mine === seq) useShell.getState().setGit(null);
      }
    };
    const refresh = () => void readGit();
    refresh();
    const stopWs = onWorkspaceChange(refresh);
    const timer = window.setInterval(refresh, GIT_POLL_MS);
    window.addEventListener("zem:fs_change", refresh);
    window.addEventListener("zem:workspace_changed", refresh);
    window.addEventListener("focus", refresh);
    return () => {
      live = false;
      stopWs();
      window.clearInterval(timer);
      window.removeEventListener("zem:fs_change", refresh);
      window.removeEventListener("zem:workspace_changed", refresh);
      window.removeEventListener("focus", refresh);
    };
  }, []);
}

function useStartupTasks(): void {
  useEffect(() => startSettingsServices(), []);
  // The AI accounts (and with them the saved local model) come up right
  // after the first paint, before anyone can reach a mode that asks a model.
  useEffect(() => {
    let live = true;
    const cancel = afterPaint(() => {
      loadChunk(() => import("../../store/accountsStore")).then(
        (m) => {
          if (live) m.connectAccounts();
        },
        (e: unknown) => console.error("[Shell] The accounts could not load:", errorText(e)),
      );
    });
    return () => {
      live = false;
      cancel();
    };
  }, []);
  // The background work loads a moment after the first screen has painted,
  // clear of the first screen's own work and of the overlays loading.
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    const cancel = afterPaint(() => {
      loadChunk(() => import("./shellBackground")).then(
        (m) => {
          if (live) stop = m.startShellBackground(FIRST_WINDOW);
        },
        (e: unknown) => console.error("[Shell] The background services could not load:", errorText(e)),
      );
    }, BACKGROUND_AFTER_PAINT_MS);
    return () => {
      live = false;
      cancel();
      stop?.();
    };
  }, []);
  useEffect(() => installLspLoader(), []);
  useGitSummary();
  useLaunchWorkspace();
  useUnsavedWork();
  useDiskChanges();
}

function Shell() {
  const screen = useShell((s) => s.screen);
  const zoom = useShell((s) => s.zoom);
  useGlobalKeys();
  useShellEvents();
  useStartupTasks();
  useEffect(() => {
    document.documentElement.style.setProperty("zoom", String(zoom));
  }, [zoom]);
  const Screen = FULL_BLEED_SCREENS[screen];
  return (
    <div className="zem-app" data-root-view="workspace" data-mode={screen}>
      <TitleBar />
      {isFullBleed(screen) && (
        <ErrorBoundary surface={`mode:${screen}`}>
          <Suspense fallback={<div className="zem-empty">Loading…</div>}>{Screen ? <Screen /> : null}</Suspense>
        </ErrorBoundary>
      )}
      {/* Hidden, not unmounted, behind a full-screen mode: the terminals keep
          their shells and scrollback and the editors their state. */}
      <div style={{ display: isFullBleed(screen) ? "none" : "contents" }} data-workbench-host>
        <Workbench />
      </div>
      <ControlCenterHost />
      <VideoGuidesHost />
      <AfterFirstPaint>
        <Overlays />
        <ApprovalPrompt />
        <UpdateBanner />
        <FirstUseOverlays />
      </AfterFirstPaint>
    </div>
  );
}

export default function AppShell() {
  const session = useSession();
  const appReturn = useLinkedAppHandoff(session);
  if (session.status === "restoring") return <Splash />;
  if (session.status === "signed-out") return <SignInScreen />;
  return (
    <>
      <Shell />
      {appReturn}
    </>
  );
}
