// The page a password-reset e-mail links to.
import { useMemo, useState, type FormEvent } from "react";
import { MISSING_TOKEN, RESET_DONE, resetPassword, resetProblem, resetTokenFrom } from "../../services/auth/resetPassword";
import { ProductMark } from "./SignInScreen";
import "../layout/shell.css";
import "./auth.css";

export default function ResetPasswordPage() {
  const token = useMemo(() => resetTokenFrom(window.location.search), []);
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState(token ? "" : MISSING_TOKEN);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const problem = resetProblem(token, password, confirm);
    if (problem) return setError(problem);
    setError("");
    setBusy(true);
    try {
      await resetPassword(token, password);
      setDone(true);
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : "Password reset failed.");
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="zem-app" data-root-view="reset-password">
      <div className="zem-fullbleed">
        <div className="zem-auth">
          <div className="zem-auth-head">
            <ProductMark />
            <div className="zem-auth-name">Reset your password</div>
            <div className="zem-auth-sub">Choose a new password for your Zemora Code account.</div>
          </div>
          {done ? (
            <p className="zem-auth-success" role="status">
              {RESET_DONE}
            </p>
          ) : (
            <form onSubmit={submit}>
              <fieldset disabled={!token || busy} style={{ border: 0, padding: 0, margin: 0, display: "flex", flexDirection: "column", gap: 8 }}>
                <label>
                  New password
                  <input type="password" value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="new-password" />
                </label>
                <label>
                  Confirm new password
                  <input type="password" value={confirm} onChange={(e) => setConfirm(e.target.value)} autoComplete="new-password" />
                </label>
                <button type="submit" className="zem-auth-primary">
                  {busy ? "Updating..." : "Update password"}
                </button>
              </fieldset>
            </form>
          )}
          {error && !done && (
            <div className="zem-auth-error" role="alert">
              {error}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
