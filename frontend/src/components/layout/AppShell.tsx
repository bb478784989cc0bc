// The main application: the session gate, the first-use overlays, then the
// shell with the current mode.
import { Suspense, useEffect, useRef, useState } from "react";
import { ErrorBoundary } from "../core/ErrorBoundary";
import { installMainVisionBridge } from "../../lib/visionBridge";
import { gitStatus } from "../../lib/fileFunctions";
import { isDesktop } from "../../lib/runMode";
import { readText, writeText } from "../../lib/storage";
import { DEMO_ROOT } from "../../lib/paths";
import { firstUseOverlays } from "../../services/session";
import { startSettingsServices } from "../../services/settings/startup";
import { visionProvider } from "../../services/visionProvider";
import { getActiveWorkspace, onWorkspaceChange, syncActiveWorkspaceBackend } from "../../services/workspace/workspaceState";
import { summarizeGit } from "../../services/workspace/gitSummary";
import { useDiskChanges, useLaunchWorkspace, useUnsavedWork } from "./useWorkspaceLifecycle";
import { isFullBleed, SUITE_DEFAULT, type Suite } from "../../services/shell/modes";
import { useShell } from "../../store/shellStore";
import { SignInScreen } from "../auth/SignInScreen";
import { useLinkedAppHandoff } from "../auth/useLinkedAppHandoff";
import { Overlays } from "../core/Overlays";
import { FULL_BLEED_SCREENS } from "../workspaces/screens";
import { TitleBar } from "./TitleBar";
import { ApprovalPrompt } from "../core/ApprovalPrompt";
import { UpdateBanner } from "../core/UpdateBanner";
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

const SUITE_CARDS: ReadonlyArray<{ suite: Suite; title: string; items: Array<[string, string]> }> = [
  {
    suite: "developer",
    title: "Developer Suite",
    items: [
      ["Code", "Monaco Editor & Git"],
      ["Engineer", "Autonomous AI Builder"],
      ["Rudo", "Visual Node Automation"],
      ["Agent", "Terminal Background Agent"],
    ],
  },
  {
    suite: "core",
    title: "Core & Creative Suite",
    items: [
      ["Core", "Multi-Project Command Center"],
      ["ZEZ IVOZERI", "AI Storyboard, Reels & Visual Studio"],
      ["Phonara", "Local Voice Engine & Companion"],
    ],
  },
];

// Shown until a suite was chosen. Either card (or Escape, which keeps the
// suite the shell is in) closes it and lands in that suite's default mode.
function SuiteGate({ onChosen }: { onChosen: () => void }) {
  const activateMode = useShell((s) => s.activateMode);
  const current = useShell((s) => s.suite);
  const [selected, setSelected] = useState<Suite>(current);
  const box = useRef<HTMLDivElement>(null);
  const choose = (suite: Suite) => {
    writeText("zemra_suite_onboarded", "1");
    activateMode(SUITE_DEFAULT[suite]);
    onChosen();
  };
  useEffect(() => {
    box.current?.querySelector<HTMLButtonElement>(`[data-suite='${current}']`)?.focus();
    // Escape anywhere closes the gate, whatever has the focus.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      choose(useShell.getState().suite);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div className="zem-overlay-backdrop zem-gate-backdrop">
      <div ref={box} className="zem-gate" role="dialog" aria-modal="true" aria-label="Pick your workspace">
        <h2>Pick your workspace</h2>
        <div className="zem-gate-choices" role="radiogroup" aria-label="Suites">
          {SUITE_CARDS.map((card) => (
            <button
              key={card.suite}
              type="button"
              role="radio"
              aria-checked={selected === card.suite}
              data-suite={card.suite}
              className="zem-gate-card"
              onClick={() => setSelected(card.suite)}
              onDoubleClick={() => choose(card.suite)}
            >
              <strong>{card.title}</strong>
              <ul>
                {card.items.map(([name, what]) => (
                  <li key={name}>
                    <span>{name}</span> <small>{what}</small>
                  </li>
                ))}
              </ul>
            </button>
          ))}
        </div>
        <p className="zem-gate-note">
          The top bar shows one suite&apos;s workspace tabs at a time to stay focused and clutter-free. You can effortlessly switch
          suites at any moment using the ⇆ toggle in the titlebar.
        </p>
        <p className="zem-gate-note" lang="te">
          దృష్టి చెదరకుండా ఉండేందుకు పై పట్టీ ఒకసారి ఒక సూట్ వర్క్‌స్పేస్ ట్యాబ్‌లను మాత్రమే చూపిస్తుంది. టైటిల్‌బార్‌లోని ⇆ టోగుల్‌తో ఎప్పుడైనా
          సూట్‌ను సులభంగా మార్చుకోవచ్చు.
        </p>
        <div className="zem-gate-foot">
          <small>Switchable via ⇆ titlebar toggle</small>
          <button type="button" className="zem-primary-btn" onClick={() => choose(selected)}>
            Launch Workspace
          </button>
        </div>
      </div>
    </div>
  );
}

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
    const stopVision = installMainVisionBridge(visionProvider);
    return () => {
      stopVision();
    };
  }, []);
  useGitSummary();
  useLaunchWorkspace();
  useUnsavedWork();
  useDiskChanges();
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
      <ApprovalPrompt />
      <UpdateBanner />
      {gateDue && <SuiteGate onChosen={() => setGateDue(false)} />}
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
