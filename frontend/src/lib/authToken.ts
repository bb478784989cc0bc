// The bearer token of web-mode calls, as the sign-in flows stored it.
export const TOKEN_KEYS = ["zem-auth-token", "zemra_auth_token", "zem-auth", "zem_token", "zemra_session"] as const;

function safeGet(storage: Pick<Storage, "getItem">, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

// The first key that holds a value decides: a value starting with "{" is JSON
// whose `token` is used (an unparsable one gives none), any other value is
// the token itself.
export function storedAuthToken(storage?: Pick<Storage, "getItem">): string | null {
  let source = storage;
  if (!source) {
    try {
      source = localStorage;
    } catch {
      return null;
    }
  }
  for (const key of TOKEN_KEYS) {
    const raw = safeGet(source, key);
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
