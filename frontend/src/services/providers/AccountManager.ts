// Every model call of the front end goes through one AccountManager: the
// user's accounts, their health and rotation, and the routed call. Keys live
// only in the sealed secure store ("key_<id>"); the rest of each account is
// plain local storage. The page holds ONE instance (`accountManager()`):
// several instances each saving the whole list would lose each other's
// updates.
import { readJson, readText, writeJson, writeText } from "../../lib/storage";
import { rememberSecret } from "../../lib/redact";
import { codexCli, claudeCodeCli, localRuntime } from "../../lib/nativeCommands";
import { errorText, isNotAvailableYet } from "../../lib/invoke";
import { parseCliLine } from "./cliEvents";
import { CLI_PROVIDER_ADAPTER, cliRouterAdapters } from "../cli/routerAdapters";
import { secureDel, secureGetAll, secureSet, migrateFromLocalStorage } from "../secureStore";
import { resumeSavedModelInBackground } from "../localRuntime/localRuntime";
import { fetchGitHubRepos, fetchGitHubUser, getGitHubUser, setGitHubUser, type GitHubRepo, type GitHubUser } from "./github";
import {
  AUTO_MODELS,
  CLI_PROVIDERS,
  PROVIDERS,
  addCustomProviderDef,
  allProviders,
  API_ROOTS,
  getProvider,
  isChatProvider,
  isRetiredModel,
  type CustomProviderInput,
} from "./catalogue";
import {
  EMPTY_REPLY,
  ProviderError,
  abortError,
  classifyProviderError,
  extractResetTimestamp,
  extractRetryAfterMs,
  isAbort,
  isModelGoneError,
  isWorthAnotherAccount,
  sanitizeError,
  switchReason,
  type ErrorCategory,
} from "./errors";
import { canSeeImages, hasImages, imagesNotSeen, withoutImages } from "./vision";
import { anthropicCall, copilotCall, estimateTokens, geminiCall, oaiCompat, ollamaCall, ollamaTags, post, promptText, type AdapterRequest, type Prompt, type Usage } from "./adapters";
import { NO_API_BASE } from "../../lib/productApi";
import { installedAccountCloud, onAccountCloudInstalled, type AccountCloud } from "./accountCloud";
import { blankCounters, healRetired, isUsableKey, reactivate } from "./accountRecord";
import { accountsToPush, mergeCloudAccounts } from "./cloudSync";
import { chatRelayCall, compatibleRelayCall, compatibleSender, managedCall, relayProviderFor, relayRoute, retriesThroughRelay, type RelayRequest } from "./relays";
import { orderFreeTierAccounts, planRoute as plan, utcDay, type ProviderMode } from "./routing";
import { classifyFreeTier } from "./freeTier";
import { costTracker } from "./costTracker";
import type { Account, AccountStatus, Health, Route, RouteOptions } from "./types";

export const ACCOUNTS_KEY = "zemra_accounts_meta_v4";
// The account the user made active, restored at the next start while it can run.
export const ACTIVE_ACCOUNT_KEY = "zemra_active_account_v1";
export const FALLBACK_PRIORITY_KEY = "zemra_accounts_fallback_priority_v1";
export const PROVIDER_MODE_KEY = "zemra_ai_provider_mode_v1";
export const MIRROR_OPT_IN_KEY = "zemra_account_mirror_opt_in_v1";
export const LOCAL_ACCOUNT_ID = "zem-local-default";
export const LOCAL_ACCOUNT_LABEL = "Zem Local AI (Qwen / Llama)";
export const MAX_ATTEMPTS = 5;
const ERROR_BENCH_MS = 120_000;
const QUOTA_DEFAULT_MS = 86_400_000;
const MODEL_CACHE_MS = 120_000;

// The user's Zemora account as the panel shows it: whether there is one to
// sign in to, the session, the choice to keep the accounts there, and how
// the last exchange with it went.
export interface CloudStatus {
  configured: boolean;
  signedIn: boolean;
  keepInAccount: boolean;
  state: "idle" | "syncing" | "synced" | "failed";
  syncedAt?: number;
  error?: string;
  keptAt?: number;
  keepError?: string;
}

export interface StatusSnapshot {
  accounts: Array<Omit<Account, "apiKey"> & { apiKey?: string; runnable: boolean }>;
  activeId: string | null;
  active: (Omit<Account, "apiKey"> & { runnable: boolean }) | null;
  cloud: CloudStatus;
  toast?: string;
  toastType?: "info" | "warn";
}

export interface SwitchEvent {
  from: string;
  to: string;
  reason: string;
  at: number;
}

export interface CallOptions {
  onToken?: (text: string) => void;
  onStep?: (step: { label: string; detail?: string; path?: string }) => void;
  model?: string;
  signal?: AbortSignal;
  routeOptions?: RouteOptions;
  maxTokens?: number;
  thinking?: { enabled?: boolean; budgetTokens?: number } | boolean;
  // Sent as the system message where the provider has one.
  system?: string;
  // Told when the account that answers cannot see the request's images.
  onNotice?: (text: string) => void;
}

export interface Diagnostics {
  correlationId: string;
  routingMode: string;
  candidatesConsidered: number;
  providerSelected: string;
  selectionReason: string;
  modelIdentifier: string;
  attemptNumber: number;
  failureCategory: ErrorCategory | null;
  httpStatus: number | null;
  fallbackProviderSelected: string | null;
  totalDurationMs: number;
  success: boolean;
  responseValidated: boolean;
  isLocal: boolean;
}

export { isUsableKey };

// Routing waits this long at most for a sync with the account in flight.
export const SYNC_WAIT_MS = 3000;
const LOCAL_OLLAMA = "http://127.0.0.1:11434";

// The managed cloud account: never stored, one state for the whole page,
// started afresh for each signed-in user.
export const MANAGED_ACCOUNT_ID = "zemcloud_managed";

function freshManaged(): Account {
  return { ...blankCounters(), id: MANAGED_ACCOUNT_ID, provider: "zemcloud", label: PROVIDERS.zemcloud.label, model: PROVIDERS.zemcloud.defaultModel, status: "active" };
}

let managed: Account = freshManaged();
// The signed-in user the managed state belongs to.
let managedFor: string | null = null;

function month(ms: number): string {
  return new Date(ms).toISOString().slice(0, 7);
}

function rand5(): string {
  return Math.random().toString(36).slice(2, 7).padEnd(5, "0");
}

const FORBIDDEN_PATCH = new Set(["__proto__", "constructor", "prototype", "id"]);
const RECOVERABLE: ReadonlySet<AccountStatus> = new Set(["error", "limited", "quota-exhausted"]);

function sameOrigin(a: string, b: string): boolean {
  try {
    return new URL(a).origin === new URL(b).origin;
  } catch {
    return false;
  }
}

export type FetchProbe = (url: string, timeoutMs: number) => Promise<Response | null>;

async function probe(url: string, timeoutMs: number): Promise<Response | null> {
  try {
    return await post(url, undefined, {}, undefined, timeoutMs, "GET");
  } catch {
    return null;
  }
}

export class AccountManager {
  private accounts: Account[] = [];
  private removed = new Set<string>();
  private activeId: string | null = null;
  private readonly health = new Map<string, Health>();
  private ready: Promise<void> | null = null;
  private readonly listeners = new Set<(s: StatusSnapshot) => void>();
  private readonly switchListeners = new Set<(e: SwitchEvent) => void>();
  private readonly healing = new Set<string>();
  private readonly modelCache = new Map<string, { at: number; models: string[] }>();
  private session = { startedAt: Date.now(), totalIn: 0, totalOut: 0, byAccount: {} as Record<string, { input: number; output: number }> };
  now: () => number = () => Date.now();
  probe: FetchProbe = probe;

  constructor(opts: { onChange?: (s: StatusSnapshot) => void; onSwitch?: (e: SwitchEvent) => void; cloud?: AccountCloud | null } = {}) {
    if (opts.onChange) this.listeners.add(opts.onChange);
    if (opts.onSwitch) this.switchListeners.add(opts.onSwitch);
    this.cloud = opts.cloud ?? null;
  }

  subscribe(listener: (s: StatusSnapshot) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onSwitch(listener: (e: SwitchEvent) => void): () => void {
    this.switchListeners.add(listener);
    return () => this.switchListeners.delete(listener);
  }

  // ---- the user's Zemora account ------------------------------------------

  private cloud: AccountCloud | null;
  private stopWatchingCloud: (() => void) | null = null;
  // The signed-in user last seen, and the one whose accounts were last
  // merged here.
  private identitySeen: string | null = null;
  private syncedFor: string | null = null;
  private syncing: Promise<void> | null = null;
  private keeping: Promise<void> = Promise.resolve();
  private cloudKeys = new Map<string, string>();
  private syncState: Pick<CloudStatus, "state" | "syncedAt" | "error" | "keptAt" | "keepError"> = { state: "idle" };
  private loaded = false;

  setAccountCloud(cloud: AccountCloud | null): void {
    this.stopWatchingCloud?.();
    this.stopWatchingCloud = null;
    this.cloud = cloud;
    if (this.loaded) this.watchCloud();
  }

  // The account while a session is open (relays and keys), else null.
  private signedInCloud(): AccountCloud | null {
    return this.cloud?.signedIn() ? this.cloud : null;
  }

  private signedInIdentity(): string | null {
    return this.signedInCloud()?.identity() ?? null;
  }

  private watchCloud(): void {
    if (!this.cloud) return;
    this.stopWatchingCloud = this.cloud.onChange(() => this.cloudChanged());
    this.cloudChanged();
  }

  // A sign-in, a sign-out or another user: the managed account starts
  // afresh, and the new user's accounts are fetched.
  private cloudChanged(): void {
    const who = this.signedInIdentity();
    if (who !== managedFor) {
      managedFor = who;
      managed = freshManaged();
    }
    if (who !== this.identitySeen) {
      this.identitySeen = who;
      this.cloudKeys.clear();
      if (!who) {
        this.syncedFor = null;
        this.syncState = { state: "idle" };
      }
    }
    if (who && this.syncedFor !== who && !this.syncing && this.cloud?.syncsHere()) void this.syncWithCloud();
    if (this.loaded) this.emit();
  }

  keepsInAccount(): boolean {
    return readText(MIRROR_OPT_IN_KEY) === "1";
  }

  // The user's choice to keep this list, keys included, in their Zemora
  // account. Turned on, the list goes there at once.
  setKeepInAccount(on: boolean): void {
    const saved = writeText(MIRROR_OPT_IN_KEY, on ? "1" : "0");
    if (!saved.ok) throw new Error(`The choice could not be saved: ${saved.error}`);
    if (on) this.keepInCloud();
    this.emit();
  }

  // Fetches the accounts kept in the user's Zemora account and merges them
  // over this computer's. Never fails: how it went is in the status.
  syncWithCloud(): Promise<void> {
    if (!this.syncing) this.syncing = this.runSync().finally(() => (this.syncing = null));
    return this.syncing;
  }

  private async runSync(): Promise<void> {
    const cloud = this.cloud;
    const who = this.signedInIdentity();
    if (!cloud || !who) return;
    this.syncState = { ...this.syncState, state: "syncing" };
    this.emit();
    try {
      const records = await cloud.loadAccounts();
      if (this.signedInIdentity() !== who) return;
      const merged = mergeCloudAccounts(this.accounts, records, (p) => cloud.getAPIKey(p), this.removed);
      this.accounts = merged.accounts;
      this.cloudKeys = merged.cloudKeys;
      this.syncedFor = who;
      this.save();
      const unsealed: string[] = [];
      for (const { id, key } of merged.keys) {
        rememberSecret(key);
        await secureSet(`key_${id}`, key).catch((e: unknown) => unsealed.push(sanitizeError(errorText(e), 120)));
      }
      this.syncState = {
        ...this.syncState,
        state: "synced",
        syncedAt: this.now(),
        error: unsealed.length ? `${unsealed.length} key(s) from your Zemora account could not be sealed on this computer and are used for this session only: ${unsealed[0]}` : undefined,
      };
      if ((!merged.cloudHadAccounts && this.accounts.length) || merged.modelsReplaced || merged.localOnly) await this.pushAccounts(cloud);
    } catch (error) {
      this.syncState = { ...this.syncState, state: "failed", error: sanitizeError(errorText(error), 240) };
    }
    this.emit();
  }

  // Sends the whole list, keys included, when the user chose to keep it in
  // the account: after the account's own list was merged here, so nothing
  // kept there only is dropped.
  private keepInCloud(): void {
    if (!this.cloud || !this.signedInIdentity() || !this.keepsInAccount()) return;
    this.keeping = this.keeping.then(async () => {
      if (this.syncing) await this.syncing;
      const who = this.signedInIdentity();
      if (!who || !this.cloud || !this.keepsInAccount()) return;
      if (this.syncedFor !== who) await this.syncWithCloud();
      if (this.syncedFor !== who) {
        this.syncState = { ...this.syncState, keepError: "the accounts already there could not be read first." };
        this.emit();
        return;
      }
      await this.pushAccounts(this.cloud);
    }).catch((error: unknown) => {
      this.syncState = { ...this.syncState, keepError: sanitizeError(errorText(error), 240) };
      this.emit();
    });
  }

  private async pushAccounts(cloud: AccountCloud): Promise<void> {
    if (!this.keepsInAccount()) return;
    try {
      await cloud.saveAccounts(accountsToPush(this.accounts, this.cloudKeys));
      this.syncState = { ...this.syncState, keptAt: this.now(), keepError: undefined };
    } catch (error) {
      this.syncState = { ...this.syncState, keepError: sanitizeError(errorText(error), 240) };
    }
    this.emit();
  }

  private async syncSettled(): Promise<void> {
    if (!this.syncing) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([this.syncing, new Promise<void>((r) => (timer = setTimeout(r, SYNC_WAIT_MS)))]);
    clearTimeout(timer);
  }

  private cloudStatus(): CloudStatus {
    return { configured: !!this.cloud?.configured(), signedIn: !!this.signedInCloud(), keepInAccount: this.keepsInAccount(), ...this.syncState };
  }

  // The key an account is used with: its own, else the one the user keeps
  // in their Zemora account for the provider.
  private keyFor(a: Account): string | undefined {
    if (isUsableKey(a.apiKey)) return a.apiKey;
    const kept = this.cloud?.getAPIKey(a.provider);
    return isUsableKey(kept) ? kept : undefined;
  }

  private byId(id: string): Account | undefined {
    return id === MANAGED_ACCOUNT_ID ? managed : this.accounts.find((x) => x.id === id);
  }

  // The managed account first while a session is open, then the stored ones.
  private everyAccount(): Account[] {
    return this.signedInCloud() ? [managed, ...this.accounts] : this.accounts;
  }

  // The provider's own limits as the account service reports them, kept on
  // the account. The key goes along (only to an https or loopback server).
  async refreshProviderLimits(id: string): Promise<unknown> {
    await this.init();
    const a = this.byId(id);
    if (!a) throw new Error(`Account "${id}" not found`);
    if (!this.cloud?.configured()) throw new Error(NO_API_BASE);
    const limits = await this.cloud.providerLimits({ provider: a.provider, apiKey: this.keyFor(a) ?? "", model: a.model });
    a.liveLimits = limits;
    this.save();
    this.emit();
    return limits;
  }

  // ---- loading ----------------------------------------------------------

  init(): Promise<void> {
    if (!this.ready) {
      this.ready = this.load();
      this.ready.catch(() => {
        this.ready = null;
      });
    }
    return this.ready;
  }

  whenReady(): Promise<void> {
    return this.init();
  }

  private async load(): Promise<void> {
    await migrateFromLocalStorage().catch(() => undefined);
    const stored = readJson<unknown>(ACCOUNTS_KEY, []);
    const keys = await secureGetAll().catch(() => ({}) as Record<string, string>);
    const list: Account[] = [];
    for (const raw of Array.isArray(stored) ? stored : []) {
      if (!raw || typeof raw !== "object" || typeof (raw as Account).id !== "string" || typeof (raw as Account).provider !== "string") continue;
      const a = { ...blankCounters(), ...(raw as Account) } as Account;
      if (typeof a.status !== "string") a.status = "active";
      delete (a as { apiKey?: string }).apiKey;
      const key = keys[`key_${a.id}`];
      if (key) a.apiKey = key;
      healRetired(a);
      list.push(a);
    }
    const seeded = /^(?:Ollama Local|GPT Account [1-4]|Claude Pro [12]|GitHub Copilot)$/;
    const keyless = (a: Account) => !getProvider(a.provider)?.local && !a.apiKey && !(a.provider === "copilot" && keys.github_token) && !this.keyFor(a);
    this.accounts = list.filter((a) => !(seeded.test(a.label) && keyless(a)));
    this.githubToken = keys.github_token;
    const chosen = readText(ACTIVE_ACCOUNT_KEY);
    this.activeId = (this.accounts.find((a) => a.id === chosen && a.status === "active") ?? this.accounts.find((a) => a.status === "active"))?.id ?? null;
    this.save();
    this.loaded = true;
    this.emit();
    // The user's Zemora account is watched (and its accounts fetched) in
    // the background; routing waits a moment for that.
    this.watchCloud();
    this.localResume = this.resumeLocalModel();
  }

  // Settles once the start-up resume of the saved local model is over (its
  // account then exists when a model came up).
  localResume: Promise<void> = Promise.resolve();

  // In the background: the saved (or first downloaded) local model comes
  // back up, and whatever port the native runtime then reports gets the
  // local account.
  private async resumeLocalModel(): Promise<void> {
    const resumed = await resumeSavedModelInBackground().catch(() => null);
    let port = resumed?.port ?? null;
    if (!port) {
      const st = await localRuntime.status<{ port?: number; model?: string } | null>().catch(() => null);
      port = typeof st?.port === "number" ? st.port : null;
    }
    if (port) await this.connectLocalModel(port, resumed?.model);
  }

  // The local model server listens on `port`: the fixed local account talks
  // to it, and becomes active when nothing runnable is.
  async connectLocalModel(port: number, model?: string): Promise<Account> {
    await this.init();
    const baseUrl = `http://127.0.0.1:${port}/v1`;
    let a = this.accounts.find((x) => x.id === LOCAL_ACCOUNT_ID);
    if (!a) {
      a = { ...blankCounters(), id: LOCAL_ACCOUNT_ID, provider: "zem-local", label: LOCAL_ACCOUNT_LABEL, model: model || "local", baseUrl, status: "active" };
      this.removed.delete(a.id);
      this.accounts.push(a);
    } else {
      a.baseUrl = baseUrl;
      if (model) a.model = model;
      this.reactivate(a);
    }
    this.health.delete(a.id);
    const current = this.activeId ? this.byId(this.activeId) : undefined;
    if (!current || !this.isRunnable(current)) this.activeId = a.id;
    this.save();
    this.keepInCloud();
    this.emit();
    return a;
  }

  private githubToken: string | undefined;

  // ---- persistence ------------------------------------------------------

  // Merges by id into what is stored, so an account another window added or
  // changed in the meantime is kept; keys never reach this list.
  private save(): void {
    const stored = readJson<unknown>(ACCOUNTS_KEY, []);
    const mine = new Map(this.accounts.map((a) => [a.id, a]));
    const out: Array<Omit<Account, "apiKey">> = [];
    const seen = new Set<string>();
    for (const raw of Array.isArray(stored) ? stored : []) {
      const id = (raw as Account)?.id;
      if (typeof id !== "string" || this.removed.has(id) || seen.has(id)) continue;
      seen.add(id);
      const a = mine.get(id);
      if (a) out.push(this.strip(a));
      else out.push(raw as Account);
    }
    for (const a of this.accounts) if (!seen.has(a.id)) out.push(this.strip(a));
    writeJson(ACCOUNTS_KEY, out);
  }

  private strip(a: Account): Omit<Account, "apiKey"> {
    const { apiKey: _k, ...rest } = a;
    void _k;
    return rest;
  }

  // ---- status -----------------------------------------------------------

  // A cloud account can be used with its own key, the key kept in the
  // user's Zemora account, or (signed in) the account service's relay.
  private hasCredentials(a: Account): boolean {
    return !!this.keyFor(a) || relayRoute(a.provider, !!this.signedInCloud()).chatRelayFirst;
  }

  private effectiveStatus(a: Account): AccountStatus {
    const def = getProvider(a.provider);
    if (!def) return "disabled";
    if (def.local && this.health.get(a.id) && !this.health.get(a.id)!.healthy) return "disabled";
    if (a.provider === "copilot") return this.keyFor(a) || this.githubToken ? a.status : "disabled";
    if (!def.local && !def.cliAuth && !def.managed && !this.hasCredentials(a)) return "disabled";
    return a.status;
  }

  getStatus(extra: { toast?: string; toastType?: "info" | "warn" } = {}): StatusSnapshot {
    this.unbenchExpiredAccounts();
    const now = this.now();
    const all = this.everyAccount();
    for (const a of all) {
      if (a.status === "limited" && a.benchedAt && now - a.benchedAt >= 60_000 && now - a.benchedAt >= (a.retryAfterMs ?? 0)) reactivate(a);
      if (a.status === "error" && a.benchedAt && now - a.benchedAt >= ERROR_BENCH_MS) reactivate(a);
    }
    const view = all.map((a) => ({ ...this.strip(a), apiKey: a.apiKey ? "••••" : undefined, status: this.effectiveStatus(a), runnable: this.isRunnable(a) }));
    if (!this.activeId || !view.find((a) => a.id === this.activeId && a.runnable)) this.activeId = view.find((a) => a.runnable)?.id ?? null;
    const active = view.find((a) => a.id === this.activeId) ?? null;
    return { accounts: view, activeId: this.activeId, active, cloud: this.cloudStatus(), ...extra };
  }

  // The key of an account, for helpers that send the request themselves.
  keyOf(id: string): string | undefined {
    const a = this.byId(id);
    return a ? this.keyFor(a) : undefined;
  }

  // The managed account (while signed in) and every stored one, without keys.
  getAll(): Array<Omit<Account, "apiKey">> {
    return this.everyAccount().map((a) => this.strip(a));
  }

  private emit(extra: { toast?: string; toastType?: "info" | "warn" } = {}): void {
    const snapshot = this.getStatus(extra);
    this.listeners.forEach((l) => {
      try {
        l(snapshot);
      } catch {
        // A listener's fault is its own.
      }
    });
  }

  // ---- runnable and benched ---------------------------------------------

  isTemporarilyBenched(a: Account): boolean {
    const now = this.now();
    if (a.status === "quota-exhausted") {
      if (a.quotaResetAt && now < a.quotaResetAt) return true;
      reactivate(a);
      return false;
    }
    if (a.status === "limited" || a.status === "error") {
      if (!a.benchedAt) {
        a.benchedAt = now;
        return true;
      }
      const wait = a.status === "limited" ? a.retryAfterMs ?? 60_000 : ERROR_BENCH_MS;
      if (now - a.benchedAt < wait) return true;
      reactivate(a);
    }
    return false;
  }

  isRunnable(a: Account): boolean {
    const def = getProvider(a.provider);
    if (!def || !isChatProvider(def)) return false;
    if (this.isTemporarilyBenched(a)) return false;
    if (a.status !== "active" && !RECOVERABLE.has(a.status)) return false;
    if (def.managed) return a.id === MANAGED_ACCOUNT_ID && !!this.signedInCloud();
    if (def.local) return this.health.get(a.id)?.healthy ?? true;
    if (a.provider === "gemini-cli") return isUsableKey(a.apiKey);
    if (def.cliAuth) return true;
    if (a.provider === "copilot") return !!this.keyFor(a) || !!this.githubToken;
    return this.hasCredentials(a);
  }

  private reactivate(a: Account): void {
    reactivate(a);
  }

  unbenchExpiredAccounts(): void {
    for (const a of this.everyAccount()) if (a.status === "quota-exhausted" || a.status === "limited" || a.status === "error") this.isTemporarilyBenched(a);
  }

  // ---- account management -----------------------------------------------

  async add(opts: Partial<Account> & { provider: string }): Promise<Account> {
    await this.init();
    const def = getProvider(opts.provider);
    if (!def) throw new Error(`Unknown provider "${opts.provider}"`);
    if (opts.provider === "zem-local") {
      const same = this.accounts.find((a) => a.provider === "zem-local" && a.model === (opts.model ?? def.defaultModel));
      if (same) {
        this.reactivate(same);
        if (opts.baseUrl) same.baseUrl = opts.baseUrl;
        this.save();
        this.emit();
        return same;
      }
    }
    const n = this.accounts.filter((a) => a.provider === def.id).length + 1;
    const account: Account = {
      ...blankCounters(),
      id: opts.id ?? `${def.id}_${this.now()}`,
      provider: def.id,
      label: opts.label?.trim() || `${def.label} ${n}`,
      model: opts.model || def.defaultModel,
      status: "active",
    };
    for (const k of ["baseUrl", "imageModel", "imageBaseUrl", "videoModel", "ttsModel", "lipsyncModel", "musicModel"] as const) if (opts[k]) account[k] = String(opts[k]).trim();
    while (this.accounts.some((a) => a.id === account.id)) account.id = `${def.id}_${this.now()}_${rand5()}`;
    const key = opts.apiKey?.trim();
    if (key) {
      try {
        await secureSet(`key_${account.id}`, key);
      } catch (error) {
        throw new Error(`Failed to save API key securely: ${sanitizeError(errorText(error))}. Account not added.`);
      }
      account.apiKey = key;
    }
    this.removed.delete(account.id);
    this.accounts.push(account);
    if (!this.activeId) this.activeId = account.id;
    this.save();
    this.keepInCloud();
    this.emit();
    return account;
  }

  async update(id: string, patch: Partial<Account>): Promise<Account> {
    await this.init();
    const a = this.accounts.find((x) => x.id === id);
    if (!a) throw new Error(`Account "${id}" not found`);
    const clean: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(patch)) if (!FORBIDDEN_PATCH.has(k)) clean[k] = v;
    if (typeof clean.apiKey === "string") {
      const key = clean.apiKey.trim();
      try {
        if (key) await secureSet(`key_${id}`, key);
        else await secureDel(`key_${id}`);
      } catch (error) {
        throw new Error(`Failed to save API key: ${sanitizeError(errorText(error))}`);
      }
      delete clean.apiKey;
      a.apiKey = key || undefined;
      this.reactivate(a);
    }
    Object.assign(a, clean);
    this.save();
    this.keepInCloud();
    this.emit();
    return a;
  }

  async remove(id: string): Promise<void> {
    await this.init();
    this.accounts = this.accounts.filter((a) => a.id !== id);
    this.removed.add(id);
    this.health.delete(id);
    await secureDel(`key_${id}`).catch(() => undefined);
    if (this.activeId === id) this.activeId = null;
    this.save();
    this.keepInCloud();
    this.emit();
  }

  setActive(id: string): void {
    const a = this.byId(id);
    if (a && this.isRunnable(a)) {
      this.activeId = id;
      writeText(ACTIVE_ACCOUNT_KEY, id);
      this.emit();
      return;
    }
    this.activeId = this.everyAccount().find((x) => this.isRunnable(x))?.id ?? null;
    this.emit({ toast: `Warning ${a?.label ?? id} is not ready. Add credentials or start the local provider.`, toastType: "warn" });
  }

  resetAccount(id: string): void {
    const a = this.byId(id);
    if (!a) return;
    this.reactivate(a);
    this.health.delete(id);
    this.save();
    this.emit();
  }

  resetProviderHealth(id: string): void {
    this.health.delete(id);
    this.resetAccount(id);
  }

  resetAllTroubledAccounts(): void {
    for (const a of this.everyAccount())
      if (a.status === "error" || a.status === "limited" || a.status === "disabled" || a._streak || a.benchedAt) this.reactivate(a);
    this.save();
    this.emit();
  }

  markProviderFailure(id: string, message: string, isTransient = false): void {
    const a = this.byId(id);
    if (!a) return;
    if (!isTransient) this.applyFailure(a, message, "QUOTA_EXHAUSTED");
    if (this.activeId === id) this.activeId = this.everyAccount().find((x) => x.id !== id && this.isRunnable(x))?.id ?? null;
    this.save();
    this.emit();
  }

  async ensureCliAccount(provider: "codex-cli" | "claude-code-cli" | "gemini-cli"): Promise<Account> {
    await this.init();
    const id = `${provider}-default`;
    const found = this.accounts.find((a) => a.id === id);
    if (found) {
      this.reactivate(found);
      this.save();
      this.emit();
      return found;
    }
    return this.add({ id, provider, label: PROVIDERS[provider].label });
  }

  ensureCodexCliAccount(): Promise<Account> {
    return this.ensureCliAccount("codex-cli");
  }
  ensureClaudeCodeCliAccount(): Promise<Account> {
    return this.ensureCliAccount("claude-code-cli");
  }
  ensureGeminiCliAccount(): Promise<Account> {
    return this.ensureCliAccount("gemini-cli");
  }

  addCustomProvider(def: CustomProviderInput) {
    const out = addCustomProviderDef(def);
    if ("error" in out) throw new Error(out.error);
    if (!out.saved.ok) throw new Error(out.saved.error);
    this.emit();
    return out.def;
  }

  // ---- settings -----------------------------------------------------------

  getFallbackPriority(): "free-first" | "paid-first" {
    return readText(FALLBACK_PRIORITY_KEY) === "paid-first" ? "paid-first" : "free-first";
  }
  setFallbackPriority(v: string): void {
    writeText(FALLBACK_PRIORITY_KEY, v === "paid-first" ? "paid-first" : "free-first");
  }
  getAiProviderMode(): ProviderMode {
    const v = readText(PROVIDER_MODE_KEY);
    return v === "free-only" || v === "best-available" || v === "manual" ? v : "free-first";
  }
  setAiProviderMode(v: string): void {
    writeText(PROVIDER_MODE_KEY, ["free-only", "best-available", "manual"].includes(v) ? v : "free-first");
  }

  // ---- usage ----------------------------------------------------------------

  getSessionStats() {
    return { ...this.session, byAccount: { ...this.session.byAccount } };
  }
  resetSession(): void {
    this.session = { startedAt: this.now(), totalIn: 0, totalOut: 0, byAccount: {} };
  }

  recordTokens(id: string, input: number, output: number, estimated = false): void {
    const a = this.byId(id);
    if (!a) return;
    const def = getProvider(a.provider);
    const now = this.now();
    const cost = ((input + output) / 1000) * (def?.costPer1k ?? 0);
    a.tokensIn += input;
    a.tokensOut += output;
    a.costUsd += cost;
    const m = month(now);
    if (a.periodStart !== m) {
      a.periodStart = m;
      a.periodTokens = 0;
    }
    a.periodTokens = (a.periodTokens ?? 0) + input + output;
    if (estimated) {
      if (a.periodEstimatedStart !== m) {
        a.periodEstimatedStart = m;
        a.periodEstimatedTokens = 0;
      }
      a.periodEstimatedTokens = (a.periodEstimatedTokens ?? 0) + input + output;
    }
    const d = utcDay(now);
    if (a.dayStart !== d) {
      a.dayStart = d;
      a.dayRequests = 0;
      a.dayTokens = 0;
    }
    a.dayTokens = (a.dayTokens ?? 0) + input + output;
    this.session.totalIn += input;
    this.session.totalOut += output;
    const by = (this.session.byAccount[id] ??= { input: 0, output: 0 });
    by.input += input;
    by.output += output;
    costTracker.addUsage({ provider: a.provider, input, output, cost });
    if (typeof window !== "undefined")
      window.dispatchEvent(new CustomEvent("zemra-cost-usage", { detail: { accountId: id, provider: a.provider, input, output, cost } }));
  }

  getProviderHealth(id: string) {
    const a = this.byId(id);
    if (!a) return null;
    const now = this.now();
    const until = a.status === "quota-exhausted" ? a.quotaResetAt ?? 0 : a.benchedAt ? a.benchedAt + (a.status === "limited" ? a.retryAfterMs ?? 60_000 : a.status === "error" ? ERROR_BENCH_MS : 0) : 0;
    const remaining = Math.max(0, until - now);
    return { id, provider: a.provider, status: a.status, errors: a.errors, limitHits: a.limitHits, lastError: a.lastError, inCooldown: remaining > 0, cooldownRemainingMs: remaining, benchedAt: a.benchedAt };
  }

  // ---- recording ------------------------------------------------------------

  private score(id: string): Health {
    let h = this.health.get(id);
    if (!h) {
      h = { latencyMs: 9999, requests: 0, errors: 0, errorRate: 0, healthy: true };
      this.health.set(id, h);
    }
    return h;
  }

  private applyFailure(a: Account, message: string, category: ErrorCategory, headers?: Record<string, string>): void {
    const now = this.now();
    if (category === "QUOTA_EXHAUSTED") {
      a.status = "quota-exhausted";
      a.limitHits += 1;
      a.benchedAt = now;
      a.quotaResetAt = extractResetTimestamp(message, headers, now) ?? now + QUOTA_DEFAULT_MS;
    } else if (category === "RATE_LIMITED") {
      a.status = "limited";
      a.limitHits += 1;
      a.benchedAt = now;
      a.retryAfterMs = extractRetryAfterMs(message, headers, now);
      a.quotaResetAt = now + a.retryAfterMs;
    } else if (category === "AUTHENTICATION_ERROR") {
      a.status = "invalid-key";
    } else if (a.provider === "copilot" && /entitlement/i.test(message)) {
      a.status = "disabled";
    } else if (a._streak >= 3) {
      a.status = "error";
      a.benchedAt = now;
    }
  }

  record(id: string, success: boolean, ms: number, error?: ProviderError | Error | null, usage?: Usage | null): void {
    const a = this.byId(id);
    if (!a) return;
    a.attempts += 1;
    const h = this.score(id);
    h.requests += 1;
    if (success) {
      h.latencyMs = h.latencyMs === 9999 ? ms : 0.3 * ms + 0.7 * h.latencyMs;
      a.requests += 1;
      a.lastUsed = this.now();
      a._streak = 0;
      if (RECOVERABLE.has(a.status)) this.reactivate(a);
      delete a.lastError;
      const d = utcDay(this.now());
      if (a.dayStart !== d) {
        a.dayStart = d;
        a.dayRequests = 0;
        a.dayTokens = 0;
      }
      a.dayRequests = (a.dayRequests ?? 0) + 1;
      if (usage) this.recordTokens(id, usage.input, usage.output, !usage.exact);
    } else {
      h.errors += 1;
      const message = errorText(error);
      a.errors += 1;
      a._streak += 1;
      a.lastError = sanitizeError(message);
      const status = (error as ProviderError | undefined)?.status;
      const category = classifyProviderError(message, status);
      if (isModelGoneError(message)) void this.healAccountModel(id).catch(() => null);
      this.applyFailure(a, message, category, (error as ProviderError | undefined)?.headers);
      if (this.activeId === id) this.activeId = this.everyAccount().find((x) => x.id !== id && x.status === "active" && this.isRunnable(x))?.id ?? null;
    }
    h.errorRate = h.requests ? h.errors / h.requests : 0;
    h.healthy = h.requests < 3 || h.errorRate < 0.7;
    this.save();
  }

  // ---- routing ----------------------------------------------------------------

  // The managed account comes first while it can run.
  private async readyAccounts(): Promise<Account[]> {
    await this.syncSettled();
    let ready = this.everyAccount().filter((a) => this.isRunnable(a));
    if (ready.length) return ready;
    for (const a of this.everyAccount()) {
      const def = getProvider(a.provider);
      if (!isChatProvider(def) || a.status === "invalid-key" || a.status === "disabled") continue;
      if (def!.local || def!.managed || this.hasCredentials(a) || (a.provider === "copilot" && this.githubToken)) this.reactivate(a);
    }
    ready = this.everyAccount().filter((a) => this.isRunnable(a));
    if (ready.length) {
      this.activeId = ready[0].id;
      return ready;
    }
    const detected = await this.autodetectLocal();
    return detected ? [detected] : [];
  }

  // The local model server, then a local Ollama; each asked once, briefly.
  private async autodetectLocal(): Promise<Account | null> {
    let port = 59120;
    try {
      const st = await localRuntime.status<{ port?: number } | null>();
      if (st?.port) port = st.port;
    } catch {
      // Not running, or not in this build: the default port is asked anyway.
    }
    const res = await this.probe(`http://127.0.0.1:${port}/v1/models`, 800);
    if (res?.ok) {
      const json = (await res.json().catch(() => ({}))) as { data?: Array<{ id?: string }> };
      const model = json.data?.[0]?.id || "local";
      return this.upsertDetected("zem-local-autodetect", "zem-local", "Zem Local AI (Llama / Qwen)", model, `http://127.0.0.1:${port}/v1`);
    }
    const tags = await this.probe("http://127.0.0.1:11434/api/tags", 800);
    if (tags?.ok) {
      const json = (await tags.json().catch(() => ({}))) as { models?: Array<{ name?: string }> };
      const names = (json.models ?? []).map((m) => String(m.name ?? "")).filter(Boolean);
      const model = names.find((n) => /qwen|coder/.test(n)) ?? names[0] ?? "qwen2.5-coder:latest";
      return this.upsertDetected("ollama_autodetect", "ollama", "Ollama (Auto-detected)", model, "http://127.0.0.1:11434");
    }
    return null;
  }

  private upsertDetected(id: string, provider: string, label: string, model: string, baseUrl: string): Account {
    let a = this.accounts.find((x) => x.id === id);
    if (!a) {
      a = { ...blankCounters(), id, provider, label, model, baseUrl, status: "active" };
      this.accounts.push(a);
    } else {
      Object.assign(a, { model, baseUrl });
      this.reactivate(a);
    }
    this.health.delete(id);
    this.activeId = id;
    this.save();
    return a;
  }

  async planRoute(prompt: Prompt, options: RouteOptions = {}): Promise<Route> {
    await this.init();
    const ready = await this.readyAccounts();
    const text = typeof prompt === "string" ? prompt : promptText(prompt);
    return plan(text, options, { accounts: ready, health: (id) => this.health.get(id), providerMode: this.getAiProviderMode() });
  }

  // ---- the routed call -----------------------------------------------------

  async call(prompt: Prompt, opts: CallOptions = {}): Promise<{ result: string; account: Omit<Account, "apiKey">; route: Route & { diagnostics: Diagnostics } }> {
    if (opts.signal?.aborted) throw abortError();
    await this.init();
    const started = this.now();
    const correlationId = `route_${started}_${rand5()}`;
    const ro: RouteOptions = { ...(opts.routeOptions ?? {}) };
    ro.routingMode = ro.routingMode ?? (opts.model ? "manual" : "auto");
    ro.lockedModel = ro.lockedModel ?? opts.model;
    ro.routingPreference = ro.routingPreference ?? (opts.model === "auto-economy" ? "auto-economy" : "auto-smart");
    if (ro.lockedModel && AUTO_MODELS.has(ro.lockedModel)) ro.lockedModel = undefined;
    const text = typeof prompt === "string" ? prompt : promptText(prompt);

    // Simple requests go to the free tier with the most headroom.
    if (ro.routingMode === "auto" && !ro.lockedAccountId && ro.stage !== "vision" && classifyFreeTier(text).recommendedTier === "free") {
      const free = orderFreeTierAccounts(this.accounts.filter((a) => this.isRunnable(a) && !(ro.excludeAccountIds ?? []).includes(a.id)), this.now());
      if (free.length) {
        ro.lockedAccountId = free[0].id;
        ro.routingMode = "manual";
      }
    }

    const manual = ro.routingMode === "manual";
    const fallbackOff = ro.noFallback || ro.autoRoute === false || (manual && ro.autoFallback === false);
    const excluded = new Set(ro.excludeAccountIds ?? []);
    // A request with images goes to an account that can see them, when one
    // is connected; a locked or picked account is kept and told below.
    const images = hasImages(prompt);
    if (images && !ro.lockedAccountId) {
      const blind = this.everyAccount().filter((a) => !canSeeImages(a.provider, ro.lockedModel || a.model)).map((a) => a.id);
      if (this.everyAccount().some((a) => !excluded.has(a.id) && !blind.includes(a.id) && this.isRunnable(a))) blind.forEach((id) => excluded.add(id));
    }
    let route = await this.planRoute(prompt, { ...ro, excludeAccountIds: [...excluded] });
    if (!route.account) {
      const e = new ProviderError(route.error ?? "No active accounts. Add accounts in the Accounts panel.");
      e.category = "UNKNOWN_PROVIDER_ERROR";
      throw e;
    }
    this.activeId = route.account.id;
    let attempt = 0;
    let last: ProviderError | Error | null = null;
    let lastAccount: Account | null = null;
    let from: Account | null = null;
    let fromReason = "";
    const stage = ro.stage ?? "chat";
    for (;;) {
      attempt += 1;
      const account = route.account!;
      const t0 = this.now();
      let usage: Usage | null = null;
      try {
        const seen = !images || canSeeImages(account.provider, route.model);
        if (!seen) opts.onNotice?.(imagesNotSeen(account.label));
        const result = await this.dispatch(account, seen ? prompt : withoutImages(prompt, account.label), route.model, opts.onToken, opts.signal, {
          system: opts.system,
          maxTokens: opts.maxTokens,
          thinking: opts.thinking,
          workspaceRoot: ro.workspaceRoot,
          sandboxMode: ro.sandboxMode,
          cliModel: ro.cliModel,
          onStep: opts.onStep,
          usageSink: (u) => (usage = u),
        });
        if (!String(result ?? "").trim()) throw new ProviderError(EMPTY_REPLY);
        const measured: Usage = usage ?? { input: estimateTokens(text), output: estimateTokens(result), exact: false };
        this.record(account.id, true, this.now() - t0, null, measured);
        this.emit();
        const diagnostics: Diagnostics = {
          correlationId,
          routingMode: route.routingMode,
          candidatesConsidered: this.accounts.length,
          providerSelected: account.provider,
          selectionReason: from ? "fallback-fit" : route.selectionReason ?? "primary-fit",
          modelIdentifier: route.model,
          attemptNumber: attempt,
          failureCategory: null,
          httpStatus: null,
          fallbackProviderSelected: from ? account.provider : null,
          totalDurationMs: this.now() - started,
          success: true,
          responseValidated: true,
          isLocal: !!getProvider(account.provider)?.local,
        };
        const out = { ...route, selectionReason: diagnostics.selectionReason, diagnostics } as Route & { diagnostics: Diagnostics };
        if (from) {
          out.switchedFrom = from.id;
          out.switchedFromLabel = from.label;
          void fromReason;
        }
        return { result, account: this.strip(account), route: out };
      } catch (error) {
        if (isAbort(error) || opts.signal?.aborted) throw isAbort(error) ? error : abortError();
        last = error as Error;
        lastAccount = account;
        this.record(account.id, false, this.now() - t0, last);
        excluded.add(account.id);
        const message = errorText(error);
        const category = classifyProviderError(message, (error as ProviderError).status);
        if (fallbackOff || attempt >= MAX_ATTEMPTS || !isWorthAnotherAccount(message, category, account.provider)) break;
        const unlock = ro.lockedAccountId && excluded.has(ro.lockedAccountId);
        const next = await this.planRoute(prompt, {
          ...ro,
          retryCount: (ro.retryCount ?? 0) + attempt,
          excludeAccountIds: [...excluded],
          ...(unlock ? { lockedAccountId: undefined, lockedModel: undefined, routingMode: "auto" as const } : {}),
        });
        if (!next.account) {
          this.emit({ toast: "Warning No fallback account available.", toastType: "warn" });
          break;
        }
        const reason = switchReason(message, category, stage);
        from = from ?? account;
        fromReason = reason;
        this.activeId = next.account.id;
        const ev: SwitchEvent = { from: account.label, to: next.account.label, reason, at: this.now() };
        this.switchListeners.forEach((l) => l(ev));
        this.emit({ toast: `Switch ${account.label} to ${next.account.label} (${reason})`, toastType: "info" });
        if (unlock) {
          ro.lockedAccountId = undefined;
          ro.lockedModel = undefined;
          ro.routingMode = "auto";
        }
        route = next;
      }
    }
    this.emit();
    const label = lastAccount?.label ?? "";
    const msg = errorText(last);
    const out = new ProviderError(msg.includes(label) ? msg : `[${label}] ${msg}`, { status: (last as ProviderError)?.status });
    out.category = classifyProviderError(msg, (last as ProviderError)?.status);
    out.diagnostics = { correlationId, attemptNumber: attempt, failureCategory: out.category, httpStatus: out.status ?? null, success: false, totalDurationMs: this.now() - started };
    throw out;
  }

  runTurn(prompt: Prompt, options: CallOptions & Pick<RouteOptions, "lockedAccountId" | "lockedModel" | "routingMode" | "autoRoute" | "autoFallback" | "noFallback">) {
    const { lockedAccountId, lockedModel, routingMode, autoRoute, autoFallback, noFallback, ...rest } = options;
    return this.call(prompt, { ...rest, routeOptions: { ...(rest.routeOptions ?? {}), lockedAccountId, lockedModel, routingMode, autoRoute, autoFallback, noFallback } });
  }

  // Chat messages for the routed call: system messages go as the provider's
  // system message, the others flattened. The managed account takes part
  // in that routing like every other; no relay is tried before it.
  async makeRequest(req: { model?: string; messages: Array<{ role: string; content: string }>; max_tokens?: number; maxTokens?: number; onToken?: (t: string) => void; signal?: AbortSignal; routeOptions?: RouteOptions; thinking?: CallOptions["thinking"] }) {
    const system = req.messages.filter((m) => m.role === "system").map((m) => m.content).join("\n\n");
    const rest = req.messages.filter((m) => m.role !== "system");
    const prompt = rest.map((m) => `${m.role}: ${m.content}`).join("\n\n");
    const out = await this.call(prompt, { model: req.model, maxTokens: req.max_tokens ?? req.maxTokens, onToken: req.onToken, signal: req.signal, routeOptions: req.routeOptions, thinking: req.thinking, ...(system ? { system } : {}) });
    return { text: out.result, ...out };
  }

  async callSpecific(accountId: string, prompt: Prompt, onToken?: (t: string) => void, signal?: AbortSignal): Promise<string> {
    await this.init();
    const a = this.byId(accountId);
    if (!a) throw new Error(`Account "${accountId}" not found`);
    return this.dispatch(a, prompt, a.model || getProvider(a.provider)?.defaultModel || "", onToken, signal, {});
  }

  async visionAsk({ imageBase64, mimeType = "image/jpeg", question }: { imageBase64: string; mimeType?: string; question: string }): Promise<string> {
    if (!String(question ?? "").trim()) throw new Error("Vision question is required.");
    if (!String(imageBase64 ?? "").trim()) throw new Error("Image is required.");
    await this.init();
    const a = this.accounts.find((x) => ["claude", "chatgpt", "gemini"].includes(x.provider) && this.isRunnable(x));
    if (!a) throw new Error("No vision-capable account connected. Connect Claude, ChatGPT, or Gemini in Accounts to use camera vision.");
    const out = await this.call(
      [
        { type: "text", text: question },
        { type: "image", source: { media_type: mimeType, data: imageBase64 } },
      ],
      { routeOptions: { lockedAccountId: a.id, routingMode: "manual", stage: "vision", noFallback: true } },
    );
    return out.result;
  }

  // ---- dispatch ----------------------------------------------------------

  async dispatch(
    account: Account,
    prompt: Prompt,
    model: string,
    onToken: ((t: string) => void) | undefined,
    signal: AbortSignal | undefined,
    options: { system?: string; maxTokens?: number; thinking?: CallOptions["thinking"]; workspaceRoot?: string; sandboxMode?: string; cliModel?: string; onStep?: CallOptions["onStep"]; usageSink?: (u: Usage) => void; timeoutMs?: number },
  ): Promise<string> {
    const def = getProvider(account.provider);
    if (!def) throw new ProviderError(`Unknown provider "${account.provider}"`);
    if (account.status === "disabled" && !def.managed) throw new ProviderError(`${def.label} is disabled to prevent accidental usage charges.`);
    const session = this.signedInCloud();
    const relay: RelayRequest = { model, prompt, system: options.system, maxTokens: options.maxTokens, onToken, signal, usageSink: options.usageSink };
    if (def.managed) return managedCall(session, relay);
    const key = this.keyFor(account);
    const route = relayRoute(def.id, !!session);
    if (route.chatRelayFirst && session) {
      try {
        return await chatRelayCall(session, { ...relay, model: AUTO_MODELS.has(model) ? AUTO_MODEL_DEFAULT(def.id) : model });
      } catch (error) {
        if (isAbort(error) || signal?.aborted) throw isAbort(error) ? error : abortError();
        // Without a key of any kind there is no direct route to fall back on.
        if (!key) throw error;
      }
    }
    const needsKey = !def.local && !def.cliAuth && account.provider !== "copilot";
    if (needsKey && !key) throw new ProviderError(`${def.label} API key is missing. Add a valid key in Accounts.`);
    const base = account.baseUrl || def.baseUrl || "";
    const common = { apiKey: key, model, prompt, system: options.system, onToken, signal, maxTokens: options.maxTokens, usageSink: options.usageSink, provider: def.id, timeoutMs: options.timeoutMs };
    switch (def.id) {
      case "copilot": {
        const token = key ?? this.githubToken;
        if (!token) throw new ProviderError("Copilot token missing. Sign in to GitHub or set a valid Copilot token in Accounts.");
        const m = model === "gpt-4o" || model === "gpt-4o-mini" ? model : "gpt-4o";
        return copilotCall({ ...common, apiKey: token, model: m, baseUrl: base, ...(route.compatibleRelay && session ? { send: compatibleSender(session, "copilot") } : {}) });
      }
      case "nvidia":
        if (route.compatibleRelay && session) return compatibleRelayCall(session, { ...relay, provider: "nvidia", baseUrl: base, apiKey: key });
        return this.openAiDirect({ ...common, baseUrl: base }, relay, session);
      case "ollama":
        return ollamaCall({ ...common, baseUrl: base, local: true });
      case "ollama-cloud":
        return this.ollamaCloud({ ...common, baseUrl: base }, relay, session);
      case "zem-local":
        return this.zemLocal(account, common);
      case "codex-cli":
      case "claude-code-cli":
      case "gemini-cli":
        // A command-line tool takes one prompt: the instructions go first in it.
        return this.cliTurn(account, options.system ? `${options.system}\n\n${promptText(prompt)}` : prompt, model, options, onToken, signal);
      case "gemini":
        return geminiCall({ ...common, baseUrl: base, model: AUTO_MODELS.has(model) ? def.defaultModel : model, thinking: options.thinking });
      case "claude":
        return anthropicCall({ ...common, baseUrl: base, model: AUTO_MODELS.has(model) ? "claude-haiku-4-5" : model, thinking: options.thinking });
      default:
        return this.openAiDirect({ ...common, baseUrl: base || API_ROOTS.openai }, relay, session);
    }
  }

  // Straight to the provider; a request that cannot reach it goes once
  // through the account service's relay while the user is signed in.
  private async openAiDirect(req: AdapterRequest, relay: RelayRequest, session: AccountCloud | null): Promise<string> {
    try {
      return await oaiCompat(req);
    } catch (error) {
      if (!session || !retriesThroughRelay(error, req.baseUrl, true)) throw error;
      return compatibleRelayCall(session, { ...relay, provider: relayProviderFor(req.provider ?? ""), baseUrl: req.baseUrl, apiKey: req.apiKey });
    }
  }

  // Ollama's own cloud: a local Ollama that answers is used instead; signed
  // in, the request goes through the account service's relay.
  private async ollamaCloud(req: AdapterRequest, relay: RelayRequest, session: AccountCloud | null): Promise<string> {
    if (sameOrigin(req.baseUrl, API_ROOTS.ollamaCloud)) {
      const tags = await this.probe(`${LOCAL_OLLAMA}/api/tags`, 1000);
      if (tags?.ok) return ollamaCall({ ...req, baseUrl: LOCAL_OLLAMA, apiKey: undefined, local: true });
    }
    if (session) return compatibleRelayCall(session, { ...relay, provider: "ollama-cloud", baseUrl: req.baseUrl, apiKey: req.apiKey });
    return ollamaCall(req);
  }

  private async zemLocal(account: Account, common: Parameters<typeof oaiCompat>[0] | Omit<Parameters<typeof oaiCompat>[0], "baseUrl">): Promise<string> {
    // A request made while the saved model is still coming up waits for it.
    await this.localResume;
    let port: number | null = null;
    try {
      const st = await localRuntime.status<{ port?: number } | null>();
      port = st?.port ?? null;
    } catch {
      port = null;
    }
    let base = port ? `http://127.0.0.1:${port}/v1` : null;
    if (!base && account.baseUrl) {
      const r = await this.probe(`${account.baseUrl.replace(/\/+$/, "")}/models`, 600);
      if (r?.ok) base = account.baseUrl;
    }
    if (!base) {
      for (const p of [59120, 8080, 11434, 1234]) {
        const r = await this.probe(`http://127.0.0.1:${p}/v1/models`, 600);
        if (r?.ok) {
          base = `http://127.0.0.1:${p}/v1`;
          break;
        }
      }
    }
    if (!base) throw new ProviderError("Zem Local LLM is not running. Open Accounts → Zem Local LLM to download/start it.");
    return oaiCompat({ ...(common as object), baseUrl: base, apiKey: undefined } as Parameters<typeof oaiCompat>[0]);
  }

  private async cliTurn(
    account: Account,
    prompt: Prompt,
    model: string,
    options: { workspaceRoot?: string; sandboxMode?: string; cliModel?: string; onStep?: CallOptions["onStep"] },
    onToken?: (t: string) => void,
    signal?: AbortSignal,
  ): Promise<string> {
    // The tabs' own turn functions, so one turn per tool runs page-wide.
    const adapter = cliRouterAdapters[CLI_PROVIDER_ADAPTER[account.provider]];
    const def = getProvider(account.provider)!;
    try {
      return await adapter({
        prompt: promptText(prompt),
        workspaceRoot: options.workspaceRoot,
        sandboxMode: options.sandboxMode ?? "read-only",
        model: options.cliModel ?? (model === def.defaultModel ? undefined : model),
        apiKey: account.apiKey ?? "",
        onText: onToken,
        onEvent: (ev) => parseCliLine(account.provider, JSON.stringify(ev)).steps.forEach((s) => options.onStep?.(s)),
        // Stopping the call stops the tool's process.
        signal,
      });
    } catch (error) {
      if (signal?.aborted) throw abortError();
      throw new ProviderError(sanitizeError(errorText(error), 400));
    }
  }

  // ---- model healing ------------------------------------------------------

  async healAccountModel(id: string): Promise<{ from: string; to: string } | null> {
    const a = this.accounts.find((x) => x.id === id);
    const def = a ? getProvider(a.provider) : undefined;
    if (!a || !def || def.local || def.cliAuth || def.managed || !isChatProvider(def) || this.healing.has(id)) return null;
    this.healing.add(id);
    try {
      const current = a.model ?? "";
      const live = await this.getProviderModels(a.provider, { baseUrl: a.baseUrl, apiKey: a.apiKey, forceRefresh: true, liveOnly: true }).catch(() => []);
      const to = a.provider === "openrouter" ? pickOpenRouterFree(live, current) : pickReplacementModel(a.provider, current, live);
      if (!to || to === current) return null;
      a.model = to;
      this.reactivate(a);
      this.save();
      this.keepInCloud();
      this.emit();
      return { from: current, to };
    } finally {
      this.healing.delete(id);
    }
  }

  // ---- model lists ----------------------------------------------------------

  async getProviderModels(providerId: string, opts: { baseUrl?: string; apiKey?: string; forceRefresh?: boolean; liveOnly?: boolean } = {}): Promise<string[]> {
    const def = getProvider(providerId);
    if (!def) return [];
    const base = (opts.baseUrl || def.baseUrl || "").replace(/\/+$/, "");
    const cacheKey = `${providerId}|${base}|${opts.apiKey ? "k" : "-"}`;
    const hit = this.modelCache.get(cacheKey);
    let live: string[] = [];
    if (hit && !opts.forceRefresh && this.now() - hit.at < MODEL_CACHE_MS) live = hit.models;
    else {
      live = await fetchLiveModels(providerId, base, opts.apiKey).catch(() => []);
      this.modelCache.set(cacheKey, { at: this.now(), models: live });
    }
    if (opts.liveOnly) return live;
    const seen = new Set<string>();
    return [...live, ...def.models].filter((m) => {
      const k = m.toLowerCase();
      if (seen.has(k)) return false;
      seen.add(k);
      return true;
    });
  }

  listAvailableModels(): string[] {
    const out = new Set<string>(["auto-smart", "auto-economy"]);
    for (const a of this.everyAccount().filter((x) => this.isRunnable(x))) {
      if (a.model) out.add(a.model);
      for (const m of getProvider(a.provider)?.models ?? []) out.add(m);
    }
    return [...out];
  }

  // ---- account tests ----------------------------------------------------------

  async testAccount(id: string): Promise<{ ok: boolean; message: string; quotaExhausted?: boolean; keyValid?: boolean }> {
    await this.init();
    const a = this.byId(id);
    if (!a) return { ok: false, message: `Account "${id}" not found` };
    const out = await this.probeAccount(a);
    if (out.ok) {
      this.reactivate(a);
      a.requests += 0;
      this.save();
      this.emit();
      return out;
    }
    const message = out.message;
    a.errors += 1;
    a._streak += 1;
    a.lastError = sanitizeError(message);
    a.benchedAt = this.now();
    const category = classifyProviderError(message, out.status);
    if (category === "MODEL_UNAVAILABLE" || isModelGoneError(message)) {
      const healed = await this.healAccountModel(id);
      if (healed) {
        const again = await this.probeAccount(a);
        if (again.ok) return { ok: true, message: `connection ok · model ${healed.from} retired, switched to ${healed.to}` };
      }
    }
    let result: { ok: boolean; message: string; quotaExhausted?: boolean; keyValid?: boolean } = { ok: false, message };
    if (category === "QUOTA_EXHAUSTED") {
      a.status = "quota-exhausted";
      a.quotaResetAt = extractResetTimestamp(message) ?? this.now() + QUOTA_DEFAULT_MS;
      if (this.activeId === id) this.activeId = this.everyAccount().find((x) => x.id !== id && this.isRunnable(x))?.id ?? null;
      result = { ok: false, quotaExhausted: true, keyValid: true, message: "API key is valid, but credit balance is exhausted ($0.00). Auto-rotation will route chat and image requests to active backup providers." };
    } else if (a.provider === "copilot" && /entitlement/i.test(message)) a.status = "disabled";
    else if (category === "RATE_LIMITED") a.status = "limited";
    else if (/missing|not signed in/i.test(message)) a.status = "disabled";
    else if (category === "AUTHENTICATION_ERROR" || /invalid credentials/i.test(message)) a.status = "invalid-key";
    else if (a._streak >= 3) a.status = "error";
    this.save();
    this.emit();
    return result;
  }

  async testAccountConfig(draft: { provider: string; apiKey?: string; model?: string; baseUrl?: string }): Promise<{ ok: boolean; message: string }> {
    const def = getProvider(draft.provider);
    if (!def) return { ok: false, message: `Unknown provider "${draft.provider}"` };
    // A draft key never reaches the secure store, so the filter learns it here.
    rememberSecret(draft.apiKey);
    const a: Account = { ...blankCounters(), id: `draft_${this.now()}`, provider: def.id, label: def.label, apiKey: draft.apiKey, model: draft.model || def.defaultModel, baseUrl: draft.baseUrl, status: "active" };
    const { ok, message } = await this.probeAccount(a);
    return { ok, message };
  }

  private async probeAccount(a: Account): Promise<{ ok: boolean; message: string; status?: number }> {
    const def = getProvider(a.provider)!;
    const fail = (e: unknown) => ({ ok: false, message: sanitizeError(errorText(e), 300), status: (e as ProviderError)?.status });
    if (def.requiresApiKey && !def.cliAuth && a.provider !== "copilot" && !this.hasCredentials(a)) return { ok: false, message: `${def.label} key is missing` };
    try {
      if (a.provider === "instagram") {
        return /^[^:\s]+:[^:\s]+$/.test(a.apiKey ?? "") ? { ok: true, message: "connection ok" } : { ok: false, message: "Expected APP_ID:APP_SECRET — paste both, joined by a colon" };
      }
      if (a.provider === "higgsfield") {
        const key = String(a.apiKey ?? "").trim();
        const dashboard = "https://cloud.higgsfield.ai/api-keys";
        if (!/^[^:\s]+:[^:\s]+$/.test(key)) return { ok: false, message: `Expected KEY_ID:KEY_SECRET from ${dashboard}, joined by a colon` };
        const base = (a.baseUrl || def.baseUrl || "").replace(/\/+$/, "");
        const res = await post(`${base}/requests/00000000-0000-0000-0000-000000000000/status`, undefined, { Authorization: `Key ${key}` }, undefined, 10_000, "GET");
        if (res.status === 401 || res.status === 403)
          return { ok: false, message: `Higgsfield rejected this key (HTTP ${res.status} invalid credentials). Create a new Key ID + Secret at ${dashboard}.`, status: res.status };
        return { ok: true, message: "connection ok" };
      }
      if (a.provider === "zem-local") {
        await this.zemLocal(a, { model: a.model || "local", prompt: "ping", maxTokens: 1, timeoutMs: 5000 }).catch((e) => {
          if (/not running/i.test(errorText(e))) throw new ProviderError("Not running — open Accounts → Zem Local LLM to start it");
          throw e;
        });
        return { ok: true, message: "connection ok" };
      }
      if (a.provider === "codex-cli") {
        const st = (await codexCli.authStatus<{ signedIn?: boolean; loggedIn?: boolean }>().catch((e) => {
          if (isNotAvailableYet(e)) throw e;
          return null;
        })) as { signedIn?: boolean; loggedIn?: boolean } | null;
        return st?.signedIn || st?.loggedIn ? { ok: true, message: "connection ok" } : { ok: false, message: "Not signed in — run `codex login` in a terminal, or add an API key from the Codex tab" };
      }
      if (a.provider === "claude-code-cli") {
        if (isUsableKey(a.apiKey)) return { ok: true, message: "connection ok" };
        const st = (await claudeCodeCli.authStatus<{ signedIn?: boolean; loggedIn?: boolean }>().catch(() => null)) as { signedIn?: boolean; loggedIn?: boolean } | null;
        return st?.signedIn || st?.loggedIn ? { ok: true, message: "connection ok" } : { ok: false, message: "Not signed in — run `claude` then `/login` in a terminal, or add an API key from the Claude Code tab" };
      }
      if (a.provider === "gemini-cli") return { ok: true, message: "connection ok" };
      if (def.local) {
        const base = (a.baseUrl || def.baseUrl || "").replace(/\/+$/, "");
        const r = await this.probe(`${base}${def.pingPath ?? ""}`, 5000);
        return r && [200, 400, 401, 403].includes(r.status) ? { ok: true, message: "connection ok" } : { ok: false, message: `${def.label} is not running at ${base}` };
      }
      await this.dispatch(a, "ping", AUTO_MODELS.has(a.model ?? "") ? AUTO_MODEL_DEFAULT(a.provider) : a.model || def.defaultModel, undefined, undefined, { maxTokens: 1, timeoutMs: 10_000 });
      return { ok: true, message: "connection ok" };
    } catch (e) {
      return fail(e);
    }
  }

  // Probes every local account that has a health path; an answer of 200,
  // 400, 401 or 403 counts as up.
  async pingAll(): Promise<void> {
    await this.init();
    await Promise.all(
      this.accounts.map(async (a) => {
        const def = getProvider(a.provider);
        if (!def?.local || !def.pingPath) return;
        const base = (a.baseUrl || def.baseUrl || "").replace(/\/+$/, "");
        const t0 = this.now();
        const res = await this.probe(`${base}${def.pingPath}`, 2500);
        const h = this.score(a.id);
        const up = !!res && [200, 400, 401, 403].includes(res.status);
        h.latencyMs = up ? this.now() - t0 : 9999;
        h.healthy = up;
      }),
    );
    this.emit();
  }

  getFreeTierBudgetSummary() {
    const period = month(this.now());
    return {
      period,
      accounts: this.accounts
        .filter((a) => ["groq", "openrouter", "nvidia", "gemini"].includes(a.provider))
        .map((a) => ({
          id: a.id,
          provider: a.provider,
          providerLabel: getProvider(a.provider)?.label ?? a.provider,
          label: a.label,
          model: a.model,
          usedTokens: a.periodStart === period ? a.periodTokens ?? 0 : 0,
          estimatedTokens: a.periodEstimatedStart === period ? a.periodEstimatedTokens ?? 0 : 0,
          liveLimits: a.liveLimits,
        })),
    };
  }

  // For tests and the settings screen: the health score as routing sees it.
  getHealth(id: string): Health | undefined {
    return this.health.get(id);
  }

  setGitHubToken(token: string): Promise<void> {
    this.githubToken = token || undefined;
    return token ? secureSet("github_token", token) : secureDel("github_token");
  }

  getGitHubToken(): string | undefined {
    return this.githubToken;
  }

  getGitHubUser(): GitHubUser | null {
    return getGitHubUser();
  }

  setGitHubUser(user: GitHubUser | null): void {
    setGitHubUser(user);
    this.emit();
  }

  fetchGitHubUser(token: string): Promise<GitHubUser> {
    return fetchGitHubUser(token);
  }

  // The token is kept only once GitHub has accepted it.
  async connectGitHub(token: string): Promise<GitHubUser> {
    await this.init();
    const user = await fetchGitHubUser(token);
    rememberSecret(token.trim());
    await this.setGitHubToken(token.trim());
    this.setGitHubUser(user);
    return user;
  }

  async disconnectGitHub(): Promise<void> {
    await this.setGitHubToken("");
    this.setGitHubUser(null);
  }

  fetchGitHubRepos(): Promise<GitHubRepo[]> {
    return fetchGitHubRepos(this.githubToken);
  }
}

function AUTO_MODEL_DEFAULT(provider: string): string {
  if (provider === "claude") return "claude-haiku-4-5";
  if (provider === "chatgpt") return "gpt-4o-mini";
  return getProvider(provider)?.models.find((m) => !AUTO_MODELS.has(m)) ?? "auto";
}

// The candidates are the provider default and its known models, never the
// current or a retired one; a live list decides among them when there is one.
export function pickReplacementModel(provider: string, current: string, live: string[]): string | null {
  const def = getProvider(provider);
  const candidates = [def?.defaultModel, ...(def?.models ?? [])].filter((m): m is string => !!m && m !== current && !isRetiredModel(provider, m) && !AUTO_MODELS.has(m));
  if (live.length) return candidates.find((m) => live.includes(m)) ?? live.find((m) => m !== current && !isRetiredModel(provider, m)) ?? null;
  return candidates[0] ?? null;
}

export function pickOpenRouterFree(live: string[], current: string): string | null {
  const free = live.filter((m) => m.endsWith(":free") && m !== current);
  for (const p of [/llama-3\.3-70b/, /deepseek/, /qwen/, /gemma/, /mistral/, /llama/]) {
    const hit = free.find((m) => p.test(m));
    if (hit) return hit;
  }
  return free[0] ?? null;
}

async function fetchLiveModels(providerId: string, base: string, apiKey?: string): Promise<string[]> {
  const bearer: Record<string, string> = apiKey ? { Authorization: `Bearer ${apiKey}` } : {};
  const ids = async (url: string, headers: Record<string, string>, ms: number) => {
    const res = await post(url, undefined, headers, undefined, ms, "GET");
    if (!res.ok) return [];
    const json = (await res.json()) as { data?: Array<{ id?: string }> };
    return (json.data ?? []).map((m) => String(m.id ?? "")).filter(Boolean);
  };
  if ((providerId === "nvidia" || providerId === "chatgpt" || providerId === "huggingface") && apiKey) {
    const list = await ids(`${base}/models`, bearer, 6000);
    return providerId === "chatgpt" ? list.filter((m) => /^(?:gpt-|chatgpt-|o1|o3)/.test(m) && !/embedding|whisper|tts|dall-e|moderation|audio/.test(m)) : list;
  }
  if (providerId === "openrouter") return ids(`${base}/models`, {}, 6000);
  if (providerId === "ollama-cloud" && apiKey) return (await ollamaTags(base, undefined, 6000)).map((m) => m.name);
  if (providerId === "ollama") return (await ollamaTags(base, undefined, 4500)).map((m) => m.name);
  if (providerId === "lmstudio") return ids(`${base}/models`, {}, 4500);
  if (getProvider(providerId)?.custom) return ids(`${base}/models`, bearer, 6000);
  return [];
}

// ---- the page's one instance ---------------------------------------------------

let shared: AccountManager | null = null;

// It follows the account the shell installs, whenever that happens.
export function accountManager(): AccountManager {
  if (!shared) {
    const m = new AccountManager({ cloud: installedAccountCloud() });
    shared = m;
    onAccountCloudInstalled((cloud) => m.setAccountCloud(cloud));
  }
  return shared;
}

export function resetAccountManagerForTests(): void {
  shared = null;
  managed = freshManaged();
  managedFor = null;
}

export { allProviders, CLI_PROVIDERS };
