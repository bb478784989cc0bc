// The flow credentials panel. A saved secret never comes back to the page:
// its field shows only that a value is stored, and leaving it blank on a
// later save keeps the stored one.
import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "../../lib/invoke";
import { openExternal } from "../../lib/windowControls";
import {
  CREDENTIAL_CATEGORIES,
  INTEGRATION_CREDENTIALS,
  getRudoCredentialRecord,
  installVaultAccount,
  isConfigured,
  migrateRudoCredentials,
  resolveRudoCredential,
  saveRudoCredential,
  syncRudoCredentialsFromProfile,
  vaultAccount,
  type CredentialDefinition,
} from "../../services/vault";
import { GoogleConnect } from "./GoogleConnect";
import { InstagramConnect } from "./InstagramConnect";

// What the panel holds of a record: plain fields as they are, secret ones
// only as "a value is stored".
interface Summary {
  configured: boolean;
  plain: Record<string, string>;
  stored: Record<string, boolean>;
}

const EMPTY: Summary = { configured: false, plain: {}, stored: {} };

async function summarise(def: CredentialDefinition): Promise<Summary> {
  const record = await getRudoCredentialRecord(def.service);
  if (!record) return EMPTY;
  const plain: Record<string, string> = { allowedOrigins: record.fields.allowedOrigins ?? "" };
  const stored: Record<string, boolean> = {};
  for (const f of def.fields) {
    const v = record.fields[f.key] ?? "";
    if (f.secret) stored[f.key] = !!v.trim();
    else plain[f.key] = v;
  }
  return { configured: isConfigured(record), plain, stored };
}

export const SIGNED_IN_NOTE = "Credentials are encrypted on this device and at rest in your signed-in profile. Web and desktop fetch the same account data.";
export const SIGNED_OUT_NOTE = "Sign in to sync credentials across web and desktop. Until then, encrypted credentials stay on this device.";

export function CredentialsPanel({ excludedCategories = ["Apple & Mac Tools"] }: { excludedCategories?: string[] }) {
  installVaultAccount();
  const [summaries, setSummaries] = useState<Record<string, Summary>>({});
  // Until the saved records are read, no form is offered: a save from a
  // form without them would store blanks over what is saved.
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const [category, setCategory] = useState("All");
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [status, setStatus] = useState("");
  const [signedIn, setSignedIn] = useState(() => vaultAccount().signedIn());

  const load = useCallback(async () => {
    try {
      await migrateRudoCredentials();
      if (vaultAccount().signedIn()) await syncRudoCredentialsFromProfile().catch(() => []);
      const out: Record<string, Summary> = {};
      for (const def of INTEGRATION_CREDENTIALS) out[def.service] = await summarise(def);
      setSummaries(out);
      setLoaded(true);
      setFailed(false);
    } catch {
      setFailed(true);
    }
  }, []);

  useEffect(() => {
    void load();
    return vaultAccount().onChange(() => {
      setSignedIn(vaultAccount().signedIn());
      void load();
    });
  }, [load]);

  const visible = useMemo(() => {
    const q = query.trim().toLowerCase();
    return INTEGRATION_CREDENTIALS.filter((d) => !excludedCategories.includes(d.category) || summaries[d.service]?.configured)
      .filter((d) => category === "All" || d.category === category)
      .filter((d) => !q || `${d.label} ${d.service} ${d.category}`.toLowerCase().includes(q));
  }, [summaries, category, query, excludedCategories]);

  const categories = useMemo(() => {
    const present = new Set(INTEGRATION_CREDENTIALS.filter((d) => !excludedCategories.includes(d.category) || summaries[d.service]?.configured).map((d) => d.category));
    return ["All", ...CREDENTIAL_CATEGORIES.filter((c) => present.has(c))];
  }, [summaries, excludedCategories]);

  const configuredCount = Object.values(summaries).filter((s) => s.configured).length;

  async function save(def: CredentialDefinition, form: HTMLFormElement) {
    if (busy) return;
    setBusy(def.service);
    setStatus(`Saving ${def.label} securely...`);
    try {
      const data = new FormData(form);
      const before = await getRudoCredentialRecord(def.service);
      const fields: Record<string, string> = {};
      for (const f of def.fields) {
        const typed = String(data.get(f.key) ?? "");
        // A blank secret field keeps what is stored.
        fields[f.key] = f.secret && !typed.trim() ? (before?.fields[f.key] ?? "") : typed.trim();
      }
      const origins = String(data.get("allowedOrigins") ?? "").trim();
      if (origins || before?.fields.allowedOrigins) fields.allowedOrigins = origins;
      await saveRudoCredential(def.service, fields);
      form.reset();
      const synced = vaultAccount().signedIn() && !def.localOnly;
      setStatus(synced ? `${def.label} saved and synced to your profile.` : `${def.label} saved on this device.`);
      setSummaries({ ...summaries, [def.service]: await summarise(def) });
    } catch (e) {
      setStatus(errorText(e) || `${def.label} save failed`);
    } finally {
      setBusy(null);
    }
  }

  // Finds the credential the way a flow step does, and says only whether
  // one answered.
  async function check(def: CredentialDefinition) {
    try {
      const value = await resolveRudoCredential(def.service);
      const found = typeof value === "string" ? !!value.trim() : Object.keys(value).length > 0;
      setStatus(found ? `${def.label} is ready for flows.` : `${def.label} has no saved value.`);
    } catch (e) {
      setStatus(errorText(e));
    }
  }

  function refresh(def: CredentialDefinition) {
    void summarise(def).then(
      (next) => setSummaries((prev) => ({ ...prev, [def.service]: next })),
      () => undefined,
    );
  }

  async function remove(def: CredentialDefinition) {
    if (busy) return;
    setBusy(def.service);
    setStatus(`Removing ${def.label}...`);
    try {
      await saveRudoCredential(def.service, "");
      setSummaries({ ...summaries, [def.service]: EMPTY });
      setStatus(`${def.label} removed.`);
    } catch (e) {
      setStatus(errorText(e) || `${def.label} remove failed`);
    } finally {
      setBusy(null);
    }
  }

  return (
    <section aria-label="Flow credentials" data-credentials-panel style={{ display: "grid", gap: 10, padding: 16, maxWidth: 900 }}>
      <header style={{ display: "flex", gap: 10, alignItems: "center", flexWrap: "wrap" }}>
        <h2 style={{ margin: 0, fontSize: 16 }}>Credentials</h2>
        {/* Saved, not "connected": only a service's own answer says that. */}
        <span data-credentials-count>{configuredCount} saved</span>
        <label>
          Category{" "}
          <select aria-label="Category" value={category} onChange={(e) => setCategory(e.target.value)}>
            {categories.map((c) => (
              <option key={c}>{c}</option>
            ))}
          </select>
        </label>
        <input type="search" aria-label="Search credentials" placeholder="Search services" value={query} onChange={(e) => setQuery(e.target.value)} />
      </header>
      <p style={{ margin: 0, opacity: 0.8 }}>{signedIn ? SIGNED_IN_NOTE : SIGNED_OUT_NOTE}</p>
      {failed && <p role="alert">Secure credential store unavailable</p>}
      <p role="status" data-credentials-status aria-live="polite" style={{ minHeight: 18, margin: 0 }}>
        {status}
      </p>
      {!loaded && !failed && <p data-credentials-loading>Reading the saved credentials…</p>}
      <ul hidden={!loaded} style={{ listStyle: "none", padding: 0, margin: 0, display: "grid", gap: 6, maxHeight: "none", overflow: "visible" }}>
        {loaded && visible.map((def) => {
          const s = summaries[def.service] ?? EMPTY;
          const isOpen = open === def.service;
          return (
            <li key={def.service} data-credential-service={def.service} data-connected={s.configured ? "true" : "false"} style={{ display: "block", cursor: "default", border: "1px solid rgba(255,255,255,.14)", borderRadius: 8, padding: 8 }}>
              <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
                <strong>{def.label}</strong>
                <span style={{ opacity: 0.7 }}>{def.category}</span>
                <span data-credential-state style={{ marginLeft: "auto" }}>{s.configured ? "Saved" : "Not set up"}</span>
                <button type="button" aria-expanded={isOpen} aria-label={`${isOpen ? "Close" : "Edit"} ${def.label}`} onClick={() => setOpen(isOpen ? null : def.service)}>
                  {isOpen ? "Close" : s.configured ? "Edit" : "Connect"}
                </button>
              </div>
              {def.description && <p style={{ margin: "4px 0" }}>{def.description}</p>}
              {isOpen && (
                <form
                  // The saved plain values arrive after the first paint; the
                  // form starts again with them rather than keep blanks that a
                  // save would store.
                  key={JSON.stringify(s.plain)}
                  aria-label={`${def.label} credential`}
                  autoComplete="off"
                  style={{ display: "grid", gap: 6, marginTop: 8 }}
                  onSubmit={(e) => {
                    e.preventDefault();
                    void save(def, e.currentTarget);
                  }}
                >
                  {def.fields.map((f) => (
                    <label key={f.key} style={{ display: "grid", gap: 2 }}>
                      <span>{f.label}</span>
                      {f.secret ? (
                        <input
                          name={f.key}
                          type="password"
                          autoComplete="new-password"
                          spellCheck={false}
                          placeholder={s.stored[f.key] ? "•••••••• stored — type to replace" : f.placeholder}
                          data-stored={s.stored[f.key] ? "true" : "false"}
                        />
                      ) : (
                        <input name={f.key} type="text" spellCheck={false} placeholder={f.placeholder} defaultValue={s.plain[f.key] ?? ""} />
                      )}
                    </label>
                  ))}
                  {!def.localOnly && (
                    <label style={{ display: "grid", gap: 2 }}>
                      <span>Other addresses this credential may be sent to</span>
                      <input name="allowedOrigins" type="text" spellCheck={false} placeholder="https://api.example.com, https://other.example.com" defaultValue={s.plain.allowedOrigins ?? ""} />
                    </label>
                  )}
                  <div style={{ display: "flex", gap: 8 }}>
                    <button type="submit" disabled={busy !== null}>
                      Save {def.label}
                    </button>
                    {s.configured && (
                      <button type="button" onClick={() => void check(def)}>
                        Check {def.label}
                      </button>
                    )}
                    {s.configured && (
                      <button type="button" disabled={busy !== null} onClick={() => void remove(def)}>
                        Remove {def.label}
                      </button>
                    )}
                    {def.helpUrl && (
                      <button type="button" onClick={() => void openExternal(def.helpUrl)}>
                        Where to get this
                      </button>
                    )}
                  </div>
                </form>
              )}
              {isOpen && def.service === "instagram" && <InstagramConnect onSaved={() => refresh(def)} />}
              {isOpen && (def.service === "youtube" || def.service === "gdrive") && <GoogleConnect service={def.service} onSaved={() => refresh(def)} />}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
