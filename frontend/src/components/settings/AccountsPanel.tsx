// The user's AI provider accounts: add one (with a test before saving),
// test, make active, reset or remove each, see its usage and cost and its
// provider's own limits, keep the list in the user's Zemora account, and
// try a streamed chat through the router.
import { CONNECTED_SERVICE_PROVIDERS } from "../../services/integrations/hub";
import { useEffect, useMemo, useState } from "react";
import { broadcastElvyEvent } from "../../lib/bus";
import { reachableOrigins } from "../../lib/pagePolicy";
import { NO_API_BASE } from "../../lib/productApi";
import { isDesktop } from "../../lib/runMode";
import { LIMITS_SIGN_IN } from "../../services/auth/zemAuth";
import { MANAGED_ACCOUNT_ID, accountManager, type CloudStatus } from "../../services/providers/AccountManager";
import { allProviders, customOriginNote, getProvider, isLoopbackUrl, unreachedOrigin, watchCustomProviders } from "../../services/providers/catalogue";
import { costTracker } from "../../services/providers/costTracker";
import { setUseMyPc, useMyPcOn } from "../../services/providers/myPc";
import { connectAccounts, refreshAccounts, useAccounts } from "../../store/accountsStore";
import { toast } from "../../store/notificationStore";
import { AllowOriginAction } from "../core/AllowOriginAction";

function message(e: unknown): string {
  return (e as Error)?.message ?? String(e);
}

const CUSTOM = "__custom";

// One form for every account, a server of one's own included.
function AddAccount() {
  const [round, setRound] = useState(0);
  const providers = useMemo(() => (void round, allProviders().filter((p) => p.id !== "zemcloud" && !CONNECTED_SERVICE_PROVIDERS.has(p.id))), [round]);
  useEffect(() => watchCustomProviders(() => setRound((n) => n + 1)), []);
  const [provider, setProvider] = useState("chatgpt");
  const [name, setName] = useState("");
  const [label, setLabel] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [baseUrl, setBaseUrl] = useState("");
  const [model, setModel] = useState("");
  // What the page policy admits, so a server already allowed needs nothing.
  const [reachable, setReachable] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    reachableOrigins().then(
      (list) => live && setReachable(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; message: string } | null>(null);
  const custom = provider === CUSTOM;
  const def = custom ? undefined : getProvider(provider);
  const keyShown = custom || (!def?.local && !(def?.cliAuth && def.id !== "gemini-cli"));
  const keyOptional = custom && isLoopbackUrl(baseUrl.trim());
  const draft = (id = provider) => ({ provider: id, label: label.trim() || undefined, apiKey: apiKey.trim() || undefined, baseUrl: baseUrl.trim() || undefined, model: model.trim() || undefined });

  // A custom server becomes a provider of the catalogue first.
  const customDef = () => {
    if (!name.trim()) throw new Error("Give the provider a name.");
    if (!baseUrl.trim()) throw new Error("A custom provider needs a base address.");
    if (!keyOptional && !apiKey.trim()) throw new Error("A provider off this computer needs an API key.");
    return accountManager().addCustomProvider({ id: name, label: name.trim(), baseUrl: baseUrl.trim(), model: model.trim() || undefined });
  };

  const run = async (what: "test" | "add") => {
    setBusy(true);
    setResult(null);
    try {
      if (what === "test") {
        setResult(await accountManager().testAccountConfig(custom ? { ...draft(CUSTOM), provider: customDef().id } : draft()));
        return;
      }
      const id = custom ? customDef().id : provider;
      const a = await accountManager().add(draft(id));
      const note = custom ? customOriginNote(baseUrl.trim(), reachable, isDesktop) : null;
      toast(`${a.label} added.${note ? ` ${note}` : ""}`, note ? "warn" : "ok", "AI accounts");
      if (note) setResult({ ok: false, message: note });
      setApiKey("");
      setLabel("");
      if (custom) {
        setName("");
        setRound((n) => n + 1);
      }
      refreshAccounts();
    } catch (e) {
      setResult({ ok: false, message: message(e) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <fieldset aria-label="Add an account" style={{ display: "grid", gap: 6 }}>
      <legend>Add an account</legend>
      <label>
        Provider{" "}
        <select aria-label="Provider" value={provider} onChange={(e) => setProvider(e.target.value)}>
          {providers.map((p) => (
            <option key={p.id} value={p.id}>
              {p.label}
            </option>
          ))}
          <option value={CUSTOM}>Custom OpenAI-compatible provider…</option>
        </select>
      </label>
      {custom && <input aria-label="Custom provider name" placeholder="my-provider" value={name} onChange={(e) => setName(e.target.value)} />}
      <input aria-label="Account label" placeholder={`${custom ? name || "Custom" : def?.label ?? provider} 1`} value={label} onChange={(e) => setLabel(e.target.value)} />
      {keyShown && (
        <input
          aria-label="API key"
          type="password"
          autoComplete="off"
          placeholder={keyOptional ? "API key (optional for a server on this computer)" : def?.apiKeyHint ?? "API key"}
          value={apiKey}
          onChange={(e) => setApiKey(e.target.value)}
        />
      )}
      <input aria-label="Base address" placeholder={custom ? "http://127.0.0.1:8080/v1" : def?.baseUrl ?? "default"} value={baseUrl} onChange={(e) => setBaseUrl(e.target.value)} />
      <input aria-label="Model" placeholder={custom ? "custom-model" : def?.defaultModel || "model"} value={model} onChange={(e) => setModel(e.target.value)} />
      {custom && baseUrl.trim() && customOriginNote(baseUrl.trim(), reachable, isDesktop) && (
        <>
          <p className="zem-panel-hint">{customOriginNote(baseUrl.trim(), reachable, isDesktop)}</p>
          <AllowOriginAction key={unreachedOrigin(baseUrl.trim(), reachable)} origin={unreachedOrigin(baseUrl.trim(), reachable)!} />
        </>
      )}
      <div style={{ display: "flex", gap: 6 }}>
        <button type="button" disabled={busy} onClick={() => void run("test")}>
          Test
        </button>
        <button type="button" disabled={busy} onClick={() => void run("add")}>
          Add account
        </button>
      </div>
      {result && (
        <p role="status" data-test-result={result.ok ? "ok" : "failed"}>
          {result.message}
        </p>
      )}
    </fieldset>
  );
}

// The providers whose own limits the account service reports.
const LIMITED_PROVIDERS = new Set(["groq", "openrouter", "nvidia", "gemini"]);

function limitsText(limits: unknown): string {
  if (!limits || typeof limits !== "object") return String(limits);
  return Object.entries(limits as Record<string, unknown>)
    .map(([k, v]) => `${k} ${typeof v === "object" ? JSON.stringify(v) : String(v)}`)
    .join(" · ");
}

function AccountRow({ id }: { id: string }) {
  const a = useAccounts((s) => s.status?.accounts.find((x) => x.id === id));
  const active = useAccounts((s) => s.status?.activeId === id);
  const [note, setNote] = useState("");
  if (!a) return null;
  const m = accountManager();
  const health = m.getProviderHealth(id);
  const act = async (f: () => unknown) => {
    try {
      const out = await f();
      if (out && typeof out === "object" && "message" in out) setNote(String((out as { message: string }).message));
      refreshAccounts();
    } catch (e) {
      setNote(message(e));
    }
  };
  return (
    <tr data-account-id={id} data-account-label={a.label} data-status={a.status}>
      <td>
        {a.label}
        {active ? " (active)" : ""}
      </td>
      <td>{getProvider(a.provider)?.label ?? a.provider}</td>
      <td>{a.model}</td>
      <td data-field="status">
        {a.status}
        {health?.inCooldown ? ` · ${Math.ceil(health.cooldownRemainingMs / 1000)} s` : ""}
        {getProvider(a.provider)?.local && m.getHealth(id) ? ` · ${m.getHealth(id)!.healthy ? `${Math.round(m.getHealth(id)!.latencyMs)} ms` : "not answering"}` : ""}
      </td>
      <td data-field="usage">
        {a.requests} req · {a.tokensIn} in / {a.tokensOut} out · ${a.costUsd.toFixed(4)}
      </td>
      <td style={{ whiteSpace: "nowrap" }}>
        <button type="button" onClick={() => void act(() => m.testAccount(id))}>
          Test
        </button>
        <button type="button" onClick={() => void act(() => m.setActive(id))}>
          Use
        </button>
        <button type="button" onClick={() => void act(() => m.resetAccount(id))}>
          Reset
        </button>
        {LIMITED_PROVIDERS.has(a.provider) && (
          <button type="button" onClick={() => void act(async () => (await m.refreshProviderLimits(id), setNote("")))}>
            Limits
          </button>
        )}
        {id !== MANAGED_ACCOUNT_ID && (
          <button type="button" onClick={() => void act(() => m.remove(id))}>
            Remove
          </button>
        )}
        {a.liveLimits !== undefined && <div data-live-limits>Limits: {limitsText(a.liveLimits)}</div>}
        {note && <div role="status">{note}</div>}
      </td>
    </tr>
  );
}

function TryChat() {
  const status = useAccounts((s) => s.status);
  const models = useMemo(() => (void status, accountManager().listAvailableModels()), [status]);
  const [model, setModel] = useState("");
  const [prompt, setPrompt] = useState("Say hello");
  const [out, setOut] = useState("");
  const [route, setRoute] = useState("");
  const [busy, setBusy] = useState(false);
  const [ctl, setCtl] = useState<AbortController | null>(null);
  const send = async () => {
    const c = new AbortController();
    setCtl(c);
    setBusy(true);
    setOut("");
    setRoute("");
    try {
      const r = await accountManager().call(prompt, { onToken: (t) => setOut((o) => o + t), signal: c.signal, model: model || undefined });
      setOut(r.result);
      setRoute(`${r.account.label} · ${r.route.model}${r.route.switchedFromLabel ? ` (switched from ${r.route.switchedFromLabel})` : ""}`);
    } catch (e) {
      setRoute(message(e));
    } finally {
      setBusy(false);
      setCtl(null);
      refreshAccounts();
    }
  };
  return (
    <section aria-label="Try a chat" style={{ display: "grid", gap: 6 }}>
      <h3 style={{ margin: 0 }}>Try a chat</h3>
      <label>
        Model{" "}
        <select aria-label="Chat model" value={model} onChange={(e) => setModel(e.target.value)}>
          <option value="">Any (the router picks)</option>
          {models.map((id) => (
            <option key={id} value={id}>
              {id}
            </option>
          ))}
        </select>
      </label>
      <textarea aria-label="Chat prompt" rows={2} value={prompt} onChange={(e) => setPrompt(e.target.value)} />
      <div style={{ display: "flex", gap: 6 }}>
        <button type="button" disabled={busy || !prompt.trim()} onClick={() => void send()}>
          Send
        </button>
        {ctl && (
          <button type="button" onClick={() => ctl.abort()}>
            Stop
          </button>
        )}
      </div>
      <pre aria-label="Chat reply" data-streaming={busy ? "1" : "0"} style={{ whiteSpace: "pre-wrap", minHeight: 24 }}>
        {out}
      </pre>
      {route && <p data-chat-route>{route}</p>}
    </section>
  );
}

function ProviderMode() {
  const m = accountManager();
  const [mode, setMode] = useState(m.getAiProviderMode());
  return (
    <label>
      AI provider mode{" "}
      <select
        aria-label="AI provider mode"
        value={mode}
        onChange={(e) => {
          m.setAiProviderMode(e.target.value);
          setMode(m.getAiProviderMode());
          broadcastElvyEvent("zemra:provider-mode-changed", { mode: m.getAiProviderMode() });
        }}
      >
        {["free-first", "free-only", "best-available", "manual"].map((v) => (
          <option key={v}>{v}</option>
        ))}
      </select>
    </label>
  );
}

function UseMyPc() {
  const [on, setOn] = useState(useMyPcOn);
  return (
    <label title="While a local model account exists, chat and agent requests with no model picked go only to this PC's model.">
      <input
        type="checkbox"
        checked={on}
        onChange={(e) => {
          setUseMyPc(e.target.checked);
          setOn(useMyPcOn());
        }}
      />{" "}
      Use my PC
    </label>
  );
}

// The GitHub account Copilot and the repository views use: its token is kept
// only once GitHub accepts it.
function GitHubAccount() {
  const m = accountManager();
  const [user, setUser] = useState(() => m.getGitHubUser());
  const [token, setToken] = useState("");
  const [repos, setRepos] = useState<Array<{ id: number; full_name: string; private: boolean; html_url: string }> | null>(null);
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const act = async (f: () => Promise<void>) => {
    setBusy(true);
    setNote("");
    try {
      await f();
    } catch (e) {
      setNote(message(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section aria-label="GitHub" data-github-account style={{ display: "grid", gap: 6 }}>
      <h3 style={{ margin: 0 }}>GitHub</h3>
      {user ? (
        <>
          <p data-github-user={user.login}>
            Connected as {user.login}
            {user.name ? ` (${user.name})` : ""} · {user.public_repos} public, {user.total_private_repos} private repositories
          </p>
          <div style={{ display: "flex", gap: 6 }}>
            <button type="button" disabled={busy} onClick={() => void act(async () => setRepos(await m.fetchGitHubRepos()))}>
              Show repositories
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() =>
                void act(async () => {
                  await m.disconnectGitHub();
                  setUser(null);
                  setRepos(null);
                })
              }
            >
              Disconnect GitHub
            </button>
          </div>
          {repos && (
            <ul aria-label="GitHub repositories">
              {repos.map((r) => (
                <li key={r.id} data-github-repo={r.full_name}>
                  {r.full_name}
                  {r.private ? " (private)" : ""}
                </li>
              ))}
              {!repos.length && <li>No repositories.</li>}
            </ul>
          )}
        </>
      ) : (
        <div style={{ display: "flex", gap: 6 }}>
          <input aria-label="GitHub token" type="password" autoComplete="off" value={token} onChange={(e) => setToken(e.target.value)} />
          <button
            type="button"
            disabled={busy || !token.trim()}
            onClick={() =>
              void act(async () => {
                setUser(await m.connectGitHub(token));
                setToken("");
                refreshAccounts();
              })
            }
          >
            Connect GitHub
          </button>
        </div>
      )}
      {note && <p role="alert">{note}</p>}
    </section>
  );
}

// The servers on this computer, asked now; and every model the router can
// send a request to.
function LocalHealthAndModels() {
  const m = accountManager();
  const status = useAccounts((s) => s.status);
  const [busy, setBusy] = useState(false);
  const models = useMemo(() => (void status, m.listAvailableModels()), [m, status]);
  return (
    <section aria-label="Servers and models" style={{ display: "grid", gap: 6 }}>
      <div>
        <button
          type="button"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            try {
              await m.pingAll();
            } finally {
              setBusy(false);
              refreshAccounts();
            }
          }}
        >
          {busy ? "Checking…" : "Check local servers"}
        </button>
      </div>
      <p data-available-models>Models: {models.join(", ")}</p>
    </section>
  );
}

const at = (ms: number) => new Date(ms).toLocaleTimeString();

function syncLine(c: CloudStatus): string {
  if (!c.configured) return `${NO_API_BASE} Accounts and keys stay on this computer.`;
  if (!c.signedIn) return "Not signed in: accounts and keys stay on this computer.";
  if (c.state === "syncing") return "Syncing with your Zemora account…";
  if (c.state === "failed") return `Sync with your Zemora account failed: ${c.error ?? "unknown error"}`;
  if (c.state === "synced" && c.syncedAt) return `Synced with your Zemora account at ${at(c.syncedAt)}.${c.error ? ` ${c.error}` : ""}`;
  return "Not synced with your Zemora account yet.";
}

function keepLine(c: CloudStatus): string | null {
  if (!c.signedIn || !c.keepInAccount) return null;
  if (c.keepError) return `Not kept in your Zemora account: ${c.keepError}`;
  return c.keptAt ? `Kept in your Zemora account at ${at(c.keptAt)}.` : null;
}

// The accounts and keys kept in the user's Zemora account: fetched whenever
// the user is signed in, sent there only when the user chose so.
function ZemoraAccountSync() {
  const cloud = useAccounts((s) => s.status?.cloud);
  const [note, setNote] = useState("");
  if (!cloud) return null;
  const m = accountManager();
  const keep = keepLine(cloud);
  return (
    <section aria-label="Zemora account" data-cloud-sync={cloud.state} style={{ display: "grid", gap: 6 }}>
      <label>
        <input
          type="checkbox"
          checked={cloud.keepInAccount}
          disabled={!cloud.configured}
          onChange={(e) => {
            try {
              m.setKeepInAccount(e.target.checked);
              setNote("");
            } catch (error) {
              setNote(message(error));
            }
            refreshAccounts();
          }}
        />{" "}
        Keep these accounts and keys in my Zemora account
      </label>
      <p className="zem-panel-hint" style={{ margin: 0 }}>
        When on, every account here is sent with its key to your Zemora account (only over https or to a server on this computer), so another computer you sign in on gets them. When off, nothing from this list is sent.
      </p>
      <p data-cloud-sync-status style={{ margin: 0 }}>
        {syncLine(cloud)}{" "}
        {cloud.signedIn && cloud.state !== "syncing" && (
          <button type="button" onClick={() => void m.syncWithCloud()}>
            Sync now
          </button>
        )}
      </p>
      {keep && (
        <p data-cloud-keep-status style={{ margin: 0 }}>
          {keep}
        </p>
      )}
      {!cloud.signedIn && (
        <p data-limits-note style={{ margin: 0 }}>
          {cloud.configured ? LIMITS_SIGN_IN : NO_API_BASE}
        </p>
      )}
      {note && <p role="alert">{note}</p>}
    </section>
  );
}

function SessionCost() {
  const [stats, setStats] = useState(costTracker.getStats());
  useEffect(() => costTracker.subscribe(setStats), []);
  return (
    <p data-session-cost>
      This session: {stats.tokens} tokens, {stats.requests} requests, {stats.costText}
    </p>
  );
}

export function AccountsPanel() {
  useEffect(connectAccounts, []);
  const status = useAccounts((s) => s.status);
  const loadError = useAccounts((s) => s.loadError);
  const ids = (status?.accounts ?? []).map((a) => a.id);
  return (
    <div data-accounts-panel style={{ display: "grid", gap: 12 }}>
      {loadError && <p role="alert">Accounts could not be loaded: {loadError}</p>}
      <ProviderMode />
      <UseMyPc />
      <ZemoraAccountSync />
      <SessionCost />
      {ids.length ? (
        <table aria-label="Accounts">
          <thead>
            <tr>
              <th>Account</th>
              <th>Provider</th>
              <th>Model</th>
              <th>Status</th>
              <th>Usage</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {ids.map((id) => (
              <AccountRow key={id} id={id} />
            ))}
          </tbody>
        </table>
      ) : (
        <p>No accounts yet. Add a provider key, or start a local model server (Ollama on port 11434, LM Studio on port 1234).</p>
      )}
      <LocalHealthAndModels />
      <AddAccount />
      <TryChat />
      <GitHubAccount />
    </div>
  );
}

// Each account's key, masked, with a way to replace or clear it. Keys are
// only ever written to the secure store.
export function ApiKeysPanel() {
  useEffect(connectAccounts, []);
  const accounts = useAccounts((s) => s.status?.accounts ?? []);
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const [note, setNote] = useState("");
  const save = async (id: string, key: string) => {
    try {
      await accountManager().update(id, { apiKey: key });
      setDrafts((d) => ({ ...d, [id]: "" }));
      setNote(key ? "Key saved to the secure store." : "Key removed.");
      refreshAccounts();
    } catch (e) {
      setNote(message(e));
    }
  };
  const keyed = accounts.filter((a) => !getProvider(a.provider)?.local && !getProvider(a.provider)?.managed);
  return (
    <div data-api-keys-panel style={{ display: "grid", gap: 8 }}>
      {!keyed.length && <p>No accounts use a key yet.</p>}
      {keyed.map((a) => (
        <div key={a.id} style={{ display: "flex", gap: 6, alignItems: "center" }}>
          <span style={{ minWidth: 160 }}>{a.label}</span>
          <code>{a.apiKey ? "••••" : "no key"}</code>
          <input aria-label={`New key for ${a.label}`} type="password" autoComplete="off" value={drafts[a.id] ?? ""} onChange={(e) => setDrafts((d) => ({ ...d, [a.id]: e.target.value }))} />
          <button type="button" disabled={!drafts[a.id]?.trim()} onClick={() => void save(a.id, drafts[a.id] ?? "")}>
            Replace
          </button>
          <button type="button" disabled={!a.apiKey} onClick={() => void save(a.id, "")}>
            Clear
          </button>
        </div>
      ))}
      {note && <p role="status">{note}</p>}
    </div>
  );
}

export function AccountStatusPanel() {
  useEffect(connectAccounts, []);
  const accounts = useAccounts((s) => s.status?.accounts ?? []);
  const m = accountManager();
  return (
    <div data-account-status-panel style={{ display: "grid", gap: 6 }}>
      {accounts.map((a) => {
        const h = m.getProviderHealth(a.id);
        return (
          <div key={a.id} data-account-id={a.id}>
            <strong>{a.label}</strong> — {a.status}
            {h?.inCooldown ? `, back in ${Math.ceil(h.cooldownRemainingMs / 1000)} s` : ""}
            {a.lastError ? ` — ${a.lastError}` : ""}
          </div>
        );
      })}
      <button type="button" onClick={() => (m.resetAllTroubledAccounts(), refreshAccounts())}>
        Reset all troubled accounts
      </button>
    </div>
  );
}
