// Flow credentials kept in the user's Zemora account: saved from the Vault
// by a signed-in user they reach the account service (and not this
// computer's clear storage), and a fresh profile signed in to the same
// account finds them ready for flows, though the account's list shows no
// value.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fakeAccountService } from "./fakeAccountService.mjs";
import { DIST, initScriptWithStore, launchBrowser, seedSignedIn, servePages, startBridge, withHostStore } from "./support.mjs";

const EMAIL = "ada@example.org";
const PASSWORD = "correct horse battery";
const TOKEN = "ghp_accountVaultToken0123456789abcdefAB";
let browser, app, bridge, service;

before(async () => {
  [browser, app, bridge, service] = await Promise.all([launchBrowser(), servePages(DIST), startBridge(), fakeAccountService()]);
  service.addUser(EMAIL, PASSWORD, "Ada");
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await service?.close();
});

async function session() {
  const res = await fetch(`${service.url}/auth/login`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ email: EMAIL, password: PASSWORD }) });
  return (await res.json()).token;
}

// A fresh profile signed in to the service, on the Vault.
async function vault() {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await withHostStore(context);
  await context.addInitScript(initScriptWithStore(bridge, "main"));
  await seedSignedIn(context, await session(), service.url);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]", { timeout: 90_000 });
  await page.keyboard.press("Control+Shift+E");
  await page.getByRole("dialog", { name: "Workspace switcher" }).locator("button[data-mode='vault']").click();
  await page.waitForSelector("[data-credentials-panel]");
  return { context, page, errors };
}

describe("credentials kept in the Zemora account", () => {
  it("are saved to the account from the Vault and ready for flows on a fresh profile", async () => {
    const first = await vault();
    await first.page.getByLabel("Search credentials").fill("github");
    await first.page.locator("li[data-credential-service='github']").getByRole("button", { name: "Edit GitHub" }).click();
    const form = first.page.getByRole("form", { name: "GitHub credential" });
    await form.getByLabel("Token").fill(TOKEN);
    await form.getByRole("button", { name: "Save GitHub" }).click();
    await first.page.getByText("GitHub saved and synced to your profile.").waitFor();
    const saved = service.user(EMAIL).credentials.find((c) => c.service === "github");
    assert.ok(saved, "the account service holds the credential");
    assert.ok(JSON.stringify(saved.fields).includes(TOKEN));
    const clear = await first.page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join("\n"));
    assert.ok(!clear.includes(TOKEN.slice(4, 20)), "the token is not in local storage");
    assert.deepEqual(first.errors, []);
    await first.context.close();

    // Another computer: nothing local, the account has it.
    const second = await vault();
    await second.page.getByLabel("Search credentials").fill("github");
    await second.page.locator("li[data-credential-service='github'][data-connected='true']").waitFor({ timeout: 30_000 });
    await second.page.locator("li[data-credential-service='github']").getByRole("button", { name: "Edit GitHub" }).click();
    await second.page.getByRole("button", { name: "Check GitHub" }).click();
    await second.page.getByText("GitHub is ready for flows.").waitFor();
    assert.ok(!(await second.page.content()).includes(TOKEN.slice(4, 20)), "the token is not shown");
    assert.deepEqual(second.errors, []);
    await second.context.close();
  });
});
