// Settings → Zemora Account: who is signed in (or why nobody is), the
// switch that lets the app sync the workspace and what it remembers with the
// account, the sync's state, the account's saved workspace to open here, and
// what the account remembers, grouped as the prompts see it, each fact with
// Forget and everything with Forget all (after a confirmation).
import { useCallback, useEffect, useState } from "react";
import { confirmDialog } from "../../lib/dialogs";
import { errorText } from "../../lib/invoke";
import { NO_API_BASE } from "../../lib/productApi";
import { accountServiceConfigured, zemAuth } from "../../services/auth";
import { accountMemory, factLabel, groupFacts, pageCloudSync, type MemoryFact } from "../../services/memory/accountMemory";
import { SYNC_SWITCH_LABEL, type CloudSyncReport, type WorkspaceSyncState } from "../../services/session/cloudSync";
import { getActiveWorkspace, lastPart } from "../../services/workspace/workspaceState";
import { SignInScreen } from "../auth/SignInScreen";
import { openWorkspaceFolder } from "../layout/shellActions";

export const NOT_SIGNED_IN_TITLE = "Not signed in";
export const GUEST_REASON = "You are using Zemora as a guest: everything stays on this device. Sign in to keep your workspace and what Zemora remembers with your account.";
export const SIGNED_OUT_REASON = "Sign in to keep your workspace and what Zemora remembers with your account.";
export const FORGET_ALL_QUESTION = "Forget everything your Zemora account remembers about you? This cannot be undone.";

function useProfile() {
  const [profile, setProfile] = useState(zemAuth.profile);
  useEffect(() => zemAuth.on(setProfile), []);
  return profile;
}

// The sync's report as it is now, read again on each report and sign-in change.
function useSyncReport(): CloudSyncReport {
  const sync = pageCloudSync();
  const [, setSeen] = useState(0);
  useEffect(() => {
    const again = () => setSeen((n) => n + 1);
    const stops = [sync.onReport(again), zemAuth.on(again)];
    return () => stops.forEach((stop) => stop());
  }, [sync]);
  return sync.report();
}

function statusText(r: CloudSyncReport): string {
  if (r.status === "off") return "Off: nothing is sent to your account.";
  if (r.status === "syncing") return "Syncing…";
  if (r.status === "offline") return r.error ? `Offline: ${r.error}` : "Offline";
  if (r.status === "synced") return r.syncedAt ? `Synced at ${new Date(r.syncedAt).toLocaleTimeString()}` : "Synced";
  return r.error ? `On: ${r.error}` : "On: waiting for the first sync.";
}

function WhoIsSignedIn({ onSignIn }: { onSignIn: () => void }) {
  const profile = useProfile();
  if (!accountServiceConfigured()) {
    return (
      <section aria-label="Signed in" data-account-who="no-server">
        <h4>{NOT_SIGNED_IN_TITLE}</h4>
        <p>{NO_API_BASE}</p>
      </section>
    );
  }
  if (!profile || profile.guest || !zemAuth.signedIn) {
    return (
      <section aria-label="Signed in" data-account-who={profile?.guest ? "guest" : "signed-out"}>
        <h4>{NOT_SIGNED_IN_TITLE}</h4>
        <p>{profile?.guest ? GUEST_REASON : SIGNED_OUT_REASON}</p>
        <button type="button" onClick={onSignIn}>
          Sign in
        </button>
      </section>
    );
  }
  return (
    <section aria-label="Signed in" data-account-who="signed-in">
      <h4>Signed in</h4>
      <p>
        <strong>{profile.name || profile.email}</strong>
        {profile.name && profile.email ? <span className="zem-muted"> · {profile.email}</span> : null}
      </p>
    </section>
  );
}

// The account's saved workspace, offered to open here; nothing local is replaced.
function AccountWorkspace({ state }: { state: WorkspaceSyncState }) {
  const [error, setError] = useState("");
  // The folder open here is not offered again.
  const here = getActiveWorkspace();
  const current = typeof state.currentProject === "string" && state.currentProject !== here ? state.currentProject : "";
  const recent = (Array.isArray(state.recentFiles) ? state.recentFiles : []).filter((p): p is string => typeof p === "string" && !!p && p !== current && p !== here);
  if (!current && !recent.length) return null;
  const open = async (path: string) => {
    setError("");
    const opened = await openWorkspaceFolder(path);
    if (!opened) setError(`Could not open ${path}.`);
  };
  const row = (path: string, note?: string) => (
    <li key={path} data-account-workspace={path}>
      <strong>{lastPart(path) || path}</strong> <code>{path}</code>
      {note ? <span className="zem-muted"> · {note}</span> : null}{" "}
      <button type="button" aria-label={`Open ${path}`} onClick={() => void open(path)}>
        Open
      </button>
    </li>
  );
  return (
    <section aria-label="Saved on your account">
      <h4>Saved on your account</h4>
      <ul>
        {current ? row(current, "last workspace") : null}
        {recent.map((p) => row(p))}
      </ul>
      {error && <p role="alert">{error}</p>}
    </section>
  );
}

function SyncSection() {
  const sync = pageCloudSync();
  const report = useSyncReport();
  const [on, setOn] = useState(() => sync.optedIn());
  const [error, setError] = useState("");
  const [account, setAccount] = useState<WorkspaceSyncState | null>(() => sync.accountWorkspace());
  const usable = report.status !== "off" || report.off === "switched-off";
  useEffect(() => sync.onAccountWorkspace(setAccount), [sync]);
  const change = (want: boolean) => {
    const r = sync.setOptIn(want);
    setError(r.ok ? "" : `The sync setting was not saved: ${r.error}`);
    setOn(sync.optedIn());
  };
  return (
    <section aria-label="Sync">
      <h4>Sync</h4>
      <label>
        <input type="checkbox" role="switch" aria-checked={on} checked={on} disabled={!usable} onChange={(e) => change(e.target.checked)} data-account-sync={on ? "on" : "off"} />{" "}
        {SYNC_SWITCH_LABEL}
      </label>
      <p className="zem-muted">The open project, its open and recent files, a few preferences, and facts you tell the chat about yourself. Nothing is sent while this is off.</p>
      <p role="status" data-account-sync-status={report.status}>
        {statusText(report)}
        {report.queued ? ` · ${report.queued} remembered item(s) waiting to be sent` : ""}
      </p>
      {on && usable && report.status !== "off" && (
        <button type="button" onClick={() => void sync.kick()}>
          Sync now
        </button>
      )}
      {error && <p role="alert">{error}</p>}
      {account && report.status !== "off" && <AccountWorkspace state={account} />}
    </section>
  );
}

function Remembered() {
  const report = useSyncReport();
  const memory = accountMemory();
  const [facts, setFacts] = useState<MemoryFact[]>(() => memory.list());
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const refresh = useCallback(() => setFacts(accountMemory().list()), []);
  const available = !memory.unavailable();
  useEffect(() => {
    if (!available) return;
    let live = true;
    accountMemory()
      .load()
      .then(
        () => live && (setError(""), refresh()),
        (e: unknown) => live && setError(`What your account remembers could not be loaded: ${errorText(e)}`),
      );
    return () => void (live = false);
  }, [available, refresh, memory]);
  useEffect(refresh, [report.queued, report.syncedAt, refresh]);
  if (!available) return null;
  const act = async (what: () => Promise<void>, failure: string) => {
    setBusy(true);
    setError("");
    try {
      await what();
    } catch (e) {
      setError(`${failure}: ${errorText(e)}`);
    } finally {
      setBusy(false);
      refresh();
    }
  };
  const forget = (f: MemoryFact) => act(() => accountMemory().forget(f.key), `"${f.value}" was not forgotten`);
  const forgetAll = async () => {
    if (!(await confirmDialog(FORGET_ALL_QUESTION, { title: "Forget all", kind: "warning" }))) return;
    await act(() => accountMemory().forgetAll(), "Nothing was forgotten");
  };
  const groups = groupFacts(facts);
  return (
    <section aria-label="What I remember" data-account-memory>
      <h4>What I remember</h4>
      {groups.length === 0 ? (
        <p className="zem-muted">Nothing yet. Tell the chat about yourself ("my name is …", "I prefer …") while sync is on, and it is kept here.</p>
      ) : (
        groups.map((g) => (
          <div key={g.type} role="group" aria-label={g.title} data-memory-group={g.type}>
            <h5>{g.title}</h5>
            <ul>
              {g.facts.map((f) => (
                <li key={f.key} data-memory-fact={f.key}>
                  {factLabel(f) ? `${factLabel(f)}: ` : ""}
                  {f.value}
                  {f.pending ? <span className="zem-muted"> (waiting to be saved)</span> : null}{" "}
                  <button type="button" aria-label={`Forget ${factLabel(f) || f.value}`} disabled={busy} onClick={() => void forget(f)}>
                    Forget
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ))
      )}
      <button type="button" disabled={busy || groups.length === 0} onClick={() => void forgetAll()}>
        Forget all
      </button>
      {error && <p role="alert">{error}</p>}
    </section>
  );
}

export function AccountTab() {
  const [signIn, setSignIn] = useState(false);
  useProfile();
  return (
    <div data-account-tab style={{ display: "grid", gap: 12 }}>
      <WhoIsSignedIn onSignIn={() => setSignIn(true)} />
      <SyncSection />
      <Remembered />
      {signIn && <SignInScreen asModal initialMode="signin" onDone={() => setSignIn(false)} />}
    </div>
  );
}
