// The companion's panels on the real native commands: the popup opens once
// for the native Ctrl double tap and sizes its window, the apps drawer hands
// its click regions to the window and takes them back, the focus timer is
// the same in the popup and in its own window, and a bot's command waits
// for the user and runs nothing when denied.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, serveStatic, startBridge, until } from "./support.mjs";

let browser, app, bridge, work;

before(async () => {
  browser = await launchBrowser();
  app = await serveStatic(DIST);
  bridge = await startBridge();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-companion-")));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const calls = (cmd, label) => bridge.state.calls.filter((c) => c.cmd === cmd && (!label || c.label === label));
const sizes = () => calls("elvy_popup_set_size_and_position", "elvy-companion-popup").map((c) => [c.args.width, c.args.height, c.args.y]);

async function panel(context, name, { seen = true } = {}) {
  const page = await context.newPage();
  await page.addInitScript(bridge.initScript(name));
  await page.addInitScript(
    ([root, seenGuide]) => {
      localStorage.setItem("zemra_workspace_root_v1", root);
      if (seenGuide) localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
    },
    [work, seen],
  );
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html?panel=${name}`);
  await page.waitForSelector(`[data-root-view='${name}']`);
  return { page, errors };
}

// The collapsed notch hides itself after 5 s of rest; a test that comes to
// it later brings it back as a user does, by pointing at the peek bar.
async function wake(page) {
  const peek = page.locator("[data-notch='peek']");
  if (await peek.count()) await peek.hover();
  await page.locator("[data-notch='collapsed']").waitFor();
}

describe("the companion popup", () => {
  it("opens once for the native gesture, never broadcasts it again, and sizes its window for each surface", async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
    const { page, errors } = await panel(context, "elvy-companion-popup", { seen: false });
    // The permissions guide opens on the first start and is not shown again once closed.
    await page.getByRole("dialog", { name: "Permissions guide" }).waitFor();
    await until(() => sizes().some(([w, h]) => w === 880 && h === 620), { what: "guide size" });
    assert.match(await page.locator("[data-permission-row='autostart']").innerText(), /Run at log-in/);
    await page.getByRole("button", { name: "Close", exact: true }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem("zem.holdit.windows-onboarding.seen")), "1");
    await until(() => sizes().at(-1)?.join() === "480,52,0", { what: "collapsed size" });

    // The native hook's Ctrl double tap arrives as two events; the popup expands once.
    const emitsBefore = calls("plugin:event|emit").length;
    const t0 = Date.now();
    bridge.emit("elvy:bottom-companion:toggle", null);
    bridge.emit("zem:shortcut:chat-toggle", null);
    await new Promise((r) => setTimeout(r, Math.max(0, 300 - (Date.now() - t0))));
    bridge.emit("elvy:companion:toggle", null);
    await page.waitForSelector("[data-popup-state='expanded']");
    await new Promise((r) => setTimeout(r, 700));
    assert.equal(await page.locator("[data-popup-state]").getAttribute("data-popup-state"), "expanded", "a second toggle 300 ms later is ignored");
    await until(() => sizes().at(-1)?.join() === "820,520,0", { what: "expanded size" });
    const rebroadcast = calls("plugin:event|emit").slice(emitsBefore).filter((c) => /toggle/.test(String(c.args?.event)));
    assert.deepEqual(rebroadcast, [], "the desktop's gesture is not broadcast again");

    // Tabs.
    await page.getByRole("tab", { name: "Widgets" }).click();
    await page.locator("[data-card='controls']").waitFor();
    await page.getByRole("tab", { name: "Teleprompter" }).click();
    await page.locator("[data-prompter-tab]").waitFor();
    await until(() => sizes().at(-1)?.join() === "680,420,0", { what: "teleprompter tab size" });
    await page.getByLabel("Script").fill("# Launch day\nWe ship today\n- the demo\n- the price");
    await page.getByRole("button", { name: "Load script" }).click();
    await page.locator("[data-slide-title]", { hasText: "Launch day" }).waitFor();
    await page.getByRole("button", { name: "Hide from capture" }).click();
    await page.locator("[data-privacy='unsupported']").waitFor();
    await page.getByRole("tab", { name: "Overview" }).click();
    await page.locator("[data-feature='workspace']").click();
    await page.locator("[data-feature-panel='workspace']").waitFor();
    await until(() => sizes().at(-1)?.join() === "880,640,0", { what: "feature size" });
    await page.keyboard.press("Escape");
    await page.locator("[data-feature-panel]").waitFor({ state: "detached" });

    // Escape collapses.
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-popup-state='collapsed']");
    await new Promise((r) => setTimeout(r, 400));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("hands the drawer's buttons to the window as click regions and gives the window back when it closes", async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
    const { page, errors } = await panel(context, "elvy-companion-popup");
    const before = calls("elvy_overlay_set_input_regions").length;
    await wake(page);
    await page.getByRole("button", { name: "Apps", exact: true }).click();
    await page.locator("[data-elvy-surface='drawer']").waitFor();
    await until(() => calls("elvy_overlay_set_input_regions").length > before, { what: "regions" });
    const opened = calls("elvy_overlay_set_input_regions").at(-1).args.regions;
    assert.ok(Array.isArray(opened) && opened.length >= 5, "the notch and the drawer's buttons");
    for (const r of opened) assert.ok(r.width > 0 && r.height > 0 && Number.isInteger(r.x));
    await until(() => sizes().at(-1)?.join() === "760,520,0", { what: "drawer size" });
    await page.getByRole("button", { name: "Next app" }).click();
    await page.keyboard.press("Escape");
    await page.locator("[data-elvy-surface='drawer']").waitFor({ state: "detached" });
    await until(() => calls("elvy_overlay_set_input_regions").at(-1).args.regions === null, { what: "regions cleared" });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("a feature asked for early", () => {
  it("opens once when the popup starts", async () => {
    // The native side records the feature even though no popup window exists yet.
    await bridge.invoke("companion_feature_open", { widgetId: "terminal" }).catch(() => {});
    const before = calls("companion_feature_current").length;
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
    const { page, errors } = await panel(context, "elvy-companion-popup");
    await page.locator("[data-feature-panel='terminal']").waitFor();
    await page.locator("[data-card='terminal']").waitFor();
    assert.equal(calls("companion_feature_current").length, before + 1, "asked once");
    await page.keyboard.press("Escape");
    await page.locator("[data-feature-panel]").waitFor({ state: "detached" });
    await until(() => calls("companion_feature_hide").length > 0, { what: "feature forgotten" });
    // A second popup start finds nothing waiting.
    const second = await panel(context, "elvy-companion-popup");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await second.page.locator("[data-feature-panel]").count(), 0);
    assert.deepEqual([...errors, ...second.errors], []);
    await context.close();
  });
});

describe("the focus timer", () => {
  it("started in the popup and paused in its own window shows the same time in both", async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
    const { page: popup } = await panel(context, "elvy-companion-popup");
    const { page: timer, errors } = await panel(context, "elvy-timer");
    await wake(popup);
    await popup.locator("[data-notch='collapsed'] strong").click();
    await popup.locator("[data-card='pomodoro']").waitFor();
    await popup.locator("[data-card='pomodoro']").getByRole("button", { name: "Start" }).click();
    await until(() => calls("elvy_timer_open", "elvy-companion-popup").length === 1, { what: "timer window asked for" });
    await timer.locator("[data-timer-label]", { hasText: /Focus · 2[45]:/ }).waitFor();
    await timer.getByRole("button", { name: "Pause" }).click();
    const shown = await timer.locator("[data-timer-label]").innerText();
    await popup.locator("[data-pomodoro-label]", { hasText: shown }).waitFor();
    await new Promise((r) => setTimeout(r, 1200));
    assert.equal(await timer.locator("[data-timer-label]").innerText(), shown, "a paused timer stands still");
    assert.equal(await popup.locator("[data-pomodoro-label]").innerText(), shown);
    assert.equal(calls("elvy_timer_open", "elvy-timer").length, 0, "the timer window does not open itself");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("bots", () => {
  it("a bot's shell command waits for approval and a denial runs nothing", async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
    const { page, errors } = await panel(context, "elvy-companion-popup");
    await wake(page);
    await page.getByRole("button", { name: "Expand the companion" }).click();
    await page.locator("[data-bots-panel]").waitFor();
    await page.getByLabel("New bot").fill("fix the code bug: run `touch marker.txt`");
    await page.getByRole("button", { name: "Add bot" }).click();
    const row = page.locator("[data-bot]", { hasText: "Code Fixer Bot" });
    const commands = () => calls("run_command_line").length + calls("run_tool_command").length + calls("os_run_shell_command").length;
    const ran = commands();
    await row.getByRole("button", { name: "Run" }).click();
    const prompt = page.getByRole("alertdialog");
    await prompt.waitFor();
    assert.match(await prompt.innerText(), /touch marker\.txt/);
    await row.locator("[data-bot-status]", { hasText: "waiting_approval" }).waitFor();
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(commands(), ran, "nothing runs while the approval waits");
    await prompt.getByRole("button", { name: "Deny", exact: true }).click();
    await row.locator("[data-bot-status]", { hasText: "cancelled" }).waitFor();
    assert.equal(commands(), ran, "a denied command never reaches the native side");
    assert.equal(existsSync(join(work, "marker.txt")), false);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
