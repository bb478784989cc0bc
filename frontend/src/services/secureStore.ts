// The secure key store: provider keys and tokens. On the desktop the values
// live in the host's settings-store file "secure.bin", which the host seals
// at rest; in a browser each value is sealed with AES-GCM under a key that
// scripts cannot read back (non-extractable, kept in IndexedDB) and stored in
// local storage as "_zemra_sec_<key>" = hex IV ":" hex ciphertext.
//
// Earlier versions kept the browser key itself in local storage
// ("_zemra_ks_", base64 of 32 bytes). That key is used once to move every
// value under the new key (on the desktop: into "secure.bin") and is then
// deleted, so no key material stays in local storage. Values found unsealed
// are read as they are and sealed at their next write.
import { rememberSecret } from "../lib/redact";
import { openDb, requestValue, withStore } from "../lib/idb";
import { isDesktop } from "../lib/runMode";
import { loadHostStore, type HostStore } from "../lib/settingsStore";
import { readJson, readText, removeKey, writeJson, writeText } from "../lib/storage";

export const SECURE_FILE = "secure.bin";
export const WEB_PREFIX = "_zemra_sec_";
export const LEGACY_KEY_ITEM = "_zemra_ks_";
const KEY_DB = "zemra_secure_v1";
const KEY_STORE = "keys";
const KEY_ID = "master";

// ---- desktop ------------------------------------------------------------

let hostStore: Promise<HostStore> | null = null;

// Loaded once; a failed load is tried again at the next call.
function desktopStore(): Promise<HostStore> {
  if (!hostStore) {
    hostStore = loadHostStore(SECURE_FILE, { autoSave: true });
    hostStore.catch(() => {
      hostStore = null;
    });
  }
  return hostStore;
}

// ---- browser ------------------------------------------------------------

const HEX = /^[0-9a-f]+$/i;

function toHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

function fromHex(hex: string): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return out;
}

function sealedParts(text: string): { iv: Uint8Array<ArrayBuffer>; data: Uint8Array<ArrayBuffer> } | null {
  const i = text.indexOf(":");
  if (i !== 24) return null;
  const iv = text.slice(0, i);
  const data = text.slice(i + 1);
  if (!HEX.test(iv) || !HEX.test(data) || data.length % 2 || data.length < 32) return null;
  return { iv: fromHex(iv), data: fromHex(data) };
}

async function seal(key: CryptoKey, plain: string): Promise<string> {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const data = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(plain)));
  return `${toHex(iv)}:${toHex(data)}`;
}

// The plain text; null when it does not open with `key`.
async function open(key: CryptoKey, sealed: string): Promise<string | null> {
  const parts = sealedParts(sealed);
  if (!parts) return null;
  try {
    const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: parts.iv }, key, parts.data);
    return new TextDecoder().decode(plain);
  } catch {
    return null;
  }
}

let pageKey: Promise<CryptoKey> | null = null;

async function storedKey(): Promise<CryptoKey> {
  const db = await openDb(KEY_DB, KEY_STORE);
  try {
    const found = await withStore(db, KEY_STORE, "readonly", (s) => s.get(KEY_ID));
    if (found) return found as CryptoKey;
    const key = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
    // add() refuses when another window stored one first: that one wins.
    try {
      await withStore(db, KEY_STORE, "readwrite", (s) => s.add(key, KEY_ID));
      return key;
    } catch {
      return (await withStore(db, KEY_STORE, "readonly", (s) => requestValue(s.get(KEY_ID)))) as CryptoKey;
    }
  } finally {
    db.close();
  }
}

// The page's key. Without IndexedDB a key for this page only: values it
// seals do not outlive the page, but no key is ever written where a script
// could read it.
function webKey(): Promise<CryptoKey> {
  if (!pageKey) {
    pageKey = storedKey().catch(() =>
      crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]),
    );
  }
  return pageKey;
}

function webKeys(): string[] {
  const out: string[] = [];
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k && k.startsWith(WEB_PREFIX)) out.push(k.slice(WEB_PREFIX.length));
    }
  } catch {
    // No storage: nothing stored.
  }
  return out;
}

let legacyMove: Promise<void> | null = null;

// Moves the values sealed under the legacy key to where values live now
// (`put`), then deletes the legacy key. A value that does not open with the
// legacy key is left as it is. Anything failing keeps the legacy key for the
// next try.
async function moveLegacyKey(put: (name: string, plain: string) => Promise<void>): Promise<void> {
  const raw = readText(LEGACY_KEY_ITEM);
  if (!raw) return;
  let legacy: CryptoKey;
  try {
    const bytes = Uint8Array.from(atob(raw), (c) => c.charCodeAt(0));
    legacy = await crypto.subtle.importKey("raw", bytes, { name: "AES-GCM" }, false, ["decrypt"]);
    bytes.fill(0);
  } catch {
    removeKey(LEGACY_KEY_ITEM); // not a key at all
    return;
  }
  for (const name of webKeys()) {
    const text = readText(WEB_PREFIX + name);
    if (text == null) continue;
    const plain = await open(legacy, text);
    if (plain == null) continue;
    await put(name, plain);
    if (readText(WEB_PREFIX + name) === text) return; // the write did not land
  }
  removeKey(LEGACY_KEY_ITEM);
}

// In a browser the values are sealed again under the page's key; on the
// desktop they move into the host's store (a value already there is newer
// and wins) and leave local storage.
async function putInBrowser(name: string, plain: string): Promise<void> {
  writeText(WEB_PREFIX + name, await seal(await webKey(), plain));
}

async function putOnDesktop(name: string, plain: string): Promise<void> {
  const store = await desktopStore();
  if ((await store.get<unknown>(name)) == null) await store.set(name, plain);
  removeKey(WEB_PREFIX + name);
}

// Runs the move once per page; while the legacy key remains (a failure, or
// a write that did not land) the next call tries again. A failure reaches
// the caller: the value asked for may be one that did not move.
function legacyMoved(): Promise<void> {
  if (!legacyMove) {
    const move = moveLegacyKey(isDesktop ? putOnDesktop : putInBrowser);
    legacyMove = move;
    move.then(
      () => {
        if (readText(LEGACY_KEY_ITEM)) legacyMove = null;
      },
      () => {
        legacyMove = null;
      },
    );
  }
  return legacyMove;
}

async function webGet(name: string): Promise<string | null> {
  await legacyMoved();
  const text = readText(WEB_PREFIX + name);
  if (text == null) return null;
  if (!sealedParts(text)) {
    // Stored before values were sealed: read as it is, sealed now.
    writeText(WEB_PREFIX + name, await seal(await webKey(), text));
    return text;
  }
  return open(await webKey(), text);
}

// ---- the store --------------------------------------------------------------

// Every value that passes through is remembered by the secret filter, so it
// never shows in a notification or a log line of this page.
function seen(value: string | null): string | null {
  rememberSecret(value);
  return value;
}

export async function secureSet(key: string, value: string): Promise<void> {
  const text = String(value);
  rememberSecret(text);
  await legacyMoved();
  if (isDesktop) return (await desktopStore()).set(key, text);
  const stored = writeText(WEB_PREFIX + key, await seal(await webKey(), text));
  if (!stored.ok) throw new Error(stored.error);
}

export async function secureGet(key: string): Promise<string | null> {
  if (isDesktop) {
    await legacyMoved();
    const value = await (await desktopStore()).get<unknown>(key);
    return seen(typeof value === "string" ? value : null);
  }
  return seen(await webGet(key));
}

export async function secureDel(key: string): Promise<void> {
  if (isDesktop) {
    await legacyMoved();
    await (await desktopStore()).delete(key);
    return;
  }
  removeKey(WEB_PREFIX + key);
}

export async function secureGetAll(): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  if (isDesktop) {
    await legacyMoved();
    for (const [k, v] of await (await desktopStore()).entries<unknown>()) if (typeof v === "string") out[k] = v;
  } else {
    for (const name of webKeys()) {
      const value = await webGet(name);
      if (value != null) out[name] = value;
    }
  }
  Object.values(out).forEach(rememberSecret);
  return out;
}

// Provider keys of the account list of earlier versions move into the
// store, once. Any failure leaves the flag unset, so it runs again.
export const MIGRATED_FLAG = "zemra_migrated_v4";

interface LegacyAccount {
  id?: string;
  apiKey?: string;
  [field: string]: unknown;
}

export async function migrateFromLocalStorage(): Promise<void> {
  if (readText(MIGRATED_FLAG) === "1") return;
  try {
    // Nothing to move: the current list must not be replaced by an empty one.
    if (readText("zemra_accounts_v3") == null) {
      writeText(MIGRATED_FLAG, "1");
      return;
    }
    const accounts = readJson<LegacyAccount[]>("zemra_accounts_v3", []);
    const list = Array.isArray(accounts) ? accounts : [];
    for (const a of list) if (a && a.id && a.apiKey) await secureSet(`key_${a.id}`, a.apiKey);
    writeJson(
      "zemra_accounts_meta_v4",
      list.map(({ apiKey: _drop, ...rest }) => rest),
    );
    // The old list goes only once its keys and its copy are safe.
    if (readText("zemra_accounts_meta_v4") == null) return;
    removeKey("zemra_accounts_v3");
    writeText(MIGRATED_FLAG, "1");
  } catch {
    // Tried again next time.
  }
}

// For tests: forget the cached store and key of this page.
export function resetSecureStoreForTests(): void {
  hostStore = null;
  pageKey = null;
  legacyMove = null;
}
