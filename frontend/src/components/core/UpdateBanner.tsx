// The update banner: shown while a newer version is known. On the desktop
// "Update Now" downloads, checks and installs it through the native updater
// (the program then restarts from the new build); on the web "Download"
// opens the download page.
import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktop } from "../../lib/runMode";
import {
  AUTO_UPDATE_EVENT,
  FORCE_CHECK_EVENT,
  UP_TO_DATE,
  announceUpdateCheck,
  checkForUpdate,
  checkUpdateOutcome,
  dismissUpdate,
  outcomeText,
  isAutoUpdateEnabled,
  setAutoUpdateEnabled,
  startUpdatePolling,
  stopUpdatePolling,
  takeUpdateCheckRequest,
  type CheckDeps,
  type UpdateManifest,
} from "../../services/update/updateChecker";
import { followInstallEvents, installDesktopUpdate, openWebDownload } from "../../services/update/updateInstall";
import { toast } from "../../store/notificationStore";

export const FIRST_DESKTOP_CHECK_MS = 8_000;

type Phase = "idle" | "downloading" | "installing" | "error";

export interface UpdateBannerProps {
  desktop?: boolean;
  checkDeps?: CheckDeps;
  install?: (manifest: UpdateManifest) => Promise<void>;
  openDownload?: (url: string) => void;
}

export function UpdateBanner({ desktop = isDesktop, checkDeps, install = installDesktopUpdate, openDownload }: UpdateBannerProps) {
  const [manifest, setManifest] = useState<UpdateManifest | null>(null);
  const [phase, setPhase] = useState<Phase>("idle");
  const [pct, setPct] = useState(0);
  const [error, setError] = useState("");
  const [auto, setAuto] = useState(isAutoUpdateEnabled);
  const [autoRun, setAutoRun] = useState(false);
  const stopEvents = useRef<(() => void) | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const show = (m: UpdateManifest | null) => {
      if (live.current && m) setManifest(m);
    };
    const first = desktop ? window.setTimeout(() => void checkForUpdate(true, checkDeps).then(show), FIRST_DESKTOP_CHECK_MS) : undefined;
    startUpdatePolling(show, checkDeps);
    // A check the user asked for always answers: the banner, the
    // notification that nothing is newer, or why nothing could be checked.
    const onForce = () => {
      takeUpdateCheckRequest();
      void checkUpdateOutcome(true, checkDeps).then((outcome) => {
        if (outcome.status === "available" || outcome.status === "dismissed") show(outcome.manifest);
        else if (outcome.status === "current") toast(`Version ${outcome.current} is installed; the newest published is ${outcome.latest}.`, "info", UP_TO_DATE);
        else toast(outcomeText(outcome), "warn", "Could not check for updates", 12_000);
        announceUpdateCheck(outcome);
      });
    };
    const onAuto = (e: Event) => setAuto(!!(e as CustomEvent<{ enabled?: boolean }>).detail?.enabled);
    window.addEventListener(FORCE_CHECK_EVENT, onForce);
    window.addEventListener(AUTO_UPDATE_EVENT, onAuto);
    // Asked for before the banner was there.
    if (takeUpdateCheckRequest()) onForce();
    return () => {
      live.current = false;
      window.clearTimeout(first);
      stopUpdatePolling();
      window.removeEventListener(FORCE_CHECK_EVENT, onForce);
      window.removeEventListener(AUTO_UPDATE_EVENT, onAuto);
      stopEvents.current?.();
      stopEvents.current = null;
    };
  }, [desktop, checkDeps]);

  const later = useCallback(() => {
    if (manifest) dismissUpdate(manifest.version);
    stopEvents.current?.();
    stopEvents.current = null;
    setManifest(null);
    setPhase("idle");
    setError("");
  }, [manifest]);

  const updateNow = useCallback(async () => {
    if (!manifest) return;
    setError("");
    if (!desktop) {
      try {
        openWebDownload(manifest, openDownload);
      } catch (e) {
        setPhase("error");
        setError((e as Error)?.message || "Update failed.");
      }
      return;
    }
    setPhase("downloading");
    setPct(0);
    stopEvents.current?.();
    stopEvents.current = followInstallEvents({
      progress: (p) => live.current && setPct(p.pct),
      installing: () => live.current && setPhase("installing"),
    });
    try {
      await install(manifest);
      if (live.current) setPhase("installing");
    } catch (e) {
      if (!live.current) return;
      setPhase("error");
      setError((e instanceof Error ? e.message : typeof e === "string" ? e : "") || "Update failed.");
      setAutoRun(false);
    }
  }, [manifest, desktop, install, openDownload]);

  // With the switch on, a found update installs itself once.
  useEffect(() => {
    if (desktop && auto && manifest && phase === "idle" && !autoRun) {
      setAutoRun(true);
      void updateNow();
    }
  }, [desktop, auto, manifest, phase, autoRun, updateNow]);

  if (!manifest) return null;
  const busy = phase === "downloading" || phase === "installing";
  return (
    <div
      role="status"
      aria-live="polite"
      aria-label="Update available"
      className="zem-update-banner"
      style={{
        position: "fixed",
        right: 16,
        bottom: 16,
        zIndex: 900,
        width: 340,
        padding: 14,
        borderRadius: 10,
        background: "var(--panel, #12121c)",
        color: "var(--text, #e8e8f0)",
        border: "1px solid var(--border, #2a2a3a)",
        boxShadow: "0 8px 24px rgba(0,0,0,.35)",
        display: "flex",
        flexDirection: "column",
        gap: 8,
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <strong>Update Available</strong>
        <span style={{ opacity: 0.75 }}>v{manifest.version}</span>
        {!busy && (
          <button type="button" className="zem-icon-btn" aria-label="Dismiss" title="Dismiss" style={{ marginLeft: "auto" }} onClick={later}>
            ×
          </button>
        )}
      </div>
      <p style={{ margin: 0 }}>
        {autoRun && busy ? `Updating to Zemora Code v${manifest.version}…` : "A new version of Zemora Code is ready to install."}
      </p>
      {phase === "idle" && manifest.notes && (
        <div className="zem-update-notes" style={{ maxHeight: 74, overflowY: "auto", whiteSpace: "pre-wrap", opacity: 0.85, fontSize: 12 }}>
          {manifest.notes}
        </div>
      )}
      {phase === "downloading" && <p style={{ margin: 0 }}>Downloading… {Math.round(pct)}%</p>}
      {phase === "installing" && <p style={{ margin: 0 }}>Installing — Zemora Code will restart automatically.</p>}
      {phase === "error" && (
        <p role="alert" style={{ margin: 0, color: "var(--danger, #f87171)" }}>
          {error}
        </p>
      )}
      <div style={{ display: "flex", gap: 8 }}>
        {busy ? (
          <button type="button" className="zem-secondary-btn" disabled>
            Please wait…
          </button>
        ) : (
          <>
            <button type="button" className="zem-primary-btn" onClick={() => void updateNow()}>
              {phase === "error" ? "Retry" : desktop ? "Update Now" : "Download"}
            </button>
            <button type="button" className="zem-secondary-btn" onClick={later}>
              Later
            </button>
          </>
        )}
      </div>
      {desktop && phase === "idle" && (
        <label style={{ display: "flex", gap: 6, alignItems: "center", fontSize: 12 }}>
          <input
            type="checkbox"
            checked={auto}
            onChange={(e) => {
              setAutoUpdateEnabled(e.target.checked);
              setAuto(e.target.checked);
            }}
          />
          Install updates automatically
        </label>
      )}
    </div>
  );
}
