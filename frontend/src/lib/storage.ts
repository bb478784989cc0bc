// Local storage of the web view. Reads never throw and fall back; writes
// answer whether the value was stored, so a caller can tell the user instead
// of pretending. A full storage first gives up the rebuildable caches.
import { isFurtherMainWindow } from "../../shared/windowLabels";
import { currentLabel } from "./host";

// Keys that belong to one main window (its open folder, its tabs). In a
// further main window they live in that window's session storage, so it
// starts without a folder and leaves the first window's as they were.
const perWindowKeys = new Set<string>();

export function keepPerWindow(...keys: string[]): void {
  for (const key of keys) perWindowKeys.add(key);
}

function store(key?: string): Storage | null {
  try {
    if (key !== undefined && perWindowKeys.has(key) && isFurtherMainWindow(currentLabel()))
      return typeof sessionStorage !== "undefined" ? sessionStorage : null;
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return store(key)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export type StorageFailure = "quota" | "blocked" | "unserialisable";

export type WriteResult =
  | { ok: true; dropped: string[] }
  | { ok: false; reason: StorageFailure; error: string; dropped: string[] };

// Caches that can be rebuilt and so may be dropped to make room for a
// write: the creator's render queue, the workflow screens' pending hand-offs
// and the crash log.
export const DISPOSABLE_KEYS: readonly string[] = [
  "zemra.theCreator.renderQueue.v1",
  "zemra.rudo.pendingCreatorWorkflow.v1",
  "zemra.rudo.pendingMontageWorkflow.v1",
  "zemra:beta:crash-logs:v1",
];

function isQuotaError(error: unknown): boolean {
  const e = error as { name?: string; code?: number } | null;
  return !!e && (e.name === "QuotaExceededError" || e.name === "NS_ERROR_DOM_QUOTA_REACHED" || e.code === 22 || e.code === 1014);
}

function failure(key: string, reason: StorageFailure, dropped: string[]): WriteResult {
  const error =
    reason === "quota"
      ? `Browser storage is full: "${key}" was not saved.`
      : reason === "blocked"
        ? `Browser storage is not available: "${key}" was not saved.`
        : `"${key}" was not saved: the value cannot be written as JSON.`;
  return { ok: false, reason, error, dropped };
}

// Stores `value` under `key`. On a full storage the disposable keys other
// than `key` are dropped one at a time, largest first, retrying after each,
// so no more is given up than the value needs.
export function writeText(key: string, value: string): WriteResult {
  const s = store(key);
  const dropped: string[] = [];
  if (!s) return failure(key, "blocked", dropped);
  const attempt = (): "ok" | "quota" | "blocked" => {
    try {
      s.setItem(key, value);
      return "ok";
    } catch (error) {
      return isQuotaError(error) ? "quota" : "blocked";
    }
  };
  let outcome = attempt();
  if (outcome === "quota") {
    const candidates = DISPOSABLE_KEYS.filter((k) => k !== key)
      .map((k) => ({ k, size: readText(k)?.length ?? 0 }))
      .filter((c) => c.size > 0)
      .sort((a, b) => b.size - a.size);
    for (const { k } of candidates) {
      try {
        store(k)?.removeItem(k);
      } catch {
        continue;
      }
      dropped.push(k);
      outcome = attempt();
      if (outcome !== "quota") break;
    }
  }
  return outcome === "ok" ? { ok: true, dropped } : failure(key, outcome, dropped);
}

export function removeKey(key: string): void {
  try {
    store(key)?.removeItem(key);
  } catch {
    // Storage blocked: there is nothing stored to remove either.
  }
}

export function readJson<T>(key: string, fallback: T): T {
  const text = readText(key);
  if (text == null) return fallback;
  try {
    const value = JSON.parse(text) as T;
    return value ?? fallback;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown): WriteResult {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    text = undefined;
  }
  if (text === undefined) return failure(key, "unserialisable", []);
  return writeText(key, text);
}

// ---- records several windows write -------------------------------------------------

export interface StoredRecord {
  id: string;
}

export interface RecordStoreOptions<T> {
  // Keep at most this many, newest first.
  max?: number;
  // Records that fail this check are dropped when read.
  accept?: (value: unknown) => value is T;
}

export interface RecordStore<T extends StoredRecord> {
  list(): T[];
  get(id: string): T | undefined;
  // Puts the record first, replacing the one with the same id.
  put(record: T): WriteResult;
  // `change` sees the stored record (or undefined) as just read; returning
  // undefined removes it.
  update(id: string, change: (current: T | undefined) => T | undefined): WriteResult;
  remove(id: string): WriteResult;
  // Called with the records after every write of this page and of every
  // other window of the app.
  subscribe(listener: (records: T[]) => void): () => void;
}

function isRecord(value: unknown): value is StoredRecord {
  return !!value && typeof value === "object" && typeof (value as StoredRecord).id === "string";
}

// A JSON array of records under one key that every window of the app may
// write. Each change re-reads the stored list and merges by id just before
// writing, so a record another window added in the meantime is kept.
export function createRecordStore<T extends StoredRecord>(key: string, options: RecordStoreOptions<T> = {}): RecordStore<T> {
  const accept = options.accept ?? (isRecord as (value: unknown) => value is T);
  const listeners = new Set<(records: T[]) => void>();

  const list = (): T[] => {
    const stored = readJson<unknown>(key, []);
    return Array.isArray(stored) ? stored.filter((r): r is T => isRecord(r) && accept(r)) : [];
  };

  const notify = () => {
    const records = list();
    listeners.forEach((l) => l(records));
  };

  const write = (records: T[]): WriteResult => {
    const kept = options.max != null ? records.slice(0, Math.max(0, options.max)) : records;
    const result = writeJson(key, kept);
    if (result.ok) notify();
    return result;
  };

  const update = (id: string, change: (current: T | undefined) => T | undefined): WriteResult => {
    const records = list();
    const index = records.findIndex((r) => r.id === id);
    const next = change(index >= 0 ? records[index] : undefined);
    const rest = records.filter((r) => r.id !== id);
    if (next === undefined) return index < 0 ? { ok: true, dropped: [] } : write(rest);
    return write([next.id === id ? next : { ...next, id }, ...rest]);
  };

  const onStorage = (event: StorageEvent) => {
    if (event.key === key || event.key === null) notify();
  };

  return {
    list,
    get: (id) => list().find((r) => r.id === id),
    put: (record) => update(record.id, () => record),
    update,
    remove: (id) => update(id, () => undefined),
    subscribe(listener) {
      if (!listeners.size && typeof window !== "undefined") window.addEventListener("storage", onStorage);
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
        if (!listeners.size && typeof window !== "undefined") window.removeEventListener("storage", onStorage);
      };
    },
  };
}
