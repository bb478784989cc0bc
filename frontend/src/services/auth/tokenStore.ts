// Where the session token lives: sealed in the secure key store, mirrored in
// memory for `storedAuthToken()`. The settings store is the main window's
// alone on the desktop, so the companion windows ask the main window for the
// token over the bus and follow its announcements.
import { legacyAuthToken, onAuthTokenChange, setAuthTokenMirror, storedAuthToken, TOKEN_KEYS } from "../../lib/authToken";
import { broadcastElvyEvent, listenElvyEvent } from "../../lib/bus";
import { isDesktop } from "../../lib/runMode";
import { removeKey } from "../../lib/storage";
import { windowControls } from "../../lib/windowControls";
import { secureDel, secureGet, secureSet } from "../secureStore";

export const TOKEN_SECRET = "zem-auth-token";
export const TOKEN_REQUEST_EVENT = "zem:auth-token:request";
export const TOKEN_EVENT = "zem:auth-token";
const ASK_TIMEOUT_MS = 3000;

export interface SecretStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  del(key: string): Promise<void>;
}

export interface TokenStore {
  // The token of the last session (null without one); also sets the mirror.
  load(): Promise<string | null>;
  // Sets the mirror at once; rejects when the token could not be sealed.
  save(token: string): Promise<void>;
  clear(): Promise<void>;
}

const secrets: SecretStore = { get: secureGet, set: secureSet, del: secureDel };

function localStore(): Storage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

// A value an old version left in clear local storage goes into the sealed
// store and every old key is removed; when sealing fails the value stays
// where it is (so the session is not lost) and is used from memory.
export async function migrateLegacyToken(store: SecretStore, storage: Storage | null = localStore()): Promise<string | null> {
  const legacy = storage ? legacyAuthToken(storage) : null;
  if (!legacy) return null;
  try {
    await store.set(TOKEN_SECRET, legacy);
  } catch {
    return legacy;
  }
  for (const key of TOKEN_KEYS) removeKey(key);
  return legacy;
}

export function sealedTokenStore(store: SecretStore = secrets, storage: () => Storage | null = localStore): TokenStore {
  return {
    async load() {
      const migrated = await migrateLegacyToken(store, storage());
      let token = migrated;
      if (!token) {
        try {
          token = await store.get(TOKEN_SECRET);
        } catch {
          token = null;
        }
      }
      setAuthTokenMirror(token);
      return storedAuthToken();
    },
    async save(token) {
      setAuthTokenMirror(token);
      await store.set(TOKEN_SECRET, token);
    },
    async clear() {
      setAuthTokenMirror(null);
      for (const key of TOKEN_KEYS) removeKey(key);
      await store.del(TOKEN_SECRET);
    },
  };
}

interface TokenMessage {
  token: string | null;
}

// The main window answers requests and announces every change.
export function serveTokenToWindows(): () => void {
  const announce = () => broadcastElvyEvent(TOKEN_EVENT, { token: storedAuthToken() } satisfies TokenMessage);
  const stopRequests = listenElvyEvent(TOKEN_REQUEST_EVENT, announce);
  const stopChanges = onAuthTokenChange(announce);
  return () => {
    stopRequests();
    stopChanges();
  };
}

// A companion window's view: what the main window says.
export function borrowedTokenStore(timeoutMs = ASK_TIMEOUT_MS): TokenStore {
  let following: (() => void) | null = null;
  const follow = () => {
    following ??= listenElvyEvent<TokenMessage>(TOKEN_EVENT, (m) => setAuthTokenMirror(m && typeof m.token === "string" ? m.token : null));
  };
  return {
    load() {
      follow();
      return new Promise((resolve) => {
        let stop = () => {};
        const timer = setTimeout(() => {
          stop();
          resolve(storedAuthToken());
        }, timeoutMs);
        stop = listenElvyEvent<TokenMessage>(TOKEN_EVENT, () => {
          clearTimeout(timer);
          stop();
          resolve(storedAuthToken());
        });
        broadcastElvyEvent(TOKEN_REQUEST_EVENT, {});
      });
    },
    async save(token) {
      setAuthTokenMirror(token);
    },
    async clear() {
      setAuthTokenMirror(null);
    },
  };
}

export function isMainWindow(): boolean {
  return !isDesktop || windowControls.label() === "main";
}

