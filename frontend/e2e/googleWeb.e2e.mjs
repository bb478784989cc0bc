// Google sign-in in a plain browser: the real front end in web mode, served
// with the host's page policy, a stand-in for Google's identity script on an
// https loopback server of its own, and a fake account service. The policy
// admits the stand-in only because the deployment setting names it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, PAST_FIRST_RUN, recordingServer, servePages, until } from "./support.mjs";

const CLIENT_ID = "web-client-31.apps.example";
const SESSION = "zem-session-web-5e1";
const PROFILE = { id: "u-77", email: "grace@example.org", name: "Grace", role: "user", apiKeys: {} };

// Google's identity API as its script installs it. What its prompt does is
// the scenario named in the script's address: "one-tap" answers at once
// (twice), "button" reports the prompt as skipped and answers when the
// rendered button is clicked, "silent" never answers, "no-api" installs
// nothing. What the page asked of it is kept on `__standIn`.
const STAND_IN = `(() => {
  const scenario = new URL(document.currentScript.src).searchParams.get("scenario");
  const seen = (window.__standIn = { configs: [], prompts: 0, renders: [], cancels: 0 });
  if (scenario === "no-api") return;
  let config = null;
  window.google = { accounts: { id: {
    initialize(c) {
      config = c;
      seen.configs.push({ client_id: c.client_id, use_fedcm_for_prompt: c.use_fedcm_for_prompt, cancel_on_tap_outside: c.cancel_on_tap_outside, itp_support: c.itp_support });
    },
    prompt(listener) {
      seen.prompts++;
      if (scenario === "one-tap") setTimeout(() => { config.callback({ credential: "cred-one-tap" }); config.callback({ credential: "cred-late" }); }, 0);
      if (scenario === "button") setTimeout(() => listener && listener({ isNotDisplayed: () => false, isSkippedMoment: () => true }), 0);
    },
    renderButton(parent, options) {
      seen.renders.push(options);
      const b = document.createElement("div");
      b.setAttribute("role", "button");
      b.textContent = "Google button " + seen.renders.length;
      b.addEventListener("click", () => config.callback({ credential: "cred-button-" + seen.renders.length }));
      parent.append(b);
    },
    cancel() { seen.cancels++; },
  } } };
})();`;

let browser, app, plain, idp, api, certDir;

// A self-signed certificate for 127.0.0.1: the policy admits only an https
// identity script.
function selfSigned() {
  certDir = mkdtempSync(join(tmpdir(), "zem-idp-"));
  const key = join(certDir, "key.pem"), cert = join(certDir, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"], { stdio: "ignore" });
  return { key: readFileSync(key), cert: readFileSync(cert) };
}

function serveIdentityScript() {
  const server = createServer(selfSigned(), (req, res) => {
    if (new URL(req.url, "https://x").pathname !== "/gsi/client") {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "content-type": "text/javascript" });
    res.end(STAND_IN);
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok({ url: `https://127.0.0.1:${server.address().port}`, close: () => new Promise((c) => server.close(c)) })));
}

before(async () => {
  browser = await launchBrowser();
  idp = await serveIdentityScript();
  // The web build as a deployment offering Google serves it, and as one
  // that does not name the script.
  app = await servePages(DIST, { settings: { csp_google_identity_script: `${idp.url}/gsi/client` } });
  plain = await servePages(DIST);
  api = await recordingServer(({ method, path, body, headers }) => {
    if (method === "POST" && path === "/auth/google") {
      return JSON.parse(body).credential.startsWith("cred-") ? { status: 200, body: { token: SESSION, user: PROFILE } } : { status: 401, body: { error: "bad credential" } };
    }
    const signedIn = headers.authorization === `Bearer ${SESSION}`;
    if (path === "/me") return signedIn ? { status: 200, body: PROFILE } : { status: 401, body: { error: "signed out" } };
    return { status: 200, body: {} };
  });
});

after(async () => {
  await browser?.close();
  await Promise.all([app, plain, idp, api].map((s) => s?.close()));
  if (certDir) rmSync(certDir, { recursive: true, force: true });
});

const googlePosts = () => api.requests.filter((r) => r.method === "POST" && r.path === "/auth/google").map((r) => JSON.parse(r.body).credential);

// The sign-in screen in a browser with `config` as the page's settings.
async function signInScreen({ scenario = "one-tap", pages = app, config = {}, clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, ignoreHTTPSErrors: true });
  await context.addInitScript(
    (c) => (window.__ZEMORA_CONFIG__ = c),
    { apiBase: api.url, googleWebClientId: CLIENT_ID, googleIdentityScriptUrl: `${idp.url}/gsi/client?scenario=${scenario}`, ...config },
  );
  await context.addInitScript(PAST_FIRST_RUN);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (clock) await page.clock.install();
  await page.goto(`${pages.url}/index.html#code`);
  // Without an account server the app goes straight to local use.
  await page.locator("[data-root-view='sign-in'], [data-zem-titlebar]").first().waitFor();
  return { page, errors };
}

const dialog = (page) => page.getByRole("dialog", { name: "Sign in with Google" });
const standIn = (page) => page.evaluate(() => window.__standIn ?? null);

describe("Continue with Google in a browser", () => {
  it("signs in with the first credential Google's prompt hands back", async () => {
    const before = googlePosts().length;
    const { page, errors } = await signInScreen({ scenario: "one-tap" });
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.waitForSelector("[data-zem-titlebar]", { timeout: 20_000 });
    assert.deepEqual(googlePosts().slice(before), ["cred-one-tap"]);
    const seen = await standIn(page);
    assert.deepEqual(seen.configs, [{ client_id: CLIENT_ID, use_fedcm_for_prompt: false, cancel_on_tap_outside: false, itp_support: true }]);
    assert.equal(await page.locator("script[data-zem-google-identity]").count(), 1);
    assert.equal(await dialog(page).count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("offers Google's button when the prompt is skipped; Try again renders it anew and its credential signs in", async () => {
    const before = googlePosts().length;
    const { page } = await signInScreen({ scenario: "button" });
    await page.getByRole("button", { name: "Continue with Google" }).click();
    const box = dialog(page);
    await box.waitFor();
    assert.match(await box.innerText(), /Click the button — allow any popup if prompted[\s\S]*Button not responding\?/);
    await box.getByRole("button", { name: "Google button 1" }).waitFor();
    await box.getByRole("button", { name: "Try again" }).click();
    await box.getByRole("button", { name: "Google button 2" }).waitFor();
    assert.equal(await box.getByRole("button", { name: "Google button 1" }).count(), 0);
    const seen = await standIn(page);
    assert.deepEqual(seen.renders, [0, 1].map(() => ({ theme: "outline", size: "large", text: "signin_with", shape: "rectangular", width: 240 })));

    await box.getByRole("button", { name: "Google button 2" }).click();
    await page.waitForSelector("[data-zem-titlebar]", { timeout: 20_000 });
    assert.deepEqual(googlePosts().slice(before), ["cred-button-2"]);
    assert.equal(await dialog(page).count(), 0);
    await page.context().close();
  });

  it("Cancel closes the dialog and shows no error", async () => {
    const before = googlePosts().length;
    const { page } = await signInScreen({ scenario: "button" });
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await dialog(page).getByRole("button", { name: "Cancel" }).click();
    await dialog(page).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Continue with Google", disabled: false }).waitFor();
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.equal((await standIn(page)).cancels, 1, "Google's prompt is closed too");
    assert.equal(googlePosts().length, before);
    await page.context().close();
  });

  it("gives up after 60 s without an answer", async () => {
    const { page } = await signInScreen({ scenario: "silent", clock: true });
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await until(async () => (await standIn(page))?.prompts === 1, { what: "Google's prompt" });
    await page.clock.runFor(59_000);
    assert.equal(await page.getByRole("alert").count(), 0, "still waiting before the minute is up");
    await page.clock.runFor(1_000);
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal(await alert.innerText(), "Google login timed out");
    await page.getByRole("button", { name: "Continue with Google", disabled: false }).waitFor();
    await page.context().close();
  });

  it("reports a script the page cannot load and one that offers no identity API", async () => {
    const cases = [
      // The deployment's policy does not name the script: the browser refuses it.
      { pages: plain, scenario: "one-tap", shown: "Google login script failed to load" },
      { pages: app, scenario: "no-api", shown: "Google login is unavailable" },
    ];
    for (const { pages, scenario, shown } of cases) {
      const { page } = await signInScreen({ pages, scenario });
      await page.getByRole("button", { name: "Continue with Google" }).click();
      const alert = page.getByRole("alert");
      await alert.waitFor();
      assert.equal(await alert.innerText(), shown, scenario);
      await page.context().close();
    }
  });

  it("is offered only with a web client id and an account server", async () => {
    const cases = [
      { config: {}, offered: true },
      { config: { googleWebClientId: "" }, offered: false },
      { config: { apiBase: "" }, offered: false },
    ];
    for (const { config, offered } of cases) {
      const { page } = await signInScreen({ config });
      // What the page shows once it knows whether Google is offered.
      await page.locator(".zem-auth-google, [data-sign-in-note='no-google'], [data-zem-titlebar]").first().waitFor();
      assert.equal(await page.getByRole("button", { name: "Continue with Google" }).count(), offered ? 1 : 0, JSON.stringify(config));
      await page.context().close();
    }
  });
});
