// The flow credentials panel in the real front end on the native commands:
// a saved token survives a reload as "Saved" with its field masked, a
// flow-side lookup finds it, and no part of it lies in local storage or in
// the page's text. Signing in to Instagram is in connectedServices.e2e.mjs.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { DIST, initScriptWithStore, launchBrowser, servePages, startBridge, withHostStore } from "./support.mjs";

let browser, app, bridge;

before(async () => {
  [browser, app, bridge] = await Promise.all([launchBrowser(), servePages(DIST), startBridge()]);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
});

// The way a user gets there: the workspace switcher's Vault entry.
async function openVault(page) {
  // A loaded machine can take a while over the first load.
  await page.waitForSelector("[data-zem-titlebar]", { timeout: 90_000 });
  await page.keyboard.press("Control+Shift+E");
  await page.getByRole("dialog", { name: "Workspace switcher" }).locator("button[data-mode='vault']").click();
  await page.waitForSelector("[data-credentials-panel]");
}

const TOKEN = "ghp_vaultE2Etoken0123456789abcdefABCD";

describe("flow credentials", () => {
  it("saves a token sealed, shows it masked after a reload, and finds it for flows", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const store = await withHostStore(context);
    const page = await context.newPage();
    await page.addInitScript(initScriptWithStore(bridge, "main"));
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`${app.url}/index.html#code`);
    await openVault(page);

    await page.getByLabel("Search credentials").fill("github");
    const row = page.locator("li[data-credential-service='github']");
    await row.getByRole("button", { name: "Edit GitHub" }).click();
    const form = page.getByRole("form", { name: "GitHub credential" });
    await form.getByLabel("Token").fill(TOKEN);
    await form.getByRole("button", { name: "Save GitHub" }).click();
    await page.getByText("GitHub saved on this device.").waitFor();

    await page.reload();
    await openVault(page);
    const again = page.locator("li[data-credential-service='github']");
    await page.locator("li[data-credential-service='github'][data-connected='true']").waitFor();
    assert.equal(await again.locator("[data-credential-state]").textContent(), "Saved");
    await again.getByRole("button", { name: "Edit GitHub" }).click();
    const field = page.getByRole("form", { name: "GitHub credential" }).getByLabel("Token");
    assert.equal(await field.inputValue(), "");
    assert.equal(await field.getAttribute("data-stored"), "true");
    await page.getByRole("button", { name: "Check GitHub" }).click();
    await page.getByText("GitHub is ready for flows.").waitFor();

    const clear = await page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join("\n"));
    assert.ok(!clear.includes(TOKEN.slice(4, 20)), "the token is not in local storage");
    assert.ok(!(await page.content()).includes(TOKEN.slice(4, 20)), "the token is not in the page");
    const secure = [...store.files.entries()].find(([path]) => path.endsWith("secure.bin"))?.[1];
    assert.ok(secure, "the secure store file was written");
    assert.ok([...secure.keys()].includes("rudo_credential_guest_github"));

    // Used without an account service, the app runs as a guest: that is the scope.
    // Removing leaves nothing behind.
    await page.getByRole("button", { name: "Remove GitHub" }).click();
    await page.getByText("GitHub removed.").waitFor();
    assert.ok(![...secure.keys()].includes("rudo_credential_guest_github"));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
