// The product account service as the front end uses it: sign-in, the
// restored session, the cached profile, the cloud keys and credentials, and
// the relays.
import { onAuthTokenChange } from "../../lib/authToken";
import { NO_API_BASE, productUrl } from "../../lib/productApi";
import { rememberSecret } from "../../lib/redact";
import { readJson, readText, removeKey, writeJson, writeText } from "../../lib/storage";
import { accountRequest, AccountServiceError, isAuthRejection, type RequestDeps, type RequestOptions } from "./request";
import {
  canonicalProvider,
  connectorCatalogue,
  CONNECTOR_SERVICE,
  credentialService,
  emptyKeys,
  keyTransportRefusal,
  normalizeCredential,
  normalizeKeys,
  sortedCredentials,
  usableProfileKey,
  type ConnectorRecord,
  type FullApiKeys,
  type IntegrationCredential,
  type ProviderAccount,
} from "./keys";
import type { TokenStore } from "./tokenStore";

export const GUEST_KEY = "zem-auth-guest";
export const PROFILE_KEY = "zem_auth_profile";
export const PROFILE_EVENT = "zemra:subscription_updated";
export const MAX_RETRIES = 5;
export const LIMITS_SIGN_IN = "Sign in to check provider limits.";
export const COMPATIBLE_SIGN_IN = "Sign in before using a browser-compatible provider relay.";

export interface AuthProfile {
  id: string;
  email: string;
  name?: string;
  avatar?: string;
  role?: string;
  apiKeys?: Record<string, unknown>;
  guest?: boolean;
  [field: string]: unknown;
}

export interface AuthUser {
  id: string;
  email: string;
  name: string;
  avatar: string;
}

export const GUEST_EMAIL = "guest@local.zemora";
export const guestProfile = (): AuthProfile => ({ id: "guest", email: GUEST_EMAIL, name: "Guest", avatar: "", apiKeys: {}, guest: true });

export type Listener = (profile: AuthProfile | null) => void;

export interface ZemAuthDeps {
  request: Omit<RequestDeps, "token">;
  tokens: TokenStore;
  // Google's identity token for the user (the desktop or the web flow).
  googleIdToken: () => Promise<string>;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  win: { dispatchEvent(e: Event): boolean; __ZEM_AUTH_PROFILE__?: AuthProfile | null } | null;
}

interface LoadOptions {
  force?: boolean;
}

const toUser = (p: AuthProfile): AuthUser => ({ id: String(p.id), email: String(p.email ?? ""), name: String(p.name ?? ""), avatar: String(p.avatar ?? "") });

// The profile as it may rest in clear local storage: no keys of any kind.
function cacheable(profile: AuthProfile): AuthProfile {
  const { apiKeys: _keys, ...rest } = profile;
  for (const k of Object.keys(rest)) if (/key|token|secret|password/i.test(k)) delete rest[k];
  return rest as AuthProfile;
}

function forgetKeys(value: unknown): void {
  if (typeof value === "string") return rememberSecret(value);
  if (Array.isArray(value)) return value.forEach(forgetKeys);
  if (value && typeof value === "object") Object.values(value).forEach(forgetKeys);
}

export class ZemAuth {
  token: string | null = null;
  guest = false;
  profile: AuthProfile | null = null;
  user: AuthUser | null = null;
  fullAPIKeys: FullApiKeys = emptyKeys();
  integrationCredentials: IntegrationCredential[] = [];
  publicApiConnectors: ConnectorRecord[] = [];
  restored = false;
  private keysLoaded = false;
  private credentialsLoaded = false;
  private connectorsLoaded = false;
  private listeners = new Set<Listener>();
  private retryTimer: unknown = null;
  private readonly deps: ZemAuthDeps;
  private readonly requestDeps: RequestDeps;

  constructor(deps: ZemAuthDeps) {
    this.deps = deps;
    this.requestDeps = { ...deps.request, token: () => this.token };
  }

  on(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    const p = this.profile;
    this.listeners.forEach((l) => {
      try {
        l(p);
      } catch {
        // One listener's fault is not the session's.
      }
    });
  }

  private announce(profile: AuthProfile | null): void {
    if (!this.deps.win) return;
    this.deps.win.__ZEM_AUTH_PROFILE__ = profile;
    try {
      this.deps.win.dispatchEvent(new CustomEvent(PROFILE_EVENT, { detail: profile ? { profile } : null }));
    } catch {
      // No event target.
    }
  }

  _request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
    return accountRequest<T>(this.requestDeps, path, options);
  }

  get signedIn(): boolean {
    return !!this.token && !this.guest;
  }

  // ---- the session ----------------------------------------------------------

  // A companion window: the token only, kept as the main window changes it.
  async restoreTokenOnly(): Promise<void> {
    onAuthTokenChange((t) => {
      this.token = t;
    });
    this.token = await this.deps.tokens.load();
    this.restored = true;
  }

  async restoreSession(): Promise<boolean> {
    try {
      if (readText(GUEST_KEY) === "1") {
        this.startGuest();
        return true;
      }
      this.token = await this.deps.tokens.load();
      if (!this.token && !this.deps.request.bases().length) {
        // Nothing to sign in to: the app is used locally, and a later build
        // with an account server asks again.
        this.startGuest(false);
        return true;
      }
      if (!this.token) {
        this.notify();
        return false;
      }
      try {
        await this.loadProfile();
        return true;
      } catch (e) {
        if (isAuthRejection(e)) {
          await this.clear();
          return false;
        }
        const cached = readJson<AuthProfile | null>(PROFILE_KEY, null);
        this.scheduleRetry(0);
        if (cached && typeof cached === "object" && cached.id && cached.email && !cached.guest) {
          this.profile = cached;
          this.user = toUser(cached);
          this.notify();
          return true;
        }
        this.notify();
        return false;
      }
    } finally {
      this.restored = true;
    }
  }

  private scheduleRetry(n: number): void {
    if (n >= MAX_RETRIES) return;
    this.stopRetries();
    const delay = Math.min(60_000, 5_000 * 2 ** n);
    this.retryTimer = this.deps.setTimer(() => {
      this.retryTimer = null;
      if (!this.token || this.guest) return;
      this.loadProfile().catch(async (e: unknown) => {
        if (!this.token || this.guest) return;
        if (isAuthRejection(e)) await this.clear();
        else this.scheduleRetry(n + 1);
      });
    }, delay);
  }

  private stopRetries(): void {
    if (this.retryTimer != null) this.deps.clearTimer(this.retryTimer);
    this.retryTimer = null;
  }

  async loadProfile(): Promise<AuthProfile> {
    const token = this.token;
    const profile = await this._request<AuthProfile>("/me", { method: "GET" });
    if (this.token !== token) throw new AccountServiceError("The session changed while the profile loaded.", 0);
    forgetKeys(profile?.apiKeys);
    this.stopRetries();
    this.profile = profile;
    this.user = toUser(profile);
    writeJson(PROFILE_KEY, cacheable(profile));
    this.announce(profile);
    await this.loadFullKeys().catch(() => {});
    this.notify();
    return profile;
  }

  refreshProfile(): Promise<AuthProfile> {
    return this.loadProfile();
  }

  private async loadFullKeys(): Promise<void> {
    const reply = await this._request<Record<string, unknown>>("/api-keys/full", { method: "GET" });
    this.setKeys(normalizeKeys(reply && typeof reply.keys === "object" ? reply.keys : reply));
    this.keysLoaded = true;
  }

  private setKeys(keys: FullApiKeys): void {
    forgetKeys(keys);
    this.fullAPIKeys = keys;
    if (keys.integrationCredentials.length || !this.credentialsLoaded) {
      this.integrationCredentials = sortedCredentials(keys.integrationCredentials);
    }
    this.publicApiConnectors = connectorCatalogue(keys, this.integrationCredentials);
  }

  private async completeSignIn(reply: { token?: unknown } | null): Promise<AuthProfile> {
    const token = reply && typeof reply.token === "string" ? reply.token : "";
    if (!token) throw new Error("Login response did not include a token");
    this.token = token;
    this.guest = false;
    removeKey(GUEST_KEY);
    try {
      await this.deps.tokens.save(token);
    } catch (e) {
      // Signed in for this run; the next start asks again.
      console.warn("The session could not be sealed for the next start:", e instanceof Error ? e.message : String(e));
    }
    return this.loadProfile();
  }

  async signInWithGoogle(): Promise<AuthProfile> {
    const credential = await this.deps.googleIdToken();
    rememberSecret(credential);
    return this.completeSignIn(await this._request("/auth/google", { body: { credential } }));
  }

  async signInWithEmail(email: string, password: string): Promise<AuthProfile> {
    const e = String(email ?? "").trim();
    if (!e || !password) throw new Error("Enter your email address and password.");
    return this.completeSignIn(await this._request("/auth/login", { body: { email: e, password } }));
  }

  async signUpWithEmail(email: string, password: string, name: string): Promise<AuthProfile> {
    const e = String(email ?? "").trim();
    if (!e || !password) throw new Error("Enter your email address and password.");
    return this.completeSignIn(await this._request("/auth/signup", { body: { email: e, password, name: String(name ?? "").trim() } }));
  }

  continueAsGuest(): AuthProfile {
    void this.deps.tokens.clear().catch(() => {});
    this.token = null;
    return this.startGuest();
  }

  private startGuest(remember = true): AuthProfile {
    this.stopRetries();
    this.guest = true;
    this.dropLoaded();
    this.profile = guestProfile();
    this.user = toUser(this.profile);
    if (remember) writeText(GUEST_KEY, "1");
    this.notify();
    return this.profile;
  }

  private dropLoaded(): void {
    this.fullAPIKeys = emptyKeys();
    this.integrationCredentials = [];
    this.publicApiConnectors = [];
    this.keysLoaded = this.credentialsLoaded = this.connectorsLoaded = false;
  }

  async signOut(): Promise<void> {
    if (this.token && !this.guest) await this._request("/auth/logout", { body: {} }).catch(() => {});
    await this.clear();
  }

  private async clear(): Promise<void> {
    this.stopRetries();
    this.profile = null;
    this.user = null;
    this.token = null;
    this.guest = false;
    this.dropLoaded();
    removeKey(PROFILE_KEY);
    this.announce(null);
    removeKey(GUEST_KEY);
    await this.deps.tokens.clear().catch(() => {});
    this.notify();
  }

  // ---- keys and provider accounts ---------------------------------------------

  async saveAPIKeys(keys: Partial<FullApiKeys> & Record<string, unknown>): Promise<FullApiKeys> {
    const merged = normalizeKeys({ ...this.fullAPIKeys, ...keys });
    if (this.guest) {
      this.setKeys(merged);
      return merged;
    }
    if (!this.token) throw new Error("Sign in before saving API keys.");
    this.keysMayTravel();
    await this._request("/api-keys", { body: merged });
    this.setKeys(merged);
    await this.refreshProfile().catch(() => {});
    return merged;
  }

  getAPIKey(provider: string): string | null {
    const p = canonicalProvider(provider);
    const loaded = (this.fullAPIKeys as unknown as Record<string, unknown>)[p];
    if (typeof loaded === "string" && loaded) return loaded;
    return usableProfileKey(this.profile?.apiKeys?.[p]);
  }

  async loadProviderAccounts({ force }: LoadOptions = {}): Promise<ProviderAccount[]> {
    if (this.signedIn && (force || !this.keysLoaded)) await this.loadFullKeys();
    return this.getProviderAccounts();
  }

  getProviderAccounts(): ProviderAccount[] {
    return [...this.fullAPIKeys.providerAccounts];
  }

  async saveProviderAccounts(accounts: ProviderAccount[]): Promise<boolean> {
    if (!this.signedIn) return false;
    const list = Array.isArray(accounts) ? accounts : [];
    if (list.some((a) => [a.apiKey, a.key, a.token].some((k) => typeof k === "string" && k))) this.keysMayTravel();
    await this._request("/api-keys/provider-accounts/update", { body: { accounts: list } });
    this.setKeys({ ...this.fullAPIKeys, providerAccounts: list });
    return true;
  }

  // ---- credentials and connectors ---------------------------------------------

  async loadIntegrationCredentials({ force }: LoadOptions = {}): Promise<IntegrationCredential[]> {
    if (this.signedIn && (force || !this.credentialsLoaded)) {
      const reply = await this._request<{ credentials?: unknown }>("/api/integration-credentials", { method: "GET" });
      const list = Array.isArray(reply?.credentials) ? reply.credentials : [];
      forgetKeys(list);
      this.integrationCredentials = sortedCredentials(list.map((c) => normalizeCredential(c)).filter((c): c is IntegrationCredential => !!c));
      this.credentialsLoaded = true;
      this.publicApiConnectors = connectorCatalogue(this.fullAPIKeys, this.integrationCredentials);
    }
    return this.getIntegrationCredentials();
  }

  getIntegrationCredentials(): IntegrationCredential[] {
    return this.integrationCredentials.map((c) => ({ ...c, fields: { ...c.fields } }));
  }

  async resolveCredential(provider: string, { reveal }: { reveal?: boolean } = {}): Promise<unknown> {
    if (!this.signedIn) return this.integrationCredentials.find((c) => c.service === credentialService(provider)) ?? null;
    const q = new URLSearchParams({ provider: String(provider ?? "") });
    if (reveal) q.set("reveal", "1");
    const reply = await this._request(`/api/integration-credentials/resolve?${q}`, { method: "GET" });
    forgetKeys(reply);
    return reply;
  }

  private putCredential(record: IntegrationCredential): void {
    this.integrationCredentials = sortedCredentials([...this.integrationCredentials.filter((c) => c.service !== record.service), record]);
    this.publicApiConnectors = connectorCatalogue(this.fullAPIKeys, this.integrationCredentials);
  }

  async saveIntegrationCredential(credential: Partial<IntegrationCredential>): Promise<IntegrationCredential> {
    const record = normalizeCredential({ ...credential, updatedAt: new Date().toISOString() });
    if (!record) throw new Error("A valid credential service is required.");
    forgetKeys(record.fields);
    if (!this.signedIn) {
      this.putCredential(record);
      return record;
    }
    const reply = await this._request<{ credential?: unknown }>(`/api/integration-credentials/${encodeURIComponent(record.service)}`, {
      body: { credential: record },
    });
    const saved = normalizeCredential(reply?.credential) ?? record;
    this.putCredential(saved);
    return saved;
  }

  async deleteIntegrationCredential(service: string): Promise<boolean> {
    const s = credentialService(service);
    if (!s) return false;
    if (this.signedIn) await this._request(`/api/integration-credentials/${encodeURIComponent(s)}/delete`, { body: {} });
    this.integrationCredentials = this.integrationCredentials.filter((c) => c.service !== s);
    this.publicApiConnectors = connectorCatalogue(this.fullAPIKeys, this.integrationCredentials);
    return true;
  }

  async loadPublicApiConnectors({ force }: LoadOptions = {}): Promise<unknown> {
    if (this.signedIn && (force || !this.connectorsLoaded)) {
      const reply = await this._request<Record<string, unknown>>("/api/public-api-connectors", { method: "GET" });
      const catalog = reply?.catalog ?? reply?.connectors ?? reply;
      if (Array.isArray(catalog)) this.publicApiConnectors = catalog as ConnectorRecord[];
      this.connectorsLoaded = true;
    }
    return this.getPublicApiConnectors();
  }

  getPublicApiConnectors(): ConnectorRecord[] {
    return [...this.publicApiConnectors];
  }

  private connector(service: string): string {
    const s = String(service ?? "").trim().toLowerCase();
    if (!CONNECTOR_SERVICE.test(s)) throw new Error("A valid public API connector service is required.");
    return s;
  }

  async savePublicApiConnectorCredential(service: string, credential: unknown): Promise<unknown> {
    const s = this.connector(service);
    if (!this.signedIn) throw new Error("Sign in before saving public API connector keys.");
    forgetKeys(credential);
    const reply = await this._request<{ catalog?: unknown }>(`/api/public-api-connectors/${encodeURIComponent(s)}/credential`, {
      body: { credential },
    });
    if (Array.isArray(reply?.catalog)) this.publicApiConnectors = reply.catalog as ConnectorRecord[];
    return reply?.catalog ?? reply;
  }

  async testPublicApiConnector(service: string): Promise<unknown> {
    const s = this.connector(service);
    if (!this.signedIn) throw new Error("Sign in before testing public API connectors.");
    return this._request(`/api/public-api-connectors/${encodeURIComponent(s)}/test`, { body: {} });
  }

  // ---- relays -----------------------------------------------------------------

  // Without an account server there is nothing to sign in to: that is said
  // first.
  private relay(message: string): void {
    if (!this.requestDeps.bases().length) throw new AccountServiceError(NO_API_BASE, 0);
    if (!this.signedIn) throw new Error(message);
  }

  // A request that carries a provider key goes only to https or loopback
  // addresses.
  private keysMayTravel(): void {
    const refusal = keyTransportRefusal(this.requestDeps.bases());
    if (refusal) throw new AccountServiceError(refusal, 0);
  }

  private keyed(apiKey: unknown): void {
    if (typeof apiKey === "string" && apiKey) this.keysMayTravel();
  }

  proxyChat(body: { model: string; messages: unknown[]; max_tokens?: number; skip_credit_deduct?: boolean }, signal?: AbortSignal): Promise<unknown> {
    if (!this.token) return Promise.reject(new Error("Sign in before using the Zemora chat relay."));
    return this._request("/api/proxy/chat", {
      body: { model: body.model, messages: body.messages, max_tokens: body.max_tokens ?? 4096, skip_credit_deduct: body.skip_credit_deduct ?? false },
      timeoutMs: 120_000,
      signal,
    });
  }

  // Streams through the first base address: a stream cannot be retried.
  async proxyChatStream(
    body: { model: string; messages: unknown[]; max_tokens?: number; skip_credit_deduct?: boolean },
    onToken: (text: string) => void,
    signal?: AbortSignal,
    onUsage?: (usage: Record<string, unknown>) => void,
  ): Promise<string> {
    if (!this.token) throw new Error("Sign in before using the Zemora chat relay.");
    const res = await this.rawPost("/api/proxy/chat", {
      model: body.model,
      messages: body.messages,
      max_tokens: body.max_tokens ?? 4096,
      skip_credit_deduct: body.skip_credit_deduct ?? false,
      stream: true,
    }, 120_000, signal);
    if (!res.ok) {
      const reply = (await res.json().catch(() => null)) as { error?: unknown } | null;
      throw new AccountServiceError(typeof reply?.error === "string" && reply.error ? reply.error : `Zemora proxy failed (HTTP ${res.status})`, res.status);
    }
    return readChatStream(res, onToken, onUsage);
  }

  proxyCompatible(body: CompatibleBody): Promise<unknown> {
    this.relay(COMPATIBLE_SIGN_IN);
    this.keyed(body.apiKey);
    return this._request("/api/proxy/openai-compatible", { body: compatibleBody(body), timeoutMs: 100_000 });
  }

  async proxyCompatibleRaw(body: CompatibleBody, signal?: AbortSignal): Promise<{ status: number; ok: boolean; text: string }> {
    this.relay(COMPATIBLE_SIGN_IN);
    this.keyed(body.apiKey);
    const res = await this.rawPost("/api/proxy/openai-compatible", compatibleBody(body), 100_000, signal);
    return { status: res.status, ok: res.ok, text: await res.text().catch(() => "") };
  }

  providerLimits(body: { provider: string; apiKey: string; model?: string }): Promise<unknown> {
    this.relay(LIMITS_SIGN_IN);
    this.keyed(body.apiKey);
    return this._request("/api/proxy/provider-limits", { body: { provider: body.provider, apiKey: body.apiKey, model: body.model }, timeoutMs: 30_000 });
  }

  async proxyTts(body: { text: string; voice?: string }): Promise<Blob> {
    this.relay("Sign in to use Zemora Cloud voice.");
    const res = await this.rawPost("/api/proxy/tts", { text: body.text, voice: body.voice }, 60_000);
    if (!res.ok) {
      const raw = await res.text().catch(() => "");
      let message = "";
      try {
        const j = JSON.parse(raw) as { error?: unknown; message?: unknown };
        message = typeof j.error === "string" ? j.error : typeof j.message === "string" ? j.message : "";
      } catch {
        message = "";
      }
      throw new AccountServiceError(message || `Zemora Cloud voice failed (${res.status})`, res.status);
    }
    return res.blob();
  }

  proxyNvidiaImage(body: { apiKey?: string; model?: string; prompt: string; width?: number; height?: number; seed?: number }): Promise<unknown> {
    this.relay("Sign in before using NVIDIA image generation.");
    this.keyed(body.apiKey);
    return this._request("/api/proxy/nvidia-image", {
      body: {
        apiKey: body.apiKey,
        model: body.model ?? "flux.2-klein-4b",
        prompt: body.prompt,
        width: body.width ?? 1024,
        height: body.height ?? 1024,
        seed: body.seed ?? 0,
      },
      timeoutMs: 150_000,
    });
  }

  proxySmtpSend(body: Record<string, unknown>): Promise<unknown> {
    this.relay("Sign in before sending via SMTP.");
    const { host, port, username, password, from, to, subject, cc } = body;
    return this._request("/api/proxy/smtp-send", { body: { host, port, username, password, from, to, subject, body: body.body, cc }, timeoutMs: 25_000 });
  }

  private async rawPost(path: string, body: unknown, timeoutMs: number, signal?: AbortSignal): Promise<Response> {
    const [base] = this.requestDeps.bases();
    if (!base) throw new AccountServiceError(NO_API_BASE, 0);
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), timeoutMs);
    signal?.addEventListener("abort", () => ctl.abort());
    try {
      return await this.requestDeps.fetch(productUrl(path, base.replace(/\/+$/, "")), {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${this.token}` },
        body: JSON.stringify(body),
        signal: ctl.signal,
        credentials: "omit",
        redirect: "error",
      });
    } finally {
      clearTimeout(timer);
    }
  }
}

interface CompatibleBody {
  provider: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  messages: unknown[];
  max_tokens?: number;
  temperature?: number;
  testOnly?: boolean;
}

function compatibleBody(b: CompatibleBody) {
  return {
    provider: b.provider,
    baseUrl: b.baseUrl,
    apiKey: b.apiKey,
    model: b.model,
    messages: b.messages,
    max_tokens: b.max_tokens ?? 4096,
    temperature: b.temperature ?? 0.7,
    testOnly: b.testOnly ?? false,
  };
}

// The text of a relay reply: a JSON completion, or an event stream whose
// deltas are reported as they come.
// `onUsage` gets the token counts when the relay sends them.
export async function readChatStream(res: Response, onToken: (text: string) => void, onUsage?: (usage: Record<string, unknown>) => void): Promise<string> {
  const type = res.headers.get("content-type") ?? "";
  if (!type.includes("text/event-stream") || !res.body) {
    const j = (await res.json().catch(() => ({}))) as Record<string, any>;
    if (j?.usage && typeof j.usage === "object") onUsage?.(j.usage);
    const t = j?._text ?? j?.choices?.[0]?.message?.content ?? j?.content?.[0]?.text ?? "";
    if (typeof t === "string" && t) onToken(t);
    return typeof t === "string" ? t : "";
  }
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  let out = "";
  const line = (l: string) => {
    const t = l.trim();
    if (!t.startsWith("data:")) return;
    const data = t.slice(5).trim();
    if (data === "[DONE]") return;
    try {
      const chunk = JSON.parse(data);
      if (chunk?.usage && typeof chunk.usage === "object") onUsage?.(chunk.usage);
      const choice = chunk?.choices?.[0];
      const piece = choice?.delta?.content ?? choice?.text;
      if (typeof piece === "string" && piece) {
        out += piece;
        onToken(piece);
      }
    } catch {
      // A line that is not JSON is skipped.
    }
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    let i: number;
    while ((i = buffer.indexOf("\n")) >= 0) {
      line(buffer.slice(0, i));
      buffer = buffer.slice(i + 1);
    }
  }
  buffer += decoder.decode();
  if (buffer) line(buffer);
  return out;
}
