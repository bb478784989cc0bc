// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setAuthTokenMirror, storedAuthToken } from "../../lib/authToken";
import { redactSecrets } from "../../lib/redact";
import { authorizationUrl, googleDesktopIdToken, googleErrorText, GOOGLE_TIMEOUT, GOOGLE_UNAVAILABLE, randomState, type GoogleDesktopDeps } from "./googleDesktop";
import { accountRequest, accountServiceBases, replyMessage, type RequestDeps } from "./request";
import { borrowedTokenStore, migrateLegacyToken, sealedTokenStore, serveTokenToWindows, TOKEN_EVENT, TOKEN_SECRET, type SecretStore } from "./tokenStore";
import { PROFILE_KEY, ZemAuth, type ZemAuthDeps } from "./zemAuth";
import { resetPassword, resetProblem } from "./resetPassword";
import { elvyMobileLink, takeOpenAppRequest, tradedeskLink } from "./linkedApp";

function memorySecrets(failSet = false): SecretStore & { values: Map<string, string> } {
  const values = new Map<string, string>();
  return {
    values,
    get: async (k) => values.get(k) ?? null,
    set: async (k, v) => {
      if (failSet) throw new Error("store refused");
      values.set(k, v);
    },
    del: async (k) => void values.delete(k),
  };
}

beforeEach(() => {
  localStorage.clear();
  setAuthTokenMirror(null);
});
afterEach(() => vi.useRealTimers());

describe("Google's error texts", () => {
  it.each([
    ["redirect_uri_mismatch", /^Google rejected the sign-in redirect \(redirect_uri_mismatch\)\. The desktop app's OAuth client must allow loopback redirects/],
    ["invalid_client", /^Google rejected this app's OAuth client \(invalid_client\)\. The desktop client ID or secret is wrong or disabled\.$/],
    ["unauthorized_client", /\(invalid_client\)/],
    ["access_denied", /^Sign-in was cancelled on the Google consent screen\.$/],
    ["handoff_failed", /^Sign-in completed in the browser but the app had already stopped listening\. Try again\.$/],
    ["unknown_error", /^Google sign-in failed \(unknown_error\)\.$/],
    ["", /^Google sign-in failed \(unknown error\)\.$/],
  ])("%s", (code, text) => expect(googleErrorText(code)).toMatch(text));
});

describe("the sign-in state", () => {
  it.each([
    ["all zero bits", 0, "0".repeat(25)],
    ["all one bits", 255, "f5lxx1zz5pnorynqglhzmsp33"],
  ])("%s keep 128 bits in 25 base-36 digits", (_what, byte, state) => {
    expect(randomState((b) => b.fill(byte))).toBe(state);
  });

  it("differs between sign-ins and is long enough for the listener", () => {
    const a = randomState();
    expect(a).toMatch(/^[0-9a-z]{25}$/);
    expect(randomState()).not.toBe(a);
  });
});

describe("the address of Google's page", () => {
  it.each([
    ["https://accounts.example/o/oauth2/v2/auth?hd=x", true],
    ["http://127.0.0.1:9/auth", true],
    ["http://accounts.example/auth", false],
    ["javascript:alert(1)", false],
    ["not a url", false],
  ])("%s → allowed %s", (endpoint, ok) => {
    const call = () => authorizationUrl(endpoint, { state: "s t" });
    if (ok) expect(new URL(call()).searchParams.get("state")).toBe("s t");
    else expect(call).toThrow(/Google sign-in is not set up/);
  });
});

function googleDeps(over: Partial<GoogleDesktopDeps> = {}): GoogleDesktopDeps & { opened: string[]; polls: number } {
  const d = {
    opened: [] as string[],
    polls: 0,
    clientId: async () => "client-1",
    startServer: async () => 4711,
    pollToken: async () => {
      d.polls++;
      return null;
    },
    pollError: async () => null,
    exchangeCode: async () => "id-token",
    openBrowser: (url: string) => void d.opened.push(url),
    authEndpoint: () => "https://accounts.example/auth",
    sleep: async () => {},
    cancelSlot: {} as { __elvyOAuthCancel?: () => void },
    ...over,
  };
  return d;
}

describe("the desktop Google wait", () => {
  it("opens Google's page with the listener's address, the state and a proof key, then trades the code", async () => {
    let state = "";
    let exchanged: unknown[] = [];
    let n = 0;
    const d = googleDeps({
      startServer: async (s) => ((state = s), 5050),
      pollToken: async () => (++n === 3 ? "4/code" : null),
      exchangeCode: async (...args) => ((exchanged = args), "id-token"),
    });
    await expect(googleDesktopIdToken(d)).resolves.toBe("id-token");
    const url = new URL(d.opened[0]);
    expect(Object.fromEntries(url.searchParams)).toMatchObject({
      client_id: "client-1",
      redirect_uri: "http://localhost:5050/callback",
      response_type: "code",
      scope: "openid email profile",
      access_type: "offline",
      prompt: "select_account",
      state,
      code_challenge_method: "S256",
    });
    expect(exchanged[0]).toBe("4/code");
    expect(exchanged[1]).toBe("http://localhost:5050/callback");
    const verifier = String(exchanged[2]);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
    const challenge = btoa(String.fromCharCode(...digest)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
    expect(url.searchParams.get("code_challenge")).toBe(challenge);
    expect(d.cancelSlot.__elvyOAuthCancel).toBeUndefined();
  });

  it.each<[string, Partial<GoogleDesktopDeps>, RegExp | string]>([
    ["no client id", { clientId: async () => "" }, GOOGLE_UNAVAILABLE],
    ["no address for Google's page", { authEndpoint: () => "" }, /googleAuthEndpoint/],
    ["an error from the page", { pollError: async () => "access_denied" }, "Sign-in was cancelled on the Google consent screen."],
  ])("%s", async (_what, over, message) => {
    await expect(googleDesktopIdToken(googleDeps(over))).rejects.toThrow(message);
  });

  it("gives up after the 60th poll", async () => {
    const d = googleDeps();
    await expect(googleDesktopIdToken(d)).rejects.toThrow(GOOGLE_TIMEOUT);
    expect(d.polls).toBe(60);
  });

  it("stops on the cancel function kept on the window, and clears it", async () => {
    const d = googleDeps();
    d.sleep = async () => {
      if (d.polls === 2) d.cancelSlot.__elvyOAuthCancel?.();
    };
    await expect(googleDesktopIdToken(d)).rejects.toThrow("Cancelled");
    expect(d.polls).toBe(2);
    expect(d.cancelSlot.__elvyOAuthCancel).toBeUndefined();
  });
});

describe("the request's failure texts", () => {
  it.each([
    ['{"error":"Invalid password"}', 401, "Invalid password"],
    ['{"error":{"message":"Quota used up"}}', 402, "Quota used up"],
    ['{"message":"Not here"}', 404, "Not here"],
    ['"plain json text"', 400, "plain json text"],
    ['{"code":7}', 500, '{"code":7}'],
    ["{}", 500, "{}"],
    ["Bad Gateway", 502, "Bad Gateway"],
    ["", 503, "Request failed (503)"],
  ])("%s (%d) → %s", (raw, status, text) => expect(replyMessage(raw, status)).toBe(text));
});

describe("base addresses", () => {
  it.each([
    ["https://api.example", "https://prod.example", ["https://api.example"]],
    ["http://127.0.0.1:8787", "https://prod.example", ["http://127.0.0.1:8787", "https://prod.example"]],
    ["http://localhost:8787", "", ["http://localhost:8787"]],
    // A name that only starts like a loopback address is a remote server.
    ["http://127.example.org", "https://prod.example", ["http://127.example.org"]],
    ["", "https://prod.example", ["https://prod.example"]],
    ["", "", []],
  ])("%s then %s", (primary, fallback, bases) => expect(accountServiceBases(primary, fallback)).toEqual(bases));
});

function reqDeps(fetchImpl: typeof fetch, bases = ["https://a.example", "https://b.example"]): RequestDeps & { warnings: unknown[][] } {
  const warnings: unknown[][] = [];
  return { fetch: fetchImpl, bases: () => bases, token: () => "tok-secret", warn: (...a) => void warnings.push(a), warnings };
}

describe("the shared request", () => {
  it("tries the next base after a network failure and sends JSON with the token", async () => {
    const seen: Array<[string, RequestInit]> = [];
    const fetchImpl = (async (url: string, init: RequestInit) => {
      seen.push([url, init]);
      if (url.startsWith("https://a.")) throw new TypeError("Failed to fetch");
      return new Response('{"ok":1}', { status: 200 });
    }) as unknown as typeof fetch;
    const deps = reqDeps(fetchImpl);
    await expect(accountRequest(deps, "/auth/login", { body: { email: "e" } })).resolves.toEqual({ ok: 1 });
    expect(seen.map(([u]) => u)).toEqual(["https://a.example/auth/login", "https://b.example/auth/login"]);
    const headers = seen[1][1].headers as Record<string, string>;
    expect(headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tok-secret" });
    expect(seen[1][1].redirect).toBe("error");
    expect(deps.warnings[0].slice(0, 2)).toEqual(["ZemAuth fetch failed:", "https://a.example/auth/login"]);
  });

  it("fails at once on a reply without success, with its status", async () => {
    let calls = 0;
    const fetchImpl = (async () => (calls++, new Response('{"error":"nope"}', { status: 403 }))) as unknown as typeof fetch;
    await expect(accountRequest(reqDeps(fetchImpl), "/me")).rejects.toMatchObject({ message: "nope", status: 403 });
    expect(calls).toBe(1);
  });

  it("names every address tried when none answers", async () => {
    const long = "x".repeat(300);
    const fetchImpl = (async () => {
      throw new TypeError(long);
    }) as unknown as typeof fetch;
    await expect(accountRequest(reqDeps(fetchImpl), "/me")).rejects.toThrow(
      `Cannot reach Zemora server at https://a.example, https://b.example. ${"x".repeat(180)}`,
    );
  });

  it("says the server took too long when the time limit passed", async () => {
    const fetchImpl = ((_u: string, init: RequestInit) =>
      new Promise((_ok, fail) => init.signal!.addEventListener("abort", () => fail(new DOMException("aborted", "AbortError"))))) as unknown as typeof fetch;
    await expect(accountRequest(reqDeps(fetchImpl, ["https://a.example"]), "/me", { timeoutMs: 20 })).rejects.toThrow(
      "Zemora server took too long to respond (https://a.example). Check the server status and try again.",
    );
  });

  it("refuses a path that leaves the service", async () => {
    const fetchImpl = vi.fn() as unknown as typeof fetch;
    await expect(accountRequest(reqDeps(fetchImpl, ["https://a.example/api"]), "/../admin")).rejects.toThrow(/outside the product API/);
    expect(fetchImpl).not.toHaveBeenCalled();
  });
});

describe("moving an old clear token into the sealed store", () => {
  it.each([
    [{ "zem-auth-token": "t1" }, "t1"],
    [{ "zem-auth": '{"token":"t2"}', zem_token: "older" }, "t2"],
    [{ zemra_session: "t3" }, "t3"],
  ])("%j", async (values, token) => {
    for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
    const secrets = memorySecrets();
    await expect(sealedTokenStore(secrets).load()).resolves.toBe(token);
    expect(secrets.values.get(TOKEN_SECRET)).toBe(token);
    expect(Object.keys(localStorage)).toEqual([]);
    expect(storedAuthToken()).toBe(token);
  });

  it("keeps the old value where it is when sealing fails, so the session is not lost", async () => {
    localStorage.setItem("zem-auth-token", "t4");
    await expect(migrateLegacyToken(memorySecrets(true))).resolves.toBe("t4");
    expect(localStorage.getItem("zem-auth-token")).toBe("t4");
  });

  it("reads the sealed token when nothing old is left, and clears it on sign-out", async () => {
    const secrets = memorySecrets();
    secrets.values.set(TOKEN_SECRET, "sealed");
    const store = sealedTokenStore(secrets);
    await expect(store.load()).resolves.toBe("sealed");
    await store.clear();
    expect(secrets.values.size).toBe(0);
    expect(storedAuthToken()).toBeNull();
  });
});

describe("a companion window's token", () => {
  it("comes from the main window on request and follows its changes", async () => {
    setAuthTokenMirror("main-token");
    const stop = serveTokenToWindows();
    // The companion keeps its own mirror; here both share one page, so the
    // announcement is watched on the bus itself.
    const heard: unknown[] = [];
    const onAnnounce = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(TOKEN_EVENT, onAnnounce);
    await expect(borrowedTokenStore(1000).load()).resolves.toBe("main-token");
    setAuthTokenMirror(null);
    expect(heard).toEqual([{ token: "main-token" }, { token: null }]);
    window.removeEventListener(TOKEN_EVENT, onAnnounce);
    stop();
  });

  it("is kept out of log lines in every window that holds it", () => {
    setAuthTokenMirror("borrowed-session-token-31337");
    expect(redactSecrets("failed with borrowed-session-token-31337")).not.toContain("31337");
  });

  it("is none when the main window does not answer", async () => {
    setAuthTokenMirror(null);
    await expect(borrowedTokenStore(20).load()).resolves.toBeNull();
  });
});

// A fake account service answering by path.
function session(routes: Record<string, (init: RequestInit) => Response | Promise<Response>>, secrets = memorySecrets()) {
  const timers: Array<{ fn: () => void; ms: number }> = [];
  const calls: string[] = [];
  const fetchImpl = (async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname;
    calls.push(path);
    const route = routes[path];
    if (!route) throw new TypeError("Failed to fetch");
    return route(init);
  }) as unknown as typeof fetch;
  const deps: ZemAuthDeps = {
    request: { fetch: fetchImpl, bases: () => ["https://api.example"], warn: () => {} },
    tokens: sealedTokenStore(secrets),
    googleIdToken: async () => "google-id",
    setTimer: (fn, ms) => (timers.push({ fn, ms }), timers.length),
    clearTimer: () => {},
    win: window,
  };
  return { auth: new ZemAuth(deps), timers, calls, secrets };
}

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
const PROFILE = { id: "u1", email: "u@example.org", name: "U", apiKeys: { openai: "sk-live-abc" }, role: "user" };

describe("restoring the session at start", () => {
  it("signs in from the cached profile without network and retries after 5, 10, 20, 40 and 60 s", async () => {
    const s = session({});
    s.secrets.values.set(TOKEN_SECRET, "tok");
    localStorage.setItem(PROFILE_KEY, JSON.stringify({ id: "u1", email: "u@example.org", name: "U" }));
    await expect(s.auth.restoreSession()).resolves.toBe(true);
    expect(s.auth.profile?.id).toBe("u1");
    const delays: number[] = [];
    for (let i = 0; i < 6 && s.timers.length; i++) {
      const t = s.timers.shift()!;
      delays.push(t.ms);
      t.fn();
      await vi.waitFor(() => expect(s.calls.filter((c) => c === "/me").length).toBe(i + 2));
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(delays).toEqual([5000, 10000, 20000, 40000, 60000]);
    expect(s.timers).toEqual([]);
  });

  it.each([
    ["a guest flag", (s: ReturnType<typeof session>) => localStorage.setItem("zem-auth-guest", "1"), true, "guest"],
    ["no token", () => {}, false, null],
    ["a cache without an e-mail", (s: ReturnType<typeof session>) => {
      s.secrets.values.set(TOKEN_SECRET, "tok");
      localStorage.setItem(PROFILE_KEY, JSON.stringify({ id: "u1" }));
    }, false, null],
    ["a guest cache", (s: ReturnType<typeof session>) => {
      s.secrets.values.set(TOKEN_SECRET, "tok");
      localStorage.setItem(PROFILE_KEY, JSON.stringify({ id: "u1", email: "e", guest: true }));
    }, false, null],
  ])("%s", async (_what, arrange, restored, id) => {
    const s = session({});
    arrange(s);
    await expect(s.auth.restoreSession()).resolves.toBe(restored);
    expect(s.auth.profile?.id ?? null).toBe(id);
  });

  it("signs out and drops the cached profile on a 401 from /me", async () => {
    const s = session({ "/me": () => json({ error: "expired" }, 401) });
    s.secrets.values.set(TOKEN_SECRET, "tok");
    localStorage.setItem(PROFILE_KEY, JSON.stringify({ id: "u1", email: "u@example.org" }));
    await expect(s.auth.restoreSession()).resolves.toBe(false);
    expect(localStorage.getItem(PROFILE_KEY)).toBeNull();
    expect(s.secrets.values.size).toBe(0);
    expect(storedAuthToken()).toBeNull();
  });

  it("a background retry that meets a 403 ends the session", async () => {
    let answer: Response | null = null;
    const s = session({ "/me": () => (answer ? answer : Promise.reject(new TypeError("offline"))) });
    s.secrets.values.set(TOKEN_SECRET, "tok");
    localStorage.setItem(PROFILE_KEY, JSON.stringify({ id: "u1", email: "u@example.org" }));
    await s.auth.restoreSession();
    answer = json({ error: "revoked" }, 403);
    s.timers.shift()!.fn();
    await vi.waitFor(() => expect(s.auth.profile).toBeNull());
    expect(s.timers).toEqual([]);
  });
});

describe("signing in", () => {
  it("keeps the token sealed, caches the profile without its keys, and tells listeners", async () => {
    const s = session({
      "/auth/login": () => json({ token: "session-tok", user: { id: "u1" } }),
      "/me": () => json(PROFILE),
      "/api-keys/full": () => json({ claude: "sk-ant-1", chatgpt: "sk-oa-1", providerAccounts: [{ provider: "Groq", apiKey: "gk" }] }),
    });
    const seen: unknown[] = [];
    s.auth.on((p) => seen.push(p?.id ?? null));
    await s.auth.signInWithEmail("  u@example.org ", "pw");
    expect(s.secrets.values.get(TOKEN_SECRET)).toBe("session-tok");
    expect(JSON.stringify(localStorage)).not.toMatch(/session-tok|sk-/);
    expect(JSON.parse(localStorage.getItem(PROFILE_KEY)!)).toEqual({ id: "u1", email: "u@example.org", name: "U", role: "user" });
    expect(s.auth.getAPIKey("claude")).toBe("sk-ant-1");
    expect(s.auth.getAPIKey("chatgpt")).toBe("sk-oa-1");
    expect(s.auth.getPublicApiConnectors()).toContainEqual({ service: "groq", fields: { apiKey: "gk", token: "gk" } });
    expect(seen).toEqual(["u1"]);
  });

  it.each([
    ["a reply without a token", { "/auth/login": () => json({ user: {} }) }, "Login response did not include a token"],
    ["a refused password", { "/auth/login": () => json({ error: "Invalid email or password" }, 401) }, "Invalid email or password"],
  ])("%s leaves the session as it was", async (_what, routes, message) => {
    const s = session(routes);
    await expect(s.auth.signInWithEmail("a@b", "pw")).rejects.toThrow(message);
    expect(s.auth.token).toBeNull();
    expect(s.secrets.values.size).toBe(0);
  });

  it.each([
    ["", "pw"],
    ["   ", "pw"],
    ["a@b", ""],
  ])("refuses e-mail %j with password %j before any request", async (email, password) => {
    const s = session({});
    await expect(s.auth.signInWithEmail(email, password)).rejects.toThrow("Enter your email address and password.");
    expect(s.calls).toEqual([]);
  });

  it("posts Google's identity token and signs out with the service told", async () => {
    const bodies: Record<string, unknown> = {};
    const s = session({
      "/auth/google": (init) => ((bodies.google = JSON.parse(String(init.body))), json({ token: "g-tok" })),
      "/me": () => json(PROFILE),
      "/auth/logout": (init) => ((bodies.logout = (init.headers as Record<string, string>).Authorization), json({})),
    });
    await s.auth.signInWithGoogle();
    expect(bodies.google).toEqual({ credential: "google-id" });
    await s.auth.signOut();
    expect(bodies.logout).toBe("Bearer g-tok");
    expect(s.auth.profile).toBeNull();
    expect((window as { __ZEM_AUTH_PROFILE__?: unknown }).__ZEM_AUTH_PROFILE__).toBeNull();
  });
});

describe("what needs a signed-in user", () => {
  it.each<[string, (a: ZemAuth) => Promise<unknown>, string]>([
    ["saving keys", (a) => a.saveAPIKeys({ openai: "k" }), "Sign in before saving API keys."],
    ["a connector key", (a) => a.savePublicApiConnectorCredential("weather.api", {}), "Sign in before saving public API connector keys."],
    ["a connector test", (a) => a.testPublicApiConnector("weather.api"), "Sign in before testing public API connectors."],
    ["a bad connector name", (a) => a.testPublicApiConnector("Bad Name!"), "A valid public API connector service is required."],
    ["provider limits", (a) => a.providerLimits({ provider: "openai", apiKey: "k" }), "Sign in to check provider limits."],
    ["cloud voice", (a) => a.proxyTts({ text: "hi" }), "Sign in to use Zemora Cloud voice."],
    ["SMTP", (a) => a.proxySmtpSend({}), "Sign in before sending via SMTP."],
    ["a bad credential name", (a) => a.saveIntegrationCredential({ service: "no spaces" }), "A valid credential service is required."],
  ])("%s", async (_what, call, message) => {
    const s = session({});
    await expect(Promise.resolve().then(() => call(s.auth))).rejects.toThrow(message);
    expect(s.calls).toEqual([]);
  });

  it("a guest keeps keys and credentials in memory, sorted by service", async () => {
    const s = session({});
    s.auth.continueAsGuest();
    await s.auth.saveAPIKeys({ gemini: "gm" });
    await s.auth.saveIntegrationCredential({ service: "Slack", fields: { token: "x" } });
    await s.auth.saveIntegrationCredential({ service: "github" });
    await s.auth.saveIntegrationCredential({ service: "slack", label: "again" });
    expect(s.auth.getAPIKey("gemini")).toBe("gm");
    expect(s.auth.getIntegrationCredentials().map((c) => [c.service, c.label])).toEqual([
      ["github", "github"],
      ["slack", "again"],
    ]);
    expect(await s.auth.saveProviderAccounts([])).toBe(false);
    expect(s.calls).toEqual([]);
  });
});

describe("the password-reset form", () => {
  it.each([
    ["", "long enough pw", "long enough pw", "This reset link is missing its security token."],
    ["t", "nine char", "nine char", "Use at least 10 characters."],
    ["t", "ten chars!", "ten chars?", "Passwords do not match."],
    ["t", "ten chars!", "ten chars!", null],
  ])("token %j, %j / %j → %s", (token, a, b, problem) => expect(resetProblem(token, a, b)).toBe(problem));

  it.each<[string, string[], (init: RequestInit) => Response, string | null]>([
    ["the service's own address", ["https://api.example"], () => json({}), null],
    ["past a development server", ["http://127.0.0.1:8787", "https://api.example"], () => json({}), null],
    ["the reply's error", ["https://api.example"], () => json({ error: "Link expired" }, 400), "Link expired"],
    ["no error text", ["https://api.example"], () => json({}, 500), "Password reset failed."],
    ["only a development server", ["http://localhost:8787"], () => json({}), "it is not sent to a development server"],
  ])("%s", async (_what, bases, answer, failure) => {
    const urls: string[] = [];
    const fetchImpl = (async (url: string, init: RequestInit) => (urls.push(url), answer(init))) as unknown as typeof fetch;
    const run = resetPassword("tok", "new password", { fetch: fetchImpl, bases: () => bases });
    if (failure) await expect(run).rejects.toThrow(failure);
    else {
      await run;
      expect(urls).toEqual(["https://api.example/auth/reset-password"]);
    }
    expect(urls.every((u) => u.startsWith("https://"))).toBe(true);
  });
});

describe("a companion app's Continue with Zemora", () => {
  it.each([
    ["?open=tradedesk&x=1#code", { app: "tradedesk" }, "http://app.test/?x=1#code"],
    [`?open=elvy-mobile&cc=${"a".repeat(43)}`, { app: "elvy-mobile", challenge: "a".repeat(43) }, "http://app.test/"],
    [`?open=elvy-mobile&cc=${"a".repeat(42)}`, null, null],
    [`?open=elvy-mobile&cc=${"a".repeat(42)}+`, null, null],
    ["?open=elsewhere", null, null],
  ])("%s", (search, request, address) => {
    const replaced: string[] = [];
    expect(takeOpenAppRequest({ href: `http://app.test/${search}`, replace: (h) => void replaced.push(h) })).toEqual(request);
    expect(replaced).toEqual(address ? [address] : []);
  });

  it.each<[string, boolean, unknown, string | RegExp]>([
    ["signed out", false, { token: "l" }, "Sign in to Zemora first."],
    ["no token in the reply", true, {}, "Could not finish the ELVY sign-in. Try again from the app."],
    ["a token", true, { token: "a b/c" }, "rerudedi://auth#zem_link=a%20b%2Fc"],
  ])("mobile, %s", async (_what, signedIn, reply, outcome) => {
    const bodies: unknown[] = [];
    const auth = { signedIn, _request: async <T,>(_p: string, o: { body: unknown }) => (bodies.push(o.body), reply as T) };
    const run = elvyMobileLink(auth, "c".repeat(43));
    if (String(outcome).startsWith("rerudedi:")) {
      await expect(run).resolves.toBe(outcome);
      expect(bodies).toEqual([{ audience: "elvy-mobile", challenge: "c".repeat(43) }]);
    } else await expect(run).rejects.toThrow(outcome);
  });

  it("opens the trading desk with the link, or says its address is not set", async () => {
    const auth = { signedIn: true, _request: async <T,>() => ({ token: "t1" }) as T };
    await expect(tradedeskLink(auth, "https://desk.example")).resolves.toBe("https://desk.example/#zem_link=t1");
    await expect(tradedeskLink(auth, "")).rejects.toThrow(/tradedeskUrl/);
    await expect(tradedeskLink({ ...auth, signedIn: false }, "https://desk.example")).rejects.toThrow("Sign in to Zemora first, then open the trading desk.");
  });
});
