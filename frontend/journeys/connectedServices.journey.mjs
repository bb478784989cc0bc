// Instagram connected from the real window: Settings → Connected Services
// Directory, the Instagram row's sign-in with the Meta app from the
// settings, the system browser played by the test (it reads the address the
// app opened and delivers the redirect to the app's loopback listener as the
// listener's page does), the code traded by the desktop with a fake Meta on
// loopback, the account's name and id shown, and Disconnect.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { recordingServer } from "../e2e/support.mjs";
import { byCss, byLabel, byRole, freshProfile, gone, launchApp, skipFirstRun, startDesktop, typeInto, until } from "./realWindow.mjs";

const LONG_TOKEN = "IGQVJ-journey-long-token-0123456789";
let desktop, app, meta, opener, root;

// The profile's default web browser: a program that only writes down each
// address it is given. The app opens links through the desktop's handler
// for https, so this is where the authorisation address arrives.
function fakeBrowser(profile, dir) {
  const log = join(dir, "opened.txt");
  const program = join(dir, "fake-browser");
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = join(profile.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, "fake-browser.desktop"), `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${program} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  writeFileSync(join(profile.env.XDG_CONFIG_HOME, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n");
  return { links: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []) };
}

before(async () => {
  desktop = startDesktop();
  root = mkdtempSync(join(tmpdir(), "zem-connect-journey-"));
  meta = await recordingServer(({ path }) => {
    const url = new URL(path, "http://x");
    const q = url.searchParams;
    if (url.pathname === "/v23.0/oauth/access_token") {
      if (q.get("client_id") !== "2468013579" || q.get("client_secret") !== "journey-app-secret") return { status: 400, body: { error: { message: "Invalid client_id or client_secret." } } };
      if (q.get("grant_type") === "fb_exchange_token") return { status: 200, body: { access_token: LONG_TOKEN } };
      return q.get("code") === "journey-code" ? { status: 200, body: { access_token: "short-journey-token" } } : { status: 400, body: { error: { message: "bad code" } } };
    }
    if (url.pathname === "/v23.0/me/accounts" && q.get("access_token") === LONG_TOKEN)
      return { status: 200, body: { data: [{ id: "77", name: "Cedar Works", instagram_business_account: { id: "17841400000424242", username: "cedarworks" } }] } };
    return { status: 404, body: { error: { message: `no route ${url.pathname}` } } };
  });
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    await meta?.close();
    desktop?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  }
});

async function press(driver, element) {
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element);
  await element.click();
}

describe("connecting Instagram in the real window", () => {
  it("signs in through the browser and the loopback listener, shows the account, and disconnects it", async () => {
    const profile = freshProfile();
    opener = fakeBrowser(profile, root);
    app = await launchApp(desktop, {
      profile,
      settings: {
        instagram_app_id: "2468013579",
        instagram_app_secret: "journey-app-secret",
        // Meta's dialog is never reached: the test plays the browser.
        instagram_oauth_dialog_url: "https://meta.invalid/v23.0/dialog/oauth",
        instagram_oauth_token_url: `${meta.url}/v23.0/oauth/access_token`,
        instagram_graph_base: `${meta.url}/v23.0`,
      },
    });
    const { driver } = app;
    await app.window("main");
    await skipFirstRun(driver);

    await (await byCss(driver, "button[title='Settings']")).click();
    const settings = await byRole(driver, "dialog", "Profile settings");
    await press(driver, await byRole(driver, "button", "Connected Services Directory", { within: settings }));
    await byCss(driver, "[data-credentials-panel] li[data-credential-service='instagram']", { timeout: 30_000 });
    await typeInto(await byLabel(driver, "Search credentials"), "instagram");
    await press(driver, await byRole(driver, "button", "Edit Instagram"));
    const form = await byCss(driver, "form[aria-label='Connect Instagram']");
    assert.match(await form.getText(), /from Zemora's settings \(instagram_app_id, instagram_app_secret\)/);
    await press(driver, await byRole(driver, "button", "Connect Instagram", { within: form }));

    // The browser: the address the app opened, as the user's browser gets it.
    const link = await until(() => opener.links().find((l) => l.startsWith("https://meta.invalid/")) ?? null, { timeout: 30_000, what: "the authorisation address the app opened" });
    const dialog = new URL(link);
    assert.equal(dialog.searchParams.get("client_id"), "2468013579");
    assert.equal(dialog.searchParams.get("response_type"), "code");
    const state = dialog.searchParams.get("state");
    const redirect = dialog.searchParams.get("redirect_uri");
    assert.match(redirect, /^http:\/\/localhost:\d+\/callback$/);
    // Meta sends the browser back; the listener's page posts the code with
    // the state to its listener. A code with another state is refused.
    const back = await fetch(`${redirect}?code=journey-code&state=${encodeURIComponent(state)}`);
    assert.match(await back.text(), /Connect Instagram/);
    const listener = new URL(redirect).origin;
    const forged = await fetch(`${listener}/token`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code: "forged-code", state: "another-request" }) });
    assert.equal(forged.status, 400);
    const delivered = await fetch(`${listener}/token`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code: "journey-code", state }) });
    assert.equal(delivered.status, 200);

    const account = await byCss(driver, "[data-connected-account='instagram']", { timeout: 60_000 });
    assert.equal(await account.findElement({ css: "span" }).then((s) => s.getText()), "Connected as @cedarworks (account ID 17841400000424242) through the page Cedar Works");
    await byCss(driver, "li[data-credential-service='instagram'][data-connected='true']");
    const traded = meta.requests.filter((r) => new URL(r.path, "http://x").searchParams.get("code"));
    assert.deepEqual(traded.map((r) => new URL(r.path, "http://x").searchParams.get("code")), ["journey-code"]);
    assert.ok(!(await driver.getPageSource()).includes(LONG_TOKEN), "the token is not in the page");

    await press(driver, await byRole(driver, "button", "Disconnect Instagram"));
    await gone(driver, "[data-connected-account='instagram']");
    await byCss(driver, "li[data-credential-service='instagram'][data-connected='false']");
    await until(async () => /Instagram disconnected/.test(await (await byCss(driver, "[data-instagram-status]")).getText()), { what: "the disconnect message" });
  });
});
