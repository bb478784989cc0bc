// AI accounts through the user's Zemora account, in the real front end on
// `zemora-cli session`, against a fake account service and the fake AI
// provider on loopback: the managed "Zemora Cloud" account answering the
// app's chat through the chat relay (and streaming its own models); the
// accounts and keys kept in the account only when the user says so, and
// coming back on a fresh profile; a provider's own limits; and a provider
// that cannot be reached directly answered through the relay.
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fakeProvider.mjs";
import { DIST, initScriptWithStore, launchBrowser, seedSignedIn, servePages, startBridge, until, withHostStore } from "./support.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The account service: one record per session token, the provider accounts
// it is sent kept in it; its chat relay serves the managed cloud's models
// only (the others get a 503, so a user's own account is then asked
// directly), and its OpenAI-compatible relay answers for any provider.
function startAccountService() {
  const users = new Map();
  const requests = [];
  const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
  const server = createServer((req, res) => {
    let raw = "";
    req.on("data", (c) => (raw += c));
    req.on("end", async () => {
      if (req.method === "OPTIONS") {
        res.writeHead(204, cors);
        return res.end();
      }
      const path = new URL(req.url, "http://x").pathname;
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      requests.push({ method: req.method, path, headers: req.headers, body, raw });
      const send = (status, reply) => {
        res.writeHead(status, { "content-type": "application/json", ...cors });
        res.end(JSON.stringify(reply));
      };
      const user = users.get(String(req.headers.authorization ?? "").replace(/^Bearer /, ""));
      if (!user) return send(401, { error: "signed out" });
      if (path === "/me" || path === "/api/me") return send(200, user.profile);
      if (path === "/api-keys/full") return send(200, { providerAccounts: user.accounts });
      if (req.method === "POST" && path === "/api-keys/provider-accounts/update") {
        user.accounts = body.accounts;
        return send(200, { ok: true });
      }
      if (path === "/api/proxy/chat") {
        if (!/^(?:openai|zemcloud)\//.test(body.model)) return send(503, { error: "This relay serves Zemora Cloud models only." });
        const asked = String(body.messages.at(-1).content).trim().split(/\s+/).slice(-4).join(" ");
        const words = `Zemora Cloud (${body.model}) says: ${asked}`.split(/(?<= )/);
        if (!body.stream) return send(200, { choices: [{ message: { role: "assistant", content: words.join("") } }], usage: { prompt_tokens: 12, completion_tokens: words.length } });
        res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-store", ...cors });
        res.flushHeaders();
        for (const w of words) {
          await sleep(120);
          res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: w } }] })}\n\n`);
        }
        res.write("data: [DONE]\n\n");
        return res.end();
      }
      if (path === "/api/proxy/openai-compatible") return send(200, { choices: [{ message: { role: "assistant", content: `Relayed by Zemora to ${body.provider} at ${body.baseUrl}` } }] });
      if (path === "/api/proxy/provider-limits") return send(200, { requestsPerDay: 14400, remainingRequests: 13999 });
      return send(200, {});
    });
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () =>
      ok({
        url: `http://127.0.0.1:${server.address().port}`,
        requests,
        addUser: (token, profile) => users.set(token, { profile, accounts: [] }),
        accountsOf: (token) => users.get(token)?.accounts ?? [],
        close: () => new Promise((done) => server.close(done)),
      }),
    ),
  );
}

let browser, app, bridge, fake, api, work;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  fake = await startFakeProvider();
  api = await startAccountService();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-cloud-")));
  writeFileSync(join(work, "README.md"), "# Cloud\n");
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await fake?.close();
  await api?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

let users = 0;
// A new user of the account service, with its own session token.
function newUser() {
  users += 1;
  const token = `zem-session-cloud-${users}-7d1f`;
  api.addUser(token, { id: `u-${users}`, email: `user${users}@example.org`, name: `User ${users}`, role: "user" });
  return token;
}

// A browser profile of its own (its own host store and local storage);
// `token` signs it in, `apiBase` names the account server without signing in.
async function openApp({ token = null, apiBase = api.url } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
  const store = await withHostStore(context);
  if (token) await seedSignedIn(context, token, apiBase);
  else await context.addInitScript((base) => (window.__ZEMORA_CONFIG__ = { apiBase: base }), apiBase);
  await context.addInitScript(initScriptWithStore(bridge, "main"));
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  return { context, page, store, errors };
}

async function openModels(page) {
  await page.waitForSelector("[data-zem-titlebar]", { timeout: 20_000 });
  await page.getByTitle("Settings").click();
  await page.waitForSelector("[data-accounts-panel]");
}

async function addAccount(page, { provider, label, key, base = "", model }) {
  const form = page.getByRole("group", { name: "Add an account" });
  await form.getByLabel("Provider", { exact: true }).selectOption(provider);
  await form.getByLabel("Account label").fill(label);
  await form.getByLabel("API key").fill(key);
  await form.getByLabel("Base address").fill(base);
  if (model) await form.getByLabel("Model").fill(model);
  await form.getByRole("button", { name: "Add account" }).click();
  await page.waitForSelector(`tr[data-account-label='${label}']`);
}

// Sends `prompt` from the panel's "Try a chat" with `model` picked; answers
// the reply box.
async function tryChat(page, prompt, model) {
  const section = page.getByRole("region", { name: "Try a chat" });
  await section.getByLabel("Chat model").selectOption(model);
  await section.getByLabel("Chat prompt").fill(prompt);
  await section.getByRole("button", { name: "Send", exact: true }).click();
  return section.getByLabel("Chat reply");
}

const posts = (path) => api.requests.filter((r) => r.method === "POST" && r.path === path);

describe("the managed Zemora Cloud account", () => {
  it("is listed for a signed-in user and answers a chat in the app through the chat relay; its own models stream", async () => {
    const token = newUser();
    const { context, page, errors } = await openApp({ token });
    await openModels(page);
    const row = page.locator("tr[data-account-id='zemcloud_managed']");
    await row.waitFor();
    assert.equal(await row.getAttribute("data-account-label"), "Zemora Cloud");
    assert.equal(await row.getAttribute("data-status"), "active");
    assert.equal(await row.getByRole("button", { name: "Remove" }).count(), 0, "the managed account cannot be removed");

    // Its own streaming model: the words arrive while the stream is open.
    const reply = await tryChat(page, "stream me a line", "zemcloud/coder");
    const final = "Zemora Cloud (zemcloud/coder) says: stream me a line";
    await until(
      async () => {
        const [text, streaming] = await Promise.all([reply.textContent(), reply.getAttribute("data-streaming")]);
        return streaming === "1" && text.length > 0 && text.length < final.length && final.startsWith(text);
      },
      { what: "a part of the streamed reply", interval: 20 },
    );
    await until(async () => (await reply.textContent()) === final, { what: "the whole streamed reply" });
    const streamed = posts("/api/proxy/chat").find((r) => r.body.model === "zemcloud/coder");
    assert.equal(streamed.body.stream, true);
    assert.equal(streamed.headers.authorization, `Bearer ${token}`);
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-accounts-panel]", { state: "detached" });

    // The app's own chat, with no account of the user's: Zemora Cloud answers.
    bridge.state.dialogOpen = work;
    await page.getByRole("button", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: /Open Folder/ }).click();
    await page.waitForSelector(`[data-explorer-root='${work}']`);
    await page.getByRole("button", { name: "Zemora Agent" }).click();
    await page.locator("[data-chat-panel]").waitFor();
    await page.getByRole("tab", { name: "Chat", exact: true }).click();
    const box = page.getByLabel("Message");
    await box.fill("Which cloud answers this question?");
    await box.press("Enter");
    const answer = page.locator("[data-chat-message='assistant']").last();
    await until(async () => /Zemora Cloud \(openai\/gpt-oss-120b\) says: .*answers this question\?/.test((await answer.textContent()) ?? ""), { what: "the managed account's answer", timeout: 20_000 });
    const asked = posts("/api/proxy/chat").find((r) => JSON.stringify(r.body.messages).includes("Which cloud answers this question?"));
    assert.equal(asked.body.model, "openai/gpt-oss-120b");
    assert.equal(asked.body.stream, undefined, "the plain relay");
    assert.equal(asked.body.max_tokens > 0, true);
    assert.equal(asked.headers.authorization, `Bearer ${token}`);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("accounts kept in the user's Zemora account", () => {
  it("sends an added account with its key only when the user opted in, and a fresh profile gets it back and chats with it", async () => {
    const token = newUser();
    const key = "sk-live-carried-aaaaaaaaaaaaaaaaaaaa";
    const first = await openApp({ token });
    await openModels(first.page);
    const sync = first.page.getByRole("region", { name: "Zemora account" });
    await sync.locator("[data-cloud-sync-status]", { hasText: /^Synced with your Zemora account at / }).waitFor();
    await sync.getByLabel("Keep these accounts and keys in my Zemora account").check();
    await addAccount(first.page, { provider: "chatgpt", label: "Carried", key, base: `${fake.url}/v1`, model: "gpt-4o" });
    await until(() => api.accountsOf(token).some((a) => a.apiKey === key), { what: "the account kept in the account service" });
    const kept = api.accountsOf(token).find((a) => a.label === "Carried");
    assert.deepEqual({ provider: kept.provider, baseUrl: kept.baseUrl, model: kept.model, status: kept.status }, { provider: "chatgpt", baseUrl: `${fake.url}/v1`, model: "gpt-4o", status: "active" });
    await sync.locator("[data-cloud-keep-status]", { hasText: /^Kept in your Zemora account at / }).waitFor();
    await first.context.close();

    // A new profile: nothing stored locally, the same user signs in.
    const second = await openApp({ token });
    await openModels(second.page);
    const row = second.page.locator("tr[data-account-label='Carried']");
    await row.waitFor();
    const id = await row.getAttribute("data-account-id");
    assert.equal(id, kept.id);
    await until(() => second.store.files.get("secure.bin")?.get(`key_${id}`) === key, { what: "the key sealed in the new profile's store" });
    const stored = await second.page.evaluate(() => JSON.stringify(localStorage));
    assert.ok(!stored.includes("aaaaaaaaaaaa"), "the key is not in local storage");
    fake.clear();
    const reply = await tryChat(second.page, "Say hello", "gpt-4o");
    await until(async () => (await reply.textContent()) === "Hello from gpt-4o: Say hello", { what: "the restored account's reply" });
    assert.equal(fake.requests.find((r) => r.path.endsWith("/chat/completions")).headers.authorization, `Bearer ${key}`);
    assert.deepEqual(second.errors, []);
    await second.context.close();
  });

  it("with the switch off, no key leaves this computer", async () => {
    const token = newUser();
    const key = "sk-live-private-bbbbbbbbbbbbbbbbbbb";
    const { context, page } = await openApp({ token });
    await openModels(page);
    const sync = page.getByRole("region", { name: "Zemora account" });
    await sync.locator("[data-cloud-sync-status]", { hasText: /^Synced with your Zemora account at / }).waitFor();
    assert.equal(await sync.getByLabel("Keep these accounts and keys in my Zemora account").isChecked(), false);
    await addAccount(page, { provider: "chatgpt", label: "Private", key, base: `${fake.url}/v1`, model: "gpt-4o" });
    await page.locator("tr[data-account-label='Private']").getByRole("button", { name: "Use" }).click();
    await sleep(1500);
    const mine = api.requests.filter((r) => r.headers.authorization === `Bearer ${token}`);
    assert.ok(mine.some((r) => r.path === "/api-keys/full"), "the accounts kept there were read");
    assert.equal(mine.filter((r) => r.path === "/api-keys/provider-accounts/update").length, 0);
    assert.ok(!mine.some((r) => r.raw.includes("bbbbbbbbbbbb")), "the key went nowhere");
    assert.equal(await sync.locator("[data-cloud-keep-status]").count(), 0);
    await context.close();
  });
});

describe("provider limits", () => {
  it("shows the account service's numbers for an account, sent with its key; without a session it says why", async () => {
    const token = newUser();
    const key = "gsk_live_limits_cccccccccccccccccc";
    const { context, page } = await openApp({ token });
    await openModels(page);
    await addAccount(page, { provider: "groq", label: "Free", key });
    const row = page.locator("tr[data-account-label='Free']");
    await row.getByRole("button", { name: "Limits" }).click();
    await row.locator("[data-live-limits]", { hasText: "Limits: requestsPerDay 14400 · remainingRequests 13999" }).waitFor();
    const asked = posts("/api/proxy/provider-limits").at(-1);
    assert.deepEqual(asked.body, { provider: "groq", apiKey: key, model: "openai/gpt-oss-120b" });
    await context.close();

    // A guest of an app that has an account server: asked to sign in.
    const guest = await openApp();
    await guest.page.getByRole("button", { name: "Skip, use without account (local only)" }).click();
    await openModels(guest.page);
    await guest.page.locator("[data-limits-note]", { hasText: "Sign in to check provider limits." }).waitFor();
    assert.equal(await guest.page.locator("tr[data-account-id='zemcloud_managed']").count(), 0, "no managed account without a session");
    await addAccount(guest.page, { provider: "groq", label: "Free", key });
    await guest.page.locator("tr[data-account-label='Free']").getByRole("button", { name: "Limits" }).click();
    await guest.page.locator("tr[data-account-label='Free'] [role=status]", { hasText: "Sign in to check provider limits." }).waitFor();
    await guest.context.close();

    // No account server at all: that is what it says.
    const local = await openApp({ apiBase: "" });
    await openModels(local.page);
    await local.page.locator("[data-limits-note]", { hasText: /^The Zemora server address is not set/ }).waitFor();
    await local.context.close();
  });
});

describe("a provider the page cannot reach", () => {
  it("is answered through the account service's relay for a signed-in user", async () => {
    const token = newUser();
    const key = "sk-live-far-dddddddddddddddddddddd";
    // A machine on the network that no setting admits: the page's policy
    // refuses the direct request (this address is never routed anyway).
    const far = "http://192.0.2.10:8080/v1";
    const { context, page } = await openApp({ token });
    await openModels(page);
    await addAccount(page, { provider: "deepseek", label: "Far", key, base: far, model: "deepseek-chat" });
    const reply = await tryChat(page, "hello over there", "deepseek-chat");
    await until(async () => (await reply.textContent()) === `Relayed by Zemora to generic at ${far}`, { what: "the relayed reply" });
    const relayed = posts("/api/proxy/openai-compatible").at(-1);
    assert.deepEqual(
      { provider: relayed.body.provider, baseUrl: relayed.body.baseUrl, apiKey: relayed.body.apiKey, model: relayed.body.model },
      { provider: "generic", baseUrl: far, apiKey: key, model: "deepseek-chat" },
    );
    assert.match(JSON.stringify(relayed.body.messages), /hello over there/);
    await context.close();
  });
});
