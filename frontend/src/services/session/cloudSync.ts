// Keeps the open workspace's state and remembered facts with the user's
// account: only for a signed-in, non-guest session with a server address,
// and only after the user turned it on (the switch in Settings → Zemora
// Account; off until then). Everything sent is redacted first.
//
// The account holds one workspace state. Before the first push of a session
// the account's copy is read, so a fresh device never replaces it with an
// empty state: what the account had stays offered for restoring, its recent
// list is kept in what is pushed, and the local state is never overwritten
// by what is read.
// Memory items wait in a stored queue (one per account) until the server
// took them: a failed batch stays queued and is tried again, and the failure
// is reported.
import { NO_API_BASE } from "../../lib/productApi";
import { isSecretField, REDACTED, redactSecrets } from "../../lib/redact";
import { readJson, readText, writeJson, writeText, type WriteResult } from "../../lib/storage";
import { accountRequest, accountServiceBases, AccountServiceError, defaultRequestDeps, type RequestOptions } from "../auth/request";

// The account service's paths for the saved workspace and the remembered
// facts (the whole contract is written down in services/memory/accountMemory.ts).
export const WORKSPACE_PATH = "/api/memory/workspace";
export const MEMORY_PATH = "/api/memory";
export const MEMORY_DELETE_ALL_PATH = `${MEMORY_PATH}/delete-all`;
export const memoryDeletePath = (key: string) => `${MEMORY_PATH}/${encodeURIComponent(key)}/delete`;
export const HEALTH_PATH = "/api/health";
export const QUEUE_KEY = "zemra.cloudSync.memoryQueue.v1";
export const OPT_IN_KEY = "zemra.cloudSync.optIn.v1";
export const BATCH_SIZE = 10;
export const BATCH_GAP_MS = 1_000;
export const RETRY_MS = 30_000;
export const HEALTH_TIMEOUT_MS = 3_000;
export const MAX_QUEUE = 1_000;
export const AUTO_SYNC_MS = 30_000;
export const SYNC_FAILED = "[CloudSync] Workspace sync failed:";
export const SYNC_SWITCH_LABEL = "Sync workspace and memory with my Zemora account";

export type CloudSyncStatus = "off" | "idle" | "syncing" | "synced" | "offline";
// Why the sync is off.
export type CloudSyncOff = "signed-out" | "guest" | "no-server" | "switched-off";

export interface WorkspaceSyncState {
  currentProject?: string | null;
  openFiles?: string[];
  recentFiles?: string[];
  // The preferences to send (as "preferences" on the account).
  settings?: Record<string, unknown>;
  // The account's copy names them so.
  preferences?: Record<string, unknown>;
}

export interface MemoryItem {
  key: string;
  value: string;
  type: string;
  at: number;
}

export interface SyncSession {
  token: string | null;
  isGuest: boolean;
  // The account the token belongs to, when known: the queue is kept per account.
  userId?: string | null;
}

export interface CloudSyncDeps {
  // The account service's request with the session's token.
  request: <T>(path: string, options?: RequestOptions) => Promise<T>;
  // The session now: its token and whether it is a guest's.
  session: () => SyncSession;
  configured: () => boolean;
  // The user's switch.
  optIn: { get(): boolean; set(on: boolean): WriteResult };
  warn: (...args: unknown[]) => void;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  now: () => number;
}

export interface CloudSyncReport {
  status: CloudSyncStatus;
  off?: CloudSyncOff;
  error?: string;
  queued: number;
  dropped?: number;
  // When the account last took the workspace state or a batch of memory.
  syncedAt?: number;
}

export type FlushResult = { ok: true } | { ok: false; error: string };

export const OFF_TEXT: Record<CloudSyncOff, string> = {
  "signed-out": "Sign in to your Zemora account to sync.",
  guest: "A guest session keeps everything on this device. Sign in to sync.",
  "no-server": NO_API_BASE,
  "switched-off": `Sync is off. Turn on "${SYNC_SWITCH_LABEL}" to sync.`,
};

const redactDeep = (value: unknown): unknown => {
  if (typeof value === "string") return redactSecrets(value);
  if (Array.isArray(value)) return value.map(redactDeep);
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = isSecretField(k) ? REDACTED : redactDeep(v);
    return out;
  }
  return value;
};

const strings = (list: unknown, n: number) => (Array.isArray(list) ? list.filter((x): x is string => typeof x === "string").slice(0, n) : []);
const record = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const why = (error: unknown) => redactSecrets(error instanceof Error ? error.message : String(error));

// The switch as this device keeps it.
export const storedOptIn: CloudSyncDeps["optIn"] = {
  get: () => readText(OPT_IN_KEY) === "1",
  set: (on) => writeText(OPT_IN_KEY, on ? "1" : "0"),
};

export class CloudSync {
  private status: CloudSyncStatus = "idle";
  private lastError = "";
  private syncedAt: number | undefined;
  private flushTimer: unknown = null;
  private flushing = false;
  private inflight: Promise<FlushResult> | null = null;
  private autoTimer: unknown = null;
  private getState: (() => WorkspaceSyncState) | null = null;
  // The account's workspace copy as read this session; `pulled` once read.
  private pulled = false;
  private accountCopy: WorkspaceSyncState | null = null;
  private lastPushed = "";
  private pushing: Promise<unknown> = Promise.resolve();
  private identity = "";
  private readonly listeners = new Set<(r: CloudSyncReport) => void>();
  private readonly sentListeners = new Set<(items: MemoryItem[]) => void>();
  private readonly accountListeners = new Set<(state: WorkspaceSyncState) => void>();

  constructor(private readonly deps: CloudSyncDeps) {}

  // Why it is off, or null when it sends.
  offReason(): CloudSyncOff | null {
    const s = this.deps.session();
    if (!this.deps.configured()) return "no-server";
    if (s.isGuest) return "guest";
    if (!s.token) return "signed-out";
    if (!this.deps.optIn.get()) return "switched-off";
    return null;
  }

  // Signed in, not a guest, a server address set, and switched on.
  enabled(): boolean {
    if (this.offReason()) return false;
    this.followIdentity();
    return true;
  }

  optedIn(): boolean {
    return this.deps.optIn.get();
  }

  // The user's switch. Turning it on reads the account's copy and sends
  // what waits; the answer says whether the choice could be kept.
  setOptIn(on: boolean): WriteResult {
    const r = this.deps.optIn.set(on);
    if (!r.ok) {
      this.set(this.status, `The sync setting could not be saved: ${r.error}`);
      return r;
    }
    if (on) {
      this.set("idle");
      void this.kick();
    } else {
      this.stopFlushTimer();
      this.set("idle");
    }
    return r;
  }

  // Another account (or none) since the last look: nothing read or sent for
  // the previous one carries over.
  private followIdentity(): void {
    const s = this.deps.session();
    const id = s.userId || s.token || "";
    if (id === this.identity) return;
    this.identity = id;
    this.pulled = false;
    this.accountCopy = null;
    this.lastPushed = "";
    this.syncedAt = undefined;
    this.status = "idle";
    this.lastError = "";
  }

  report(): CloudSyncReport {
    const off = this.offReason();
    if (off) return { status: "off", off, queued: this.queue().length };
    this.followIdentity();
    return {
      status: this.status,
      queued: this.queue().length,
      ...(this.lastError ? { error: this.lastError } : {}),
      ...(this.syncedAt !== undefined ? { syncedAt: this.syncedAt } : {}),
    };
  }

  onReport(l: (r: CloudSyncReport) => void): () => void {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  }

  // Memory items the server took, batch by batch.
  onSent(l: (items: MemoryItem[]) => void): () => void {
    this.sentListeners.add(l);
    return () => void this.sentListeners.delete(l);
  }

  // The account's workspace copy, each time it is read and holds something.
  onAccountWorkspace(l: (state: WorkspaceSyncState) => void): () => void {
    this.accountListeners.add(l);
    return () => void this.accountListeners.delete(l);
  }

  // The copy read from the account this session (null: none read yet, or the account has none).
  accountWorkspace(): WorkspaceSyncState | null {
    return this.enabled() ? this.accountCopy : null;
  }

  private emit<T>(listeners: Set<(v: T) => void>, value: T) {
    for (const l of listeners) {
      try {
        l(value);
      } catch {
        // A failing listener never stops the sync.
      }
    }
  }

  private set(status: CloudSyncStatus, error = "", extra: Partial<CloudSyncReport> = {}) {
    this.status = status;
    this.lastError = error;
    this.emit(this.listeners, { ...this.report(), ...extra });
  }

  // Reads the account's copy; an account that has none (404) counts as read.
  private async pull(): Promise<WorkspaceSyncState | null> {
    let state: unknown = null;
    try {
      const reply = await this.deps.request<{ state?: unknown }>(WORKSPACE_PATH, { method: "GET" });
      state = reply && typeof reply === "object" ? reply.state : null;
    } catch (error) {
      if (!(error instanceof AccountServiceError && error.status === 404)) throw error;
    }
    const copy = state && typeof state === "object" && !Array.isArray(state) ? (state as WorkspaceSyncState) : null;
    this.pulled = true;
    this.accountCopy = copy;
    if (copy && (copy.currentProject || strings(copy.recentFiles, 10).length)) this.emit(this.accountListeners, copy);
    return copy;
  }

  // One push at a time: a second waits for the first (and sends nothing
  // when the state did not change).
  syncWorkspace(state: WorkspaceSyncState): Promise<boolean> {
    const run = this.pushing.then(() => this.pushWorkspace(state));
    this.pushing = run.catch(() => undefined);
    return run;
  }

  private async pushWorkspace(state: WorkspaceSyncState): Promise<boolean> {
    if (!this.enabled()) return false;
    this.set("syncing");
    try {
      if (!this.pulled) await this.pull();
      const account = this.accountCopy;
      const local = typeof state.currentProject === "string" && state.currentProject ? state.currentProject : null;
      const kept = typeof account?.currentProject === "string" && account.currentProject ? account.currentProject : null;
      const body = redactDeep({
        currentProject: local ?? kept,
        openFiles: strings(state.openFiles, 20),
        recentFiles: [...new Set([...strings(state.recentFiles, 10), ...strings(account?.recentFiles, 10)])].slice(0, 10),
        preferences: { ...record(account?.preferences), ...record(state.settings) },
      }) as WorkspaceSyncState;
      const text = JSON.stringify(body);
      if (text !== this.lastPushed) {
        await this.deps.request(WORKSPACE_PATH, { method: "POST", body });
        this.lastPushed = text;
        this.accountCopy = body;
        this.syncedAt = this.deps.now();
      }
      this.set("synced");
      return true;
    } catch (error) {
      const text = why(error);
      this.deps.warn(SYNC_FAILED, text);
      this.set("offline", text);
      return false;
    }
  }

  async loadWorkspace(): Promise<WorkspaceSyncState | null> {
    if (!this.enabled()) return null;
    try {
      return await this.pull();
    } catch (error) {
      this.set("offline", why(error));
      return null;
    }
  }

  // The state now (from the auto-sync's source) to the account, and the
  // queued memory after it; the account's copy is read first.
  async kick(): Promise<boolean> {
    if (!this.enabled()) return false;
    let ok = true;
    const state = this.readState();
    if (state) ok = await this.syncWorkspace(state);
    else if (!this.pulled) ok = (await this.loadWorkspace()) !== null || this.pulled;
    if (this.queue().length) this.schedule(0);
    return ok;
  }

  private readState(): WorkspaceSyncState | null {
    if (!this.getState) return null;
    try {
      return this.getState();
    } catch (error) {
      this.set("offline", `The workspace state could not be read: ${error instanceof Error ? error.message : String(error)}`);
      return null;
    }
  }

  private queueKey(): string {
    const id = this.deps.session().userId;
    return id ? `${QUEUE_KEY}:${encodeURIComponent(id)}` : QUEUE_KEY;
  }

  private queue(): MemoryItem[] {
    const q = readJson<unknown>(this.queueKey(), []);
    return Array.isArray(q) ? (q as MemoryItem[]).filter((i) => i && typeof i.key === "string" && typeof i.value === "string") : [];
  }

  private saveQueue(items: MemoryItem[]): boolean {
    const r = writeJson(this.queueKey(), items);
    if (!r.ok) this.set("offline", `Memory items could not be kept for the account: ${r.error}`);
    return r.ok;
  }

  // The items still waiting for the account.
  pending(): MemoryItem[] {
    return this.offReason() === null ? this.queue() : [];
  }

  // Forgets waiting items of `key` (every one without a key): what the user
  // asked to forget is never sent afterwards.
  dropQueued(key?: string): boolean {
    const items = this.queue();
    const kept = key === undefined ? [] : items.filter((i) => i.key !== key);
    return kept.length === items.length || this.saveQueue(kept);
  }

  // Queues one item; answers false when it could not be kept.
  syncMemory(key: string, value: unknown, type = "fact"): boolean {
    if (!this.enabled()) return false;
    const k = String(key ?? "").trim();
    if (!k) return false;
    const item: MemoryItem = { key: redactSecrets(k), value: redactSecrets(typeof value === "string" ? value : JSON.stringify(value ?? null)), type: String(type || "fact"), at: this.deps.now() };
    let items = [...this.queue(), item];
    let dropped = 0;
    if (items.length > MAX_QUEUE) {
      dropped = items.length - MAX_QUEUE;
      items = items.slice(dropped);
    }
    if (!this.saveQueue(items)) return false;
    if (dropped) this.set(this.status, `The account's memory queue is full: the ${dropped} oldest item(s) were not sent.`, { dropped });
    this.schedule(0);
    return true;
  }

  private schedule(ms: number) {
    if (this.flushTimer !== null || this.flushing) return;
    this.flushTimer = this.deps.setTimer(() => {
      this.flushTimer = null;
      void this.flush();
    }, ms);
  }

  private stopFlushTimer() {
    if (this.flushTimer !== null) this.deps.clearTimer(this.flushTimer);
    this.flushTimer = null;
  }

  // Sends the oldest batch; the rest follows a second later. A batch on its
  // way is the answer to a second call.
  flush(): Promise<FlushResult> {
    if (this.inflight) return this.inflight;
    this.inflight = this.sendBatch().finally(() => {
      this.inflight = null;
    });
    return this.inflight;
  }

  private async sendBatch(): Promise<FlushResult> {
    const off = this.offReason();
    if (off) return { ok: false, error: OFF_TEXT[off] };
    this.followIdentity();
    const batch = this.queue().slice(0, BATCH_SIZE);
    if (!batch.length) return { ok: true };
    this.flushing = true;
    try {
      await this.deps.request(MEMORY_PATH, { method: "POST", body: { items: batch.map(({ key, value, type }) => ({ key, value, type })) } });
      const sent = new Set(batch.map((i) => `${i.at}\u0000${i.key}\u0000${i.value}`));
      this.saveQueue(this.queue().filter((i) => !sent.has(`${i.at}\u0000${i.key}\u0000${i.value}`)));
      this.syncedAt = this.deps.now();
      this.flushing = false;
      this.emit(this.sentListeners, batch);
      this.set("synced");
      if (this.queue().length) this.schedule(BATCH_GAP_MS);
      return { ok: true };
    } catch (error) {
      this.flushing = false;
      const text = why(error);
      this.deps.warn("[CloudSync] Memory sync failed:", text);
      this.set("offline", text);
      this.schedule(RETRY_MS);
      return { ok: false, error: text };
    }
  }

  // Sends every waiting batch, a second apart; answers once the queue is
  // empty or a batch failed (the failed one stays queued for the retry).
  async drain(): Promise<FlushResult> {
    for (let i = 0; i <= MAX_QUEUE / BATCH_SIZE; i++) {
      const r = await this.flush();
      if (!r.ok) return r;
      if (!this.queue().length) return r;
      await new Promise<void>((done) => this.deps.setTimer(done, BATCH_GAP_MS));
    }
    return { ok: false, error: "The account's memory queue did not empty." };
  }

  async checkStatus(): Promise<"online" | "degraded" | "offline"> {
    if (!this.deps.configured()) return "offline";
    try {
      await this.deps.request(HEALTH_PATH, { method: "GET", timeoutMs: HEALTH_TIMEOUT_MS });
      return "online";
    } catch (error) {
      return error instanceof AccountServiceError && error.status > 0 ? "degraded" : "offline";
    }
  }

  startAutoSync(getState: () => WorkspaceSyncState, intervalMs = AUTO_SYNC_MS): void {
    this.stopAutoSync();
    this.getState = getState;
    const tick = () => {
      this.autoTimer = this.deps.setTimer(tick, intervalMs);
      if (!this.enabled()) return;
      const state = this.readState();
      if (!state) return;
      void this.syncWorkspace(state);
      if (this.queue().length) this.schedule(0);
    };
    this.autoTimer = this.deps.setTimer(tick, intervalMs);
  }

  stopAutoSync(): void {
    if (this.autoTimer !== null) this.deps.clearTimer(this.autoTimer);
    this.autoTimer = null;
    this.getState = null;
    this.stopFlushTimer();
  }
}

let single: CloudSync | null = null;

// The page's one instance, over the account service's request path and its
// session (the session is given by the caller, which knows the sign-in).
export function getCloudSync(session?: CloudSyncDeps["session"], overrides: Partial<CloudSyncDeps> = {}): CloudSync {
  if (single) return single;
  const who = session ?? (() => ({ token: null, isGuest: true }));
  const base = defaultRequestDeps(() => who().token);
  single = new CloudSync({
    request: <T,>(path: string, options?: RequestOptions) => accountRequest<T>(base, path, options),
    session: who,
    configured: () => accountServiceBases().length > 0,
    optIn: storedOptIn,
    warn: (...args) => console.warn(...args),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
    ...overrides,
  });
  return single;
}
