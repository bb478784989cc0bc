// Keeps the open workspace's state and remembered facts with the user's
// account: only for a signed-in, non-guest session with a server address
// (in the browser and on the desktop alike). Everything sent is redacted
// first. A workspace sync is a whole replacement, so the latest one wins;
// loading answers the server's copy and leaves the local state alone.
// Memory items wait in a stored queue until the server took them: a failed
// batch stays queued and is tried again, and the failure is reported.
import { isSecretField, REDACTED, redactSecrets } from "../../lib/redact";
import { readJson, writeJson } from "../../lib/storage";
import { accountRequest, accountServiceBases, AccountServiceError, defaultRequestDeps, type RequestOptions } from "../auth/request";

export const WORKSPACE_PATH = "/api/memory/workspace";
export const MEMORY_PATH = "/api/memory";
export const HEALTH_PATH = "/api/health";
export const QUEUE_KEY = "zemra.cloudSync.memoryQueue.v1";
export const BATCH_SIZE = 10;
export const BATCH_GAP_MS = 1_000;
export const RETRY_MS = 30_000;
export const HEALTH_TIMEOUT_MS = 3_000;
export const MAX_QUEUE = 1_000;
export const AUTO_SYNC_MS = 30_000;
export const SYNC_FAILED = "[CloudSync] Workspace sync failed:";

export type CloudSyncStatus = "off" | "idle" | "syncing" | "synced" | "offline";

export interface WorkspaceSyncState {
  currentProject?: string | null;
  openFiles?: string[];
  recentFiles?: string[];
  settings?: Record<string, unknown>;
}

export interface MemoryItem {
  key: string;
  value: string;
  type: string;
  at: number;
}

export interface CloudSyncDeps {
  // The account service's request with the session's token.
  request: <T>(path: string, options?: RequestOptions) => Promise<T>;
  // The session now: its token and whether it is a guest's.
  session: () => { token: string | null; isGuest: boolean };
  configured: () => boolean;
  warn: (...args: unknown[]) => void;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  now: () => number;
}

export interface CloudSyncReport {
  status: CloudSyncStatus;
  error?: string;
  queued: number;
  dropped?: number;
}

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

const strings = (list: unknown, n: number) => (Array.isArray(list) ? list.filter((x) => typeof x === "string").slice(0, n) : []);

export class CloudSync {
  private status: CloudSyncStatus = "idle";
  private lastError = "";
  private flushTimer: unknown = null;
  private flushing = false;
  private autoTimer: unknown = null;
  private readonly listeners = new Set<(r: CloudSyncReport) => void>();

  constructor(private readonly deps: CloudSyncDeps) {}

  // Signed in, not a guest, and a server address set.
  enabled(): boolean {
    const s = this.deps.session();
    return !!s.token && !s.isGuest && this.deps.configured();
  }

  report(): CloudSyncReport {
    return { status: this.enabled() ? this.status : "off", queued: this.queue().length, ...(this.lastError ? { error: this.lastError } : {}) };
  }

  onReport(l: (r: CloudSyncReport) => void): () => void {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  }

  private set(status: CloudSyncStatus, error = "", extra: Partial<CloudSyncReport> = {}) {
    this.status = status;
    this.lastError = error;
    const r = { ...this.report(), ...extra };
    for (const l of this.listeners) {
      try {
        l(r);
      } catch {
        // A failing listener never stops the sync.
      }
    }
  }

  async syncWorkspace(state: WorkspaceSyncState): Promise<boolean> {
    if (!this.enabled()) return false;
    const body = redactDeep({
      currentProject: typeof state.currentProject === "string" ? state.currentProject : null,
      openFiles: strings(state.openFiles, 20),
      recentFiles: strings(state.recentFiles, 10),
      preferences: state.settings && typeof state.settings === "object" ? state.settings : {},
    });
    this.set("syncing");
    try {
      await this.deps.request(WORKSPACE_PATH, { method: "POST", body });
      this.set("synced");
      return true;
    } catch (error) {
      const why = redactSecrets(error instanceof Error ? error.message : String(error));
      this.deps.warn(SYNC_FAILED, why);
      this.set("offline", why);
      return false;
    }
  }

  async loadWorkspace(): Promise<WorkspaceSyncState | null> {
    if (!this.enabled()) return null;
    try {
      const reply = await this.deps.request<{ state?: unknown }>(WORKSPACE_PATH, { method: "GET" });
      const state = reply && typeof reply === "object" ? reply.state : null;
      return state && typeof state === "object" ? (state as WorkspaceSyncState) : null;
    } catch (error) {
      this.set("offline", redactSecrets(error instanceof Error ? error.message : String(error)));
      return null;
    }
  }

  private queue(): MemoryItem[] {
    const q = readJson<unknown>(QUEUE_KEY, []);
    return Array.isArray(q) ? (q as MemoryItem[]).filter((i) => i && typeof i.key === "string" && typeof i.value === "string") : [];
  }

  private saveQueue(items: MemoryItem[]): boolean {
    const r = writeJson(QUEUE_KEY, items);
    if (!r.ok) this.set("offline", `Memory items could not be kept for the account: ${r.error}`);
    return r.ok;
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

  // Sends the oldest batch; the rest follows a second later.
  async flush(): Promise<void> {
    if (this.flushing || !this.enabled()) return;
    const batch = this.queue().slice(0, BATCH_SIZE);
    if (!batch.length) return;
    this.flushing = true;
    try {
      await this.deps.request(MEMORY_PATH, { method: "POST", body: { items: batch.map(({ key, value, type }) => ({ key, value, type })) } });
      const sent = new Set(batch.map((i) => `${i.at}\u0000${i.key}\u0000${i.value}`));
      this.saveQueue(this.queue().filter((i) => !sent.has(`${i.at}\u0000${i.key}\u0000${i.value}`)));
      this.set("synced");
      this.flushing = false;
      if (this.queue().length) this.schedule(BATCH_GAP_MS);
    } catch (error) {
      this.flushing = false;
      const why = redactSecrets(error instanceof Error ? error.message : String(error));
      this.deps.warn("[CloudSync] Memory sync failed:", why);
      this.set("offline", why);
      this.schedule(RETRY_MS);
    }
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
    const tick = () => {
      this.autoTimer = this.deps.setTimer(tick, intervalMs);
      if (!this.enabled()) return;
      let state: WorkspaceSyncState;
      try {
        state = getState();
      } catch (error) {
        this.set("offline", `The workspace state could not be read: ${error instanceof Error ? error.message : String(error)}`);
        return;
      }
      void this.syncWorkspace(state);
      if (this.queue().length) this.schedule(0);
    };
    this.autoTimer = this.deps.setTimer(tick, intervalMs);
  }

  stopAutoSync(): void {
    if (this.autoTimer !== null) this.deps.clearTimer(this.autoTimer);
    this.autoTimer = null;
    if (this.flushTimer !== null) this.deps.clearTimer(this.flushTimer);
    this.flushTimer = null;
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
    warn: (...args) => console.warn(...args),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
    ...overrides,
  });
  return single;
}

