// The provider accounts kept in the user's Zemora account, merged over this
// computer's list by id. The account may answer with keys it masked
// ("...abcd", "••••", "[redacted]"): such a key never replaces one this
// computer holds.
import type { CloudAccountRecord, PushedAccount } from "./accountCloud";
import { blankCounters, healRetired } from "./accountRecord";
import { getProvider } from "./catalogue";
import type { Account, AccountStatus } from "./types";

export function isUsableCloudKey(key: unknown): key is string {
  if (typeof key !== "string") return false;
  const k = key.trim();
  return k.length > 0 && !k.startsWith("...") && !/^[*•]+$/.test(k) && !/^\[?redacted\]?$/i.test(k);
}

// The keys kept in the account itself (not in a provider account) that
// become an account of their own here when this computer has none.
export const SYNCED_KEY_LABELS: Readonly<Record<string, string>> = { chatgpt: "OpenAI", claude: "Anthropic", groq: "Groq", gemini: "Gemini" };

// Ids end up in secure-store entry names ("key_<id>").
const ID = /^[A-Za-z0-9_.-]{1,120}$/;
const STATUSES: ReadonlySet<string> = new Set(["active", "disabled", "invalid-key"]);

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

export interface MergeResult {
  accounts: Account[];
  // Keys taken from the account, for the secure store.
  keys: Array<{ id: string; key: string }>;
  // The key field each stored record came with, sent back unchanged for an
  // account this computer holds no key for.
  cloudKeys: Map<string, string>;
  cloudHadAccounts: boolean;
  modelsReplaced: boolean;
  // This computer has accounts the account does not.
  localOnly: boolean;
}

// `accountKey` answers the key the user keeps in the account for a
// provider; `skip` are ids removed here since the last look.
export function mergeCloudAccounts(
  local: readonly Account[],
  records: readonly CloudAccountRecord[],
  accountKey: (provider: string) => string | null,
  skip: ReadonlySet<string> = new Set(),
): MergeResult {
  const accounts = local.map((a) => ({ ...a }));
  const byId = new Map(accounts.map((a) => [a.id, a]));
  const keys: MergeResult["keys"] = [];
  const cloudKeys = new Map<string, string>();
  let modelsReplaced = false;
  let cloudHadAccounts = false;
  const seen = new Set<string>();
  const takeKey = (a: Account, key: unknown) => {
    if (!isUsableCloudKey(key) || key.trim() === a.apiKey) return;
    a.apiKey = key.trim();
    keys.push({ id: a.id, key: a.apiKey });
  };
  records.forEach((r, i) => {
    if (!r || typeof r !== "object") return;
    const def = getProvider(text(r.provider));
    if (!def || def.managed) return;
    cloudHadAccounts = true;
    const id = ID.test(text(r.id)) ? text(r.id) : `${def.id}_cloud_${i}`;
    seen.add(id);
    if (skip.has(id)) return;
    let a = byId.get(id);
    if (!a) {
      const status = text(r.status);
      const n = accounts.filter((x) => x.provider === def.id).length + 1;
      a = { ...blankCounters(), id, provider: def.id, label: `${def.label} ${n}`, model: def.defaultModel, status: (STATUSES.has(status) ? status : "active") as AccountStatus };
      accounts.push(a);
      byId.set(id, a);
    }
    for (const field of ["label", "baseUrl", "model", "imageModel", "imageBaseUrl"] as const) {
      const v = text(r[field]);
      if (v) a[field] = v;
    }
    if (healRetired(a)) modelsReplaced = true;
    const key = typeof r.apiKey === "string" && r.apiKey ? r.apiKey : r.key;
    if (typeof key === "string" && key) cloudKeys.set(id, key);
    takeKey(a, key);
  });
  for (const [provider, name] of Object.entries(SYNCED_KEY_LABELS)) {
    const key = accountKey(provider);
    if (!isUsableCloudKey(key)) continue;
    const id = `cloud_${provider}`;
    let a = byId.get(id);
    if (!a) {
      if (skip.has(id) || accounts.some((x) => x.provider === provider)) continue;
      a = { ...blankCounters(), id, provider, label: `${name} (synced)`, model: getProvider(provider)?.defaultModel, status: "active" };
      accounts.push(a);
      byId.set(id, a);
    }
    takeKey(a, key);
  }
  return { accounts, keys, cloudKeys, cloudHadAccounts, modelsReplaced, localOnly: local.some((a) => !seen.has(a.id)) };
}

// The list as it goes back to the account: every account of this computer
// (the managed one is never among them), with its key.
export function accountsToPush(accounts: readonly Account[], cloudKeys: ReadonlyMap<string, string>): PushedAccount[] {
  return accounts.map((a) => ({
    id: a.id,
    provider: a.provider,
    label: a.label,
    apiKey: a.apiKey ?? cloudKeys.get(a.id),
    baseUrl: a.baseUrl,
    model: a.model,
    imageModel: a.imageModel,
    imageBaseUrl: a.imageBaseUrl,
    status: a.status,
  }));
}
