// The main application: the session gate, the first-use overlays, then the
// shell with the current mode.
import { Suspense, useEffect, useState } from "react";
import { ErrorBoundary } from "../core/ErrorBoundary";
import { installMainVisionBridge } from "../../lib/visionBridge";
import { gitStatus } from "../../lib/fileFunctions";
import { isDesktop } from "../../lib/runMode";
import { readText, writeText } from "../../lib/storage";
import { DEMO_ROOT } from "../../lib/paths";
import { firstUseOverlays } from "../../services/session";
import { startSettingsServices } from "../../services/settings/startup";
import { visionProvider } from "../../services/visionProvider";
import { getActiveWorkspace, onWorkspaceChange } from "../../services/workspace/workspaceState";
import { isFullBleed, SUITE_DEFAULT, type Suite } from "../../services/shell/modes";
import { useShell } from "../../store/shellStore";
import { NotAvailable } from "../core/NotAvailable";
import { Overlays } from "../core/Overlays";
import { FULL_BLEED_SCREENS } from "../workspaces/screens";
import { TitleBar } from "./TitleBar";
import { Workbench } from "./Workbench";
import { useGlobalKeys } from "./useGlobalKeys";
import { useSession } from "./useSession";
import { useShellEvents } from "./useShellEvents";
import "./shell.css";

function Splash() {
  return (
    <div style={{ position: "fixed", inset: 0, background: "#080810", display: "flex", alignItems: "center", justifyContent: "center" }}>
      <span className="zem-titlebar-mark" style={{ width: 56, height: 56, borderRadius: 14 }} />
    </div>
  );
}

function SuiteGate() {
  const activateMode = useShell((s) => s.activateMode);
  const choose = (suite: Suite) => {
    writeText("zemra_suite_onboarded", "1");
    activateMode(SUITE_DEFAULT[suite]);
  };
  return (
    <div className="zem-overlay-backdrop" style={{ alignItems: "center", paddingTop: 0 }}>
      <div className="zem-gate" role="dialog" aria-label="Choose a suite">
        <h2 style={{ margin: 0, fontFamily: "Syne, system-ui, sans-serif" }}>Where do you want to start?</h2>
        <div className="zem-gate-choices">
          <button type="button" onClick={() => choose("developer")}>
            Developer suite
          </button>
          <button type="button" onClick={() => choose("core")}>
            Core suite
          </button>
        </div>
      </div>
    </div>
  );
}

function useStartupTasks(): void {
  useEffect(() => {
    startSettingsServices();
    const stopVision = installMainVisionBridge(visionProvider);
    let live = true;
    const readGit = () => {
      const root = isDesktop ? getActiveWorkspace() : DEMO_ROOT;
      if (!root) {
        useShell.getState().setGit(null);
        return;
      }
      gitStatus(root)
        .then((st) => {
          if (!live) return;
          const changes = (st.staged?.length ?? 0) + (st.unstaged?.length ?? 0) + (st.untracked?.length ?? 0);
          useShell.getState().setGit({ branch: st.branch, changes });
        })
        .catch(() => live && useShell.getState().setGit(null));
    };
    readGit();
    const stopWs = onWorkspaceChange(readGit);
    return () => {
      live = false;
      stopVision();
      stopWs();
    };
  }, []);
}

function Shell() {
  const screen = useShell((s) => s.screen);
  const zoom = useShell((s) => s.zoom);
  const [gateDue, setGateDue] = useState(
    () => readText("zemra_suite_onboarded") !== "1" && !window.location.hash && !firstUseOverlays.some((o) => o.isDue()),
  );
  useGlobalKeys();
  useShellEvents();
  useStartupTasks();
  useEffect(() => {
    document.documentElement.style.setProperty("zoom", String(zoom));
  }, [zoom]);
  useEffect(() => {
    if (window.location.hash) writeText("zemra_suite_onboarded", "1");
  }, []);
  useEffect(() => {
    if (gateDue && readText("zemra_suite_onboarded") === "1") setGateDue(false);
  }, [screen, gateDue]);
  const Screen = FULL_BLEED_SCREENS[screen];
  return (
    <div className="zem-app" data-root-view="workspace" data-mode={screen}>
      <TitleBar />
      {isFullBleed(screen) ? (
        <ErrorBoundary surface={`mode:${screen}`}>
          <Suspense fallback={<div className="zem-empty">Loading…</div>}>{Screen ? <Screen /> : null}</Suspense>
        </ErrorBoundary>
      ) : (
        <Workbench />
      )}
      <Overlays />
      {gateDue && <SuiteGate />}
    </div>
  );
}

export default function AppShell() {
  const session = useSession();
  if (session.status === "restoring") return <Splash />;
  if (session.status === "signed-out") {
    return (
      <div className="zem-app">
        <div className="zem-fullbleed">
          <NotAvailable title="Sign in to Zemora" detail="Signing in with a Zemora account is not available in this build yet." />
        </div>
      </div>
    );
  }
  return <Shell />;
}
