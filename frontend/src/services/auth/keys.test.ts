// @vitest-environment jsdom
// Provider keys travel only to an account server on https or on this
// computer, and the relays say first when there is no server at all.
import { describe, expect, it } from "vitest";
import { NO_API_BASE } from "../../lib/productApi";
import { keyTransportAllowed, keyTransportRefusal } from "./keys";
import { ZemAuth, type ZemAuthDeps } from "./zemAuth";

describe("where keys may go", () => {
  it.each([
    ["https://api.zemora.example", true],
    ["http://127.0.0.1:8787", true],
    ["http://localhost:3000/api", true],
    ["http://[::1]:9000", true],
    ["http://api.zemora.example", false],
    ["http://127.example.org", false],
    ["ftp://files.example", false],
    ["not an address", false],
  ])("%s: %s", (base, allowed) => expect(keyTransportAllowed(base)).toBe(allowed));

  it("names the first address that may not have them", () => {
    expect(keyTransportRefusal(["http://127.0.0.1:8787", "https://api.example"])).toBeNull();
    expect(keyTransportRefusal(["http://127.0.0.1:8787", "http://api.example/v1"])).toBe(
      "Keys are sent only to an account server on https or on this computer; http://api.example is neither. Set apiBase to an https address.",
    );
  });
});

// A signed-in session against `bases`; every request is recorded.
function signedIn(bases: string[]) {
  const sent: string[] = [];
  const fetchImpl = (async (url: string) => {
    sent.push(new URL(url).pathname);
    return new Response("{}", { status: 200, headers: { "content-type": "application/json" } });
  }) as unknown as typeof fetch;
  const deps: ZemAuthDeps = {
    request: { fetch: fetchImpl, bases: () => bases, warn: () => {} },
    tokens: { load: async () => null, save: async () => {}, clear: async () => {} },
    googleIdToken: async () => "",
    setTimer: () => 0,
    clearTimer: () => {},
    win: null,
  };
  const auth = new ZemAuth(deps);
  auth.token = "session";
  return { auth, sent };
}

describe("requests that carry a key", () => {
  const keyed: Array<[string, (a: ZemAuth) => Promise<unknown>]> = [
    ["provider accounts", (a) => a.saveProviderAccounts([{ id: "chatgpt_1", provider: "chatgpt", apiKey: "sk-live-1" }])],
    ["provider limits", (a) => a.providerLimits({ provider: "groq", apiKey: "gsk-1" })],
    ["the compatible relay", (a) => a.proxyCompatibleRaw({ provider: "nvidia", baseUrl: "https://n.example", apiKey: "nv-1", model: "m", messages: [] })],
    ["saved keys", (a) => a.saveAPIKeys({ openai: "sk-live-2" })],
  ];

  it.each(keyed)("%s are refused before any request to a plain-http server elsewhere", async (_what, call) => {
    const { auth, sent } = signedIn(["http://api.example"]);
    await expect(Promise.resolve().then(() => call(auth))).rejects.toThrow(/^Keys are sent only to an account server on https or on this computer; http:\/\/api\.example is neither\./);
    expect(sent).toEqual([]);
  });

  it.each(keyed)("%s go to a server on this computer", async (_what, call) => {
    const { auth, sent } = signedIn(["http://127.0.0.1:8787"]);
    await call(auth);
    expect(sent.length).toBeGreaterThan(0);
  });

  it("a list without keys is no key", async () => {
    const { auth, sent } = signedIn(["http://api.example"]);
    await expect(auth.saveProviderAccounts([{ id: "ollama_1", provider: "ollama" }])).resolves.toBe(true);
    expect(sent).toEqual(["/api-keys/provider-accounts/update"]);
  });

  it("without an account server the relays say so, not to sign in", async () => {
    const { auth } = signedIn([]);
    expect(() => auth.providerLimits({ provider: "groq", apiKey: "" })).toThrow(NO_API_BASE);
  });
});
