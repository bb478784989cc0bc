// Connect Instagram through the user's own Meta developer app: the browser
// asks the user on Meta's site, the desktop trades the code with Meta, and
// the token lands sealed in the vault as the Instagram credential with the
// account it belongs to. A secret typed here serves that exchange only.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import { DESKTOP_ONLY } from "../../lib/nativeCommands";
import { connectInstagram, instagramConnectSettings, isInstagramAvailable } from "../../services/publishing";
import type { ConnectedInstagram, InstagramConnectSettings } from "../../services/publishing/instagram";
import { saveConnected, useSavedAccount } from "./connectedAccount";

type Connect = (o: { appId: string; appSecret: string }) => Promise<ConnectedInstagram>;

export interface InstagramConnectProps {
  connect?: Connect;
  available?: () => boolean;
  settings?: () => Promise<InstagramConnectSettings>;
  // Tells the surrounding panel the saved credential changed.
  onSaved?: () => void;
}

export function instagramAccountText(a: { name: string; id: string; via: string }): string {
  return `${a.name ? `@${a.name}` : "Instagram account"} (account ID ${a.id})${a.via ? ` through the page ${a.via}` : ""}`;
}

export function InstagramConnect({ connect = connectInstagram, available = isInstagramAvailable, settings = instagramConnectSettings, onSaved }: InstagramConnectProps) {
  const [appId, setAppId] = useState("");
  const [appSecret, setAppSecret] = useState("");
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [failed, setFailed] = useState(false);
  const [where, setWhere] = useState<InstagramConnectSettings | null>(null);
  const { account, disconnect } = useSavedAccount("instagram");
  const isAvailable = available();
  useEffect(() => {
    if (!isAvailable) return;
    settings().then(setWhere, (e: unknown) => {
      setFailed(true);
      setStatus(errorText(e));
    });
  }, [isAvailable, settings]);
  if (!isAvailable) return <p data-instagram-connect="unavailable">{DESKTOP_ONLY.instagram}</p>;

  async function start() {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    setStatus("Approve Zemora in the browser window that opened. Waiting for Meta…");
    try {
      const got = await connect({ appId, appSecret });
      await saveConnected("instagram", { accessToken: got.accessToken, accountId: got.igUserId, username: got.igUsername, pageName: got.pageName });
      setAppSecret("");
      setStatus(`Connected ${instagramAccountText({ name: got.igUsername, id: got.igUserId, via: got.pageName })}. Flows and paired browsers can publish with it.`);
      onSaved?.();
    } catch (e) {
      setFailed(true);
      setStatus(errorText(e) || "Instagram connection failed");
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
      setStatus("Instagram disconnected. Its token was removed from this computer.");
      onSaved?.();
    } catch (e) {
      setFailed(true);
      setStatus(errorText(e) || "Instagram remove failed");
    } finally {
      setBusy(false);
    }
  }

  const missing = where && !(where.appId && where.appSecretSet);
  return (
    <form
      aria-label="Connect Instagram"
      data-instagram-connect="form"
      autoComplete="off"
      style={{ display: "grid", gap: 6, marginTop: 8, paddingTop: 8, borderTop: "1px solid rgba(255,255,255,.14)" }}
      onSubmit={(e) => {
        e.preventDefault();
        void start();
      }}
    >
      <strong>Sign in with Instagram</strong>
      {account && (
        <div data-connected-account="instagram" style={{ display: "flex", gap: 8, alignItems: "center" }}>
          <span>Connected as {instagramAccountText(account)}</span>
          <button type="button" disabled={busy} onClick={() => void stop()}>
            Disconnect Instagram
          </button>
        </div>
      )}
      <span style={{ opacity: 0.8 }}>
        {missing
          ? "Uses your own Meta developer app: type its App ID and App Secret here, or set instagram_app_id and instagram_app_secret in Zemora's settings.json."
          : "Uses your own Meta developer app, from Zemora's settings (instagram_app_id, instagram_app_secret); values typed here are used instead. A secret typed here is used once and not stored."}
      </span>
      <label style={{ display: "grid", gap: 2 }}>
        <span>Meta App ID</span>
        <input name="igAppId" type="text" spellCheck={false} placeholder={where?.appId ? `From settings: ${where.appId}` : "Your Meta app's ID"} value={appId} onChange={(e) => setAppId(e.target.value)} disabled={busy} />
      </label>
      <label style={{ display: "grid", gap: 2 }}>
        <span>Meta App Secret</span>
        <input name="igAppSecret" type="password" autoComplete="new-password" spellCheck={false} placeholder={where?.appSecretSet ? "Set in settings" : ""} value={appSecret} onChange={(e) => setAppSecret(e.target.value)} disabled={busy} />
      </label>
      <div>
        <button type="submit" disabled={busy}>
          {busy ? "Connecting…" : account ? "Connect another Instagram account" : "Connect Instagram"}
        </button>
      </div>
      <p role={failed ? "alert" : "status"} data-instagram-status aria-live="polite" style={{ margin: 0, minHeight: 18 }}>
        {status}
      </p>
    </form>
  );
}
