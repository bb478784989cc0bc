// The companion popup's own options, used as a user uses them: an agent's
// cube floated from the roster (and from a request on the bus), replies
// from other windows in the chat, suggestions taken and dismissed, notices
// that show their text only when the user asked for it, and the screen
// guide's settings saved in one window and seen in another.
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fakeProvider.mjs";
import { DIST, addModelAccount, initScriptWithStore, launchBrowser, servePages, startBridge, until, withHostStore } from "./support.mjs";

let browser, app, bridge, work, fake;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  fake = await startFakeProvider({ port: 0 });
  bridge = await startBridge();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-popup-")));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const VIEWPORT = { viewport: { width: 1100, height: 800 } };

// A companion window (`name` is its panel), past every first-run guide;
// `store`: the host's settings store answered in the test (accounts).
async function panel(context, name, { store = false } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(store ? initScriptWithStore(bridge, name) : bridge.initScript(name, { firstRun: false }));
  await page.addInitScript((root) => {
    localStorage.setItem("zemra_workspace_root_v1", root);
    localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
    localStorage.setItem("zemra_suite_onboarded", "1");
  }, work);
  await page.goto(`${app.url}/index.html?panel=${name}`);
  await page.waitForSelector(`[data-root-view='${name}']`);
  return { page, errors };
}

// The main window, past its first run.
async function mainWindow(context, { store = false } = {}) {
  const main = await context.newPage();
  const errors = [];
  main.on("pageerror", (e) => errors.push(String(e)));
  await main.addInitScript(store ? initScriptWithStore(bridge, "main") : bridge.initScript("main"));
  await main.addInitScript((root) => {
    localStorage.setItem("zemra_workspace_root_v1", root);
    localStorage.setItem("zemra_suite_onboarded", "1");
    localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
  }, work);
  await main.goto(`${app.url}/index.html#code`);
  return { main, errors };
}

// The main window on Settings → Companion.
async function companionSettings(context) {
  const { main, errors } = await mainWindow(context);
  await main.getByTitle("Settings").click();
  await main.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "Companion" }).click();
  await main.locator("[data-companion-settings]").waitFor();
  return { main, errors };
}

// The notch tucks itself away after 5 s of rest; the user brings it back
// by pointing at it, and the pointer resting there keeps it out.
async function wake(page) {
  const peek = page.locator("[data-notch='peek']");
  if (await peek.count()) await peek.hover();
  await page.locator("[data-notch='collapsed']").hover();
}

// The popup window started again (the desktop restarted).
async function restart(page) {
  await page.reload();
  await page.waitForSelector("[data-root-view='elvy-companion-popup']");
}

async function expanded(page, tab = "Overview") {
  await wake(page);
  await page.getByRole("button", { name: "Expand the companion" }).click();
  await page.getByRole("tab", { name: tab }).click();
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const assistant = (page) => page.locator("[data-chat-role='assistant']");

describe("the floating agent cube", () => {
  it("floats and docks from the roster and from the bus, and comes back floating after a restart", async () => {
    const context = await browser.newContext(VIEWPORT);
    const { page, errors } = await panel(context, "elvy-companion-popup");
    await expanded(page);
    const roster = page.locator("[data-tab-panel='overview']");
    await roster.getByRole("button", { name: "Float Miko" }).click();
    await page.locator("[data-elvy-surface='expanded'] [data-floating-cube='lead']").waitFor();
    assert.equal(await roster.getByRole("button", { name: "Unfloat Miko" }).getAttribute("aria-pressed"), "true");
    assert.equal(await stored(page, "zem.cube.floated"), "true");

    // After a restart the cube floats at once, over the collapsed notch.
    await restart(page);
    await wake(page);
    await page.locator("[data-notch='collapsed'] [data-floating-cube='lead']").waitFor();
    assert.equal(await page.locator("[data-notch='collapsed'] strong").innerText(), "Miko");

    // The bus: docking another agent leaves Miko floating; then Miko docks,
    // Pal floats (and becomes the active agent), and hide takes the cube away.
    await expanded(page);
    const cube = page.locator("[data-elvy-surface='expanded'] [data-floating-cube]");
    bridge.emit("zemra:agent-float-toggle", { action: "unfloat", id: "engineer" });
    bridge.emit("zemra:agent-float-toggle", { action: "unfloat", id: "lead" });
    await cube.waitFor({ state: "detached" });
    assert.equal(await stored(page, "zem.cube.floated"), "false");
    bridge.emit("zemra:agent-float-toggle", { action: "float", id: "mentor" });
    await page.locator("[data-elvy-surface='expanded'] [data-floating-cube='mentor']").waitFor();
    assert.equal(await roster.getByRole("button", { name: "Unfloat Pal" }).getAttribute("aria-pressed"), "true");
    bridge.emit("zemra:agent-float-toggle", { action: "hide", id: "mentor" });
    await cube.waitFor({ state: "detached" });
    assert.equal(await stored(page, "zem.cube.floated"), "false");

    // Docked stays docked after a restart.
    await restart(page);
    await wake(page);
    assert.equal(await page.locator("[data-notch='collapsed'] strong").innerText(), "Pal");
    assert.equal(await page.locator("[data-floating-cube]").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("replies from other windows", () => {
  it("a reply on the bus joins the popup chat, and an answer to the popup's own question is there once", async () => {
    const context = await browser.newContext(VIEWPORT);
    await withHostStore(context);
    const { main } = await mainWindow(context, { store: true });
    await addModelAccount(main, { baseUrl: `${fake.url}/v1`, label: "Popup" });

    const { page, errors } = await panel(context, "elvy-companion-popup", { store: true });
    await expanded(page, "Chat");
    await page.locator("[data-elvy-chat]").waitFor();
    // The screen guide's explanation and the orchestrator's result, each in
    // the form its sender uses.
    bridge.emit("elvy:reply", { text: "This is the code editor; the file tree is on the left.", source: "screen_guide" });
    await assistant(page).filter({ hasText: "This is the code editor; the file tree is on the left." }).waitFor();
    bridge.emit("elvy:reply", { reply: "The weekly report is written." });
    await assistant(page).filter({ hasText: "The weekly report is written." }).waitFor();

    fake.clear();
    fake.script(["Paris is the capital of France."]);
    await page.getByLabel("Message to ELVY").fill("what is the capital of France?");
    await page.getByLabel("Message to ELVY").press("Enter");
    await assistant(page).filter({ hasText: "Paris is the capital of France." }).first().waitFor({ timeout: 30_000 });
    // Whatever the bus brought before this marker is in the chat by now.
    bridge.emit("elvy:reply", { text: "Marker." });
    await assistant(page).filter({ hasText: "Marker." }).waitFor();
    assert.equal(await assistant(page).filter({ hasText: "Paris is the capital of France." }).count(), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("suggestions", () => {
  it("a suggestion taken starts the focus timer; a dismissed one stays dismissed after a restart", async () => {
    const context = await browser.newContext(VIEWPORT);
    const { page: timer } = await panel(context, "elvy-timer");
    const { page, errors } = await panel(context, "elvy-companion-popup");
    await expanded(page);
    const list = page.locator("[data-suggestions]");
    await list.getByRole("button", { name: "Do it: Start a 25 minute focus timer" }).click();
    await page.locator("[data-elvy-chat]").waitFor();
    await assistant(page).filter({ hasText: /^Focus timer started: 2[45]:\d\d\.$/ }).waitFor({ timeout: 20_000 });
    await timer.locator("[data-timer-label]", { hasText: /Focus · 2[45]:/ }).waitFor();
    await timer.getByRole("button", { name: "Pause" }).waitFor();

    // Edit first: the words wait in the chat's box, unsent.
    await page.getByRole("tab", { name: "Overview" }).click();
    await list.getByRole("button", { name: "Edit first: Open the teleprompter" }).click();
    assert.equal(await page.getByLabel("Message to ELVY").inputValue(), "open prompter");

    await page.getByRole("tab", { name: "Overview" }).click();
    await list.getByRole("button", { name: "Dismiss: Take the squad's roll call" }).click();
    await list.locator("[data-suggestion='roll-call']").waitFor({ state: "detached" });
    assert.deepEqual(JSON.parse(await stored(page, "zem.companion.dismissedSuggestions")), ["roll-call"]);

    await restart(page);
    await expanded(page);
    await list.locator("[data-suggestion='focus-timer']").waitFor();
    assert.equal(await list.locator("[data-suggestion='roll-call']").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("notices in the notch", () => {
  it("show their title only until the user turns on the preview, and bring a tucked-away notch out", async () => {
    const context = await browser.newContext(VIEWPORT);
    const { main, errors: mainErrors } = await companionSettings(context);
    const preview = main.getByLabel("Show notification text");
    assert.equal(await preview.isChecked(), false, "off until the user turns it on");
    const { page, errors } = await panel(context, "elvy-companion-popup");
    await page.locator("[data-notch='peek']").waitFor({ timeout: 15_000 });

    bridge.emit("zemra:agent-completed", { success: true, summary: "Wrote the launch notes to notes.md" });
    const notice = page.locator("[data-notice]");
    await notice.waitFor();
    await notice.hover();
    assert.equal(await notice.locator("[data-notice-title]").innerText(), "Task complete");
    assert.doesNotMatch(await notice.innerText(), /launch notes/);

    await preview.check();
    assert.equal(await stored(main, "zem.notch.notificationPreview"), "true");
    await notice.locator("[data-notice-body]", { hasText: "Wrote the launch notes to notes.md" }).waitFor();

    await preview.uncheck();
    await notice.locator("[data-notice-body]").waitFor({ state: "detached" });
    assert.deepEqual([...mainErrors, ...errors], []);
    await context.close();
  });
});

describe("the screen guide's settings", () => {
  it("are saved in one window and show in another, with the hotkey locked", async () => {
    const context = await browser.newContext(VIEWPORT);
    const { main: one, errors } = await companionSettings(context);
    const { main: two, errors: otherErrors } = await companionSettings(context);
    const guide = (p) => p.locator("[data-screen-guide-settings]");
    assert.equal(await guide(one).getByLabel("Screen guide hotkey").inputValue(), "Ctrl + Shift");
    assert.equal(await guide(one).getByLabel("Screen guide hotkey").isDisabled(), true);

    await guide(one).getByLabel("AI cursor").uncheck();
    await guide(one).getByLabel("Explain a marked area at once").check();
    await guide(one).getByLabel("Screen guide language").selectOption("te");
    await guide(one).getByLabel("Screen guide volume").fill("0.5");
    await guide(one).getByLabel("Screen guide sounds").uncheck();

    // The other window follows without a reload.
    await until(async () => !(await guide(two).getByLabel("Screen guide sounds").isChecked()), { what: "sounds off in the other window" });
    const shown = async (p) => ({
      cursor: await guide(p).getByLabel("AI cursor").isChecked(),
      analyze: await guide(p).getByLabel("Explain a marked area at once").isChecked(),
      language: await guide(p).getByLabel("Screen guide language").inputValue(),
      volume: await guide(p).locator("[data-screen-guide-volume]").innerText(),
      volumeLocked: await guide(p).getByLabel("Screen guide volume").isDisabled(),
    });
    const want = { cursor: false, analyze: true, language: "te", volume: "50%", volumeLocked: true };
    assert.deepEqual(await shown(two), want);
    const config = JSON.parse(await stored(two, "zemra_screen_guide_config_v2"));
    assert.deepEqual(
      { hotkey: config.hotkey, locked: config.hotkeyLocked, cursor: config.aiCursorEnabled, sounds: config.soundEffectsEnabled, volume: config.soundVolume, language: config.language },
      { hotkey: "Ctrl + Shift", locked: true, cursor: false, sounds: false, volume: 0.5, language: "te" },
    );
    // And a window opened later reads the same.
    const { main: three } = await companionSettings(context);
    assert.deepEqual(await shown(three), want);
    assert.deepEqual([...errors, ...otherErrors], []);
    await context.close();
  });
});
