// The user's Zemora account as the model router sees it: whether a session
// is open, the provider keys kept there, the relays, and the provider
// accounts stored with it. The account service's client fills this in at
// start (the router never imports that client); until then, and in tests
// that give none, there is no account.
import type { Account } from "./types";

// A provider account as the account service stores it: nothing in it is
// trusted to have any shape.
export type CloudAccountRecord = Record<string, unknown>;

// What this computer sends back: the whole list, keys included.
export type PushedAccount = Pick<Account, "id" | "provider" | "label" | "apiKey" | "baseUrl" | "model" | "imageModel" | "imageBaseUrl"> & { status: string };

export interface RelayChatBody {
  model: string;
  messages: unknown[];
  max_tokens?: number;
}

export interface CompatibleRelayBody {
  provider: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  messages: unknown[];
  max_tokens?: number;
  temperature?: number;
  testOnly?: boolean;
}

export interface AccountCloud {
  // An account server address is set.
  configured(): boolean;
  // A session that is not a guest's.
  signedIn(): boolean;
  // Who is signed in (null until the profile is known), so one user's
  // accounts are never merged into the next one's.
  identity(): string | null;
  // This window keeps the accounts in step with the account (the first
  // main window; the others only read what it stored).
  syncsHere(): boolean;
  onChange(listener: () => void): () => void;
  // The key the user keeps in the account for a provider, or null.
  getAPIKey(provider: string): string | null;
  chat(body: RelayChatBody, signal?: AbortSignal): Promise<unknown>;
  chatStream(body: RelayChatBody, onToken: (text: string) => void, signal?: AbortSignal, onUsage?: (usage: Record<string, unknown>) => void): Promise<string>;
  // The provider's own answer, whatever its status.
  compatible(body: CompatibleRelayBody, signal?: AbortSignal): Promise<{ status: number; ok: boolean; text: string }>;
  providerLimits(body: { provider: string; apiKey: string; model?: string }): Promise<unknown>;
  loadAccounts(): Promise<CloudAccountRecord[]>;
  saveAccounts(accounts: PushedAccount[]): Promise<boolean>;
  // The address and token for the account service's own chat layers: null
  // unless signed in (not as a guest) to a configured server; `refused`
  // when that server is one the token must not travel to.
  relaySession?(): RelaySession | null;
}

export type RelaySession = { base: string; token: string } | { refused: string };

// The relays' session as the router may use it now.
export function relaySession(): RelaySession | null {
  return installed?.relaySession?.() ?? null;
}

let installed: AccountCloud | null = null;
const installListeners = new Set<(cloud: AccountCloud | null) => void>();

export function installAccountCloud(cloud: AccountCloud | null): void {
  installed = cloud;
  installListeners.forEach((l) => l(cloud));
}

export function installedAccountCloud(): AccountCloud | null {
  return installed;
}

export function onAccountCloudInstalled(listener: (cloud: AccountCloud | null) => void): () => void {
  installListeners.add(listener);
  return () => installListeners.delete(listener);
}
