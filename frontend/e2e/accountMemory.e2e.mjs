// What the Zemora account remembers and keeps, in desktop emulation on the
// real native commands, with a fake account service and the fake provider on
// loopback: nothing leaves while the sync switch is off; with it on, what
// the user tells the chat about themselves reaches the account and the next
// agent turn's prompt; Settings → Zemora Account lists it and forgets one
// fact or all of them; opening a workspace sends its state, and a fresh
// profile signed in to the same account gets the workspace back. Signed out,
// the tab says why and offers the sign-in.
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fakeProvider.mjs";
import { fakeAccountService } from "./fakeAccountService.mjs";
import { addModelAccount, DIST, initScriptWithStore, launchBrowser, seedSignedIn, servePages, startBridge, until, withHostStore } from "./support.mjs";

const PROFILE = { email: "ada@example.org", name: "Ada Lovelace" };
const PASSWORD = "correct horse battery";
const SWITCH = "Sync workspace and memory with my Zemora account";

let browser, app, bridge, fake, work;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  fake = await startFakeProvider();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-account-memory-")));
  writeFileSync(join(work, "README.md"), "# Shop\n");
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The account service with Ada's account; `token`: a session of hers, as an
// earlier start of the app left it.
async function accountService() {
  // The account's own chat relay is busy: the chat goes to the user's AI account (the fake provider).
  const api = await fakeAccountService({ relay: { chat: { status: 503, body: { error: "The relay is busy" } } } });
  api.addUser(PROFILE.email, PASSWORD, PROFILE.name);
  const res = await fetch(`${api.url}/auth/login`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ email: PROFILE.email, password: PASSWORD }) });
  const { token } = await res.json();
  api.requests.length = 0;
  const memories = () => new Map(api.user(PROFILE.email).memories.map((m) => [m.key, m]));
  return { api, token, memories, workspace: () => api.user(PROFILE.email).workspace };
}

const calls = (api, method, path) => api.requests.filter((r) => r.method === method && r.path === path);
const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

// The app in a fresh browser profile of the service's address; `token`: a
// session there as an earlier start left it; `host`: the desktop side
// (another device has its own).
async function appPage(service, { token = service?.token, apiBase = service?.api.url ?? "", host = bridge } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  await withHostStore(context);
  await context.addInitScript(initScriptWithStore(host, "main"));
  if (token) await seedSignedIn(context, token, apiBase);
  else await context.addInitScript((base) => (window.__ZEMORA_CONFIG__ = { apiBase: base }), apiBase ?? "");
  // Ghost-text completions would take the scripted answers meant for the messages.
  await context.route("**/chat/completions", (route) =>
    (route.request().postData() ?? "").includes("Complete the user's unfinished message") ? route.fulfill({ status: 503, body: "no completions in this test" }) : route.continue(),
  );
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  return { context, page, errors };
}

async function openFolder(page) {
  bridge.state.dialogOpen = work;
  await page.getByRole("button", { name: "File", exact: true }).click();
  await page.getByRole("menuitem", { name: /Open Folder/ }).click();
  await page.waitForSelector(`[data-explorer-root='${work}']`);
  await until(() => nativeCalls("set_workspace_folders").length > 0, { what: "workspace sync" });
}

// Settings → Zemora Account.
async function accountTab(page) {
  await page.getByTitle("Settings").click();
  await page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "Zemora Account" }).click();
  await page.locator("[data-account-tab]").waitFor();
  return page.locator("[data-account-tab]");
}

async function closeSettings(page) {
  await page.keyboard.press("Escape");
  await page.locator("[data-account-tab]").waitFor({ state: "detached" });
}

async function turnSyncOn(page) {
  const tab = await accountTab(page);
  const toggle = tab.getByRole("switch", { name: SWITCH });
  assert.equal(await toggle.isChecked(), false, "the sync is off until the user turns it on");
  await toggle.check();
  await tab.locator("[data-account-sync-status]:not([data-account-sync-status='off'])").waitFor();
  return tab;
}

async function chatPanel(page) {
  await page.getByRole("button", { name: "Zemora Agent" }).click();
  await page.locator("[data-chat-panel]").waitFor();
}

async function send(page, text) {
  const box = page.getByLabel("Message");
  await box.fill(text);
  await box.press("Enter");
}

const lastAnswer = (page) => page.locator("[data-chat-message='assistant']").last();
const chatRequests = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));

// The "## What I Remember" block of a request, up to the next section.
function rememberedBlock(request) {
  const text = JSON.stringify(request?.body ?? "").replace(/\\n/g, "\n");
  const at = text.indexOf("## What I Remember");
  if (at < 0) return "";
  const next = text.indexOf("\n## ", at + 3);
  return text.slice(at, next < 0 ? undefined : next);
}

describe("what the account remembers", () => {
  it("learns from the chat only with the sync on, reaches the agent's prompt, and is forgotten from Settings", async () => {
    const service = await accountService();
    const { api, memories } = service;
    try {
      const { context, page, errors } = await appPage(service);
      await page.waitForSelector("[data-zem-titlebar]");
      await addModelAccount(page, { baseUrl: `${fake.url}/v1` });
      await openFolder(page);
      let tab = await accountTab(page);
      assert.match(await tab.getByRole("region", { name: "Signed in" }).innerText(), /Ada Lovelace/);
      await closeSettings(page);

      // The switch is off: what the user says stays on this device.
      fake.clear();
      fake.script("Nice to meet you.");
      await chatPanel(page);
      await page.getByRole("tab", { name: "Chat", exact: true }).click();
      await send(page, "my name is Ada and I prefer tabs");
      await until(async () => ((await lastAnswer(page).textContent()) ?? "").includes("Nice to meet you."), { what: "the first answer" });
      await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
      assert.equal(calls(api, "POST", "/api/memory").length, 0, "nothing was sent with the sync off");
      const offRequest = chatRequests().find((r) => JSON.stringify(r.body).includes("my name is Ada"));
      assert.ok(offRequest, "the chat asked the provider");
      assert.equal(rememberedBlock(offRequest), "");

      // Switched on, the same words reach the account.
      await turnSyncOn(page);
      await closeSettings(page);
      fake.script("Noted, Ada.");
      await send(page, "my name is Ada and I prefer tabs");
      await until(() => memories().get("user_name")?.value === "Ada" && memories().get("preference_tabs")?.value === "tabs", { what: "the facts on the account" });
      const batch = JSON.parse(calls(api, "POST", "/api/memory").at(-1).body);
      assert.deepEqual(batch, { items: [{ key: "user_name", value: "Ada", type: "profile" }, { key: "preference_tabs", value: "tabs", type: "preference" }] });
      assert.equal(calls(api, "POST", "/api/memory").at(-1).headers.authorization, `Bearer ${service.token}`);
      await until(async () => ((await lastAnswer(page).textContent()) ?? "").includes("Noted, Ada."), { what: "the second answer" });
      // The chat's own prompt already had what it learned.
      assert.ok(chatRequests().some((r) => /### About you\n- Name: Ada/.test(rememberedBlock(r))), "the chat's prompt carries the block");
      await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });

      // The next agent turn, in a new session (no earlier messages), is told.
      fake.clear();
      fake.script("You are Ada, and you like tabs.", "NONE");
      await page.getByRole("region", { name: "Chat panel" }).getByRole("button", { name: "New session", exact: true }).click();
      await page.getByRole("tab", { name: "Agent", exact: true }).click();
      // Not a task for the workspace: it runs without the go-ahead question.
      await send(page, "what do you know about me");
      await until(() => chatRequests().some((r) => JSON.stringify(r.body).includes("coding agent of the Zemora IDE")), { what: "the agent's request", timeout: 20_000 });
      const agentRequest = chatRequests().find((r) => JSON.stringify(r.body).includes("coding agent of the Zemora IDE"));
      const block = rememberedBlock(agentRequest);
      assert.match(block, /### About you\n- Name: Ada/);
      assert.match(block, /### Preferences\n- tabs/);
      await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 30_000 });

      // Settings lists them as the prompt groups them; Forget removes one on the account.
      tab = await accountTab(page);
      const memory = tab.getByRole("region", { name: "What I remember" });
      await memory.getByRole("group", { name: "About you" }).getByText("Name: Ada").waitFor();
      await memory.getByRole("group", { name: "Preferences" }).getByText("tabs").waitFor();
      await memory.getByRole("button", { name: "Forget Name" }).click();
      await memory.locator("[data-memory-fact='user_name']").waitFor({ state: "detached" });
      assert.equal(calls(api, "POST", "/api/memory/user_name/delete").length, 1);
      assert.equal(memories().has("user_name"), false);
      assert.equal(memories().has("preference_tabs"), true);

      // Forget all asks first; declined, nothing goes.
      bridge.state.confirm = false;
      await memory.getByRole("button", { name: "Forget all" }).click();
      await until(() => bridge.state.dialogs.some((d) => d.op === "message" && String(d.args.message).startsWith("Forget everything")), { what: "the confirmation" });
      assert.equal(calls(api, "POST", "/api/memory/delete-all").length, 0);
      bridge.state.confirm = true;
      await memory.getByRole("button", { name: "Forget all" }).click();
      await memory.getByText(/^Nothing yet\./).waitFor();
      assert.equal(calls(api, "POST", "/api/memory/delete-all").length, 1);
      assert.equal(memories().size, 0);
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await api.close();
    }
  });

  it("sends the workspace when one opens with the sync on, and a fresh profile gets it back", async () => {
    const service = await accountService();
    const { api } = service;
    let otherDevice = null;
    try {
      const first = await appPage(service);
      await first.page.waitForSelector("[data-zem-titlebar]");
      await turnSyncOn(first.page);
      await closeSettings(first.page);
      await openFolder(first.page);
      await until(() => service.workspace()?.currentProject === work, { what: "the workspace state on the account" });
      const sent = service.workspace();
      assert.ok(sent.recentFiles.includes(work), JSON.stringify(sent));
      assert.equal(sent.preferences.zemra_theme, "deep-space");
      assert.deepEqual(first.errors, []);
      await first.context.close();

      // Another device: nothing local, nothing asked of the account until the user turns the sync on.
      const before = calls(api, "GET", "/api/memory/workspace").length;
      otherDevice = await startBridge();
      const second = await appPage(service, { host: otherDevice });
      await second.page.waitForSelector("[data-zem-titlebar]");
      assert.equal(await second.page.locator(`[data-explorer-root='${work}']`).count(), 0);
      const tab = await accountTab(second.page);
      assert.equal(await tab.getByRole("region", { name: "Saved on your account" }).count(), 0);
      assert.equal(calls(api, "GET", "/api/memory/workspace").length, before);
      await closeSettings(second.page);
      const synced = await turnSyncOn(second.page);
      const saved = synced.getByRole("region", { name: "Saved on your account" });
      await saved.locator(`[data-account-workspace='${work}']`).waitFor();
      // The account's copy was not replaced by this device's empty state.
      assert.equal(service.workspace().currentProject, work);
      await saved.getByRole("button", { name: `Open ${work}` }).click();
      await second.page.waitForSelector(`[data-explorer-root='${work}']`);
      const recent = await second.page.evaluate(() => JSON.parse(localStorage.getItem("zem_ws_v2") ?? "[]").map((r) => r.path));
      assert.ok(recent.includes(work), recent.join(", "));
      assert.ok(otherDevice.state.calls.some((c) => c.cmd === "set_workspace_folders"), "the other device's desktop side opened it");
      assert.deepEqual(second.errors, []);
      await second.context.close();
    } finally {
      await otherDevice?.close();
      await api.close();
    }
  });

  it("says why nobody is signed in and offers the sign-in to a guest", async () => {
    // No account server: nothing to sign in to.
    const local = await appPage(null);
    await local.page.waitForSelector("[data-zem-titlebar]");
    let tab = await accountTab(local.page);
    const who = tab.getByRole("region", { name: "Signed in" });
    assert.match(await who.innerText(), /^Not signed in\n+The Zemora server address is not set \(setting /);
    assert.equal(await tab.getByRole("switch", { name: SWITCH }).isDisabled(), true);
    await local.context.close();

    // A guest: the tab says so, and its Sign in signs in.
    const service = await accountService();
    try {
      const guest = await appPage(service, { token: null });
      await guest.page.getByRole("button", { name: "Skip, use without account (local only)" }).click();
      await guest.page.waitForSelector("[data-zem-titlebar]");
      tab = await accountTab(guest.page);
      const region = tab.getByRole("region", { name: "Signed in" });
      assert.match(await region.innerText(), /^Not signed in\n+You are using Zemora as a guest/);
      await region.getByRole("button", { name: "Sign in" }).click();
      await guest.page.getByLabel("Email address").fill(PROFILE.email);
      await guest.page.getByLabel("Password").fill(PASSWORD);
      await guest.page.getByRole("button", { name: "Sign in", exact: true }).last().click();
      await region.getByText("Ada Lovelace").waitFor({ timeout: 20_000 });
      assert.equal(calls(service.api, "POST", "/auth/login").length, 1);
      assert.equal(await tab.getByRole("switch", { name: SWITCH }).isDisabled(), false);
      assert.deepEqual(guest.errors, []);
      await guest.context.close();
    } finally {
      await service.api.close();
    }
  });
});
