// "Check for updates" on the real native commands: the page asks
// `zemora-cli session` for the manifest, which it reads from a fake update
// site on loopback. Settings > About and Help > Check for Updates show the
// banner with a newer version, say "Zemora Code is up to date" otherwise,
// and name the setting when no manifest address is set.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, recordingServer, servePages, startBridge, until } from "./support.mjs";

let browser, app, site, bridge, unconfigured;
let published = "2.50.4";

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  site = await recordingServer((req) =>
    req.path.startsWith("/downloads/latest.json?t=")
      ? { status: 200, body: { version: published, url: `${site.url}/Zemora-Setup-${published}.run`, notes: "Faster start" } }
      : { status: 404, body: "not here" },
  );
  bridge = await startBridge({ settings: { update_manifest_url: `${site.url}/downloads/latest.json` } });
  unconfigured = await startBridge();
});

after(async () => {
  await browser?.close();
  await Promise.all([bridge, unconfigured, app, site].map((s) => s?.close()));
});

const manifestReads = () => site.requests.filter((r) => r.path.startsWith("/downloads/latest.json?t=")).length;

async function open(withBridge) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await page.addInitScript(withBridge.initScript("main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  return { context, page, errors };
}

async function checkFromAbout(page) {
  await page.getByTitle("Settings").click();
  await page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "About" }).click();
  await page.getByRole("button", { name: "Check for updates" }).click();
}

const banner = (page) => page.locator(".zem-update-banner");
const aboutStatus = (page) => page.locator("[data-update-check-status]");

describe("checking for updates", () => {
  it("Settings > About and Help > Check for Updates find a newer version, or say that this one is up to date", async () => {
    const { context, page, errors } = await open(bridge);
    // The banner's own check a few seconds after the start finds nothing
    // newer and says nothing.
    published = "2.50.4";
    await until(() => manifestReads() >= 1, { timeout: 30_000, what: "the banner's first check" });
    await page.waitForTimeout(300);
    assert.equal(await banner(page).count(), 0);
    assert.equal(await page.getByText("Zemora Code is up to date").count(), 0, "a check nobody asked for is silent");

    // Asked for: the same version is up to date.
    const reads = manifestReads();
    await checkFromAbout(page);
    await page.locator(".zem-toast", { hasText: "Zemora Code is up to date" }).waitFor();
    await until(async () => (await aboutStatus(page).textContent()) === "Zemora Code is up to date", { what: "the About status" });
    assert.equal(manifestReads(), reads + 1, "the click read the manifest again");
    assert.equal(await banner(page).count(), 0);

    // A newer version is published: the next click shows the banner.
    published = "2.51.0";
    await page.getByRole("button", { name: "Check for updates" }).click();
    await banner(page).waitFor();
    assert.match(await banner(page).textContent(), /Update Available/);
    assert.match(await banner(page).textContent(), /v2\.51\.0/);
    assert.match(await banner(page).textContent(), /A new version of Zemora Code is ready to install\./);
    await until(async () => (await aboutStatus(page).textContent()) === "Zemora Code 2.51.0 is available.", { what: "the About status" });

    // Put off, then asked for again from the Help menu: shown again.
    await page.keyboard.press("Escape");
    await banner(page).getByRole("button", { name: "Later" }).click();
    await banner(page).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Help", exact: true }).click();
    await page.getByRole("menuitem", { name: "Check for Updates" }).click();
    await banner(page).waitFor();
    assert.match(await banner(page).textContent(), /v2\.51\.0/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("without a manifest address the check says which setting is missing", async () => {
    const { context, page, errors } = await open(unconfigured);
    await checkFromAbout(page);
    const reason = "Could not start the update check: no update manifest address is set (setting update_manifest_url)";
    await page.locator(".zem-toast", { hasText: "Could not check for updates" }).waitFor();
    assert.match(await page.locator(".zem-toast", { hasText: "Could not check for updates" }).textContent(), /setting update_manifest_url/);
    await until(async () => (await aboutStatus(page).textContent()).startsWith(`${reason}. Set update_manifest_url in `), { what: "the About status" });
    assert.equal(await aboutStatus(page).getAttribute("role"), "alert");
    assert.equal(await banner(page).count(), 0);
    assert.equal(await page.getByText("Zemora Code is up to date").count(), 0, "a failed check does not claim the version is current");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
