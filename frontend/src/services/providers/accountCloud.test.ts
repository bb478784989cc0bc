// @vitest-environment jsdom
// The router with the user's Zemora account: the managed account, the
// relays, the provider keys kept in the account, and the account sync. The
// account is a stand-in here; providers are the fake provider on loopback.
import "fake-indexeddb/auto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
// @ts-expect-error -- the test server is plain JavaScript
import { startFakeProvider } from "../../../e2e/fakeProvider.mjs";
import { NO_API_BASE } from "../../lib/productApi";
import { secureGetAll } from "../secureStore";
import type { AccountCloud, CloudAccountRecord, PushedAccount } from "./accountCloud";
import { AccountManager, MANAGED_ACCOUNT_ID, MIRROR_OPT_IN_KEY } from "./AccountManager";
import { addCustomProviderDef } from "./catalogue";
import { isUsableCloudKey, mergeCloudAccounts } from "./cloudSync";
import { managedStreams, relayRoute, retriesThroughRelay } from "./relays";
import type { Account } from "./types";

type Fake = { url: string; requests: Array<{ path: string; headers: Record<string, string>; body: any }>; clear(): void; close(): Promise<void> };
let fake: Fake;
beforeAll(async () => (fake = await startFakeProvider()));
afterAll(() => fake.close());
beforeEach(() => {
  localStorage.clear();
  fake.clear();
});
afterEach(() => vi.useRealTimers());

const KEY = "sk-live-own-aaaaaaaaaaaaaaaaaaaaaa";
const KEPT = "sk-live-kept-bbbbbbbbbbbbbbbbbbbbb";

const reply = (text: string) => ({ choices: [{ message: { content: text } }], usage: { prompt_tokens: 3, completion_tokens: 2 } });

// The user's account: signed in as u1 unless a test says otherwise.
function account(init: { signedIn?: boolean; configured?: boolean; stored?: CloudAccountRecord[]; keys?: Record<string, string> } = {}) {
  const s = {
    signedIn: init.signedIn ?? true,
    configured: init.configured ?? true,
    identity: "u1",
    stored: init.stored ?? ([] as CloudAccountRecord[]),
    keys: init.keys ?? ({} as Record<string, string>),
    saved: [] as PushedAccount[][],
    chats: [] as Array<{ body: any; streamed: boolean }>,
    compatible: [] as any[],
    limits: [] as any[],
    // What the chat relay does with a request.
    chat: (body: any): unknown => reply(`relay: ${body.model}`),
    compatibleAnswer: (body: any) => ({ status: 200, ok: true, text: JSON.stringify(reply(`compatible: ${body.provider}`)) }),
    load: (): Promise<CloudAccountRecord[]> => Promise.resolve(s.stored),
  };
  const listeners = new Set<() => void>();
  const cloud: AccountCloud = {
    configured: () => s.configured,
    signedIn: () => s.signedIn,
    identity: () => (s.signedIn ? s.identity : null),
    syncsHere: () => true,
    onChange: (l) => (listeners.add(l), () => void listeners.delete(l)),
    getAPIKey: (p) => s.keys[p] ?? null,
    chat: async (body) => (s.chats.push({ body, streamed: false }), s.chat(body)),
    chatStream: async (body, onToken, _signal, onUsage) => {
      s.chats.push({ body, streamed: true });
      for (const w of ["streamed ", "words"]) onToken(w);
      onUsage?.({ prompt_tokens: 5, completion_tokens: 2 });
      return "streamed words";
    },
    compatible: async (body) => (s.compatible.push(body), s.compatibleAnswer(body)),
    providerLimits: async (body) => (s.limits.push(body), { requestsPerDay: 14400 }),
    loadAccounts: () => s.load(),
    saveAccounts: async (list) => (s.saved.push(list), true),
  };
  return { cloud, s, changed: () => listeners.forEach((l) => l()) };
}

async function manager(a = account()) {
  const m = new AccountManager({ cloud: a.cloud });
  m.probe = async () => null;
  await m.init();
  await m.syncWithCloud();
  return m;
}

const status = (m: AccountManager, id: string) => m.getStatus().accounts.find((a) => a.id === id);

describe("which relay a provider's request takes", () => {
  it.each([
    ["chatgpt", true, { chatRelayFirst: true, compatibleRelay: false }],
    ["chatgpt", false, { chatRelayFirst: false, compatibleRelay: false }],
    ["nvidia", true, { chatRelayFirst: true, compatibleRelay: true }],
    ["nvidia", false, { chatRelayFirst: false, compatibleRelay: false }],
    ["copilot", true, { chatRelayFirst: false, compatibleRelay: true }],
    ["ollama", true, { chatRelayFirst: false, compatibleRelay: false }],
    ["codex-cli", true, { chatRelayFirst: false, compatibleRelay: false }],
    ["zemcloud", true, { chatRelayFirst: false, compatibleRelay: false }],
    ["far-box", true, { chatRelayFirst: false, compatibleRelay: false }],
  ])("%s signed in %s", (provider, signedIn, route) => {
    addCustomProviderDef({ id: "far-box", baseUrl: "https://far.example/v1" });
    expect(relayRoute(provider, signedIn)).toEqual(route);
  });

  it.each([
    ["zemcloud/coder", true, true],
    ["runpod/llama", true, true],
    ["openai/gpt-oss-120b", true, false],
    ["zemcloud/coder", false, false],
  ])("the managed model %s with a token callback %s streams: %s", (model, streaming, streams) => {
    expect(managedStreams(model, streaming)).toBe(streams);
  });

  const networkError = Object.assign(new Error("Network request failed"), { name: "NetworkError" });
  it.each([
    [networkError, "https://api.deepseek.com/v1", true, true],
    [networkError, "http://127.0.0.1:8080/v1", true, false],
    [networkError, "https://api.deepseek.com/v1", false, false],
    [new Error("Provider temporarily unavailable (503)"), "https://api.deepseek.com/v1", true, false],
  ])("a direct failure %s at %s, signed in %s, is retried through the relay: %s", (error, base, signedIn, retried) => {
    expect(retriesThroughRelay(error, base, signedIn)).toBe(retried);
  });
});

describe("the managed account", () => {
  it.each([
    ["signed in", { signedIn: true }, true, "Zemora Cloud"],
    ["signed out", { signedIn: false }, false, "Local template intelligence"],
  ])("%s: listed first and routed: %s", async (_what, init, shown, routed) => {
    const m = await manager(account(init));
    expect((await m.planRoute("hello there")).accountLabel).toBe(routed);
    await m.add({ provider: "chatgpt", label: "Own", apiKey: KEY, baseUrl: `${fake.url}/v1` });
    expect(m.getStatus().accounts[0].id === MANAGED_ACCOUNT_ID).toBe(shown);
    expect(m.getAll().some((a) => a.id === MANAGED_ACCOUNT_ID)).toBe(shown);
  });

  it("answers through the plain chat relay, and streams only its own streaming models", async () => {
    const a = account();
    const m = await manager(a);
    const tokens: string[] = [];
    const plain = await m.call("hello there", { onToken: (t) => tokens.push(t) });
    expect(plain).toMatchObject({ result: "relay: openai/gpt-oss-120b", account: { id: MANAGED_ACCOUNT_ID, label: "Zemora Cloud" } });
    expect(tokens).toEqual(["relay: openai/gpt-oss-120b"]);
    expect(a.s.chats[0]).toMatchObject({ streamed: false, body: { model: "openai/gpt-oss-120b", messages: [{ role: "user", content: "hello there" }], max_tokens: 4096 } });
    const streamed = await m.call("hello there", { model: "zemcloud/coder", onToken: () => undefined });
    expect(streamed.result).toBe("streamed words");
    expect(a.s.chats[1]).toMatchObject({ streamed: true, body: { model: "zemcloud/coder" } });
    expect(status(m, MANAGED_ACCOUNT_ID)).toMatchObject({ requests: 2, tokensIn: 3 + 5, tokensOut: 2 + 2 });
  });

  it("an exhausted balance benches it for the page and the call moves on; a new sign-in starts it afresh", async () => {
    const a = account();
    a.s.chat = (body) => {
      if (body.model.startsWith("openai/")) throw Object.assign(new Error("Insufficient credits"), { status: 402 });
      return reply("relay for the own account");
    };
    const m = await manager(a);
    await m.add({ provider: "chatgpt", label: "Own", apiKey: KEY, baseUrl: `${fake.url}/v1` });
    const out = await m.call("hello there", { model: "openai/gpt-oss-120b" });
    expect(out.route.switchedFromLabel).toBe("Zemora Cloud");
    expect(out.account.label).toBe("Own");
    expect(status(m, MANAGED_ACCOUNT_ID)).toMatchObject({ status: "quota-exhausted", runnable: false });
    // Another instance of the page sees the same state.
    const other = await manager(a);
    expect(status(other, MANAGED_ACCOUNT_ID)).toMatchObject({ status: "quota-exhausted" });
    a.s.identity = "u2";
    a.changed();
    expect(status(m, MANAGED_ACCOUNT_ID)).toMatchObject({ status: "active", runnable: true });
  });
});

describe("other providers while signed in", () => {
  const own = (m: AccountManager, extra: Partial<Account> = {}) => m.add({ provider: "chatgpt", label: "Own", model: "gpt-4o", baseUrl: `${fake.url}/v1`, ...extra });
  const lockedTo = (id: string) => ({ routeOptions: { lockedAccountId: id, noFallback: true } });

  it("asks the chat relay first, with the account's model, and nothing goes to the provider", async () => {
    const a = account();
    const m = await manager(a);
    const acc = await own(m, { apiKey: KEY });
    expect((await m.call("hi", lockedTo(acc.id))).result).toBe("relay: gpt-4o");
    expect(fake.requests).toEqual([]);
  });

  it.each([
    ["its own key", { apiKey: KEY }, {}, `Bearer ${KEY}`],
    ["the key kept in the account", {}, { chatgpt: KEPT }, `Bearer ${KEPT}`],
  ])("a failed relay falls back to the provider with %s", async (_what, extra, keys, bearer) => {
    const a = account({ keys });
    a.s.chat = () => {
      throw Object.assign(new Error("Relay busy"), { status: 503 });
    };
    const m = await manager(a);
    const acc = await own(m, extra);
    expect((await m.call("hi", lockedTo(acc.id))).result).toBe("Hello from gpt-4o: hi");
    expect(fake.requests[0].headers.authorization).toBe(bearer);
  });

  it("without a key anywhere the relay's own failure is the answer, and signed out the account cannot run", async () => {
    const a = account();
    a.s.chat = () => {
      throw Object.assign(new Error("Relay busy"), { status: 503 });
    };
    const m = await manager(a);
    const acc = await own(m);
    expect(status(m, acc.id)).toMatchObject({ runnable: true });
    await expect(m.call("hi", lockedTo(acc.id))).rejects.toThrow("[Own] Relay busy");
    a.s.signedIn = false;
    a.changed();
    expect(status(m, acc.id)).toMatchObject({ runnable: false, status: "disabled" });
  });

  it.each([
    ["signed in: through the compatible relay", true, "compatible: nvidia", 0],
    ["signed out: straight to the provider", false, "Hello from nvidia/nemotron-3-super-120b-a12b: hi", 1],
  ])("NVIDIA %s", async (_what, signedIn, answer, direct) => {
    const a = account({ signedIn });
    a.s.chat = () => reply("");
    const m = await manager(a);
    const acc = await m.add({ provider: "nvidia", label: "N", apiKey: "nvapi-live-cccccccccccccccccccc", baseUrl: `${fake.url}/v1` });
    expect((await m.call("hi", lockedTo(acc.id))).result).toBe(answer);
    expect(fake.requests).toHaveLength(direct);
    if (signedIn) expect(a.s.compatible[0]).toMatchObject({ provider: "nvidia", baseUrl: `${fake.url}/v1`, apiKey: "nvapi-live-cccccccccccccccccccc", model: "nvidia/nemotron-3-super-120b-a12b" });
  });

  it("Copilot goes through the compatible relay with the GitHub token, and the provider's refusal keeps its sentence", async () => {
    const a = account();
    a.s.compatibleAnswer = () => ({ status: 403, ok: false, text: JSON.stringify({ error: { message: "forbidden" } }) });
    const m = await manager(a);
    await m.setGitHubToken("gho_token1234567890abcdef");
    const acc = await m.add({ provider: "copilot", label: "Co", baseUrl: `${fake.url}/copilot` });
    await expect(m.call("hi", lockedTo(acc.id))).rejects.toThrow(/Copilot access denied \(403\)/);
    expect(a.s.compatible[0]).toMatchObject({ provider: "copilot", apiKey: "gho_token1234567890abcdef" });
    expect(fake.requests.filter((r) => r.path.endsWith("/chat/completions"))).toEqual([]);
  });

  it("a request that cannot reach its provider is answered through the relay once", async () => {
    const a = account();
    a.s.chat = () => reply("");
    const m = await manager(a);
    const acc = await m.add({ provider: "deepseek", label: "D", apiKey: KEY, baseUrl: "http://far-lab.invalid:9/v1" });
    expect((await m.call("hi", lockedTo(acc.id))).result).toBe("compatible: generic");
    expect(a.s.compatible[0]).toMatchObject({ provider: "generic", baseUrl: "http://far-lab.invalid:9/v1", apiKey: KEY, model: "deepseek-chat" });
  });

  it("Ollama Cloud goes through the relay, its reply read from the Ollama shape", async () => {
    const a = account();
    a.s.chat = () => reply("");
    a.s.compatibleAnswer = () => ({ status: 200, ok: true, text: JSON.stringify({ message: { role: "assistant", content: "from ollama cloud" } }) });
    const m = await manager(a);
    const acc = await m.add({ provider: "ollama-cloud", label: "OC", apiKey: KEY });
    expect((await m.call("hi", lockedTo(acc.id))).result).toBe("from ollama cloud");
    expect(a.s.compatible[0]).toMatchObject({ provider: "ollama-cloud", baseUrl: "https://ollama.com" });
  });

  it("provider limits go with the account's key; without an account server it says so", async () => {
    const a = account();
    const m = await manager(a);
    const acc = await m.add({ provider: "groq", label: "G", apiKey: "gsk_live_limits_dddddddddddddddd" });
    expect(await m.refreshProviderLimits(acc.id)).toEqual({ requestsPerDay: 14400 });
    expect(a.s.limits).toEqual([{ provider: "groq", apiKey: "gsk_live_limits_dddddddddddddddd", model: "openai/gpt-oss-120b" }]);
    expect(status(m, acc.id)?.liveLimits).toEqual({ requestsPerDay: 14400 });
    a.s.configured = false;
    await expect(m.refreshProviderLimits(acc.id)).rejects.toThrow(NO_API_BASE);
  });
});

describe("the accounts kept in the user's Zemora account", () => {
  it.each([
    ["", false],
    ["...abcd", false],
    ["••••", false],
    ["****", false],
    ["redacted", false],
    ["[REDACTED]", false],
    [undefined, false],
    ["sk-real-key-1234", true],
  ])("a cloud key %j is usable: %s", (key, usable) => expect(isUsableCloudKey(key)).toBe(usable));

  const local = (over: Partial<Account>): Account =>
    ({ id: "chatgpt_1", provider: "chatgpt", label: "Mine", model: "gpt-4o", status: "active", requests: 0, attempts: 0, errors: 0, limitHits: 0, _streak: 0, tokensIn: 0, tokensOut: 0, costUsd: 0, ...over }) as Account;

  it.each([
    ["a masked cloud key keeps the local one", [local({ apiKey: KEY })], [{ id: "chatgpt_1", provider: "chatgpt", label: "Theirs", apiKey: "...aaaa" }], { label: "Theirs", apiKey: KEY }, []],
    ["a usable cloud key replaces the local one", [local({ apiKey: KEY })], [{ id: "chatgpt_1", provider: "chatgpt", apiKey: KEPT }], { label: "Mine", apiKey: KEPT }, [KEPT]],
    ["a new account comes with its key", [], [{ id: "chatgpt_9", provider: "chatgpt", key: KEPT, model: "gpt-4.1" }], { id: "chatgpt_9", label: "ChatGPT 1", model: "gpt-4.1", apiKey: KEPT }, [KEPT]],
  ])("%s", (_what, mine, records, expected, sealed) => {
    const out = mergeCloudAccounts(mine, records, () => null);
    expect(out.accounts).toEqual([expect.objectContaining(expected)]);
    expect(out.keys.map((k) => k.key)).toEqual(sealed);
  });

  it("drops unknown providers and the managed one, heals retired models, and skips what was removed here", () => {
    const out = mergeCloudAccounts(
      [],
      [
        { id: "x_1", provider: "no-such-provider" },
        { id: "m", provider: "zemcloud" },
        { id: "groq_1", provider: "groq", model: "llama3-70b-8192" },
        { id: "gone_1", provider: "chatgpt" },
        { id: "../../evil", provider: "mistral" },
      ],
      () => null,
      new Set(["gone_1"]),
    );
    expect(out.accounts.map((a) => [a.id, a.model])).toEqual([
      ["groq_1", "openai/gpt-oss-120b"],
      ["mistral_cloud_4", "devstral-latest"],
    ]);
    expect(out.modelsReplaced).toBe(true);
    expect(out.cloudHadAccounts).toBe(true);
    expect(out.localOnly).toBe(false);
  });

  it("a key kept in the account for a provider with no account here becomes a synced account", () => {
    const keys: Record<string, string> = { chatgpt: KEPT, claude: "sk-ant-kept-eeeeeeeeeeeeeeee", groq: "...masked" };
    const out = mergeCloudAccounts([local({ provider: "claude", id: "claude_1" })], [], (p) => keys[p] ?? null);
    expect(out.accounts.map((a) => [a.id, a.label])).toEqual([
      ["claude_1", "Mine"],
      ["cloud_chatgpt", "OpenAI (synced)"],
    ]);
    expect(out.cloudHadAccounts).toBe(false);
    expect(out.localOnly).toBe(true);
  });

  it("restores the accounts and keys at start, sealed in the secure store and never in local storage", async () => {
    const a = account({ stored: [{ id: "chatgpt_7", provider: "chatgpt", label: "From the cloud", apiKey: KEPT, baseUrl: `${fake.url}/v1`, model: "gpt-4o" }], keys: { gemini: "AIzaKeptKey0123456789abcdef" } });
    const m = await manager(a);
    expect(m.getAll().map((x) => x.label)).toEqual(["Zemora Cloud", "From the cloud", "Gemini (synced)"]);
    const sealed = await secureGetAll();
    expect(sealed).toMatchObject({ key_chatgpt_7: KEPT, key_cloud_gemini: "AIzaKeptKey0123456789abcdef" });
    expect(JSON.stringify(localStorage)).not.toContain(KEPT.slice(8));
    expect(m.getStatus().cloud).toMatchObject({ signedIn: true, state: "synced", syncedAt: expect.any(Number) });
    a.s.chat = () => reply("");
    expect((await m.call("hi", { routeOptions: { lockedAccountId: "chatgpt_7", noFallback: true } })).result).toBe("Hello from gpt-4o: hi");
    expect(fake.requests[0].headers.authorization).toBe(`Bearer ${KEPT}`);
  });

  it("sends the list, keys included, only after the user opted in", async () => {
    const a = account();
    const m = await manager(a);
    await m.add({ provider: "chatgpt", label: "One", apiKey: KEY });
    await new Promise((r) => setTimeout(r, 20));
    expect(a.s.saved).toEqual([]);
    m.setKeepInAccount(true);
    await vi.waitFor(() => expect(a.s.saved).toHaveLength(1));
    expect(a.s.saved[0]).toEqual([expect.objectContaining({ provider: "chatgpt", label: "One", apiKey: KEY, status: "active" })]);
    const two = await m.add({ provider: "groq", label: "Two", apiKey: KEPT });
    await vi.waitFor(() => expect(a.s.saved).toHaveLength(2));
    await m.remove(two.id);
    await vi.waitFor(() => expect(a.s.saved).toHaveLength(3));
    expect(a.s.saved[2].map((x) => x.label)).toEqual(["One"]);
    expect(JSON.stringify(a.s.saved)).not.toContain(MANAGED_ACCOUNT_ID);
    expect(localStorage.getItem(MIRROR_OPT_IN_KEY)).toBe("1");
  });

  it("a failed sync is told in the status, and the call still runs", async () => {
    const a = account();
    a.s.load = () => Promise.reject(new Error("Cannot reach Zemora server at https://api.example. offline"));
    const m = await manager(a);
    expect(m.getStatus().cloud).toMatchObject({ state: "failed", error: "Cannot reach Zemora server at https://api.example. offline" });
    expect((await m.call("hi")).result).toBe("relay: openai/gpt-oss-120b");
  });

  it("routing waits for a sync in flight, but at most 3 s", async () => {
    let finish: (records: CloudAccountRecord[]) => void = () => undefined;
    const a = account();
    a.s.load = () => new Promise((r) => (finish = r));
    a.s.chat = () => reply("");
    const m = new AccountManager({ cloud: a.cloud });
    m.probe = async () => null;
    await m.init();
    const planned = m.planRoute("hi", { lockedAccountId: "chatgpt_5" });
    setTimeout(() => finish([{ id: "chatgpt_5", provider: "chatgpt", label: "Late", apiKey: KEPT }]), 30);
    expect((await planned).accountLabel).toBe("Late");

    localStorage.clear();
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    const stuck = account();
    stuck.s.load = () => new Promise(() => undefined);
    const slow = new AccountManager({ cloud: stuck.cloud });
    slow.probe = async () => null;
    await slow.init();
    let done = false;
    const route = slow.planRoute("hi").then((r) => ((done = true), r));
    await vi.advanceTimersByTimeAsync(2900);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect((await route).accountId).toBe(MANAGED_ACCOUNT_ID);
  });
});
