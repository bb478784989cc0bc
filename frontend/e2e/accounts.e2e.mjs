// AI provider accounts in the real front end on the native commands, against
// the fake provider on loopback: rotation on a rate limit with its toast and
// usage, a streamed chat from one pasted key, a server of one's own on this
// computer added without a key and used at once, and a custom provider
// whose address the page's policy (the desktop host's own) refuses; the
// local servers' health check and the models the router can use; a GitHub
// account connected against a stand-in of the GitHub API; a provider's own
// limits, which the account service reports to a signed-in user only.
//
// zemora-cli has no settings-store plug-in (the desktop host answers it), so
// the page's "plugin:store|…" calls are answered by the stand-in of
// support.mjs, which keeps the values in this process and logs every call.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fakeProvider.mjs";
import { DIST, initScriptWithStore, launchBrowser, recordingServer, seedSignedIn, servePages, startBridge, until, withHostStore } from "./support.mjs";

let browser, app, bridge, fake;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  fake = await startFakeProvider();
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await fake?.close();
});

const storeCalls = [];

// `again`: another window in a context whose host store is already set up.
async function openAccounts(context, { again = false } = {}) {
  if (!again) await withHostStore(context, storeCalls);
  const page = await context.newPage();
  await page.addInitScript(initScriptWithStore(bridge, "main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  await page.getByTitle("Settings").click();
  await page.waitForSelector("[data-accounts-panel]");
  return { page, errors };
}

async function addAccount(page, { provider = "chatgpt", name, label, key, base, model }) {
  const form = page.getByRole("group", { name: "Add an account" });
  await form.getByLabel("Provider", { exact: true }).selectOption(provider);
  if (name) await form.getByLabel("Custom provider name").fill(name);
  await form.getByLabel("Account label").fill(label);
  if (key !== undefined) await form.getByLabel("API key").fill(key);
  await form.getByLabel("Base address").fill(base);
  if (model) await form.getByLabel("Model").fill(model);
  await form.getByRole("button", { name: "Add account" }).click();
  await page.waitForSelector(`tr[data-account-label='${label}']`);
}

const chatRequests = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));

describe("AI provider accounts", () => {
  it("rotates from a rate-limited account to the next with the switch toast, and records usage", async () => {
    fake.clear();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const { page, errors } = await openAccounts(context);
    const first = "sk-live-fail-429-30-aaaaaaaaaaaaaaaa";
    const second = "sk-live-second-bbbbbbbbbbbbbbbbbbbb";
    await addAccount(page, { label: "First", key: first, base: `${fake.url}/v1`, model: "gpt-4o" });
    await addAccount(page, { label: "Second", key: second, base: `${fake.url}/v1`, model: "gpt-4o" });

    await page.getByLabel("Chat prompt").fill("Say hello");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    const reply = page.getByLabel("Chat reply");
    await until(async () => (await reply.textContent()) === "Hello from gpt-4o: Say hello", { what: "the reply" });
    await page.locator(".zem-toasts", { hasText: "Switch First to Second (rate limit hit during chat)" }).waitFor();
    assert.match(await page.locator("[data-chat-route]").textContent(), /^Second · gpt-4o \(switched from First\)$/);

    assert.deepEqual(chatRequests().map((r) => r.headers.authorization), [`Bearer ${first}`, `Bearer ${second}`]);
    const firstRow = page.locator("tr[data-account-label='First']");
    const secondRow = page.locator("tr[data-account-label='Second']");
    await until(async () => (await firstRow.getAttribute("data-status")) === "limited", { what: "first benched" });
    assert.match(await firstRow.locator("[data-field=status]").textContent(), /^limited · (?:29|30) s$/);
    assert.match(await secondRow.locator("[data-field=usage]").textContent(), /^1 req · 11 in \/ \d+ out · \$0\.\d{4}$/);
    assert.match(await page.locator("[data-session-cost]").textContent(), /: \d+ tokens, 1 requests, \$0\.\d{4}$/);

    // Keys went to the secure store, never into the page's storage or the native log.
    const stored = await page.evaluate(() => JSON.stringify(localStorage));
    assert.ok(!stored.includes("aaaaaaaaaaaa") && !stored.includes("bbbbbbbbbbbb"), "no key in local storage");
    assert.ok(!JSON.stringify(bridge.state.calls).includes(first), "no native command saw the key");
    const firstId = await firstRow.getAttribute("data-account-id");
    const sets = storeCalls.filter((c) => c.cmd === "plugin:store|set" && c.args.value === first);
    assert.deepEqual(sets.map((c) => c.args.key), [`key_${firstId}`]);
    assert.ok(storeCalls.some((c) => c.cmd === "plugin:store|load" && c.args.path === "secure.bin"));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("streams a chat from one pasted OpenAI-compatible key", async () => {
    fake.clear();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const { page } = await openAccounts(context);
    await addAccount(page, { label: "Mine", key: "sk-live-slow-120-cccccccccccccccccc", base: `${fake.url}/v1`, model: "gpt-4o-mini" });
    await page.getByLabel("Chat prompt").fill("count to three");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    const reply = page.getByLabel("Chat reply");
    const final = "Hello from gpt-4o-mini: count to three";
    // Part of the reply shows while the stream is still open.
    await until(
      async () => {
        const [text, streaming] = await Promise.all([reply.textContent(), reply.getAttribute("data-streaming")]);
        return streaming === "1" && text.length > 0 && text.length < final.length && final.startsWith(text);
      },
      { what: "a partial reply", interval: 20 },
    );
    await until(async () => (await reply.textContent()) === final && (await reply.getAttribute("data-streaming")) === "0", { what: "the whole reply" });
    const req = chatRequests()[0];
    assert.equal(req.body.stream, true);
    assert.deepEqual(req.body.messages, [{ role: "user", content: "count to three" }]);
    await context.close();
  });

  it("adds a server on this computer without a key from the one form, and the chat uses it at once", async () => {
    fake.clear();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const { page: other } = await openAccounts(context);
    const { page, errors } = await openAccounts(context, { again: true });
    await addAccount(page, { provider: "__custom", name: "Bench Box", label: "Bench", base: `${fake.url}/v1`, model: "bench-model" });
    // The new provider is at once one of the form's choices, in this window
    // and in another window of the app that was already open.
    const choice = (p) => p.getByRole("group", { name: "Add an account" }).getByLabel("Provider", { exact: true }).locator("option[value='bench-box']");
    assert.equal(await choice(page).count(), 1);
    await until(async () => (await choice(other).count()) === 1, { what: "the choice in the other window" });
    await page.getByLabel("Chat prompt").fill("hi");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    const reply = page.getByLabel("Chat reply");
    await until(async () => (await reply.textContent()) === "Hello from bench-model: hi", { what: "the reply" });
    assert.match(await page.locator("[data-chat-route]").textContent(), /^Bench · bench-model$/);
    assert.equal(chatRequests()[0].headers.authorization, undefined, "no key was sent");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("says exactly what a custom provider off this computer needs, and sends nothing there", async () => {
    // A machine on the network that no setting admits: the page's policy
    // refuses it before a request leaves (this address is never routed).
    const other = { url: "http://192.0.2.10:8080" };
    const refused = [];
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    context.on("request", (r) => r.url().startsWith(other.url) && refused.push(r.url()));
    const { page } = await openAccounts(context);
    const form = page.getByRole("group", { name: "Add an account" });
    await form.getByLabel("Provider", { exact: true }).selectOption("__custom");
    await form.getByLabel("Custom provider name").fill("Lab Box");
    await form.getByLabel("Account label").fill("Lab");
    await form.getByLabel("Base address").fill(`${other.url}/v1`);
    await form.getByRole("button", { name: "Add account" }).click();
    assert.match(await form.getByRole("status").textContent(), /needs an API key/);
    await addAccount(page, { provider: "__custom", name: "Lab Box", label: "Lab", key: "lab-key-dddddddddddddddd", base: `${other.url}/v1` });
    const setting = `Zemora reaches ${other.url} only after you allow it: use "Allow ${other.url}…" below.`;
    assert.equal(await form.getByRole("status").textContent(), setting);
    await page.getByLabel("Chat prompt").fill("hi");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    const line = page.locator("[data-chat-route]");
    await line.waitFor();
    assert.match(await line.textContent(), new RegExp(`add "${other.url.replace(/[.]/g, "\\.")}" to provider_custom_origins in settings\\.json and restart`));
    assert.deepEqual(refused, [], "nothing was sent there");

    // Allowing it goes through the desktop's own question; once the user
    // allowed it there, the window loads again to take the wider policy.
    await form.getByLabel("Provider", { exact: true }).selectOption("__custom");
    await form.getByLabel("Base address").fill(`${other.url}/v1`);
    bridge.state.allowOrigin = { allowed: true };
    await form.getByRole("button", { name: `Allow ${other.url}…` }).click();
    const allow = form.getByRole("group", { name: "Allow address" });
    await allow.getByText(`Allowed ${other.url}. Reload Zemora to use it.`).waitFor();
    assert.equal(bridge.state.calls.filter((c) => c.cmd === "plugin:policy|allow_origin").at(-1).args.origin, other.url);
    await page.evaluate(() => (window.__beforeReload = true));
    await allow.getByRole("button", { name: "Reload now" }).click();
    await page.waitForSelector("[data-zem-titlebar]");
    await until(async () => (await page.evaluate(() => window.__beforeReload)) === undefined, { what: "the window loaded again" });
    bridge.state.allowOrigin = null;
    await context.close();
  });

  it("checks the servers on this computer and lists the models the router can use", async () => {
    fake.clear();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const { page } = await openAccounts(context);
    await addAccount(page, { provider: "__custom", name: "Bench Box", label: "Bench", base: `${fake.url}/v1`, model: "bench-model" });
    // Nothing listens on port 9.
    await addAccount(page, { provider: "lmstudio", label: "Studio", base: "http://127.0.0.1:9/v1" });
    await page.getByRole("button", { name: "Check local servers" }).click();
    const studio = page.locator("tr[data-account-label='Studio']");
    const bench = page.locator("tr[data-account-label='Bench']");
    await until(async () => (await studio.getAttribute("data-status")) === "disabled", { what: "the silent server taken out of routing" });
    assert.match(await studio.locator("[data-field=status]").textContent(), /not answering$/);
    assert.match(await bench.locator("[data-field=status]").textContent(), /^active · \d+ ms$/);
    assert.ok(fake.requests.some((r) => r.path === "/v1/models"), "the custom server's health path was asked");
    const models = await page.locator("[data-available-models]").textContent();
    assert.match(models, /auto-smart, auto-economy/);
    assert.match(models, /bench-model/);
    assert.doesNotMatch(models, /local-model/, "a server that does not answer offers no model");
    await context.close();
  });

  it("connects a GitHub account with a token GitHub accepts, lists its repositories and keeps it after a reload", async () => {
    const seen = [];
    const github = createServer((req, res) => {
      seen.push({ url: req.url, accept: req.headers.accept, auth: req.headers.authorization });
      res.setHeader("access-control-allow-origin", "*");
      res.setHeader("access-control-allow-headers", "authorization, accept");
      if (req.method === "OPTIONS") return res.end();
      if (req.headers.authorization !== "Bearer gho_goodtoken1234567890") return (res.statusCode = 401), res.end("{}");
      res.setHeader("content-type", "application/json");
      if (req.url === "/user") return res.end(JSON.stringify({ login: "octo", name: "Octo Cat", avatar_url: "", html_url: "https://github.com/octo", public_repos: 3, total_private_repos: 1 }));
      if (req.url.startsWith("/user/repos"))
        return res.end(JSON.stringify([{ id: 1, name: "app", full_name: "octo/app", private: true, html_url: "", clone_url: "", default_branch: "", description: null, updated_at: "" }]));
      res.statusCode = 404;
      res.end("{}");
    });
    await new Promise((ok) => github.listen(0, "127.0.0.1", ok));
    const base = `http://127.0.0.1:${github.address().port}`;
    try {
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      await context.addInitScript((b) => (window.__ZEMORA_CONFIG__ = { githubApiBase: b }), base);
      const { page } = await openAccounts(context);
      const section = page.getByRole("region", { name: "GitHub" });
      await section.getByLabel("GitHub token").fill("gho_wrongtoken1234567890");
      await section.getByRole("button", { name: "Connect GitHub" }).click();
      assert.equal(await section.getByRole("alert").textContent(), "Invalid GitHub token (401 Unauthorized). Please check token permissions.");
      await section.getByLabel("GitHub token").fill("gho_goodtoken1234567890");
      await section.getByRole("button", { name: "Connect GitHub" }).click();
      await section.getByText("Connected as octo (Octo Cat) · 3 public, 1 private repositories").waitFor();
      await section.getByRole("button", { name: "Show repositories" }).click();
      await section.locator("[data-github-repo='octo/app']", { hasText: "octo/app (private)" }).waitFor();
      assert.deepEqual(
        seen.filter((r) => r.auth === "Bearer gho_goodtoken1234567890").map((r) => [r.url, r.accept]),
        [
          ["/user", "application/vnd.github+json"],
          ["/user/repos?per_page=100&sort=updated&affiliation=owner,collaborator", "application/vnd.github+json"],
        ],
      );
      assert.ok(!JSON.stringify(await page.evaluate(() => ({ ...localStorage }))).includes("goodtoken"), "the token is not in local storage");
      await page.reload();
      await page.waitForSelector("[data-zem-titlebar]");
      await page.getByTitle("Settings").click();
      await page.getByRole("region", { name: "GitHub" }).getByText("Connected as octo (Octo Cat)", { exact: false }).waitFor();
      await page.getByRole("region", { name: "GitHub" }).getByRole("button", { name: "Show repositories" }).click();
      await page.locator("[data-github-repo='octo/app']").waitFor();
      await context.close();
    } finally {
      github.close();
    }
  });

  it("shows a provider's own limits from the account service to a signed-in user, and says why not without one", async () => {
    const PROFILE = { id: "u-7", email: "lim@example.org", name: "Lim", role: "user" };
    const api = await recordingServer(({ path, headers }) => {
      const signedIn = headers.authorization === "Bearer limits-session";
      if (path === "/me") return signedIn ? { status: 200, body: PROFILE } : { status: 401, body: { error: "signed out" } };
      if (path === "/api/proxy/provider-limits") return signedIn ? { status: 200, body: { requestsPerDay: 14400, remainingRequests: 14000 } } : { status: 401, body: { error: "signed out" } };
      return { status: 200, body: {} };
    });
    try {
      const key = "gsk_live_limits_eeeeeeeeeeeeeeeeee";
      const signedOut = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      const first = await openAccounts(signedOut);
      await addAccount(first.page, { provider: "groq", label: "Free", key, base: "" });
      await first.page.locator("tr[data-account-label='Free']").getByRole("button", { name: "Limits" }).click();
      await first.page.locator("tr[data-account-label='Free'] [role=status]", { hasText: "The Zemora server address is not set" }).waitFor();
      await signedOut.close();

      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      await seedSignedIn(context, "limits-session", api.url);
      const { page } = await openAccounts(context);
      await addAccount(page, { provider: "groq", label: "Free", key, base: "" });
      const row = page.locator("tr[data-account-label='Free']");
      await row.getByRole("button", { name: "Limits" }).click();
      await row.locator("[data-live-limits]", { hasText: "Limits: requestsPerDay 14400 · remainingRequests 14000" }).waitFor();
      const asked = api.requests.filter((r) => r.path === "/api/proxy/provider-limits" && r.method === "POST");
      assert.equal(asked.length, 1);
      assert.equal(JSON.parse(asked[0].body).provider, "groq");
      // The service asks the provider with the account's own key.
      assert.equal(JSON.parse(asked[0].body).apiKey, key);
      await context.close();
    } finally {
      await api.close();
    }
  });
});
