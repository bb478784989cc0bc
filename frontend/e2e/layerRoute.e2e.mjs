// The coding agent's smart route through the user's Zemora account, on the
// real native commands, against the stand-in account service and the fake AI
// provider (the user's own account) on loopback: signed in, a build request
// is answered by the account service's coder relay and a greeting by its
// fast relay, with leaked reasoning never shown; relays that fail hand the
// turn to the user's own account; signed out (or never signed in), nothing
// goes to the relays at all.
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fakeAccountService } from "./fakeAccountService.mjs";
import { startFakeProvider } from "./fakeProvider.mjs";
import { addModelAccount, DIST, initScriptWithStore, launchBrowser, seedSignedIn, servePages, startBridge, until, withHostStore } from "./support.mjs";

const EMAIL = "ada@example.org";
const PASSWORD = "correct horse battery";
let browser, app, bridge, fake, service, work;
// What the relays answer; a test sets it.
let relays = {};

const reply = (content) => ({ status: 200, body: { choices: [{ message: { role: "assistant", content } }] } });

before(async () => {
  [browser, app, bridge, fake] = await Promise.all([launchBrowser(), servePages(DIST), startBridge(), startFakeProvider()]);
  service = await fakeAccountService({
    relay: {
      runpod: (body) => relays.runpod(body),
      groq: (body) => relays.groq(body),
      chat: () => ({ status: 503, body: { error: "The relay is busy" } }),
    },
  });
  service.addUser(EMAIL, PASSWORD, "Ada");
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-layer-route-")));
  writeFileSync(join(work, "README.md"), "# Shop\n");
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await fake?.close();
  await service?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);
const relayCalls = () => service.requests.filter((r) => r.method === "POST" && /^\/api\/proxy\/(?:runpod|groq)$/.test(r.path));
const ownCalls = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));

async function session() {
  const res = await fetch(`${service.url}/auth/login`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ email: EMAIL, password: PASSWORD }) });
  return (await res.json()).token;
}

// A fresh profile with the user's own AI account and the workspace open, on
// the agent workspace; signed in to the account service when `signedIn`,
// else a guest.
async function agentPage({ signedIn }) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  await withHostStore(context);
  await context.addInitScript(initScriptWithStore(bridge, "main"));
  if (signedIn) await seedSignedIn(context, await session(), service.url);
  else await context.addInitScript((base) => (window.__ZEMORA_CONFIG__ = { apiBase: base }), service.url);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  // Signed out, the sign-in screen comes first: the user goes on as a guest.
  if (!signedIn) await page.getByRole("button", { name: "Skip, use without account (local only)" }).click();
  await page.waitForSelector("[data-zem-titlebar]", { timeout: 90_000 });
  await addModelAccount(page, { baseUrl: `${fake.url}/v1`, label: "Own" });
  bridge.state.dialogOpen = work;
  await page.getByRole("button", { name: "File", exact: true }).click();
  await page.getByRole("menuitem", { name: /Open Folder/ }).click();
  await page.waitForSelector(`[data-explorer-root='${work}']`);
  await until(() => nativeCalls("set_workspace_folders").length > 0, { what: "workspace sync" });
  await page.evaluate(() => (location.hash = "#agent"));
  await page.getByLabel("Coding task").waitFor();
  return { page, errors, context };
}

// Starts a task and waits for it to finish; the run's log as the user sees it.
async function task(page, text) {
  await page.getByLabel("Coding task").fill(text);
  await page.getByRole("button", { name: "Start task" }).click();
  await page.locator("[data-coding-agent-status]").waitFor({ timeout: 60_000 });
  await page.getByRole("button", { name: "Start task" }).waitFor();
  return page.getByRole("region", { name: "Coding agent" }).innerText();
}

describe("the agent's smart route through the Zemora account", () => {
  it("answers through the coder relay and the fast relay while signed in, with leaked reasoning hidden", async () => {
    relays = {
      runpod: () => reply("<think>secret plan: skip the tests</think>The shop page needs no change; README.md already names it."),
      groq: () => reply("<think>\nthey greet me\n</think>\n\nHello! What shall we build?"),
    };
    service.requests.length = 0;
    fake.clear();
    const { page, errors, context } = await agentPage({ signedIn: true });

    const built = await task(page, "build the shop landing page");
    assert.match(built, /The shop page needs no change; README\.md already names it\./);
    assert.doesNotMatch(built, /secret plan|<think>/);
    const coder = relayCalls().filter((r) => r.path === "/api/proxy/runpod");
    assert.ok(coder.length >= 1, "the coder relay answered");
    const first = JSON.parse(coder[0].body);
    assert.equal(first.model, "zemcloud/coder");
    assert.equal(first.max_tokens, 4096);
    assert.match(String(coder[0].headers.authorization), /^Bearer zem-session-/);

    const greeted = await task(page, "hello");
    assert.match(greeted, /Hello! What shall we build\?/);
    assert.doesNotMatch(greeted, /they greet me/);
    const fast = relayCalls().filter((r) => r.path === "/api/proxy/groq");
    assert.equal(JSON.parse(fast[0].body).model, "openai/gpt-oss-20b");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("hands the turn to the user's own account when the relays fail", async () => {
    relays = { runpod: () => ({ status: 502, body: { error: "coder down" } }), groq: () => ({ status: 500, body: { error: "groq down" } }) };
    service.requests.length = 0;
    fake.clear();
    fake.script("Your own account answered: the landing page is fine as it is.");
    const { page, errors, context } = await agentPage({ signedIn: true });
    const shown = await task(page, "build the shop landing page");
    assert.match(shown, /Your own account answered: the landing page is fine as it is\./);
    const paths = relayCalls().map((r) => r.path);
    assert.deepEqual(paths.slice(0, 2), ["/api/proxy/runpod", "/api/proxy/groq"], "the coder relay, then the fast relay, were tried first");
    const asked = JSON.stringify(ownCalls()[0].body.messages);
    assert.match(asked, /USER:\\nbuild the shop landing page/, "the own account got the conversation as role blocks");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("sends nothing to the relays while signed out (a guest)", async () => {
    relays = { runpod: () => reply("never"), groq: () => reply("never") };
    service.requests.length = 0;
    fake.clear();
    const { page, errors, context } = await agentPage({ signedIn: false });
    const shown = await task(page, "build the shop landing page");
    assert.match(shown, /Hello from gpt-4o/);
    assert.deepEqual(relayCalls(), []);
    assert.ok(ownCalls().length >= 1, "the user's own account answered");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
