// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
// @ts-expect-error -- the test server is plain JavaScript
import { startFakeProvider } from "../../../e2e/fakeProvider.mjs";
import { ACCOUNTS_KEY, ACTIVE_ACCOUNT_KEY, AccountManager, LOCAL_ACCOUNT_ID, accountManager, type SwitchEvent } from "./AccountManager";
import { MY_PC_DID_NOT_ANSWER, USE_MY_PC_KEY, callPreferringMyPc } from "./myPc";
import { anthropicBody } from "./adapters";

type Fake = { url: string; requests: Array<{ path: string; query: Record<string, string>; headers: Record<string, string>; body: any }>; clear(): void; close(): Promise<void> };
let fake: Fake;

beforeAll(async () => {
  fake = await startFakeProvider({ models: ["fail-500-big", "phi3", "llama3.2"] });
});
afterAll(() => fake.close());
beforeEach(() => {
  localStorage.clear();
  fake.clear();
});
afterEach(() => vi.useRealTimers());

function manager() {
  const statuses: Array<{ toast?: string }> = [];
  const switches: SwitchEvent[] = [];
  const m = new AccountManager({ onChange: (s) => statuses.push(s), onSwitch: (e) => switches.push(e) });
  m.probe = async () => null; // no local model server in the tests
  return { m, statuses, switches, toasts: () => statuses.map((s) => s.toast).filter(Boolean) };
}

const KEY1 = "sk-live1-aaaaaaaaaaaaaaaaaaaaaaaa";
const KEY2 = "sk-live2-bbbbbbbbbbbbbbbbbbbbbbbb";

async function chat(m: AccountManager, label: string, model: string, key = KEY1) {
  return m.add({ provider: "chatgpt", label, model, apiKey: key, baseUrl: `${fake.url}/v1` });
}

describe("the routed call against the fake provider", () => {
  it("streams a reply, records exact usage and keeps the key out of local storage", async () => {
    const { m } = manager();
    const a = await chat(m, "Main", "gpt-4o");
    const tokens: string[] = [];
    const usage: any[] = [];
    window.addEventListener("zemra-cost-usage", (e) => usage.push((e as CustomEvent).detail));
    const out = await m.call("say hello", { onToken: (t) => tokens.push(t), routeOptions: { lockedAccountId: a.id } });
    expect(out.result).toBe("Hello from gpt-4o: say hello");
    expect(tokens.length).toBeGreaterThan(2);
    expect(tokens.join("")).toBe(out.result);
    expect(out.route.diagnostics).toMatchObject({ success: true, attemptNumber: 1, providerSelected: "chatgpt" });
    expect(out.route.diagnostics.correlationId).toMatch(/^route_\d+_[a-z0-9]{5}$/);
    const stored = m.getAll().find((x) => x.id === a.id)!;
    expect(stored).toMatchObject({ requests: 1, tokensIn: 11, tokensOut: tokens.length });
    expect(usage.at(-1)).toMatchObject({ accountId: a.id, provider: "chatgpt", input: 11 });
    expect(JSON.stringify(localStorage)).not.toContain(KEY1.slice(8));
    expect(fake.requests[0].headers.authorization).toBe(`Bearer ${KEY1}`);
  });

  it("rotates from a rate-limited account, benches it for its retry-after and takes it back afterwards", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.parse("2026-03-01T10:00:00Z"));
    const { m, switches, toasts } = manager();
    const first = await chat(m, "First", "fail-429-30");
    await chat(m, "Second", "gpt-4o", KEY2);
    const out = await m.call("hello there", { routeOptions: { lockedAccountId: first.id } });
    expect(out.account.label).toBe("Second");
    expect(out.route).toMatchObject({ switchedFrom: first.id, switchedFromLabel: "First", selectionReason: "fallback-fit" });
    expect(switches).toEqual([expect.objectContaining({ from: "First", to: "Second", reason: "rate limit hit during chat" })]);
    expect(toasts()).toContain("Switch First to Second (rate limit hit during chat)");
    const health = m.getProviderHealth(first.id)!;
    expect(health).toMatchObject({ status: "limited", limitHits: 1, inCooldown: true, cooldownRemainingMs: 30_000 });
    expect(m.getStatus().accounts.find((a) => a.id === first.id)!.runnable).toBe(false);
    vi.setSystemTime(Date.parse("2026-03-01T10:00:29Z"));
    expect(m.isRunnable(m.getAll().find((a) => a.id === first.id) as any)).toBe(false);
    vi.setSystemTime(Date.parse("2026-03-01T10:00:31Z"));
    const back = m.getStatus().accounts.find((a) => a.id === first.id)!;
    expect(back).toMatchObject({ status: "active", runnable: true });
  });

  it("marks an exhausted balance for a day when the reply names no reset time", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const t0 = Date.parse("2026-03-01T10:00:00Z");
    vi.setSystemTime(t0);
    const { m } = manager();
    const a = await chat(m, "Broke", "quota");
    await chat(m, "Backup", "gpt-4o", KEY2);
    await m.call("hi", { routeOptions: { lockedAccountId: a.id } });
    expect(m.getAll().find((x) => x.id === a.id)).toMatchObject({ status: "quota-exhausted", quotaResetAt: t0 + 86_400_000 });
  });

  it("benches an account after three failures in a row and skips it for 120 s", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const t0 = Date.parse("2026-03-01T10:00:00Z");
    vi.setSystemTime(t0);
    const { m } = manager();
    const bad = await chat(m, "Flaky", "fail-500");
    for (let i = 0; i < 3; i++) await expect(m.call("hi", { routeOptions: { lockedAccountId: bad.id, noFallback: true } })).rejects.toThrow(/^\[Flaky\] Provider temporarily unavailable \(500\)/);
    expect(m.getAll()[0]).toMatchObject({ status: "error", _streak: 3 });
    await chat(m, "Good", "gpt-4o", KEY2);
    vi.setSystemTime(t0 + 60_000);
    expect((await m.planRoute("hi")).accountLabel).toBe("Good");
    vi.setSystemTime(t0 + 121_000);
    expect(m.getStatus().accounts.find((x) => x.id === bad.id)!.runnable).toBe(true);
  });

  it("ends after five attempts when every account fails", async () => {
    const { m } = manager();
    for (let i = 1; i <= 6; i++) await chat(m, `A${i}`, "fail-503", `sk-many-${i}-cccccccccccccccccccc`);
    const err = await m.call("hi").catch((e) => e);
    expect(fake.requests.filter((r) => r.path.endsWith("/chat/completions"))).toHaveLength(5);
    expect(err.message).toMatch(/^\[A\d\] Provider temporarily unavailable \(503\)/);
    expect(err.category).toBe("PROVIDER_UNAVAILABLE");
  });

  it("skips command-line accounts without a workspace, and names the workspace when they are all there is", async () => {
    const { m } = manager();
    await m.ensureCodexCliAccount();
    await expect(m.call("hi")).rejects.toThrow(/^Codex CLI requires an active workspace\.$/);
    await chat(m, "Web", "gpt-4o");
    expect((await m.call("hi")).account.label).toBe("Web");
  });

  it("fails plainly with no accounts at all", async () => {
    const { m } = manager();
    await expect(m.call("hi")).rejects.toThrow("No active accounts. Add accounts in the Accounts panel.");
  });

  it("never retries an abort", async () => {
    const { m } = manager();
    await chat(m, "Slow", "slow-300");
    await chat(m, "Other", "gpt-4o", KEY2);
    const ctl = new AbortController();
    const p = m.call("hi", { onToken: () => ctl.abort(), signal: ctl.signal, routeOptions: { lockedAccountId: m.getAll()[0].id } });
    await expect(p).rejects.toMatchObject({ name: "AbortError" });
    expect(fake.requests).toHaveLength(1);
    expect(m.getAll()[0].errors).toBe(0);
  });

  it("hands tool calls streamed in fragments over as tool-call blocks", async () => {
    const { m } = manager();
    await chat(m, "Tools", "tools");
    const out = await m.call("read it", { onToken: () => undefined });
    expect(out.result).toBe(
      '<tool_call>\n{"tool":"ReadFile","args":{"path":"src/main.ts","limit":20}}\n</tool_call>\n\n<tool_call>\n{"tool":"Run","args":{"raw":"not json"}}\n</tool_call>',
    );
  });

  it("keeps a key that fails as an error out of the account's last error and the thrown text", async () => {
    const { m } = manager();
    const key = "sk-proj-fail-401-ddddddddddddddddddddd";
    await m.add({ provider: "chatgpt", label: "Leaky", model: "gpt-4o", apiKey: key, baseUrl: `${fake.url}/v1` });
    const err = await m.call("hi").catch((e) => e);
    expect(err.message).toBe("[Leaky] API key invalid or expired. Please update in Accounts settings.");
    expect(m.getAll()[0].status).toBe("invalid-key");
    expect(JSON.stringify(m.getAll()) + JSON.stringify(m.getStatus())).not.toContain("dddddddd");
  });
});

describe("providers with their own protocol", () => {
  it("sends the Gemini key in the header, never in the address, and moves a retired model at load", async () => {
    localStorage.setItem(ACCOUNTS_KEY, JSON.stringify([{ id: "gemini_1", provider: "gemini", label: "G", model: "gemini-2.5-flash", baseUrl: fake.url, status: "error" }]));
    const { secureSet } = await import("../secureStore");
    await secureSet("key_gemini_1", "AIzaSyTESTKEY0123456789abcdefghij");
    const { m } = manager();
    await m.init();
    expect(m.getAll()[0]).toMatchObject({ model: "gemini-flash-lite-latest", status: "active" });
    const tokens: string[] = [];
    const out = await m.call("stream please", { onToken: (t) => tokens.push(t) });
    expect(out.result).toBe("Hello from gemini-flash-lite-latest: stream please");
    const req = fake.requests.at(-1)!;
    expect(req.path).toBe("/v1beta/models/gemini-flash-lite-latest:streamGenerateContent");
    expect(req.query).toEqual({ alt: "sse" });
    expect(req.headers["x-goog-api-key"]).toBe("AIzaSyTESTKEY0123456789abcdefghij");
    expect(JSON.stringify(req.query) + req.path).not.toContain("AIza");
  });

  it("streams Anthropic text and tool use", async () => {
    const { m } = manager();
    const a = await m.add({ provider: "claude", label: "C", model: "claude-sonnet-4-6", apiKey: "sk-ant-zzzzzzzzzzzzzzzzzzzz", baseUrl: fake.url });
    const out = await m.call("yo", { onToken: () => undefined, routeOptions: { lockedAccountId: a.id } });
    expect(out.result).toBe("Hello from claude-sonnet-4-6: yo");
    const h = fake.requests.at(-1)!.headers;
    expect(h).toMatchObject({ "x-api-key": "sk-ant-zzzzzzzzzzzzzzzzzzzz", "anthropic-version": "2023-06-01", "anthropic-dangerous-direct-browser-access": "true" });
    await m.update(a.id, { model: "tools" });
    const t = await m.call("x", { onToken: () => undefined, routeOptions: { lockedAccountId: a.id } });
    expect(t.result).toBe('<tool_call>\n{"tool":"ReadFile","args":{"path":"src/main.ts"}}\n</tool_call>');
  });

  it.each([
    [{ budgetTokens: 10_000 }, undefined, 11_024, { type: "enabled", budget_tokens: 10_000 }],
    [{ budgetTokens: 1_000 }, undefined, 4_096, { type: "enabled", budget_tokens: 1_000 }],
    [true, undefined, 4_096, { type: "enabled" }],
    [undefined, 300, 300, undefined],
  ])("Claude thinking %j with max %s sends max_tokens %i", (thinking, maxTokens, max, sent) => {
    const body = anthropicBody({ model: "m", prompt: "p", thinking: thinking as any, maxTokens }, false);
    expect(body.max_tokens).toBe(max);
    expect(body.thinking).toEqual(sent);
  });

  it.each([
    ["chatgpt", { model: "gpt-4o", apiKey: KEY1, baseUrl: "/v1" }, (b: any) => b.messages[0]],
    ["claude", { model: "claude-sonnet-4-6", apiKey: "sk-ant-zzzzzzzzzzzzzzzzzzzz", baseUrl: "" }, (b: any) => ({ role: "system", content: b.system })],
    ["gemini", { model: "gemini-2.5-flash", apiKey: "AIzaSyTESTKEY0123456789abcdefghij", baseUrl: "" }, (b: any) => ({ role: "system", content: b.systemInstruction?.parts?.[0]?.text })],
    ["ollama", { model: "llama3.2", baseUrl: "" }, (b: any) => b.messages[0]],
  ])("a %s request carries a system message as the provider's own", async (provider, account, systemOf) => {
    const { m } = manager();
    const a = await m.add({ provider, label: provider, ...account, baseUrl: `${fake.url}${account.baseUrl}` } as never);
    await m.makeRequest({ messages: [{ role: "system", content: "Answer in one line." }, { role: "user", content: "hi" }], routeOptions: { lockedAccountId: a.id, routingMode: "manual" } });
    const sent = fake.requests.find((r) => r.method === "POST")!.body;
    expect(systemOf(sent)).toEqual({ role: "system", content: "Answer in one line." });
    expect(JSON.stringify(sent)).not.toContain("system: Answer");
  });

  // An image goes to an account that can see it; one that cannot gets the
  // text only, and the caller is told.
  it.each([
    ["routed to the account that sees images", undefined, "gpt-4o", true, []],
    ["a picked text-only account gets the text and a notice", "blind", "llama3.2", false, [/^Text only cannot see images, so the attached image was left out/]],
  ])("an attached image: %s", async (_what, lock, model, sent, notices) => {
    const { m } = manager();
    const blind = await m.add({ provider: "ollama", label: "Text only", model: "llama3.2", baseUrl: fake.url });
    await chat(m, "Sees", "gpt-4o");
    const told: string[] = [];
    await m.call([{ type: "text", text: "what is this?" }, { type: "image", source: { media_type: "image/png", data: "iVBORw0KGgo=" } }], {
      onNotice: (t) => told.push(t),
      routeOptions: lock ? { lockedAccountId: blind.id, routingMode: "manual" } : {},
    });
    const request = fake.requests.find((r) => r.method === "POST")!;
    expect(request.body.model).toBe(model);
    expect(JSON.stringify(request.body).includes("iVBORw0KGgo=")).toBe(sent);
    expect(told.length).toBe(notices.length);
    notices.forEach((n, i) => expect(told[i]).toMatch(n));
  });

  it("retries an Ollama memory failure once with a smaller installed model", async () => {
    const { m } = manager();
    await m.add({ provider: "ollama", label: "O", model: "fail-500-big", baseUrl: fake.url });
    const tokens: string[] = [];
    const out = await m.call("hi", { onToken: (t) => tokens.push(t) });
    expect(out.result).toBe("Hello from phi3: hi");
    expect(fake.requests.filter((r) => r.path === "/api/chat").map((r) => r.body.model)).toEqual(["fail-500-big", "phi3"]);
  });

  it("takes a local provider that does not answer its health path out of routing", async () => {
    const { m } = manager();
    m.probe = async (url) => (url.startsWith(fake.url) ? new Response("{}", { status: 200 }) : null);
    const up = await m.add({ provider: "ollama", label: "Up", model: "llama3.2", baseUrl: fake.url });
    const down = await m.add({ provider: "lmstudio", label: "Down", baseUrl: "http://127.0.0.1:9/v1" });
    await m.pingAll();
    const view = m.getStatus().accounts;
    expect(view.find((a) => a.id === up.id)).toMatchObject({ runnable: true });
    expect(view.find((a) => a.id === down.id)).toMatchObject({ runnable: false, status: "disabled" });
    expect(m.getHealth(down.id)).toMatchObject({ latencyMs: 9999, healthy: false });
  });

  it("says the local model server is not running when nothing answers", async () => {
    const { m } = manager();
    await m.add({ provider: "zem-local", label: "Z" });
    await expect(m.call("hi", { routeOptions: { noFallback: true } })).rejects.toThrow("Zem Local LLM is not running. Open Accounts → Zem Local LLM to download/start it.");
  });

  it("names the origin setting only for a custom provider off this computer", async () => {
    const { m } = manager();
    for (const [id, baseUrl] of [["My Lab", "http://127.0.0.1:9/v1"], ["Far Lab", "http://far-lab.invalid:9/v1"]]) m.addCustomProvider({ id, baseUrl });
    const lab = await m.add({ provider: "my-lab", label: "Lab" });
    const here = await m.call("hi", { routeOptions: { lockedAccountId: lab.id, noFallback: true } }).catch((e) => e);
    expect(here.message).toMatch(/http:\/\/127\.0\.0\.1:9 could not be reached/);
    expect(here.message).not.toMatch(/provider_custom_origins/);
    expect(here.category).toBe("NETWORK_ERROR");
    const far = await m.add({ provider: "far-lab", label: "Far", apiKey: "far-key-eeeeeeeeeeeeee" });
    const there = await m.call("hi", { routeOptions: { lockedAccountId: far.id, noFallback: true } }).catch((e) => e);
    expect(there.message).toMatch(/add "http:\/\/far-lab\.invalid:9" to provider_custom_origins in settings\.json and restart/);
  });
});

describe("the local model account and Use my PC", () => {
  // The fake provider stands in for the local server: its port is the one
  // the runtime reported.
  async function withLocal(up: boolean) {
    const { m } = manager();
    if (up) m.probe = (url) => fetch(url).catch(() => null);
    const cloud = await chat(m, "Cloud", "gpt-4o");
    const port = Number(new URL(fake.url).port);
    const local = await m.connectLocalModel(up ? port : 9, "tiny");
    return { m, cloud, local };
  }
  const asks = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));

  it("gives the served port to the fixed local account, once, and keeps an active runnable account", async () => {
    const { m, cloud } = await withLocal(true);
    m.setActive(cloud.id);
    const again = await m.connectLocalModel(4242);
    expect(again).toMatchObject({ id: LOCAL_ACCOUNT_ID, label: "Zem Local AI (Qwen / Llama)", provider: "zem-local", model: "tiny", baseUrl: "http://127.0.0.1:4242/v1" });
    expect(m.getAll().filter((a) => a.provider === "zem-local")).toHaveLength(1);
    expect(m.getStatus().activeId).toBe(cloud.id);
    expect(localStorage.getItem(ACTIVE_ACCOUNT_KEY)).toBe(cloud.id);
    const next = new AccountManager();
    await next.init();
    expect(next.getStatus().activeId).toBe(cloud.id);
  });

  it.each([
    ["nothing picked, switch on: this PC answers", null, undefined, "local", true],
    ["the local account's model picked", "off", "tiny", "local", true],
    ["switch off: the router decides", "off", undefined, "any", true],
    ["a cloud model picked while this PC's model is down: the cloud answers", null, "gpt-4o", "cloud", false],
  ])("%s", async (_name, switchValue, model, who, up) => {
    if (switchValue) localStorage.setItem(USE_MY_PC_KEY, switchValue);
    const { m, cloud, local } = await withLocal(up as boolean);
    const out = (await callPreferringMyPc(m, "say hello", { model })) as Awaited<ReturnType<AccountManager["call"]>>;
    if (who === "local") expect(out.account.id).toBe(local.id);
    if (who === "cloud") expect(out.account.id).toBe(cloud.id);
    expect(out.result).toMatch(/say hello/);
  });

  it("with the local model down sends nothing anywhere else and says so", async () => {
    const { m } = await withLocal(false);
    const err = await callPreferringMyPc(m, "say hello", {}).catch((e) => e);
    expect(err.message).toBe(MY_PC_DID_NOT_ANSWER);
    expect(asks()).toHaveLength(0);
    localStorage.setItem(USE_MY_PC_KEY, "off");
    await expect(callPreferringMyPc(m, "say hello", {})).resolves.toMatchObject({ result: expect.stringMatching(/say hello/) });
  });
});

describe("accounts and their storage", () => {
  it("without a session of the account service (a stray token is none), sends the chat straight to the user's own account", async () => {
    localStorage.setItem("zem-auth-token", "session-token-123456");
    const { m } = manager();
    await chat(m, "Own", "gpt-4o");
    const urls: string[] = [];
    const real = globalThis.fetch;
    const spy = vi.spyOn(globalThis, "fetch").mockImplementation((input, init) => {
      urls.push(String(input instanceof Request ? input.url : input));
      return real(input, init);
    });
    try {
      const out = await m.makeRequest({ model: "gpt-4o", messages: [{ role: "user", content: "hi" }] });
      expect(out.text).toBe("Hello from gpt-4o: user: hi");
    } finally {
      spy.mockRestore();
    }
    expect(urls.every((u) => u.startsWith(fake.url))).toBe(true);
    expect(JSON.stringify(fake.requests)).not.toContain("session-token");
  });

  it("has one shared instance for the page", () => {
    expect(accountManager()).toBe(accountManager());
  });

  it("starts the next session on the account the user made active", async () => {
    const { m } = manager();
    await chat(m, "First", "gpt-4o");
    const second = await chat(m, "Second", "gpt-4o", KEY2);
    m.setActive(second.id);
    const next = new AccountManager();
    next.probe = async () => null;
    await next.init();
    expect(next.getStatus().active?.label).toBe("Second");
    // Without a choice the first account that can run is active.
    localStorage.removeItem("zemra_active_account_v1");
    const fresh = new AccountManager();
    fresh.probe = async () => null;
    await fresh.init();
    expect(fresh.getStatus().active?.label).toBe("First");
  });

  it("keeps an account another window added meanwhile when it saves", async () => {
    const { m } = manager();
    await chat(m, "Mine", "gpt-4o");
    const other = new AccountManager();
    await other.init();
    await other.add({ provider: "groq", label: "Theirs", apiKey: KEY2 });
    await m.update(m.getAll()[0].id, { label: "Mine renamed" });
    const stored = JSON.parse(localStorage.getItem(ACCOUNTS_KEY)!);
    expect(stored.map((a: { label: string }) => a.label).sort()).toEqual(["Mine renamed", "Theirs"]);
  });

  it.each(["__proto__", "constructor", "prototype", "id"])("never patches %s", async (field) => {
    const { m } = manager();
    const a = await chat(m, "P", "gpt-4o");
    await m.update(a.id, JSON.parse(`{"${field}": {"polluted": true}, "label": "ok"}`));
    expect(m.getAll()[0]).toMatchObject({ id: a.id, label: "ok" });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("refuses to make an account without credentials active", async () => {
    const { m, toasts } = manager();
    const good = await chat(m, "Good", "gpt-4o");
    const bare = await m.add({ provider: "deepseek", label: "Bare" });
    m.setActive(bare.id);
    expect(toasts()).toContain("Warning Bare is not ready. Add credentials or start the local provider.");
    expect(m.getStatus().activeId).toBe(good.id);
  });

  it.each([
    ["no-colon-here", /^Expected KEY_ID:KEY_SECRET from https:\/\/\S+, joined by a colon$/, undefined],
    ["id:fail-401", /^Higgsfield rejected this key \(HTTP 401 invalid credentials\)\. Create a new Key ID \+ Secret at /, "invalid-key"],
    ["id:secret", /^connection ok$/, "active"],
  ])("tests a Higgsfield key %j", async (key, message, status) => {
    const { m } = manager();
    const a = await m.add({ provider: "higgsfield", label: "H", apiKey: key, baseUrl: fake.url });
    const r = await m.testAccount(a.id);
    expect(r.message).toMatch(message);
    if (status) expect(m.getAll()[0].status).toBe(status);
    if (key.includes(":")) expect(fake.requests.at(-1)).toMatchObject({ path: "/requests/00000000-0000-0000-0000-000000000000/status", headers: { authorization: `Key ${key}` } });
  });

  it("tests an account and heals a model the provider no longer has", async () => {
    const { m } = manager();
    const a = await m.add({ provider: "chatgpt", label: "T", model: "gone", apiKey: KEY1, baseUrl: `${fake.url}/v1` });
    const r = await m.testAccount(a.id);
    expect(r).toEqual({ ok: true, message: `connection ok · model gone retired, switched to gpt-5.5` });
    expect(await m.testAccountConfig({ provider: "deepseek" })).toEqual({ ok: false, message: "DeepSeek key is missing" });
    // A draft key that is not of a known shape is still hidden when the provider echoes it.
    const echoed = await m.testAccountConfig({ provider: "chatgpt", apiKey: "plainsecretvalue-fail-403", baseUrl: `${fake.url}/v1`, model: "gpt-4o" });
    expect(echoed.ok).toBe(false);
    const { redactSecrets } = await import("../../lib/redact");
    expect(redactSecrets("bad key plainsecretvalue-fail-403")).not.toContain("plainsecretvalue");
  });
});
