// The flow credential vault: one record per service, sealed in the secure
// store under a key of the signed-in account (so each account on a shared
// computer sees its own), mirrored to the account's profile when signed in.
// Values never go to local storage, logs or exports.
import { readText, removeKey, writeText } from "../../lib/storage";
import { rememberSecret } from "../../lib/redact";
import { secureDel, secureGet, secureSet } from "../secureStore";
import {
  INTEGRATION_CREDENTIALS,
  canonicalCredentialProvider,
  credentialDefinition,
  credentialProviderForNode,
  credentialProviders,
  credentialServiceForNode,
  isValidServiceId,
} from "./definitions";

export interface RudoCredentialRecord {
  service: string;
  label: string;
  authType: string;
  fields: Record<string, string>;
  updatedAt: string;
}

export type RudoCredentialValue = string | Record<string, string>;

// What the vault needs of the account layer.
export interface VaultAccount {
  // Signed in with a real account (not a guest).
  signedIn(): boolean;
  guest(): boolean;
  profileId(): string;
  userId(): string;
  save(record: RudoCredentialRecord): Promise<unknown>;
  // Kept in the account layer's in-memory list (signed out or local only).
  keep(record: RudoCredentialRecord): void;
  remove(service: string): Promise<unknown>;
  load(options: { force?: boolean }): Promise<unknown[]>;
  resolve(provider: string): Promise<unknown>;
  onChange(listener: () => void): () => void;
  // Settles once the session is restored, so that the scope is known.
  ready?(): Promise<void>;
}

export const CREDENTIALS_CHANGED_EVENT = "zemra:flow-credentials-changed";
export const LEGACY_LOCAL_PREFIX = "zemra_rudo_cred_";
export const SECURE_MIGRATED_FLAG = "zemra_rudo_credentials_secure_v1";
export const INVALID_SERVICE = "Invalid Rudo credential service id";

const signedOut: VaultAccount = {
  signedIn: () => false,
  guest: () => false,
  profileId: () => "",
  userId: () => "",
  save: async () => null,
  keep: () => {},
  remove: async () => null,
  load: async () => [],
  resolve: async () => null,
  onChange: () => () => {},
};

let account: VaultAccount = signedOut;

export function setVaultAccount(next: VaultAccount | null): void {
  account = next ?? signedOut;
}

export function vaultAccount(): VaultAccount {
  return account;
}

// The scope is read only once the session says who is signed in: a key
// computed before would file a record under the wrong account.
async function settled(): Promise<void> {
  await account.ready?.();
}

function announce(): void {
  try {
    window.dispatchEvent(new CustomEvent(CREDENTIALS_CHANGED_EVENT));
  } catch {
    // No window (a worker or a test without one).
  }
}

// ---- keys -------------------------------------------------------------------

export function credentialScope(a: VaultAccount = account): string {
  const raw = (a.signedIn() ? a.profileId() || a.userId() : "") || (a.guest() ? "guest" : "local");
  return raw.toLowerCase().replace(/[^a-z0-9_-]/g, "_").slice(0, 80) || "local";
}

export function credentialKey(service: string, scope = credentialScope()): string {
  return `rudo_credential_${scope}_${service}`;
}

const unscopedKey = (service: string) => `rudo_credential_${service}`;

// ---- records ----------------------------------------------------------------

function textFields(raw: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return out;
  for (const [k, v] of Object.entries(raw as Record<string, unknown>)) {
    if (v == null) continue;
    out[k] = typeof v === "string" ? v : typeof v === "number" || typeof v === "boolean" ? String(v) : JSON.stringify(v);
  }
  return out;
}

function primaryOf(service: string): string {
  return credentialDefinition(service)?.primaryField ?? "token";
}

function isRecordShape(v: unknown): v is { service?: unknown; fields: unknown } {
  return !!v && typeof v === "object" && "fields" in (v as object) && typeof (v as { fields: unknown }).fields === "object";
}

export function toRecord(service: string, value: unknown, now = new Date()): RudoCredentialRecord {
  const def = credentialDefinition(service);
  let fields: Record<string, string>;
  if (typeof value === "string") fields = { [primaryOf(service)]: value };
  else if (isRecordShape(value)) fields = textFields(value.fields);
  else fields = textFields(value);
  return { service, label: def?.label ?? service, authType: def?.authType ?? "token", fields, updatedAt: now.toISOString() };
}

function parseRecord(service: string, text: string | null): RudoCredentialRecord | null {
  if (text == null || text === "") return null;
  try {
    const v = JSON.parse(text) as unknown;
    if (isRecordShape(v)) {
      const r = v as Partial<RudoCredentialRecord>;
      return {
        service,
        label: typeof r.label === "string" ? r.label : credentialDefinition(service)?.label ?? service,
        authType: typeof r.authType === "string" ? r.authType : credentialDefinition(service)?.authType ?? "token",
        fields: textFields(r.fields),
        updatedAt: typeof r.updatedAt === "string" ? r.updatedAt : "",
      };
    }
    if (typeof v === "string") return toRecord(service, v);
    if (v && typeof v === "object") return toRecord(service, v);
  } catch {
    // A bare token stored as text.
  }
  return toRecord(service, text);
}

const blank = (v: unknown) => typeof v !== "string" || !v.trim();

function isEmptyValue(value: unknown): boolean {
  if (value == null) return true;
  if (typeof value === "string") return !value.trim();
  if (typeof value !== "object") return false;
  const fields = isRecordShape(value) ? (value.fields as Record<string, unknown>) : (value as Record<string, unknown>);
  return !fields || Object.values(fields).every((v) => v == null || (typeof v === "string" && !v.trim()));
}

export function isConfigured(record: RudoCredentialRecord | null): boolean {
  if (!record) return false;
  const def = credentialDefinition(record.service);
  if (def?.localOnly) return true;
  return !blank(record.fields[primaryOf(record.service)]);
}

function profileRecord(raw: unknown): RudoCredentialRecord | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const service = typeof r.service === "string" ? r.service.trim().toLowerCase() : "";
  if (!isValidServiceId(service)) return null;
  const record = toRecord(service, { fields: r.fields });
  if (typeof r.updatedAt === "string") record.updatedAt = r.updatedAt;
  Object.values(record.fields).forEach(rememberSecret);
  return record;
}

async function writeLocal(record: RudoCredentialRecord): Promise<void> {
  await secureSet(credentialKey(record.service), JSON.stringify(record));
}

// ---- the interface ------------------------------------------------------------

export async function saveRudoCredential(service: string, value: unknown): Promise<RudoCredentialRecord | null> {
  if (!isValidServiceId(service)) throw new Error(INVALID_SERVICE);
  await settled();
  if (isEmptyValue(value)) {
    await secureDel(credentialKey(service));
    await secureDel(unscopedKey(service));
    try {
      await account.remove(service);
    } catch {
      // The local copy is gone; the profile's is removed at the next save.
    }
    announce();
    return null;
  }
  const record = toRecord(service, value);
  Object.values(record.fields).forEach(rememberSecret);
  await writeLocal(record);
  const def = credentialDefinition(service);
  try {
    if (account.signedIn() && !def?.localOnly) await account.save(record);
    else account.keep(record);
  } finally {
    announce();
  }
  return record;
}

export async function getRudoCredentialRecord(service: string, { forceCloud = false } = {}): Promise<RudoCredentialRecord | null> {
  if (!isValidServiceId(service)) return null;
  await settled();
  if (!forceCloud) {
    const scoped = parseRecord(service, await secureGet(credentialKey(service)));
    if (scoped) return scoped;
    const old = parseRecord(service, await secureGet(unscopedKey(service)));
    if (old) {
      await writeLocal(old);
      await secureDel(unscopedKey(service));
      return old;
    }
  }
  if (!account.signedIn()) return null;
  try {
    const list = await account.load({ force: forceCloud });
    const found = list.map(profileRecord).find((r) => r?.service === service) ?? null;
    if (found) await writeLocal(found);
    return found;
  } catch {
    return null;
  }
}

export async function getRudoCredential(service: string): Promise<RudoCredentialValue> {
  const record = await getRudoCredentialRecord(service);
  if (!record) return "";
  const filled = Object.entries(record.fields).filter(([, v]) => !blank(v));
  const primary = primaryOf(service);
  if (filled.length === 1 && filled[0][0] === primary) return filled[0][1];
  return Object.fromEntries(filled);
}

export type CredentialReference =
  | string
  | { credentialId?: string; service?: string; credentialProvider?: string; provider?: string };

function hasValue(v: RudoCredentialValue): boolean {
  return typeof v === "string" ? !!v.trim() : Object.keys(v).length > 0;
}

export function credentialCandidates(reference: CredentialReference): string[] {
  const ref = typeof reference === "string" ? { service: reference } : reference ?? {};
  const service = String(ref.service ?? "").trim();
  const primary = String(ref.credentialId ?? "").trim() || service;
  const provider = String(ref.credentialProvider ?? ref.provider ?? "").trim();
  const list = [primary, service, ...credentialProviders(provider || primary), ...(service ? credentialProviders(canonicalCredentialProvider(service)) : [])];
  const out: string[] = [];
  for (const id of list) if (isValidServiceId(id) && !out.includes(id)) out.push(id);
  return out;
}

export async function resolveRudoCredential(reference: CredentialReference): Promise<RudoCredentialValue> {
  for (const candidate of credentialCandidates(reference)) {
    const value = await getRudoCredential(candidate);
    if (hasValue(value)) return value;
  }
  if (!account.signedIn()) return "";
  const ref = typeof reference === "string" ? { service: reference } : reference ?? {};
  const provider = String(ref.credentialProvider ?? ref.provider ?? "").trim() || String(ref.credentialId ?? "").trim() || String(ref.service ?? "").trim();
  if (!provider) return "";
  try {
    const reply = (await account.resolve(provider)) as Record<string, unknown> | null;
    const source = (reply?.credential as Record<string, unknown> | undefined) ?? reply ?? {};
    const fields = textFields((source as Record<string, unknown>).fields ?? (source as Record<string, unknown>).selected ?? {});
    const filled = Object.entries(fields).filter(([, v]) => !blank(v));
    filled.forEach(([, v]) => rememberSecret(v));
    if (!filled.length) return "";
    return filled.length === 1 ? filled[0][1] : Object.fromEntries(filled);
  } catch {
    return "";
  }
}

export async function syncRudoCredentialsFromProfile({ force = false } = {}): Promise<RudoCredentialRecord[]> {
  await settled();
  if (!account.signedIn()) return [];
  const list = (await account.load({ force })).map(profileRecord).filter((r): r is RudoCredentialRecord => !!r);
  for (const record of list) await writeLocal(record);
  announce();
  return list;
}

export async function listRudoCredentialRecords({ sync = false } = {}): Promise<RudoCredentialRecord[]> {
  if (!account.signedIn()) return [];
  const list = sync ? await syncRudoCredentialsFromProfile({ force: true }) : (await account.load({})).map(profileRecord).filter((r): r is RudoCredentialRecord => !!r);
  const byService = new Map<string, RudoCredentialRecord>();
  for (const r of list) byService.set(r.service, r);
  return [...byService.values()];
}

export async function listConnectedServices({ sync = false } = {}): Promise<Set<string>> {
  await settled();
  const out = new Set<string>();
  if (account.signedIn()) {
    try {
      for (const r of await listRudoCredentialRecords({ sync })) if (isConfigured(r)) out.add(r.service);
    } catch {
      // The local store still answers.
    }
  }
  for (const def of INTEGRATION_CREDENTIALS) {
    if (out.has(def.service)) continue;
    if (isConfigured(parseRecord(def.service, await secureGet(credentialKey(def.service))))) out.add(def.service);
  }
  return out;
}

// Records of the first version lay in clear local storage. Each moves into
// the secure store and its clear copy goes only once the sealed one is
// written; the flag is set only when every record moved.
export async function migrateRudoCredentials(): Promise<number> {
  if (readText(SECURE_MIGRATED_FLAG) === "true") return 0;
  await settled();
  const keys: string[] = [];
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k && k.startsWith(LEGACY_LOCAL_PREFIX)) keys.push(k);
    }
  } catch {
    return 0;
  }
  let moved = 0;
  for (const key of keys) {
    const service = key.slice(LEGACY_LOCAL_PREFIX.length);
    const text = readText(key);
    if (!isValidServiceId(service) || text == null) {
      removeKey(key);
      continue;
    }
    const record = parseRecord(service, text);
    if (record && !(await secureGet(credentialKey(service)))) await writeLocal(record);
    removeKey(key);
    moved++;
  }
  writeText(SECURE_MIGRATED_FLAG, "true");
  if (moved) announce();
  return moved;
}

// ---- nodes ------------------------------------------------------------------------

export interface NodeCredentialBinding {
  provider: string;
  service: string;
  connected: boolean;
}

export function resolveNodeCredential(typeId: string, connected: Set<string> | string[], currentId?: string): NodeCredentialBinding | null {
  const provider = credentialProviderForNode(typeId);
  if (!provider) return null;
  const has = connected instanceof Set ? (s: string) => connected.has(s) : (s: string) => connected.includes(s);
  const services = credentialProviders(provider);
  const fallback = credentialServiceForNode(typeId) || services[0] || "";
  const current = String(currentId ?? "").trim();
  if (current && has(current) && (services.includes(current) || current === fallback)) return { provider, service: current, connected: true };
  const first = services.find(has);
  if (first) return { provider, service: first, connected: true };
  return { provider, service: fallback, connected: false };
}

export interface BindableNode {
  typeId?: string;
  type?: string;
  config?: Record<string, unknown>;
  [k: string]: unknown;
}

// Sets `credentialId` and `credentialProvider` in each node's config.
// Returns the same list when nothing changed, so an editor can compare by
// identity.
export function bindNodesToCredentials<T extends BindableNode>(nodes: T[], connected: Set<string> | string[]): T[] {
  let changed = false;
  const out = nodes.map((node) => {
    const typeId = String(node.typeId ?? node.type ?? "");
    const config = node.config ?? {};
    const current = typeof config.credentialId === "string" ? config.credentialId : "";
    const binding = resolveNodeCredential(typeId, connected, current);
    if (!binding) return node;
    if (config.credentialId === binding.service && config.credentialProvider === binding.provider) return node;
    changed = true;
    return { ...node, config: { ...config, credentialId: binding.service, credentialProvider: binding.provider } };
  });
  return changed ? out : nodes;
}
