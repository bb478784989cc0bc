// The integrations hub's model: one card per provider the user connects
// (the managed relay is not one), its status from the account manager, and
// for a server on this computer whether anything answers at its address.
import type { ProviderDef } from "../providers/catalogue";

export type Probe = "unknown" | "reachable" | "unreachable";
export type Dot = "connected" | "off" | "pending" | "error";

export interface AccountView {
  id: string;
  provider: string;
  label?: string;
  model?: string;
  imageModel?: string;
  apiKey?: string;
  runnable: boolean;
}

export interface ProviderCard {
  def: ProviderDef;
  accounts: AccountView[];
  probe: Probe;
}

export const ZEMRUDO_APPS = [
  { id: "instagram", icon: "IG", label: "Instagram", description: "Auto-post reels, stories, captions" },
  { id: "slack-wf", icon: "SL", label: "Slack", description: "Send messages and notifications" },
  { id: "notion", icon: "NO", label: "Notion", description: "Create pages and database entries" },
  { id: "sheets", icon: "GS", label: "Google Sheets", description: "Read and write spreadsheet data" },
  { id: "gmail", icon: "GM", label: "Gmail", description: "Send and read emails" },
  { id: "twitter", icon: "X", label: "Twitter / X", description: "Post tweets and threads" },
  { id: "airtable", icon: "AT", label: "Airtable", description: "Manage records and databases" },
  { id: "discord", icon: "DC", label: "Discord", description: "Send messages to channels" },
] as const;

// Services a user signs in to rather than model providers with a key: they
// are connected in the connected services directory, not here.
export const CONNECTED_SERVICE_PROVIDERS: ReadonlySet<string> = new Set(["instagram"]);

export function providerCards(catalogue: readonly ProviderDef[], accounts: readonly AccountView[], probes: Readonly<Record<string, Probe>>): ProviderCard[] {
  return catalogue
    .filter((def) => !def.managed && !CONNECTED_SERVICE_PROVIDERS.has(def.id))
    .map((def) => ({ def, accounts: accounts.filter((a) => a.provider === def.id), probe: probes[def.id] ?? "unknown" }));
}

export function cardStatus(card: ProviderCard): { text: string; dot: Dot } {
  const runnable = card.accounts.filter((a) => a.runnable).length;
  if (!card.def.local) return runnable >= 1 ? { text: `${runnable} connected`, dot: "connected" } : { text: "Not connected", dot: "off" };
  if (runnable >= 1) return { text: "Running", dot: "connected" };
  if (card.probe === "unknown") return { text: "Checking", dot: "pending" };
  if (card.probe === "reachable") return { text: "Ready to add", dot: "pending" };
  return { text: "Not running", dot: "error" };
}

export function probeUrl(def: ProviderDef): string | null {
  if (!def.local || !def.baseUrl) return null;
  return def.baseUrl.replace(/\/+$/, "") + (def.pingPath ?? "/models");
}

// Any answer below 500 proves a server listens there (a 404 or 401 too).
export async function probeProvider(def: ProviderDef, fetcher: (url: string, init: RequestInit) => Promise<Response>, ms = 1_500): Promise<Probe> {
  const url = probeUrl(def);
  if (!url) return "unknown";
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), ms);
  try {
    const res = await fetcher(url, { method: "GET", credentials: "omit", cache: "no-store", signal: ctl.signal });
    return res.ok || res.status < 500 ? "reachable" : "unreachable";
  } catch {
    return "unreachable";
  } finally {
    clearTimeout(timer);
  }
}

export function keyPlaceholder(def: ProviderDef, account: AccountView | undefined): string {
  if (account?.apiKey) return "Leave blank to keep current key";
  return def.apiKeyHint || "Paste your API key";
}

export interface KeyDialogInput {
  label: string;
  model: string;
  imageModel: string;
  apiKey: string;
}

export type KeySave =
  | { kind: "update"; id: string; patch: Record<string, string> }
  | { kind: "add"; account: Record<string, string> }
  | { kind: "invalid"; error: string };

export const KEY_REQUIRED = "Enter an API key to connect this provider.";

// What saving the key dialog does: an existing account gets the patch (the
// key only when one was typed); a new one needs a key.
export function keySave(def: ProviderDef, account: AccountView | undefined, input: KeyDialogInput): KeySave {
  const patch: Record<string, string> = { label: input.label.trim() || def.label, model: input.model };
  if (def.imageModels?.length) patch.imageModel = input.imageModel;
  const key = input.apiKey.trim();
  if (account) return { kind: "update", id: account.id, patch: key ? { ...patch, apiKey: key } : patch };
  if (!key) return { kind: "invalid", error: KEY_REQUIRED };
  return { kind: "add", account: { provider: def.id, ...patch, apiKey: key } };
}
