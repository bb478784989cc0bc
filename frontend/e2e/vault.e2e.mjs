// The flow credentials panel in the real front end on the native commands:
// a saved token survives a reload as "Connected" with its field masked, a
// flow-side lookup finds it, and no part of it lies in local storage or in
// the page's text.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { createServer } from "node:http";
import { DIST, initScriptWithStore, launchBrowser, recordingServer, seedSignedIn, servePages, startBridge, until, withHostStore } from "./support.mjs";

let browser, app, bridge, api, meta;
// What the fake Meta dialog answers: the request's own state, or another.
let metaState = "echo";

before(async () => {
  [browser, app, bridge] = await Promise.all([launchBrowser(), servePages(DIST), startBridge()]);
  api = await recordingServer(({ method, path, body }) => {
    // Signed in, a saved credential is kept by the account service too.
    if (method === "POST" && path === "/api/integration-credentials/instagram") return { status: 200, body: { credential: JSON.parse(body).credential } };
    if (path === "/api/integration-credentials") return { status: 200, body: { credentials: [] } };
    if (path === "/me") return { status: 200, body: { id: "u-7", email: "ig@example.org", name: "Ig", role: "user" } };
    if (path === "/api/proxy/instagram/oauth-exchange") return { status: 200, body: { accessToken: "IGQVJ-e2e-token-0123456789", igUserId: "1784", igUsername: "teakhouse", pageName: "Teak House" } };
    return { status: 404, body: { error: `no route ${path}` } };
  });
  // Meta's dialog, as the user's browser meets it: it sends the browser
  // back to the app's loopback callback with a code and the state.
  meta = createServer((req, res) => {
    const q = new URL(req.url, "http://x").searchParams;
    const state = metaState === "echo" ? q.get("state") : metaState;
    res.writeHead(302, { location: `${q.get("redirect_uri")}?code=meta-code-1&state=${encodeURIComponent(state)}` });
    res.end();
  });
  await new Promise((ok) => meta.listen(0, "127.0.0.1", ok));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await api?.close();
  await new Promise((ok) => (meta ? meta.close(ok) : ok()));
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
    assert.equal(await again.locator("[data-credential-state]").textContent(), "Connected");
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

  // Signed in, the Instagram row's connect goes to Meta's dialog in the
  // user's browser, comes back to the native loopback listener, and only a
  // code answered with this request's state is exchanged.
  it("connects Instagram through the browser and the native callback, checking the state", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const store = await withHostStore(context);
    const systemBrowser = await browser.newContext();
    const opened = [];
    await context.exposeBinding("__zemShellOpen", async (_source, url) => {
      opened.push(url);
      // Meta's own host is never reached: its dialog is played on loopback.
      const u = new URL(url);
      const tab = await systemBrowser.newPage();
      await tab.goto(`http://127.0.0.1:${meta.address().port}${u.pathname}${u.search}`).catch(() => {});
      return null;
    });
    await seedSignedIn(context, "session-e2e-token", api.url);
    await context.addInitScript(initScriptWithStore(bridge, "main"));
    const page = await context.newPage();
    await page.goto(`${app.url}/index.html#code`);
    await openVault(page);
    await page.getByLabel("Search credentials").fill("instagram");
    await page.locator("li[data-credential-service='instagram']").getByRole("button", { name: "Edit Instagram" }).click();
    const form = page.getByRole("form", { name: "Connect Instagram" });

    // An answer with another request's state: the callback page tells the
    // user in their browser, nothing is exchanged, and the app goes on
    // waiting for its own answer (a page that could end the wait would let
    // any page stop a sign-in).
    metaState = "someone-elses-request";
    await form.getByLabel("Meta App ID").fill("1234567890");
    await form.getByLabel("Meta App Secret").fill("app-secret-e2e");
    await form.getByRole("button", { name: "Connect Instagram" }).click();
    const callbackSays = async (text) => {
      for (const tab of systemBrowser.pages()) if ((await tab.locator("body").innerText().catch(() => "")).includes(text)) return true;
      return false;
    };
    await until(() => callbackSays("Something went wrong"), { what: "the refused callback page", timeout: 30_000 });
    assert.equal(api.requests.filter((r) => r.method === "POST" && r.path === "/api/proxy/instagram/oauth-exchange").length, 0, "a foreign code is never exchanged");
    await form.getByRole("button", { name: "Connecting…" }).waitFor();

    // The user goes through Meta's dialog again in the browser, and this
    // time it answers with the request's own state.
    metaState = "echo";
    const again = await systemBrowser.newPage();
    const u = new URL(opened.at(-1));
    await again.goto(`http://127.0.0.1:${meta.address().port}${u.pathname}${u.search}`).catch(() => {});
    await form
      .getByText("Connected @teakhouse through the page Teak House.", { exact: false })
      .waitFor({ timeout: 60_000 })
      .catch(async (e) => {
        throw new Error(`${e.message}\nthe form says: ${await form.innerText()}\nopened: ${opened.join(" ")}`);
      });
    const dialog = new URL(opened.at(-1));
    assert.equal(dialog.origin + dialog.pathname, "https://www.facebook.com/v23.0/dialog/oauth");
    assert.match(dialog.searchParams.get("redirect_uri"), /^http:\/\/localhost:\d+\/callback$/);
    const exchange = api.requests.filter((r) => r.method === "POST" && r.path === "/api/proxy/instagram/oauth-exchange");
    assert.equal(exchange.length, 1);
    assert.equal(exchange[0].headers.authorization, "Bearer session-e2e-token");
    assert.deepEqual(JSON.parse(exchange[0].body), { code: "meta-code-1", redirectUri: dialog.searchParams.get("redirect_uri"), appId: "1234567890", appSecret: "app-secret-e2e" });
    // Sealed, never in page storage; the secret is not kept at all.
    const clear = await page.evaluate(() => Object.values(localStorage).join("\n"));
    assert.ok(!clear.includes("IGQVJ-e2e-token") && !clear.includes("app-secret-e2e"));
    const secure = [...store.files.entries()].find(([path]) => path.endsWith("secure.bin"))?.[1];
    assert.ok([...(secure?.keys() ?? [])].some((k) => k.startsWith("rudo_credential_") && k.endsWith("_instagram")));
    assert.ok(![...(secure?.values() ?? [])].some((v) => String(v).includes("app-secret-e2e")));
    await context.close();
    await systemBrowser.close();
  });
});
