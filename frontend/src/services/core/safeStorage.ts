// Writes that must not throw: a full storage first gives up the
// rebuildable caches (largest first, never the key being written) and the
// write is tried once more. The answer says whether the value is stored.
import { DISPOSABLE_KEYS, writeText } from "../../lib/storage";

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function safeStorageWrite(storage: StorageLike | null | undefined, key: string, value: string): boolean {
  if (!storage) return false;
  try {
    storage.setItem(key, value);
    return true;
  } catch {
    // Full (or refused): make room once and retry.
  }
  const sizes = DISPOSABLE_KEYS.filter((k) => k !== key).map((k) => {
    try {
      return { k, size: storage.getItem(k)?.length ?? 0 };
    } catch {
      return { k, size: 0 };
    }
  });
  for (const { k } of sizes.filter((s) => s.size > 0).sort((a, b) => b.size - a.size)) {
    try {
      storage.removeItem(k);
    } catch {
      // A key that cannot be removed frees nothing; go on.
    }
  }
  try {
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

// The page's local storage through the shared writer, which drops the same
// caches one at a time until the value fits.
export function safeLocalWrite(key: string, value: string): boolean {
  return writeText(key, value).ok;
}
