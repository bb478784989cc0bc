// The integrations hub: AI providers (keys kept by the account manager),
// MCP servers, and the apps the workflow editor offers.
import { CONNECTED_SERVICES_PLACE, openConnectedServices } from "../../services/vault/place";
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../lib/invoke";
import { safeHref } from "../../lib/safeUrls";
import type { AccountManager, StatusSnapshot } from "../../services/providers/AccountManager";
import { accountManager, allProviders } from "../../services/providers/AccountManager";
import { useAccounts } from "../../store/accountsStore";
import type { ProviderDef } from "../../services/providers/catalogue";
import { ZEMRUDO_APPS, cardStatus, keyPlaceholder, keySave, probeProvider, providerCards, type AccountView, type Probe, type ProviderCard } from "../../services/integrations/hub";
import { LocalRuntimeManager } from "../../services/localRuntime/localRuntime";
import { LocalModelSetup } from "../localModel/LocalModelSetup";
import { McpSection } from "../panels/McpSection";

function LocalModelEntry({ open, setOpen, onDone }: { open: boolean; setOpen: (v: boolean) => void; onDone: () => void }) {
  return (
    <section aria-label="Local model" data-local-model-entry>
      <h3 style={{ margin: "12px 0 6px" }}>Local Model</h3>
      {open ? (
        <LocalModelSetup showSkip onSkip={() => setOpen(false)} onDone={onDone} />
      ) : (
        <button type="button" onClick={() => setOpen(true)}>
          Set up a local model
        </button>
      )}
    </section>
  );
}

// The built-in model server has no fixed address: whether it runs is the
// native runtime's answer.
async function probeLocalRuntime(): Promise<Probe> {
  const st = await LocalRuntimeManager.getStatus();
  return st.port ? "reachable" : "unreachable";
}

type Manager = Pick<AccountManager, "getStatus" | "add" | "update" | "remove" | "testAccount" | "connectLocalModel">;

function Logo({ def }: { def: ProviderDef }) {
  return (
    <span aria-hidden style={{ width: 32, height: 32, borderRadius: 8, background: def.color, color: "#fff", display: "inline-grid", placeItems: "center", fontWeight: 700, flex: "none" }}>
      {def.icon || def.label[0]}
    </span>
  );
}

function KeyDialog({ def, account, manager, onClose, onSaved }: { def: ProviderDef; account?: AccountView; manager: Manager; onClose: () => void; onSaved: () => void }) {
  const [label, setLabel] = useState(account?.label || def.label);
  const models = def.models.length ? def.models : [def.defaultModel];
  const [model, setModel] = useState(account?.model || def.defaultModel);
  const [imageModel, setImageModel] = useState(account?.imageModel || def.defaultImageModel || "");
  const [apiKey, setApiKey] = useState("");
  const [show, setShow] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  const blocked = busy || (!account?.apiKey && !apiKey.trim());

  const save = async () => {
    if (blocked) return;
    const plan = keySave(def, account, { label, model, imageModel, apiKey });
    if (plan.kind === "invalid") return setError(plan.error);
    setBusy(true);
    setError("");
    try {
      if (plan.kind === "update") await manager.update(plan.id, plan.patch);
      else await manager.add(plan.account as unknown as Parameters<Manager["add"]>[0]);
      onSaved();
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const getKey = safeHref(def.signInUrl);
  return (
    <div role="presentation" onMouseDown={(e) => e.target === e.currentTarget && onClose()} style={{ position: "fixed", inset: 0, background: "rgba(0,0,0,0.5)", display: "grid", placeItems: "center", zIndex: 50 }}>
      <div role="dialog" aria-modal="true" aria-label={`${def.label} key`} onKeyDown={(e) => e.key === "Escape" && onClose()} style={{ background: "var(--zem-bg, #15151c)", padding: 16, borderRadius: 10, display: "grid", gap: 8, minWidth: 300 }}>
        <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
          <Logo def={def} />
          <div>
            <strong>{def.label}</strong>
            <div style={{ fontSize: 12, opacity: 0.7 }}>Stored in the app account manager.</div>
          </div>
        </div>
        <label>
          Label <input ref={first} aria-label="Label" value={label} onChange={(e) => setLabel(e.target.value)} />
        </label>
        <label>
          Model{def.imageModels?.length ? " (chat)" : ""}{" "}
          <select aria-label="Model" value={model} onChange={(e) => setModel(e.target.value)}>
            {models.map((m) => (
              <option key={m}>{m}</option>
            ))}
          </select>
        </label>
        {!!def.imageModels?.length && (
          <label>
            Image model{" "}
            <select aria-label="Image model" value={imageModel} onChange={(e) => setImageModel(e.target.value)}>
              {def.imageModels.map((m) => (
                <option key={m}>{m}</option>
              ))}
            </select>
          </label>
        )}
        <label>
          API Key{" "}
          <input
            aria-label="API Key"
            type={show ? "text" : "password"}
            autoComplete="off"
            value={apiKey}
            placeholder={keyPlaceholder(def, account)}
            onChange={(e) => setApiKey(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void save()}
          />
          <button type="button" onClick={() => setShow((s) => !s)}>
            {show ? "Hide" : "Show"}
          </button>
        </label>
        <div style={{ fontSize: 12, opacity: 0.7 }}>
          Keys are saved through Account Manager.{" "}
          {getKey && (
            <a href={getKey} target="_blank" rel="noreferrer noopener">
              Get key
            </a>
          )}
        </div>
        {error && <p role="alert">{error}</p>}
        <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" disabled={blocked} onClick={() => void save()}>
            {busy ? "Saving..." : "Save"}
          </button>
        </div>
      </div>
    </div>
  );
}

export function IntegrationsHub({ accountManager, accountStatus, catalogue: given, fetcher }: { accountManager: Manager; accountStatus?: StatusSnapshot | null; catalogue?: readonly ProviderDef[]; fetcher?: (url: string, init: RequestInit) => Promise<Response> }) {
  const catalogue = useMemo(() => given ?? allProviders(), [given]);
  const [status, setStatus] = useState<StatusSnapshot | null>(() => {
    try {
      return accountManager.getStatus();
    } catch {
      return null;
    }
  });
  const [probes, setProbes] = useState<Record<string, Probe>>({});
  const [editing, setEditing] = useState<ProviderCard | null>(null);
  const [localOpen, setLocalOpen] = useState(false);
  const [localRound, setLocalRound] = useState(0);

  useEffect(() => {
    if (accountStatus) setStatus(accountStatus);
  }, [accountStatus]);

  const reread = () => {
    try {
      setStatus(accountManager.getStatus());
    } catch {
      // The manager keeps its last status.
    }
  };

  useEffect(() => {
    let open = true;
    const f = fetcher ?? ((u: string, i: RequestInit) => fetch(u, i));
    for (const def of catalogue) {
      if (def.id === "zem-local") void probeLocalRuntime().then((p) => open && setProbes((old) => ({ ...old, [def.id]: p })));
      if (!def.local || !def.baseUrl || def.managed) continue;
      void probeProvider(def, f).then((p) => open && setProbes((old) => ({ ...old, [def.id]: p })));
    }
    return () => {
      open = false;
    };
  }, [catalogue, fetcher, localRound]);

  const cards = providerCards(catalogue, (status?.accounts ?? []) as AccountView[], probes);

  const [notes, setNotes] = useState<Record<string, string>>({});
  const note = (id: string, text: string) => setNotes((old) => ({ ...old, [id]: text }));

  // Adds (or re-tests) the account of a server on this computer, and says
  // what came of it.
  const setUpLocal = async (card: ProviderCard) => {
    note(card.def.id, "");
    try {
      if (card.def.id === "zem-local") {
        const st = await LocalRuntimeManager.getStatus();
        if (!st.port) {
          setLocalOpen(true);
          return;
        }
        await accountManager.connectLocalModel(st.port);
        return;
      }
      let account = card.accounts[0];
      if (!account) account = (await accountManager.add({ provider: card.def.id, label: card.def.label, model: card.def.defaultModel, baseUrl: card.def.baseUrl })) as unknown as AccountView;
      const test = await accountManager.testAccount(account.id);
      note(card.def.id, test.ok ? `${account.label ?? card.def.label} added.` : `${account.label ?? card.def.label} was added, but its test failed: ${test.message}`);
    } catch (e) {
      note(card.def.id, `Could not add ${card.def.label}: ${errorText(e)}`);
    } finally {
      reread();
    }
  };

  const removeAll = async (card: ProviderCard) => {
    for (const a of card.accounts) await accountManager.remove(a.id).catch(() => undefined);
    reread();
  };

  return (
    <section aria-label="Integrations" data-integrations-hub className="zem-integrations-hub" style={{ minWidth: 300, minHeight: 320, flex: "none" }}>
      <h3 style={{ margin: "12px 0 6px" }}>AI Providers</h3>
      <ul style={{ listStyle: "none", margin: 0, padding: 0 }}>
        {cards.map((card) => {
          const { text, dot } = cardStatus(card);
          const anyRunnable = card.accounts.some((a) => a.runnable);
          const docs = safeHref(card.def.signInUrl || card.def.baseUrl);
          return (
            <li key={card.def.id} data-provider-card={card.def.id} style={{ display: "flex", gap: 8, alignItems: "center", flexWrap: "wrap", margin: "0 0 8px" }}>
              <Logo def={card.def} />
              <div style={{ flex: 1, minWidth: 140 }}>
                <strong>{card.def.label}</strong> <span data-badge>{card.def.local ? "Local" : "BYOK"}</span>
                {card.def.hint && <div style={{ fontSize: 12, opacity: 0.7 }}>{card.def.hint}</div>}
                <div>
                  <span data-dot={dot} aria-hidden>
                    ●
                  </span>{" "}
                  <span data-status-text>{text}</span>
                </div>
              </div>
              {card.def.local ? (
                <>
                  {card.def.id === "zem-local" && card.probe !== "reachable" ? (
                    <button type="button" onClick={() => setLocalOpen(true)}>
                      Set up
                    </button>
                  ) : (
                    <button type="button" disabled={card.probe !== "reachable"} onClick={() => void setUpLocal(card)}>
                      {card.accounts.length ? "Refresh" : "Add"}
                    </button>
                  )}
                  {docs && (
                    <a href={docs} target="_blank" rel="noreferrer noopener">
                      Docs
                    </a>
                  )}
                  {notes[card.def.id] && (
                    <p role="status" data-card-note style={{ flexBasis: "100%", margin: 0 }}>
                      {notes[card.def.id]}
                    </p>
                  )}
                </>
              ) : (
                <>
                  <button type="button" data-highlight={!anyRunnable || undefined} onClick={() => setEditing(card)}>
                    {card.accounts.length ? "Edit" : "Connect"}
                  </button>
                  {card.accounts.length > 0 && (
                    <button type="button" onClick={() => void removeAll(card)}>
                      Remove
                    </button>
                  )}
                </>
              )}
            </li>
          );
        })}
      </ul>
      <h3 style={{ margin: "12px 0 6px" }}>MCP Servers</h3>
      <McpSection />
      <LocalModelEntry
        open={localOpen}
        setOpen={setLocalOpen}
        onDone={() => {
          setLocalRound((n) => n + 1);
          reread();
        }}
      />
      <h3 style={{ margin: "12px 0 6px" }}>ZemRudo Apps</h3>
      <p style={{ margin: "0 0 6px" }}>Connect apps visually in Zemora Rudo workspace.</p>
      <p style={{ margin: "0 0 6px" }}>
        Instagram, YouTube, Google Drive and the other services the apps use are signed in to in {CONNECTED_SERVICES_PLACE}.{" "}
        <button type="button" onClick={openConnectedServices}>
          Open Connected Services Directory
        </button>
      </p>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(130px, 1fr))", gap: 8 }}>
        {ZEMRUDO_APPS.map((app) => (
          <div key={app.id} data-app-tile={app.id} style={{ border: "1px solid rgba(255,255,255,0.1)", borderRadius: 8, padding: 8 }}>
            <strong>{app.icon}</strong> {app.label}
            <div style={{ fontSize: 12, opacity: 0.7 }}>{app.description}</div>
          </div>
        ))}
      </div>
      {editing && <KeyDialog def={editing.def} account={editing.accounts[0]} manager={accountManager} onClose={() => setEditing(null)} onSaved={reread} />}
    </section>
  );
}

// The hub as the workbench docks it: the page's one account manager and its
// latest status.
export function IntegrationsHubPanel() {
  const accountStatus = useAccounts((s) => s.status);
  return <IntegrationsHub accountManager={accountManager()} accountStatus={accountStatus} />;
}
