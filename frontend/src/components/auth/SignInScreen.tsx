// The sign-in screen: Google (through the system browser on the desktop,
// Google's own prompt or button in a browser), e-mail and password,
// sign-up, and (on the page) the local guest session. Without an account
// server it says so and the guest choice still works.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { API_BASE_SETTING } from "../../lib/productApi";
import { isDesktop } from "../../lib/runMode";
import { accountServiceConfigured, googleAvailability, zemAuth } from "../../services/auth";
import { GoogleSignInDialog } from "./GoogleSignInDialog";
import "../layout/shell.css";
import "./auth.css";

type Mode = "signin" | "signup";

// The failure's own sentence; an empty one or "{}" falls back.
export function signInErrorText(error: unknown, fallback: string): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  const t = String(message ?? "").trim();
  return !t || t === "{}" ? fallback : t;
}

export function ProductMark() {
  const [failed, setFailed] = useState(false);
  if (failed) return <div className="zem-auth-letter" aria-hidden="true">Z</div>;
  return <img className="zem-auth-mark" src="/logo-512.png" alt="" onError={() => setFailed(true)} />;
}

export function SignInScreen({ asModal = false, initialMode = "signin", onDone }: { asModal?: boolean; initialMode?: Mode; onDone?: () => void }) {
  const [mode, setMode] = useState<Mode>(initialMode);
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState<"google" | "email" | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [google, setGoogle] = useState<boolean | null>(null);
  const server = accountServiceConfigured();
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    void googleAvailability().then((ok) => alive.current && setGoogle(ok));
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (busy !== "google") return setWaiting(false);
    const t = setTimeout(() => setWaiting(true), 3000);
    return () => clearTimeout(t);
  }, [busy]);

  const withGoogle = async () => {
    setError("");
    setBusy("google");
    try {
      await zemAuth.signInWithGoogle();
      onDone?.();
    } catch (e) {
      const text = signInErrorText(e, "Google login failed");
      if (alive.current && !/cancelled/i.test(text)) setError(text);
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const withEmail = async (e: FormEvent) => {
    e.preventDefault();
    setError("");
    setBusy("email");
    try {
      if (mode === "signup") await zemAuth.signUpWithEmail(email, password, name);
      else await zemAuth.signInWithEmail(email, password);
      onDone?.();
    } catch (err) {
      if (alive.current) setError(signInErrorText(err, "Email sign-in failed"));
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const card = (
    <div className="zem-auth" role={asModal ? "dialog" : undefined} aria-label="Sign in to Zemora" data-sign-in-screen={asModal ? "modal" : "page"}>
      <div className="zem-auth-head">
        <ProductMark />
        <div className="zem-auth-name">Zemora</div>
        <div className="zem-auth-sub">{mode === "signup" ? "Create your account" : "Sign in to continue"}</div>
      </div>
      {!server && (
        <p className="zem-auth-note" data-sign-in-note="no-server">
          No Zemora account server is set up (setting {API_BASE_SETTING}), so signing in is not available here.
          {asModal ? "" : " You can use Zemora without an account: everything stays on this computer."}
        </p>
      )}
      {server && google && (
        <>
          <button type="button" className="zem-auth-google" onClick={withGoogle} disabled={busy !== null}>
            {busy === "google" ? "Signing in..." : "Continue with Google"}
          </button>
          {busy === "google" && waiting && (
            <div className="zem-auth-wait">
              <span>Waiting for browser authorization...</span>
              <button type="button" className="zem-auth-link" onClick={() => window.__elvyOAuthCancel?.()}>
                Cancel
              </button>
            </div>
          )}
          <GoogleSignInDialog />
        </>
      )}
      {server && google === false && (
        <p className="zem-auth-note" data-sign-in-note="no-google">
          {isDesktop
            ? "Google sign-in is not set up: it needs your Google OAuth client (settings google_desktop_client_id and google_desktop_client_secret in Zemora's settings.json)."
            : "Google sign-in is not set up: it needs the web client id (setting googleWebClientId)."}
        </p>
      )}
      {server && (
        <>
          <div className="zem-auth-divider">{google ? "or with email" : "Sign in with email"}</div>
          <form onSubmit={withEmail}>
            {mode === "signup" && (
              <label>
                Full name
                <input value={name} onChange={(e) => setName(e.target.value)} autoComplete="name" />
              </label>
            )}
            <label>
              Email address
              <input type="email" value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="username" />
            </label>
            <label>
              Password
              <input
                type="password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                autoComplete={mode === "signup" ? "new-password" : "current-password"}
              />
            </label>
            <button type="submit" className="zem-auth-primary" disabled={busy !== null}>
              {mode === "signup" ? "Create account" : "Sign in"}
            </button>
          </form>
          <div className="zem-auth-switch">
            {mode === "signup" ? "Already have an account? " : "Do not have an account? "}
            <button
              type="button"
              className="zem-auth-link"
              onClick={() => {
                setError("");
                setMode(mode === "signup" ? "signin" : "signup");
              }}
            >
              {mode === "signup" ? "Sign in" : "Sign up free"}
            </button>
          </div>
        </>
      )}
      {error && (
        <div className="zem-auth-error" role="alert">
          {error}
        </div>
      )}
      {!asModal && (
        <button type="button" className="zem-auth-link" onClick={() => zemAuth.continueAsGuest()} disabled={busy !== null}>
          Skip, use without account (local only)
        </button>
      )}
      {asModal && (
        <button type="button" className="zem-auth-link" onClick={() => onDone?.()}>
          Close
        </button>
      )}
    </div>
  );
  if (asModal) return <div className="zem-app zem-auth-modal">{card}</div>;
  return (
    <div className="zem-app" data-root-view="sign-in">
      <div className="zem-fullbleed">{card}</div>
    </div>
  );
}
