// The connection with the paired browser application. The pairing code is
// the bridge's secret: it lives only in this component's state and shows
// only in its read-only field, never in an alert or a log.
import { useEffect, useState } from "react";
import { isDesktop } from "../../lib/runMode";
import {
  currentPairingCode,
  PAIRING_STATUS_EVENT,
  revokeTrustedBrowsers,
  startConnection,
  stopConnection,
} from "../../services/creative/bridge";
import type { CreativeSettings } from "../../services/creative/creativeSettings";

export const BRIDGE_EXPLANATION =
  "Approve your signed-in Corvanta browser once to use local image and reel jobs. The desktop application must be open. You can stop the bridge or revoke trusted browsers here.";
export const BRIDGE_WEB_TEXT = "Open Rudadozi DI Control Center in the Zemora desktop app to start the local connection.";

export function BridgeSection({ settings }: { settings: Pick<CreativeSettings, "localImageEngine" | "localImageUrl"> }) {
  const [code, setCode] = useState<string | null>(null);
  const [alert, setAlert] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!isDesktop) return;
    let live = true;
    currentPairingCode()
      .then((token) => live && setCode(token))
      .catch((error: unknown) => live && setAlert(error instanceof Error ? error.message : String(error)));
    const onStatus = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      if (typeof detail === "string") setAlert(detail);
    };
    window.addEventListener(PAIRING_STATUS_EVENT, onStatus);
    return () => {
      live = false;
      window.removeEventListener(PAIRING_STATUS_EVENT, onStatus);
    };
  }, []);

  const act = async (work: () => Promise<string | null>) => {
    setBusy(true);
    setAlert("");
    try {
      setCode(await work());
    } catch (error) {
      setAlert(error instanceof Error ? error.message : String(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="zem-cc-bridge" aria-label="Corvanta PC connection">
      <h3>Corvanta PC connection</h3>
      {!isDesktop ? (
        <p>{BRIDGE_WEB_TEXT}</p>
      ) : (
        <>
          <p>{BRIDGE_EXPLANATION}</p>
          <div className="zem-cc-row">
            <button type="button" disabled={busy || code !== null} onClick={() => void act(() => startConnection(settings))}>
              Start connection
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() =>
                void act(async () => {
                  await stopConnection();
                  return null;
                })
              }
            >
              Stop connection
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() =>
                void act(async () => {
                  await revokeTrustedBrowsers();
                  return null;
                })
              }
            >
              Revoke trusted browsers
            </button>
          </div>
          {alert && (
            <p role="alert" data-bridge-alert>
              {alert}
            </p>
          )}
          {code !== null && (
            <details>
              <summary>Manual pairing fallback</summary>
              <label className="zem-cc-field">
                <span>One-session pairing code (never share)</span>
                <input
                  readOnly
                  aria-label="One-session pairing code (never share)"
                  value={code}
                  autoComplete="off"
                  spellCheck={false}
                  onFocus={(e) => e.currentTarget.select()}
                />
              </label>
            </details>
          )}
        </>
      )}
    </section>
  );
}
