// Who is signed in, with the way to sign in (a guest) or out.
import { useEffect, useState } from "react";
import { zemAuth } from "../../services/auth";
import { SignInScreen } from "./SignInScreen";
import "./auth.css";

export function AccountCard() {
  const [profile, setProfile] = useState(zemAuth.profile);
  const [modal, setModal] = useState<null | "signin" | "signup">(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => zemAuth.on(setProfile), []);
  const guest = !profile || !!profile.guest;
  return (
    <div className="zem-account-card" data-account-card={guest ? "guest" : "signed-in"} style={{ padding: "10px 12px", borderBottom: "1px solid var(--border)", display: "flex", flexDirection: "column", gap: 6 }}>
      <div>
        <strong>{guest ? "Guest (local only)" : profile?.name || profile?.email}</strong>
        {!guest && profile?.email && <div className="zem-auth-note">{profile.email}</div>}
      </div>
      <div style={{ display: "flex", gap: 10 }}>
        {guest ? (
          <>
            <button type="button" className="zem-auth-link" onClick={() => setModal("signin")}>
              Sign in
            </button>
            <button type="button" className="zem-auth-link" onClick={() => setModal("signup")}>
              Create account
            </button>
          </>
        ) : (
          <button
            type="button"
            className="zem-auth-link"
            disabled={busy}
            onClick={() => {
              setBusy(true);
              void zemAuth.signOut().finally(() => setBusy(false));
            }}
          >
            Sign out
          </button>
        )}
      </div>
      {modal && <SignInScreen asModal initialMode={modal} onDone={() => setModal(null)} />}
    </div>
  );
}
