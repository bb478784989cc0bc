// Connect Instagram through the user's own Meta developer app: the browser
// asks the user on Meta's site, the account service exchanges the code, and
// the token lands sealed in the vault as the Instagram credential. The app
// secret is used for the exchange only and never kept.
import { useState } from "react";
import { errorText } from "../../lib/invoke";
import { DESKTOP_ONLY } from "../../lib/nativeCommands";
import { connectInstagram, isInstagramAvailable } from "../../services/publishing";
import { getRudoCredentialRecord, saveRudoCredential } from "../../services/vault";

type Connect = (o: { appId: string; appSecret: string }) => Promise<{ accessToken: string; igUserId: string; igUsername: string; pageName: string }>;

export interface InstagramConnectProps {
  connect?: Connect;
  available?: () => boolean;
  // Tells the surrounding panel the saved credential changed.
  onSaved?: () => void;
}

export function InstagramConnect({ connect = connectInstagram, available = isInstagramAvailable, onSaved }: InstagramConnectProps) {
  const [appId, setAppId] = useState("");
  const [appSecret, setAppSecret] = useState("");
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [failed, setFailed] = useState(false);
  if (!available()) return <p data-instagram-connect="unavailable">{DESKTOP_ONLY.instagram}</p>;

  async function start() {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    setStatus("Approve Zemora in the browser window that opened. Waiting for Meta…");
    try {
      const account = await connect({ appId, appSecret });
      const before = await getRudoCredentialRecord("instagram");
      const fields: Record<string, string> = { accessToken: account.accessToken, accountId: account.igUserId };
      if (before?.fields.allowedOrigins) fields.allowedOrigins = before.fields.allowedOrigins;
      await saveRudoCredential("instagram", fields);
      setAppSecret("");
      const who = account.igUsername ? `@${account.igUsername}` : `account ${account.igUserId}`;
      setStatus(`Connected ${who}${account.pageName ? ` through the page ${account.pageName}` : ""}. Flows and paired browsers can publish with it.`);
      onSaved?.();
    } catch (e) {
      setFailed(true);
      setStatus(errorText(e) || "Instagram connection failed");
    } finally {
      setBusy(false);
    }
  }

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
      <strong>Connect with your Meta app</strong>
      <span style={{ opacity: 0.8 }}>Use the App ID and App Secret of your own Meta developer app. The secret is used once to finish the connection and is not stored.</span>
      <label style={{ display: "grid", gap: 2 }}>
        <span>Meta App ID</span>
        <input name="igAppId" type="text" spellCheck={false} value={appId} onChange={(e) => setAppId(e.target.value)} disabled={busy} />
      </label>
      <label style={{ display: "grid", gap: 2 }}>
        <span>Meta App Secret</span>
        <input name="igAppSecret" type="password" autoComplete="new-password" spellCheck={false} value={appSecret} onChange={(e) => setAppSecret(e.target.value)} disabled={busy} />
      </label>
      <div>
        <button type="submit" disabled={busy}>
          {busy ? "Connecting…" : "Connect Instagram"}
        </button>
      </div>
      <p role={failed ? "alert" : "status"} data-instagram-status aria-live="polite" style={{ margin: 0, minHeight: 18 }}>
        {status}
      </p>
    </form>
  );
}
