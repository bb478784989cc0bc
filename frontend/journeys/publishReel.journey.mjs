// Publishing from the creator studio in the real window, against loopback
// stand-ins of the Graph API and YouTube: the Instagram connection is saved
// by hand in the credentials panel, a short reel is rendered with FFmpeg,
// published, and its permalink shown; then a post scheduled a minute ahead
// is published by the app's own scheduler while the window is in the tray,
// and the Schedule tab shows it published with its link when the window
// comes back.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { startFakeSocial } from "../e2e/fakeSocial.mjs";
import { appPath, byCss, byLabel, byRole, Key, launchApp, shownMainWindows, skipFirstRun, startDesktop, startTray, typeInto, until } from "./realWindow.mjs";

let desktop, app, social, tray;

before(async () => {
  desktop = startDesktop();
  social = await startFakeSocial();
  tray = startTray(desktop);
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    tray?.stop();
    await social?.close();
    desktop?.stop();
  }
});

const shownWindows = () => shownMainWindows(desktop);

const IG_TOKEN = "IGQVJ-journey-token-0123456789abcdef";
const IG_ACCOUNT = "17841400000000077";

async function switchTo(driver, mode) {
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("e").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  const switcher = await byRole(driver, "dialog", "Workspace switcher");
  await (await switcher.findElement({ css: `button[data-mode='${mode}']` })).click();
}

describe("publishing a reel from the creator studio", () => {
  it("renders, publishes with the permalink shown, and a scheduled post goes out from the tray", async (t) => {
    t.after(async () => {
      if (t.passed === false && app) writeFileSync("/tmp/publish-journey.png", await app.driver.takeScreenshot(), "base64");
    });
    await tray.ready();
    app = await launchApp(desktop, { settings: { ...social.settings, instagram_schedule_period_secs: 5 } });
    const { driver } = app;
    await app.window("main");
    await skipFirstRun(driver);

    // The Instagram connection, typed into the credentials panel.
    await switchTo(driver, "vault");
    await typeInto(await byLabel(driver, "Search credentials"), "instagram");
    await (await byRole(driver, "button", "Edit Instagram")).click();
    const form = await byCss(driver, "[aria-label='Instagram credential']");
    await typeInto(await byLabel(driver, "Access token", { within: form }), IG_TOKEN);
    await typeInto(await byLabel(driver, "Account ID", { within: form }), IG_ACCOUNT);
    await (await byRole(driver, "button", "Save Instagram", { within: form })).click();
    await until(async () => (await driver.findElement({ css: "[data-credentials-panel]" }).getText()).includes("Instagram saved on this device."), { what: "the connection saved" });

    // A short reel, rendered with FFmpeg.
    await switchTo(driver, "creator");
    await typeInto(await byLabel(driver, "Reel request"), "make a 10 sec reel about teak sofas");
    const renderer = await byLabel(driver, "Renderer");
    await renderer.click();
    await (await renderer.findElement({ xpath: ".//option[@value='ffmpeg']" })).click();
    await (await byRole(driver, "button", "Render reel")).click();
    const output = await byCss(driver, "[data-testid='creator-output']", { timeout: 240_000 });
    const path = (await (await output.findElement({ css: "span" })).getText()).replace(/^Saved /, "");
    assert.ok(existsSync(path), `the reel was saved: ${path}`);

    // Published from the finished render.
    await (await byRole(driver, "button", "Publish", { within: output })).click();
    let dialog = await byRole(driver, "dialog", "Publish reel");
    await typeInto(await byLabel(driver, "Caption", { within: dialog }), "Teak sofas from the journey");
    await (await byRole(driver, "button", "Publish now", { within: dialog })).click();
    const result = await byCss(driver, "[data-testid='publish-result']", { timeout: 120_000 });
    const permalink = social.state.permalinks.at(-1);
    assert.ok(permalink, "the fake Graph API was asked for the permalink");
    assert.equal(await (await result.findElement({ css: "a" })).getText(), permalink);
    assert.match(await result.getText(), /^Published to Instagram\./);
    const upload = social.requests.find((r) => r.path.startsWith("/ig-api-upload/"));
    assert.equal(upload.headers.authorization, `OAuth ${IG_TOKEN}`);
    assert.equal(Number(upload.headers.file_size), (await import("node:fs")).statSync(path).size);
    const stages = await driver.executeScript("return [...document.querySelectorAll('[aria-label=\"Publish progress\"] li')].map((li) => li.dataset.stage)");
    assert.deepEqual(stages, ["uploading", "processing", "publishing"]);

    // Scheduled a minute ahead, from the same dialog. The date field is a
    // native picker; its value is set the way the picker sets it.
    const when = await byLabel(driver, "Schedule time", { within: dialog });
    await driver.executeScript(
      `const input = arguments[0]; const at = new Date(Date.now() + 60_000); const p = (n) => String(n).padStart(2, "0");
       const value = at.getFullYear() + "-" + p(at.getMonth() + 1) + "-" + p(at.getDate()) + "T" + p(at.getHours()) + ":" + p(at.getMinutes()) + ":" + p(at.getSeconds());
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
       input.dispatchEvent(new Event("input", { bubbles: true }));`,
      when,
    );
    await typeInto(await byLabel(driver, "Caption", { within: dialog }), "Scheduled teak sofas");
    await (await byRole(driver, "button", "Schedule post", { within: dialog })).click();
    await byCss(driver, "[data-testid='schedule-result']");
    const publishedBefore = social.requests.filter((r) => r.path.endsWith("/media_publish")).length;
    await (await byRole(driver, "button", "See scheduled posts", { within: dialog })).click();
    const screen = await byCss(driver, "section[aria-label='Scheduled posts']");
    await byCss(driver, "tr[data-status='pending']");

    // The window goes to the tray; the scheduler publishes the post there.
    await until(() => shownWindows().length === 1, { what: "the main window on screen" });
    const close = await byCss(driver, "[data-zem-titlebar] button[title='Close']");
    await driver.executeScript("const b = arguments[0]; setTimeout(() => b.click(), 0);", close);
    await until(() => shownWindows().length === 0, { what: "the main window hidden to the tray" });
    await until(() => social.requests.filter((r) => r.path.endsWith("/media_publish")).length > publishedBefore, { timeout: 150_000, interval: 250, what: "the scheduled post published" });
    assert.equal(shownWindows().length, 0, "the window stayed in the tray while the post went out");
    const scheduledLink = social.state.permalinks.at(-1);
    const sent = social.requests.filter((r) => r.method === "POST" && r.path === `/v20.0/${IG_ACCOUNT}/media`).at(-1);
    assert.equal(new URLSearchParams(sent.body).get("caption"), "Scheduled teak sofas");

    // Back from the tray: the row says published, with the link.
    const second = spawn(appPath(), [], { env: { PATH: process.env.PATH, LANG: "C.UTF-8", ...desktop.env, ...app.profile.env }, stdio: "ignore" });
    assert.equal(await new Promise((ok) => second.once("exit", ok)), 0, "the second launch handed over to the running program");
    await until(() => shownWindows().length === 1, { what: "the main window back on screen" });
    const row = await byCss(driver, "tr[data-status='success']", { timeout: 30_000 });
    const outcome = await row.findElement({ css: "[data-testid='post-outcome']" });
    assert.equal(await outcome.getText(), `Published ${scheduledLink}`);
    assert.ok(!(await driver.getPageSource()).includes(IG_TOKEN), "the token is not in the page");
    assert.ok(screen);
  });
});
