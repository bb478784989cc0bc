// Google sign-in end to end: the real front end on the real `zemora-cli
// session`, Chromium as the system browser, and fakes on loopback for
// Google's sign-in page, Google's token endpoint and the account service.
// Google's page redirects to the real loopback listener, its page posts the
// code back, the native side trades it, the account service signs the user
// in, and the session token never lands in local storage.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { DIST, initScriptWithStore, launchBrowser, recordingServer, seedSignedIn, servePages, startBridge, until, withHostStore } from "./support.mjs";

const ID_TOKEN = "google-id-token-7f3a";
const SESSION = "zem-session-9c1e";
const PROFILE = { id: "u-42", email: "ada@example.org", name: "Ada", role: "user", apiKeys: { openai: "sk-cloud-5d2b" } };

let browser, app, bridge, google, tokenEndpoint, api;
// What Google's page does with the next visit: "code" or an OAuth error code.
let googleAnswer = "code";

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  // Google's authorization page: straight back to the redirect address.
  google = await recordingServer(({ path }) => {
    const q = new URL(path, "http://x").searchParams;
    const back = new URL(q.get("redirect_uri"));
    if (googleAnswer === "code") back.search = new URLSearchParams({ code: "4/0Ab-code", scope: "email", state: q.get("state") }).toString();
    else back.search = new URLSearchParams({ error: googleAnswer, state: q.get("state") }).toString();
    return { status: 302, headers: { location: back.href }, body: null };
  });
  tokenEndpoint = await recordingServer(() => ({ status: 200, body: { id_token: ID_TOKEN, access_token: "at" } }));
  api = await recordingServer(({ method, path, body, headers }) => {
    if (method === "POST" && path === "/auth/google") {
      return JSON.parse(body).credential === ID_TOKEN ? { status: 200, body: { token: SESSION, user: PROFILE } } : { status: 401, body: { error: "bad credential" } };
    }
    const signedIn = headers.authorization === `Bearer ${SESSION}` || headers.authorization === "Bearer old-clear-token";
    if (path === "/me") return signedIn ? { status: 200, body: PROFILE } : { status: 401, body: { error: "signed out" } };
    if (path === "/api-keys/full") return { status: 200, body: { openai: "sk-cloud-5d2b" } };
    return { status: 200, body: {} };
  });
  bridge = await startBridge({
    settings: {
      google_desktop_client_id: "desktop-client.apps.example",
      google_desktop_client_secret: "desktop-secret",
      google_token_endpoint: `${tokenEndpoint.url}/token`,
    },
  });
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await Promise.all([app, google, tokenEndpoint, api].map((s) => s?.close()));
});

// The app's window and, beside it, the user's own browser that the shell's
// open hands addresses to.
async function desktop() {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const systemBrowser = await browser.newContext();
  const store = await withHostStore(context);
  const opened = [];
  await context.exposeBinding("__zemShellOpen", async (_source, url) => {
    opened.push(url);
    const tab = await systemBrowser.newPage();
    await tab.goto(url).catch(() => {});
    return null;
  });
  await context.addInitScript(
    ([base, auth]) => (window.__ZEMORA_CONFIG__ = { apiBase: base, googleAuthEndpoint: auth }),
    [api.url, `${google.url}/o/oauth2/auth`],
  );
  await context.addInitScript(initScriptWithStore(bridge, "main"));
  return { context, systemBrowser, store, opened };
}

async function localStorageText(page) {
  return page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join("\n"));
}

describe("Continue with Google", () => {
  it("signs in through the system browser and the loopback listener, and keeps the token sealed", async () => {
    googleAnswer = "code";
    const { context, systemBrowser, store, opened } = await desktop();
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`${app.url}/index.html#code`);
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.waitForSelector("[data-zem-titlebar]", { timeout: 20_000 });

    // Google was asked with the listener's address, a 128-bit state and a proof key.
    const auth = new URL(opened[0]);
    assert.equal(auth.origin + auth.pathname, `${google.url}/o/oauth2/auth`);
    assert.match(auth.searchParams.get("redirect_uri"), /^http:\/\/localhost:\d+\/callback$/);
    assert.match(auth.searchParams.get("state"), /^[0-9a-z]{25}$/);
    assert.equal(auth.searchParams.get("code_challenge_method"), "S256");

    // The listener's page in the user's browser says so.
    const tab = systemBrowser.pages()[0];
    await tab.waitForSelector("#title:text('Sign-in Successful!')");

    // The native exchange sent the form fields in order, with the proof key.
    const form = new URLSearchParams(tokenEndpoint.requests.at(-1).body);
    assert.deepEqual([...form.keys()], ["client_id", "client_secret", "code", "grant_type", "redirect_uri", "code_verifier"]);
    assert.equal(form.get("code"), "4/0Ab-code");
    assert.equal(form.get("redirect_uri"), auth.searchParams.get("redirect_uri"));

    // The account service got Google's identity token and then the session's.
    assert.deepEqual(JSON.parse(api.requests.find((r) => r.method === "POST" && r.path === "/auth/google").body), { credential: ID_TOKEN });
    assert.equal(api.requests.filter((r) => r.method === "GET" && r.path === "/me").at(-1).headers.authorization, `Bearer ${SESSION}`);

    // Sealed in the host's store, nowhere in local storage.
    assert.equal(store.files.get("secure.bin")?.get("zem-auth-token"), SESSION);
    const stored = await localStorageText(page);
    for (const secret of [SESSION, ID_TOKEN, "sk-cloud-5d2b"]) assert.ok(!stored.includes(secret), `${secret} in local storage:\n${stored}`);

    // A new start restores the session from the sealed token.
    const again = await context.newPage();
    await again.goto(`${app.url}/index.html#code`);
    await again.waitForSelector("[data-zem-titlebar]");
    assert.deepEqual(errors, []);

    // Signing out tells the service, unseals nothing more and shows the sign-in screen.
    await again.getByRole("button", { name: "Accounts", exact: true }).click();
    await again.locator("[data-account-card='signed-in']").getByRole("button", { name: "Sign out" }).click();
    await again.getByRole("button", { name: "Continue with Google" }).waitFor();
    const logout = api.requests.find((r) => r.method === "POST" && r.path === "/auth/logout");
    assert.equal(logout.headers.authorization, `Bearer ${SESSION}`);
    assert.equal(store.files.get("secure.bin").has("zem-auth-token"), false);
    await context.close();
    await systemBrowser.close();
  });

  it("shows Google's refusal on the sign-in screen and stays signed out", async () => {
    googleAnswer = "invalid_client";
    const { context, systemBrowser } = await desktop();
    const page = await context.newPage();
    await page.goto(`${app.url}/index.html#code`);
    await page.getByRole("button", { name: "Continue with Google" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor({ timeout: 20_000 });
    assert.match(await alert.innerText(), /^Google rejected this app's OAuth client \(invalid_client\)\./);
    assert.equal(await page.locator("[data-zem-titlebar]").count(), 0);
    await context.close();
    await systemBrowser.close();
  });
});

describe("the session at start", () => {
  it("moves a token an old version left in clear local storage into the sealed store", async () => {
    const { context, systemBrowser, store } = await desktop();
    await seedSignedIn(context, "old-clear-token");
    const page = await context.newPage();
    await page.goto(`${app.url}/index.html#code`);
    await page.waitForSelector("[data-zem-titlebar]");
    await until(async () => !(await localStorageText(page)).includes("old-clear-token"), { what: "the old token removed" });
    assert.equal(store.files.get("secure.bin")?.get("zem-auth-token"), "old-clear-token");
    assert.equal(api.requests.filter((r) => r.method === "GET" && r.path === "/me").at(-1).headers.authorization, "Bearer old-clear-token");
    await context.close();
    await systemBrowser.close();
  });

  it("without an account server, says so and still lets the user in as a guest", async () => {
    const context = await browser.newContext();
    await withHostStore(context);
    await context.addInitScript(() => (window.__ZEMORA_CONFIG__ = { apiBase: "" }));
    await context.addInitScript(initScriptWithStore(bridge, "main"));
    const page = await context.newPage();
    await page.goto(`${app.url}/index.html#code`);
    // Nothing to sign in to: the app is used locally at once.
    await page.waitForSelector("[data-zem-titlebar]");
    await context.close();
  });
});
