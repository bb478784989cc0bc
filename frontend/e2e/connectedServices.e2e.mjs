// Connected services in the real front end on the native commands: Settings
// → Connected Services Directory holds the credentials panel; Instagram
// signs in through the user's browser (played here), Meta's dialog and the
// native loopback listener, with the code traded by the desktop against a
// fake Meta on loopback; the account is shown and disconnected again; and
// "Test Setup" on the publishing steps says verified only when the service
// answered, says what is missing without a login, and says the service's
// answer when it refuses.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { DIST, initScriptWithStore, launchBrowser, recordingServer, servePages, startBridge, until, withHostStore } from "./support.mjs";

const LONG_TOKEN = "IGQVJ-e2e-long-token-0123456789";
const YT_TOKEN = "ya29.e2e-youtube-token-0123456789";
let browser, app, bridge, meta, google;
// What Meta's dialog answers with: the request's own state, or another.
let metaState = "echo";

before(async () => {
  // Meta: its dialog sends the browser back to the app's loopback callback;
  // its token endpoint trades the code, then makes the token long-lived;
  // its Graph API answers for the Pages and the Instagram account.
  meta = await recordingServer(({ method, path, headers }) => {
    const url = new URL(path, "http://x");
    const q = url.searchParams;
    if (method === "GET" && url.pathname === "/v23.0/dialog/oauth") {
      const state = metaState === "echo" ? q.get("state") : metaState;
      return { status: 302, headers: { location: `${q.get("redirect_uri")}?code=meta-code-1&state=${encodeURIComponent(state)}` }, body: null };
    }
    if (url.pathname === "/v23.0/oauth/access_token") {
      if (q.get("client_id") !== "1234567890" || q.get("client_secret") !== "app-secret-e2e") return { status: 400, body: { error: { message: "Invalid client_id or client_secret." } } };
      if (q.get("grant_type") === "fb_exchange_token") return q.get("fb_exchange_token") === "short-token" ? { status: 200, body: { access_token: LONG_TOKEN } } : { status: 400, body: { error: { message: "bad token" } } };
      return q.get("code") === "meta-code-1" ? { status: 200, body: { access_token: "short-token" } } : { status: 400, body: { error: { message: "This authorization code has been used." } } };
    }
    if (url.pathname === "/v23.0/me/accounts") {
      if (q.get("access_token") !== LONG_TOKEN) return { status: 401, body: { error: { message: "Invalid OAuth access token." } } };
      return { status: 200, body: { data: [{ id: "55", name: "Teak House", instagram_business_account: { id: "1784", username: "teakhouse" } }] } };
    }
    if (url.pathname === "/v23.0/1784") {
      if (headers.authorization !== `Bearer ${LONG_TOKEN}`) return { status: 400, body: { error: { message: "Invalid OAuth access token - Cannot parse access token" } } };
      return { status: 200, body: { id: "1784", username: "teakhouse" } };
    }
    return { status: 404, body: { error: { message: `no route ${url.pathname}` } } };
  });
  google = await recordingServer(({ method, path, headers, body }) => {
    const url = new URL(path, "http://x");
    // Google's consent page sends the browser back with a code and the state.
    if (url.pathname === "/o/oauth2/v2/auth") {
      const q = url.searchParams;
      return { status: 302, headers: { location: `${q.get("redirect_uri")}?code=google-code-1&state=${encodeURIComponent(q.get("state"))}` }, body: null };
    }
    if (method === "POST" && url.pathname === "/token") {
      const form = new URLSearchParams(body);
      if (form.get("client_id") !== "e2e-client.apps" || form.get("client_secret") !== "e2e-client-secret" || form.get("code") !== "google-code-1")
        return { status: 400, body: { error: "invalid_grant", error_description: "Bad Request" } };
      return { status: 200, body: { access_token: YT_TOKEN, refresh_token: "1//e2e-refresh-token-0123456789", scope: "https://www.googleapis.com/auth/youtube.upload", expires_in: 3599 } };
    }
    if (url.pathname === "/youtube/v3/channels") {
      if (headers.authorization !== `Bearer ${YT_TOKEN}`) return { status: 403, body: { error: { message: "Request had insufficient authentication scopes." } } };
      return { status: 200, body: { items: [{ id: "UC-e2e-channel", snippet: { title: "Teak House TV" } }] } };
    }
    return { status: 404, body: { error: { message: `no route ${url.pathname}` } } };
  });
  [browser, app, bridge] = await Promise.all([
    launchBrowser(),
    servePages(DIST),
    startBridge({
      settings: {
        instagram_oauth_dialog_url: `${meta.url}/v23.0/dialog/oauth`,
        instagram_oauth_token_url: `${meta.url}/v23.0/oauth/access_token`,
        instagram_graph_base: `${meta.url}/v23.0`,
        google_api_host: google.url,
        google_desktop_client_id: "e2e-client.apps",
        google_desktop_client_secret: "e2e-client-secret",
        google_oauth_authorize_url: `${google.url}/o/oauth2/v2/auth`,
        google_token_endpoint: `${google.url}/token`,
      },
    }),
  ]);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await meta?.close();
  await google?.close();
});

async function open(context, hash = "code") {
  const store = await withHostStore(context);
  await context.addInitScript(() => localStorage.setItem("zem-auth-guest", "1"));
  const page = await context.newPage();
  await page.addInitScript(initScriptWithStore(bridge, "main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#${hash}`);
  await page.waitForSelector("[data-zem-titlebar]", { timeout: 90_000 });
  return { page, store, errors };
}

// Settings (Ctrl+,) → Connected Services Directory, as a user gets there.
async function openConnectedServices(page) {
  await page.keyboard.press("Control+,");
  const settings = page.getByRole("dialog", { name: "Profile settings" });
  await settings.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "Connected Services Directory" }).click();
  await settings.locator("[data-credentials-panel]").waitFor();
  return settings;
}

async function saveCredential(page, service, label, fields) {
  const panel = await openConnectedServices(page);
  await panel.getByLabel("Search credentials").fill(service);
  const row = panel.locator(`li[data-credential-service='${service}']`);
  await row.getByRole("button", { name: new RegExp(`^(Edit|Close) ${label}$`) }).first().click();
  const form = panel.getByRole("form", { name: `${label} credential` });
  for (const [name, value] of Object.entries(fields)) await form.getByLabel(name, { exact: true }).fill(value);
  await form.getByRole("button", { name: `Save ${label}` }).click();
  await panel.getByText(`${label} saved on this device.`).waitFor();
  await page.keyboard.press("Escape");
}

describe("connected services", () => {
  it("signs in to Instagram from Settings, shows the account and disconnects it, checking the state", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const systemBrowser = await browser.newContext();
    const opened = [];
    await context.exposeBinding("__zemShellOpen", async (_source, url) => {
      opened.push(url);
      const tab = await systemBrowser.newPage();
      await tab.goto(url).catch(() => {});
      return null;
    });
    const { page, store, errors } = await open(context);
    // From the integrations hub, the way to connected services.
    await page.getByTitle("AI Providers & Integrations").click();
    await page.getByRole("button", { name: "Open Connected Services Directory" }).click();
    const panel = page.getByRole("dialog", { name: "Profile settings" });
    await panel.locator("[data-credentials-panel]").waitFor();
    await panel.getByLabel("Search credentials").fill("instagram");
    await panel.locator("li[data-credential-service='instagram']").getByRole("button", { name: "Edit Instagram" }).click();
    const form = panel.getByRole("form", { name: "Connect Instagram" });
    // Without the app in settings, the form says which settings it reads.
    await form.getByText("set instagram_app_id and instagram_app_secret in Zemora's settings.json", { exact: false }).waitFor();

    // An answer with another request's state: the callback page says so in
    // the browser, nothing is traded, and the app goes on waiting.
    metaState = "someone-elses-request";
    await form.getByLabel("Meta App ID").fill("1234567890");
    await form.getByLabel("Meta App Secret").fill("app-secret-e2e");
    await form.getByRole("button", { name: "Connect Instagram" }).click();
    const callbackSays = async (text) => {
      for (const tab of systemBrowser.pages()) if ((await tab.locator("body").innerText().catch(() => "")).includes(text)) return true;
      return false;
    };
    await until(() => callbackSays("Something went wrong"), { what: "the refused callback page", timeout: 30_000 });
    assert.equal(meta.requests.filter((r) => r.path.startsWith("/v23.0/oauth/access_token")).length, 0, "a foreign code is never traded");
    await form.getByRole("button", { name: "Connecting…" }).waitFor();

    // The user goes through the dialog again; this time it answers with
    // the request's own state.
    metaState = "echo";
    const again = await systemBrowser.newPage();
    await again.goto(opened.at(-1)).catch(() => {});
    await form
      .getByText("Connected @teakhouse (account ID 1784) through the page Teak House.", { exact: false })
      .waitFor({ timeout: 60_000 })
      .catch(async (e) => {
        throw new Error(`${e.message}\nthe form says: ${await form.innerText()}\nopened: ${opened.join(" ")}`);
      });
    const dialog = new URL(opened.at(-1));
    assert.equal(dialog.searchParams.get("client_id"), "1234567890");
    assert.match(dialog.searchParams.get("redirect_uri"), /^http:\/\/localhost:\d+\/callback$/);
    assert.ok(dialog.searchParams.get("state").length >= 32);
    const traded = meta.requests.filter((r) => r.path.startsWith("/v23.0/oauth/access_token?") && new URL(r.path, "http://x").searchParams.get("code"));
    assert.equal(traded.length, 1);
    assert.equal(new URL(traded[0].path, "http://x").searchParams.get("redirect_uri"), dialog.searchParams.get("redirect_uri"));
    await form.locator("[data-connected-account='instagram']").getByText("Connected as @teakhouse (account ID 1784) through the page Teak House").waitFor();
    await panel.locator("li[data-credential-service='instagram'][data-connected='true']").waitFor();

    // Sealed, never in page storage or the page; the secret is not kept.
    const clear = await page.evaluate(() => Object.values(localStorage).join("\n"));
    assert.ok(!clear.includes(LONG_TOKEN) && !clear.includes("app-secret-e2e"));
    assert.ok(!(await page.content()).includes(LONG_TOKEN));
    const secure = () => [...store.files.entries()].find(([path]) => path.endsWith("secure.bin"))?.[1];
    assert.ok([...(secure()?.keys() ?? [])].includes("rudo_credential_guest_instagram"));
    assert.ok(![...(secure()?.values() ?? [])].some((v) => String(v).includes("app-secret-e2e")));

    await form.getByRole("button", { name: "Disconnect Instagram" }).click();
    await form.getByText("Instagram disconnected. Its token was removed from this computer.").waitFor();
    await panel.locator("li[data-credential-service='instagram'][data-connected='false']").waitFor();
    assert.equal(await form.locator("[data-connected-account='instagram']").count(), 0);
    assert.ok(![...(secure()?.keys() ?? [])].includes("rudo_credential_guest_instagram"));
    assert.deepEqual(errors, []);
    await context.close();
    await systemBrowser.close();
  });

  it("connects YouTube with Google from Settings, shows the channel and disconnects it", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const systemBrowser = await browser.newContext();
    const opened = [];
    await context.exposeBinding("__zemShellOpen", async (_source, url) => {
      opened.push(url);
      const tab = await systemBrowser.newPage();
      await tab.goto(url).catch(() => {});
      return null;
    });
    const { page, store, errors } = await open(context);
    const panel = await openConnectedServices(page);
    await panel.getByLabel("Search credentials").fill("youtube");
    await panel.locator("li[data-credential-service='youtube']").getByRole("button", { name: "Edit YouTube" }).click();
    const group = panel.getByRole("group", { name: "Connect YouTube" });
    await group.getByRole("button", { name: "Connect YouTube with Google" }).click();
    await group.locator("[data-connected-account='youtube']").getByText("Connected as the channel Teak House TV (channel ID UC-e2e-channel)").waitFor({ timeout: 60_000 }).catch(async (e) => {
      throw new Error(`${e.message}\nthe group says: ${await group.innerText()}\nopened: ${opened.join(" ")}`);
    });
    const consent = new URL(opened.at(-1));
    assert.equal(consent.searchParams.get("client_id"), "e2e-client.apps");
    assert.equal(consent.searchParams.get("access_type"), "offline");
    assert.match(consent.searchParams.get("scope"), /youtube\.upload/);
    assert.ok(consent.searchParams.get("state"));
    const traded = google.requests.filter((r) => r.method === "POST" && r.path === "/token");
    assert.equal(traded.length, 1);
    assert.equal(new URLSearchParams(traded[0].body).get("redirect_uri"), consent.searchParams.get("redirect_uri"));
    await panel.locator("li[data-credential-service='youtube'][data-connected='true']").waitFor();
    const secure = () => [...store.files.entries()].find(([path]) => path.endsWith("secure.bin"))?.[1];
    assert.ok([...(secure()?.keys() ?? [])].includes("rudo_credential_guest_youtube"));
    assert.ok(!(await page.content()).includes(YT_TOKEN));

    await group.getByRole("button", { name: "Disconnect YouTube" }).click();
    await group.getByText("YouTube disconnected. Its tokens were removed from this computer.").waitFor();
    assert.ok(![...(secure()?.keys() ?? [])].includes("rudo_credential_guest_youtube"));
    assert.deepEqual(errors, []);
    await context.close();
    await systemBrowser.close();
  });

  it("Test Setup says verified only after the service answered, what is missing without a login, and the service's refusal", async () => {
    const library = {
      schemaVersion: 1,
      activeWorkflowId: "pub",
      workflows: [
        {
          workflowId: "pub",
          name: "Publish",
          nodes: [
            { id: "n1", typeId: "social-instagram-reel", label: "Reel", x: 60, y: 120, status: "idle", config: { videoPath: "/tmp/reel.mp4" } },
            { id: "n2", typeId: "social-youtube-upload", label: "Short", x: 360, y: 120, status: "idle", config: { videoPath: "/tmp/reel.mp4" } },
          ],
          edges: [],
        },
      ],
    };
    const context = await browser.newContext({ viewport: { width: 1500, height: 920 } });
    await context.addInitScript((text) => {
      if (!localStorage.getItem("zemra.aiRudo.workflowLibrary.v1")) localStorage.setItem("zemra.aiRudo.workflowLibrary.v1", text);
    }, JSON.stringify(library));
    const { page, errors } = await open(context, "rudo");
    await page.getByRole("complementary", { name: "Node library" }).waitFor();
    const log = page.getByRole("log", { name: "Task log" });
    const testSetup = async (label, expected) => {
      const box = page.locator(".rudo-node", { has: page.locator(".rudo-node-title", { hasText: label }) });
      await until(
        async () => {
          if (((await box.getAttribute("class")) ?? "").includes("rudo-node-selected")) return true;
          await box.click({ timeout: 2_000 }).catch(() => {});
          return false;
        },
        { what: `${label} selected` },
      );
      await until(async () => (await page.getByLabel("Node label").inputValue()) === label, { what: `the inspector showing ${label}` });
      await page.getByRole("complementary", { name: "Inspector" }).getByRole("button", { name: "Test Setup" }).click();
      await log.getByText(expected).last().waitFor({ timeout: 20_000 }).catch(async (e) => {
        throw new Error(`${e.message}\nthe log says: ${await log.innerText()}`);
      });
    };

    // Nothing saved: what is missing and where to connect it; no request.
    const googleBefore = google.requests.length;
    await testSetup("Reel", "Error: Instagram is not connected: no Instagram access token is saved. Connect it in Settings → Connected Services Directory.");
    await testSetup("Short", "Error: YouTube is not connected: no Google login is saved. Connect it in Settings → Connected Services Directory.");
    assert.equal(meta.requests.filter((r) => r.path.startsWith("/v23.0/1784")).length, 0);
    assert.equal(google.requests.length, googleBefore);
    assert.equal(await log.getByText(/verified/).count(), 0);

    // A token the service refuses: its answer.
    await saveCredential(page, "instagram", "Instagram", { "Access token": "EAA-refused-token-0123456789", "Account ID": "1784" });
    await testSetup("Reel", "Error: Instagram answered HTTP 400: Invalid OAuth access token - Cannot parse access token");
    await saveCredential(page, "youtube", "YouTube", { "Access token": "ya29.refused-token-0123456789" });
    await testSetup("Short", "Error: YouTube failed (HTTP 403): Request had insufficient authentication scopes.");

    // Logins the services accept: verified, with who answered.
    await saveCredential(page, "instagram", "Instagram", { "Access token": LONG_TOKEN });
    await testSetup("Reel", "Connector setup verified: Reel — Instagram answered: @teakhouse (account ID 1784)");
    await saveCredential(page, "youtube", "YouTube", { "Access token": YT_TOKEN });
    await testSetup("Short", "Connector setup verified: Short — YouTube answered: the channel Teak House TV (channel ID UC-e2e-channel)");
    assert.ok(meta.requests.some((r) => r.path === "/v23.0/1784?fields=id,username" && r.headers.authorization === `Bearer ${LONG_TOKEN}`));

    // The Credentials tab names the place and opens it.
    await page.getByRole("tab", { name: "Credentials" }).click();
    await page.getByText("Secrets should be saved in Settings → Connected Services Directory", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Open Connected Services Directory" }).click();
    await page.getByRole("dialog", { name: "Profile settings" }).locator("[data-credentials-panel]").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
