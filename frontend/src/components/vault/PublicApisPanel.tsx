// The public APIs agents may use, with which are ready from the saved
// credentials. Only readiness is shown; values never leave the vault.
import { useEffect, useState } from "react";
import {
  CREDENTIALS_CHANGED_EVENT,
  PUBLIC_API_CONNECTORS,
  buildPublicApiConnectorCatalog,
  getRudoCredentialRecord,
  installVaultAccount,
  type RudoCredentialRecord,
} from "../../services/vault";

type Catalog = ReturnType<typeof buildPublicApiConnectorCatalog>;

const STATUS_TEXT = { ready_no_key: "Ready (no key needed)", ready: "Ready", missing_key: "Needs a key" } as const;

async function readiness(): Promise<Catalog> {
  const records: RudoCredentialRecord[] = [];
  for (const service of new Set(PUBLIC_API_CONNECTORS.map((c) => c.service).filter(Boolean))) {
    const r = await getRudoCredentialRecord(service);
    // Only whether each field is filled travels on.
    if (r) records.push({ ...r, fields: Object.fromEntries(Object.entries(r.fields).map(([k, v]) => [k, v.trim() ? "set" : ""])) });
  }
  return buildPublicApiConnectorCatalog({ credentialRecords: records });
}

export function PublicApisPanel({ onOpenVault }: { onOpenVault?: () => void }) {
  installVaultAccount();
  const [catalog, setCatalog] = useState<Catalog>(() => buildPublicApiConnectorCatalog());
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    const load = () =>
      void readiness().then(
        (c) => (setCatalog(c), setFailed(false)),
        () => setFailed(true),
      );
    load();
    window.addEventListener(CREDENTIALS_CHANGED_EVENT, load);
    return () => window.removeEventListener(CREDENTIALS_CHANGED_EVENT, load);
  }, []);
  return (
    <section aria-label="Public APIs" data-public-apis style={{ display: "grid", gap: 10, padding: 16, maxWidth: 900 }}>
      <header style={{ display: "flex", gap: 12, alignItems: "center" }}>
        <h2 style={{ margin: 0, fontSize: 16 }}>Public APIs for agents</h2>
        <span>
          {catalog.summary.ready} of {catalog.summary.total} ready
        </span>
        {onOpenVault && (
          <button type="button" onClick={onOpenVault}>
            Add keys in Vault
          </button>
        )}
      </header>
      {failed && <p role="alert">Secure credential store unavailable</p>}
      {catalog.categories.map((cat) => {
        const list = catalog.connectors.filter((c) => c.category === cat.id);
        if (!list.length) return null;
        return (
          <div key={cat.id}>
            <h3 style={{ fontSize: 14, margin: "8px 0 4px" }}>{cat.label}</h3>
            <ul style={{ listStyle: "none", margin: 0, padding: 0, display: "grid", gap: 4 }}>
              {list.map((c) => (
                <li key={c.id} data-public-api={c.id} data-status={c.status} style={{ display: "flex", gap: 8 }}>
                  <strong>{c.label}</strong>
                  <span style={{ opacity: 0.7 }}>{c.actions.join(", ")}</span>
                  <span style={{ marginLeft: "auto" }}>{c.riskLevel === "approval_required" ? "Asks before acting · " : ""}{STATUS_TEXT[c.status]}</span>
                </li>
              ))}
            </ul>
          </div>
        );
      })}
    </section>
  );
}
