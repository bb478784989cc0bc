// Connect YouTube or Google Drive with the user's own Google OAuth client:
// the browser shows Google's consent page, the desktop trades the code and
// reads whose channel or Drive it is, and the tokens land sealed in the
// vault with the client, so the login renews itself.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import { isDesktop } from "../../lib/runMode";
import {
  GOOGLE_CONNECT_DESKTOP_ONLY,
  GOOGLE_CONNECT_NO_CLIENT,
  connectGoogleService,
  type ConnectedGoogle,
  type GoogleConnectService,
  type GoogleConnectSettings,
} from "../../services/publishing/google";
import { googleSignIn } from "../../lib/nativeCommands";
import { saveConnected, useSavedAccount } from "./connectedAccount";

const LABEL: Record<GoogleConnectService, string> = { youtube: "YouTube", gdrive: "Google Drive" };

export function googleAccountText(service: GoogleConnectService, a: { name: string; id: string }): string {
  return service === "youtube" ? `the channel ${a.name || a.id} (channel ID ${a.id})` : `${a.name || a.id} (${a.id})`;
}

export interface GoogleConnectProps {
  service: GoogleConnectService;
  connect?: (service: GoogleConnectService) => Promise<ConnectedGoogle>;
  settings?: () => Promise<GoogleConnectSettings>;
  desktop?: boolean;
  onSaved?: () => void;
}

export function GoogleConnect({ service, connect = (s) => connectGoogleService(s), settings = () => googleSignIn.connectSettings<GoogleConnectSettings>(), desktop = isDesktop, onSaved }: GoogleConnectProps) {
  const label = LABEL[service];
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [failed, setFailed] = useState(false);
  const [where, setWhere] = useState<GoogleConnectSettings | null>(null);
  const { account, disconnect } = useSavedAccount(service);
  useEffect(() => {
    if (!desktop) return;
    settings().then(setWhere, (e: unknown) => {
      setFailed(true);
      setStatus(errorText(e));
    });
  }, [desktop, settings]);
  if (!desktop) return <p data-google-connect="unavailable">{GOOGLE_CONNECT_DESKTOP_ONLY}</p>;

  async function start() {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    setStatus("Approve Zemora in the browser window that opened. Waiting for Google…");
    try {
      const got = await connect(service);
      const who: Record<string, string> = service === "youtube" ? { channelId: got.accountId } : { accountId: got.accountId };
      await saveConnected(service, { accessToken: got.accessToken, refreshToken: got.refreshToken, ...who, accountName: got.accountName, clientId: got.clientId, clientSecret: got.clientSecret });
      setStatus(`Connected ${label}: ${googleAccountText(service, { name: got.accountName, id: got.accountId })}.`);
      onSaved?.();
    } catch (e) {
      setFailed(true);
      setStatus(errorText(e) || `${label} connection failed`);
    } finally {
      setBusy(false);
    }
  }

  async function stop() {
    if (busy) return;
    setBusy(true);
    try {
      await disconnect();
      setFailed(false);
      setStatus(`${label} disconnected. Its tokens were removed from this computer.`);
      onSaved?.();
    } catch (e) {
      setFailed(true);
      setStatus(errorText(e) || `${label} remove failed`);
    } finally {
      setBusy(false);
    }
  }

  const noClient = where !== null && !where.clientId;
  return (
    <div role="group" aria-label={`Connect ${label}`} data-google-connect={service} style={{ display: "grid", gap: 6, marginTop: 8, paddingTop: 8, borderTop: "1px solid rgba(255,255,255,.14)" }}>
      <strong>Sign in with Google</strong>
      {account && (
        <div data-connected-account={service} style={{ display: "flex", gap: 8, alignItems: "center" }}>
          <span>Connected as {googleAccountText(service, account)}</span>
          <button type="button" disabled={busy} onClick={() => void stop()}>
            Disconnect {label}
          </button>
        </div>
      )}
      {noClient && <span>{GOOGLE_CONNECT_NO_CLIENT}</span>}
      <div>
        <button type="button" disabled={busy || noClient} onClick={() => void start()}>
          {busy ? "Connecting…" : `Connect ${label} with Google`}
        </button>
      </div>
      <p role={failed ? "alert" : "status"} data-google-status aria-live="polite" style={{ margin: 0, minHeight: 18 }}>
        {status}
      </p>
    </div>
  );
}
