// The bearer token of the account session. It is sealed in the secure key
// store and every reader goes through `storedAuthToken()`, which answers
// from a memory mirror the session service keeps current: nothing reads the
// token from clear local storage any more.
import { rememberSecret } from "./redact";

// Earlier versions kept it in clear local storage under one of these keys;
// the session service moves such a value into the secure store once and
// removes every one of them.
export const TOKEN_KEYS = ["zem-auth-token", "zemra_auth_token", "zem-auth", "zem_token", "zemra_session"] as const;

function safeGet(storage: Pick<Storage, "getItem">, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

// The token an old version left in `storage`: the first key that holds a
// value decides; a value starting with "{" is JSON whose `token` is used (an
// unparsable one gives none), any other value is the token itself.
export function legacyAuthToken(storage: Pick<Storage, "getItem">): string | null {
  for (const key of TOKEN_KEYS) {
    const raw = safeGet(storage, key);
    if (raw == null || raw === "") continue;
    if (raw.trimStart().startsWith("{")) {
      try {
        const token = (JSON.parse(raw) as { token?: unknown })?.token;
        return typeof token === "string" && token ? token : null;
      } catch {
        return null;
      }
    }
    return raw;
  }
  return null;
}

// undefined until the session service loaded the token.
let mirror: string | null | undefined;
const listeners = new Set<(token: string | null) => void>();

function pageStorage(): Pick<Storage, "getItem"> | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

// The session's token (null while none is held). With a storage given, the
// token an old version left there. Before the session service loaded the
// token (a page without it), an old value still counts until it is moved.
export function storedAuthToken(storage?: Pick<Storage, "getItem">): string | null {
  if (storage) return legacyAuthToken(storage);
  if (mirror !== undefined) return mirror;
  const page = pageStorage();
  return page ? legacyAuthToken(page) : null;
}

// Kept by the session service only.
export function setAuthTokenMirror(token: string | null): void {
  const next = token || null;
  // Whichever window holds it, the token never shows in a log line.
  if (next) rememberSecret(next);
  if (next === mirror) return;
  mirror = next;
  listeners.forEach((l) => l(next));
}

export function onAuthTokenChange(listener: (token: string | null) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
