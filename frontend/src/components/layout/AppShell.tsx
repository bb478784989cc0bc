// The main application: the session gate, the first-use overlays, then the
// shell with the current mode.
import { Suspense, useEffect } from "react";
import { ErrorBoundary } from "../core/ErrorBoundary";
import { installMainVisionBridge } from "../../lib/visionBridge";
import { gitStatus } from "../../lib/fileFunctions";
import { isDesktop } from "../../lib/runMode";
import { DEMO_ROOT } from "../../lib/paths";
import { startSettingsServices } from "../../services/settings/startup";
import { startShellServices } from "../../services/shell/shellServices";
import { connectAccounts } from "../../store/accountsStore";
import { zemNotify } from "../../store/notificationStore";
import { installVisionProvider, visionProvider } from "../../services/visionProvider";
import { accountManager } from "../../services/providers/AccountManager";
import { getActiveWorkspace, onWorkspaceChange, syncActiveWorkspaceBackend } from "../../services/workspace/workspaceState";
import { summarizeGit } from "../../services/workspace/gitSummary";
import { installLspLoader } from "../editor/lspBridge";
import { useDiskChanges, useLaunchWorkspace, useUnsavedWork } from "./useWorkspaceLifecycle";
import { isFullBleed } from "../../services/shell/modes";
import { useShell } from "../../store/shellStore";
import { SignInScreen } from "../auth/SignInScreen";
import { useLinkedAppHandoff } from "../auth/useLinkedAppHandoff";
import { Overlays } from "../core/Overlays";
import { FirstUseOverlays } from "../onboarding/FirstUseOverlays";
import { ControlCenterHost } from "../control-center/ControlCenter";
import { FULL_BLEED_SCREENS } from "../workspaces/screens";
import { TitleBar } from "./TitleBar";
import { ApprovalPrompt } from "../core/ApprovalPrompt";
import { UpdateBanner } from "../core/UpdateBanner";
import { Workbench } from "./Workbench";
import { useGlobalKeys } from "./useGlobalKeys";
import { useSession } from "./useSession";
import { useShellEvents } from "./useShellEvents";
import "./shell.css";
import { startWorkflowSchedulers } from "../../services/workflows/scheduler";
import { plugConnectorsIntoWorkflows } from "../../services/connectors/workflowAdapter";
import { RUDO_SOCIAL_PUBLISH_CONNECTORS } from "../../services/publishing";
import { zemAuth } from "../../services/auth";
import { startPhoneRelayWorker } from "../../services/phonara";
import { errorText, invoke } from "../../lib/invoke";
import { isFurtherWindow } from "../../lib/windowControls";
import { listensAtLoad } from "../../services/elvy/brain";
import { companionBrain } from "../../services/elvy/chatSend";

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
  useEffect(() => {
    startSettingsServices();
    // Loading the accounts also brings the saved local model back up.
    connectAccounts();
    // The companion windows' screen questions are answered here, with the
    // user's connected vision-capable accounts.
    installVisionProvider({ vision: (req) => accountManager().visionAsk(req), geminiRoute: () => null });
    const stopVision = FIRST_WINDOW ? installMainVisionBridge(visionProvider) : () => undefined;
    const stopShellServices = startShellServices({
      notify: (title, body, type, dedupeKey) => void zemNotify(title, body, type, false, { dedupeKey }),
      openFiles: () => useShell.getState().tabs.map((t) => t.path),
      ...(FIRST_WINDOW ? {} : { cloudSync: null, corvantaWorkers: null }),
    });
    return () => {
      stopShellServices();
      stopVision();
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
  // Scheduled flows and agent tasks run while the desktop app is open.
  useEffect(() => {
    plugConnectorsIntoWorkflows(RUDO_SOCIAL_PUBLISH_CONNECTORS);
    return isDesktop && FIRST_WINDOW ? startWorkflowSchedulers() : undefined;
  }, []);
  // The companion listens for its name when the user turned voice on.
  useEffect(() => {
    if (!FIRST_WINDOW || !listensAtLoad()) return;
    const brain = companionBrain();
    void brain.startListening((message) => console.warn("[Companion] Listening stopped:", message)).catch((e: unknown) => console.warn("[Companion] Listening could not start:", errorText(e)));
    return () => brain.stopListening();
  }, []);
  // The paired phone's relay, on the desktop only.
  useEffect(() => (isDesktop && FIRST_WINDOW ? startPhoneRelayWorker(zemAuth, invoke) : undefined), []);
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
      <Overlays />
      <ApprovalPrompt />
      <UpdateBanner />
      <ControlCenterHost />
      <FirstUseOverlays />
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
