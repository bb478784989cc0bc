// The cloud-kept keys and credentials as the account service returns them,
// put in one shape.
import { API_BASE_SETTING } from "../../lib/productApi";
import { isLoopbackBase } from "./request";
export interface ProviderAccount {
  provider?: string;
  apiKey?: string;
  key?: string;
  token?: string;
  [field: string]: unknown;
}

export interface IntegrationCredential {
  service: string;
  label: string;
  authType: string;
  fields: Record<string, unknown>;
  updatedAt: string;
}

export interface FullApiKeys {
  anthropic: string;
  openai: string;
  grok: string;
  gemini: string;
  providerAccounts: ProviderAccount[];
  integrationCredentials: IntegrationCredential[];
}

export interface ConnectorRecord {
  service: string;
  fields: Record<string, unknown>;
}

export const emptyKeys = (): FullApiKeys => ({
  anthropic: "",
  openai: "",
  grok: "",
  gemini: "",
  providerAccounts: [],
  integrationCredentials: [],
});

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const first = (...values: unknown[]): string => values.map(text).find((v) => v) ?? "";

const CREDENTIAL_SERVICE = /^[a-z0-9_-]{1,80}$/;
export const CONNECTOR_SERVICE = /^[a-z0-9_.-]{1,120}$/;

export function credentialService(raw: unknown): string | null {
  const s = text(raw).trim().toLowerCase();
  return CREDENTIAL_SERVICE.test(s) ? s : null;
}

export function normalizeCredential(raw: unknown, now = () => new Date().toISOString()): IntegrationCredential | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const service = credentialService(r.service);
  if (!service) return null;
  const fields = r.fields && typeof r.fields === "object" && !Array.isArray(r.fields) ? { ...(r.fields as Record<string, unknown>) } : {};
  return {
    service,
    label: (text(r.label).trim() || service).slice(0, 120),
    authType: (text(r.authType).trim() || "token").slice(0, 40),
    fields,
    updatedAt: text(r.updatedAt) || now(),
  };
}

export function sortedCredentials(list: IntegrationCredential[]): IntegrationCredential[] {
  return [...list].sort((a, b) => (a.service < b.service ? -1 : a.service > b.service ? 1 : 0));
}

export function normalizeKeys(raw: unknown): FullApiKeys {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const credentials = Array.isArray(r.integrationCredentials)
    ? r.integrationCredentials.map((c) => normalizeCredential(c)).filter((c): c is IntegrationCredential => !!c)
    : [];
  return {
    anthropic: first(r.anthropic, r.claude),
    openai: first(r.openai, r.chatgpt),
    grok: first(r.grok, r.groq),
    gemini: text(r.gemini),
    providerAccounts: Array.isArray(r.providerAccounts) ? (r.providerAccounts.filter((a) => a && typeof a === "object") as ProviderAccount[]) : [],
    integrationCredentials: credentials,
  };
}

// The connector catalogue as the credential records give it.
export function connectorCatalogue(keys: FullApiKeys, credentials: IntegrationCredential[]): ConnectorRecord[] {
  const out: ConnectorRecord[] = credentials.map((c) => ({ service: c.service, fields: { ...c.fields } }));
  if (keys.openai) out.push({ service: "openai", fields: { apiKey: keys.openai } });
  if (keys.gemini) out.push({ service: "gemini", fields: { apiKey: keys.gemini } });
  for (const a of keys.providerAccounts) {
    const key = first(a.apiKey, a.key);
    const provider = text(a.provider).toLowerCase();
    if (provider && key) out.push({ service: provider, fields: { apiKey: key, token: first(a.token, key) } });
  }
  return out;
}

const PROVIDER_ALIAS: Record<string, string> = {
  chatgpt: "openai",
  openai: "openai",
  claude: "anthropic",
  anthropic: "anthropic",
  groq: "grok",
  grok: "grok",
  gemini: "gemini",
};

export function canonicalProvider(provider: string): string {
  const p = String(provider ?? "").toLowerCase();
  return PROVIDER_ALIAS[p] ?? p;
}

// A profile's key that the service masked ("" or "...abcd") is no key.
export function usableProfileKey(value: unknown): string | null {
  const v = text(value);
  return v && !v.startsWith("...") ? v : null;
}

// Keys travel only to an account server on https or on this computer: over
// plain http anywhere else anyone on the way could read them.
export function keyTransportAllowed(base: string): boolean {
  try {
    const url = new URL(base);
    return url.protocol === "https:" || (url.protocol === "http:" && isLoopbackBase(base));
  } catch {
    return false;
  }
}

// Why keys may not go to these addresses, or null when they may.
export function keyTransportRefusal(bases: string[]): string | null {
  const bad = bases.find((b) => !keyTransportAllowed(b));
  if (bad === undefined) return null;
  let shown = bad;
  try {
    shown = new URL(bad).origin;
  } catch {
    // Shown as configured.
  }
  return `Keys are sent only to an account server on https or on this computer; ${shown} is neither. Set ${API_BASE_SETTING} to an https address.`;
}
