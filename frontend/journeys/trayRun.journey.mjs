// A scheduled workflow that runs while the main window is closed to the
// tray: a Schedule trigger (every minute) → an HTTP step to a service on
// loopback, activated to run while the app is open. The window's close
// button hides it to the tray of the test desktop; the step reaches the
// service while the window is hidden; a second launch brings the window back,
// and the editor shows that run's record.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { recordingServer } from "../e2e/support.mjs";
import { appPath, By, byCss, byLabel, byRole, gone, launchApp, shownMainWindows, skipFirstRun, startDesktop, startTray, typeInto, until } from "./realWindow.mjs";

let desktop, app, service, tray;

before(async () => {
  desktop = startDesktop();
  service = await recordingServer(({ method, path }) => (method === "GET" && path === "/v1/tray" ? { status: 200, body: { ok: true } } : { status: 404, body: { error: "not found" } }));
  tray = startTray(desktop);
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    tray?.stop();
    await service?.close();
    desktop?.stop();
  }
});

const shownWindows = () => shownMainWindows(desktop);

describe("a scheduled workflow while the window is in the tray", () => {
  it("runs on its schedule with the main window closed to the tray, and its record is there when the window comes back", async (t) => {
    t.after(async () => {
      if (t.passed === false && app) writeFileSync("/tmp/tray-journey.png", await app.driver.takeScreenshot(), "base64");
    });
    await tray.ready();
    app = await launchApp(desktop);
    const { driver } = app;
    await app.window("main");
    await skipFirstRun(driver);

    await (await byRole(driver, "button", "Zemora Rudo", { within: await byCss(driver, "nav[aria-label='Modes']") })).click();
    await byCss(driver, "aside[aria-label='Node library']", { timeout: 30_000 });
    const toolbar = await byRole(driver, "toolbar", "Workflow");
    await (await byRole(driver, "button", "New", { within: toolbar })).click();
    await gone(driver, ".rudo-node");
    await typeInto(await byLabel(driver, "Workflow name"), "Tray check");
    await typeInto(await byLabel(driver, "Search nodes and templates"), "schedule");
    await (await byRole(driver, "button", "Add Schedule")).click();
    await typeInto(await byLabel(driver, "Cron expression"), "* * * * *");
    await typeInto(await byLabel(driver, "Search nodes and templates"), "http request");
    await (await byRole(driver, "button", "Add HTTP Request")).click();
    await typeInto(await byLabel(driver, "URL"), `${service.url}/v1/tray`);

    await (await byRole(driver, "button", "Activate", { within: toolbar })).click();
    const dialog = await byRole(driver, "dialog", "Activate workflow");
    await (await dialog.findElement(By.xpath(".//label[contains(., 'Only while the app is open')]"))).click();
    await (await byRole(driver, "button", "Activate", { within: dialog })).click();
    const log = await byRole(driver, "log", "Task log");
    await until(async () => (await log.getText()).includes("App-only mode enabled."), { what: "the flow active while the app is open" });

    // The run of the minute it was activated in ends first, so the run
    // looked for below is one that starts after the window went away.
    await byCss(driver, "[data-last-scheduled='completed']", { timeout: 60_000 });

    // The title bar's close button: the window goes to the tray, the program stays.
    await until(() => shownWindows().length === 1, { what: "the main window on screen" });
    // The click goes in from the page: a driver click would wait for the
    // window to draw again, and a window in the tray does not.
    const close = await byCss(driver, "[data-zem-titlebar] button[title='Close']");
    await driver.executeScript("const b = arguments[0]; setTimeout(() => b.click(), 0);", close);
    await until(() => shownWindows().length === 0, { what: "the main window hidden to the tray" });
    const closedAt = Date.now();
    const before = service.requests.length;

    // The next minute's run reaches the service while the window is hidden.
    await until(() => service.requests.slice(before).some((r) => r.method === "GET" && r.path === "/v1/tray"), { timeout: 100_000, interval: 250, what: "a scheduled run while the window is in the tray" });
    assert.equal(shownWindows().length, 0, "the window stayed in the tray while the flow ran");

    // A second launch brings the same window back, with the run's record.
    const second = spawn(appPath(), [], { env: { PATH: process.env.PATH, LANG: "C.UTF-8", ...desktop.env, ...app.profile.env }, stdio: "ignore" });
    const code = await new Promise((ok) => second.once("exit", ok));
    assert.equal(code, 0, "the second launch handed over to the running program");
    await until(() => shownWindows().length === 1, { what: "the main window back on screen" });
    const record = await byCss(driver, "[data-last-scheduled='completed']", { timeout: 30_000 });
    assert.match(await record.getText(), /^Last scheduled run: completed · /);
    const history = await driver.executeScript("return JSON.parse(localStorage.getItem('zem-flow-desktop-schedule-runs') || '[]')");
    assert.ok(history.some((r) => r.name === "Tray check" && r.status === "completed" && Date.parse(r.startedAt) >= closedAt), "the run history keeps the run made in the tray");
  });
});
