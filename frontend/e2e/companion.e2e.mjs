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
import { startFakeProvider } from "./fakeProvider.mjs";
import { DIST, initScriptWithStore, launchBrowser, servePages, startBridge, until, withHostStore } from "./support.mjs";

let browser, app, bridge, work, fake;

before(async () => {
  // Chromium's stand-in camera: a moving test picture.
  browser = await launchBrowser({ args: ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"] });
  app = await servePages(DIST);
  fake = await startFakeProvider({ port: 0 });
  bridge = await startBridge();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-companion-")));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const calls = (cmd, label) => bridge.state.calls.filter((c) => c.cmd === cmd && (!label || c.label === label));
const sizes = () => calls("elvy_popup_set_size_and_position", "elvy-companion-popup").map((c) => [c.args.width, c.args.height, c.args.y]);

// `mainFirstRun` false: the main window's first run (onboarding and the
// suite gate) is behind the user, as it is for every test but the one about it.
async function panel(context, name, { seen = true, mainFirstRun = false, url = `index.html?panel=${name}`, root = `[data-root-view='${name}']` } = {}) {
  const page = await context.newPage();
  await page.addInitScript(bridge.initScript(name, { firstRun: mainFirstRun }));
  await page.addInitScript(
    ([root, seenGuide, firstRun]) => {
      localStorage.setItem("zemra_workspace_root_v1", root);
      if (seenGuide) localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
      if (!firstRun && localStorage.getItem("zemra_suite_onboarded") === null) localStorage.setItem("zemra_suite_onboarded", "1");
    },
    [work, seen, mainFirstRun],
  );
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/${url}`);
  await page.waitForSelector(root);
  return { page, errors };
}

// The main window with an account on the fake provider, added on the
// Accounts screen as a user adds one.
async function mainWithAccount(context, label, key) {
  await withHostStore(context);
  const main = await context.newPage();
  await main.addInitScript(initScriptWithStore(bridge, "main"));
  await main.addInitScript(() => localStorage.setItem("zem.holdit.windows-onboarding.seen", "1"));
  await main.goto(`${app.url}/index.html#code`);
  await main.getByTitle("Settings").click();
  const form = main.getByRole("group", { name: "Add an account" });
  await form.getByLabel("Provider").selectOption("chatgpt");
  await form.getByLabel("Account label").fill(label);
  await form.getByLabel("API key").fill(key);
  await form.getByLabel("Base address").fill(`${fake.url}/v1`);
  await form.getByLabel("Model").fill("gpt-4o");
  await form.getByRole("button", { name: "Add account" }).click();
  await main.waitForSelector(`tr[data-account-label='${label}']`);
  return main;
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
    // The second tap comes well inside the gate's 450 ms however late the
    // events reach a busy page.
    await new Promise((r) => setTimeout(r, Math.max(0, 100 - (Date.now() - t0))));
    bridge.emit("elvy:companion:toggle", null);
    await page.waitForSelector("[data-popup-state='expanded']");
    await new Promise((r) => setTimeout(r, 700));
    assert.equal(await page.locator("[data-popup-state]").getAttribute("data-popup-state"), "expanded", "a second toggle 100 ms later is ignored");
    await until(() => sizes().at(-1)?.join() === "820,520,0", { what: "expanded size" });
    const rebroadcast = calls("plugin:event|emit").slice(emitsBefore).filter((c) => /toggle/.test(String(c.args?.event)));
    assert.deepEqual(rebroadcast, [], "the desktop's gesture is not broadcast again");

    // Tabs.
    await page.getByRole("tab", { name: "Widgets" }).click();
    await page.locator("[data-card='controls']").waitFor();
    // The flows sub-tab reads the saved library; a name is shown as text.
    await page.evaluate(() =>
      localStorage.setItem("zemra.aiRudo.workflowLibrary.v1", JSON.stringify({ schemaVersion: 1, activeWorkflowId: null, workflows: [{ workflowId: "w1", name: "<i>Nightly</i> digest", lifecycle: "active", nextRunAt: "2026-12-17T06:00:00.000Z" }] })),
    );
    await page.getByRole("button", { name: "Flows", exact: true }).click();
    assert.equal(await page.locator("[data-card='flow'] [data-flow='w1'] td").first().innerText(), "<i>Nightly</i> digest");
    // Honest about the trading desk: no address set, nothing to open, no figures.
    await page.getByRole("tab", { name: "Trading desk" }).click();
    assert.match(await page.locator("[data-tradedesk-address]").innerText(), /No trading desk address is set yet/);
    assert.equal(await page.getByRole("button", { name: "Open the trading desk" }).isDisabled(), true);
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

describe("start at log-in", () => {
  it("the set-up guide's switch writes the desktop's autostart entry and removes it again", async () => {
    const entry = join(bridge.home, "home", ".config", "autostart", "zemora.desktop");
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
    const { page, errors } = await panel(context, "elvy-companion-popup", { seen: false });
    const row = page.locator("[data-permission-row='autostart']");
    await row.getByRole("button", { name: "Turn on" }).click();
    await row.getByRole("button", { name: "Turn off" }).waitFor();
    assert.match(await row.innerText(), /Ready/);
    assert.ok(existsSync(entry), "the entry is written");
    await row.getByRole("button", { name: "Turn off" }).click();
    await row.getByRole("button", { name: "Turn on" }).waitFor();
    assert.equal(existsSync(entry), false, "the entry is removed");
    assert.equal(await page.getByRole("status").count(), 0, "no failure was shown");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("one first run at a time", () => {
  it("holds the companion's set-up guide until the main window's first run is over", async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
    const { page: popup, errors } = await panel(context, "elvy-companion-popup", { seen: false, mainFirstRun: true });
    const guide = popup.getByRole("dialog", { name: "Permissions guide" });
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(await guide.count(), 0, "no guide over the onboarding");

    // The user finishes the main window's first run there: the suite gate's
    // choice reaches the popup as a storage change and the guide comes.
    const main = await context.newPage();
    await main.goto(`${app.url}/no-such-page.html`);
    await main.evaluate(() => localStorage.setItem("zemra:onboarding:v2", JSON.stringify({ completedAt: "2026-12-16T21:00:00.000Z" })));
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await guide.count(), 0, "the suite gate is still ahead");
    await main.evaluate(() => localStorage.setItem("zemra_suite_onboarded", "1"));
    await guide.waitFor();
    await popup.getByRole("button", { name: "Close", exact: true }).click();
    assert.equal(await popup.evaluate(() => localStorage.getItem("zem.holdit.windows-onboarding.seen")), "1");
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

describe("the eyes", () => {
  it("sit in the main window's title bar, pin to their own window, and follow the companion's state there", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const main = await context.newPage();
    const errors = [];
    main.on("pageerror", (e) => errors.push(String(e)));
    await main.addInitScript(bridge.initScript("main"));
    await main.goto(`${app.url}/index.html#code`);
    const docked = main.locator("[data-zem-titlebar] .elvy-eyes[data-eyes-docked='1']");
    await docked.waitFor();
    // A double-click is the eyes' own: it opens their menu and does not maximize the window.
    const maximize = calls("plugin:window|toggle_maximize").length;
    await docked.dblclick();
    await docked.getByRole("button", { name: "Pin" }).click();
    await until(() => calls("elvy_pin_window_open", "main").length === 1, { what: "pin asked for" });
    assert.equal(calls("plugin:window|toggle_maximize").length, maximize);

    // Undocked, they float over the page and keep where they were dropped.
    await docked.dblclick();
    await docked.getByRole("button", { name: "Undock" }).click();
    const floating = main.locator("body > .elvy-eyes[data-eyes-docked='0']");
    await floating.waitFor();
    const box = await floating.boundingBox();
    await main.mouse.move(box.x + 110, box.y + 20);
    await main.mouse.down();
    await main.mouse.move(box.x - 200, box.y + 200, { steps: 8 });
    await main.mouse.up();
    const stored = await main.evaluate(() => JSON.parse(localStorage.getItem("zemora-elvy-eyes-pos-v2")));
    // The eyes move as far as the pointer did.
    assert.ok(Math.abs(stored.left - (box.x - 310)) <= 2 && Math.abs(stored.top - (box.y + 180)) <= 2, JSON.stringify(stored));

    // The pinned window: forced visible, never docked, its own close button.
    const { page: pinned, errors: pinnedErrors } = await panel(context, "elvy-eyes-pinned");
    const eyes = pinned.locator(".elvy-eyes[data-eyes-docked='0']");
    await eyes.waitFor();
    bridge.emit("elvy:state:change", { state: "processing", source: "test" });
    await pinned.locator(".elvy-eyes[data-eyes-expression='thinking']").waitFor();
    await main.locator(".elvy-eyes[data-eyes-expression='thinking']").waitFor();
    bridge.emit("elvy:eyes:command", { command: "eyes hide" });
    await main.locator(".elvy-eyes").waitFor({ state: "detached" });
    assert.equal(await eyes.count(), 1, "the pinned eyes stay");
    await pinned.getByRole("button", { name: "Close the eyes" }).click();
    await until(() => calls("elvy_pin_window_close", "elvy-eyes-pinned").length === 1, { what: "pinned window closed" });
    assert.deepEqual([...errors, ...pinnedErrors], []);
    await context.close();
  });
});

describe("the teleprompter", () => {
  it("writes an interview answer with the account added in the main window and shows the camera behind the text", async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 860 } });
    await mainWithAccount(context, "Prompter", "sk-live-prompter-aaaaaaaaaaaaaaaaaaaa");

    const popup = await context.newPage();
    const errors = [];
    popup.on("pageerror", (e) => errors.push(String(e)));
    await popup.addInitScript(initScriptWithStore(bridge, "elvy-companion-popup"));
    await popup.addInitScript(() => {
      localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
      localStorage.setItem("zemra_suite_onboarded", "1");
    });
    await popup.goto(`${app.url}/index.html?panel=elvy-companion-popup`);
    await popup.waitForSelector("[data-root-view='elvy-companion-popup']");
    await wake(popup);
    await popup.getByRole("button", { name: "Expand the companion" }).click();
    await popup.getByRole("tab", { name: "Teleprompter" }).click();
    await popup.locator("[data-prompter-tab]").getByRole("tab", { name: "Interview" }).click();
    fake.clear();
    fake.script(["<b>Situation:</b> our payments failed at peak. Result: 40% fewer failures."]);
    await popup.getByRole("button", { name: "STAR answer" }).click();
    const answer = popup.locator("[data-prompter-answer]");
    const status = popup.locator("[data-prompter-tab] > [role='status']");
    await Promise.race([answer.waitFor(), status.waitFor()]);
    assert.equal(await status.count(), 0, await status.innerText().catch(() => ""));
    assert.equal(await answer.innerText(), "<b>Situation:</b> our payments failed at peak. Result: 40% fewer failures.", "shown as text");
    assert.equal(await answer.locator("b").count(), 0);
    const asked = JSON.stringify(fake.requests.map((r) => r.body));
    assert.match(asked, /Interview question: Tell me about yourself\./);
    assert.match(asked, /STAR format/);

    await popup.getByRole("button", { name: "Camera on" }).click();
    const video = popup.locator("video[data-prompter-camera]");
    await video.waitFor();
    await until(() => video.evaluate((v) => v.videoWidth > 0 && !v.paused), { what: "camera picture" });
    assert.match(await video.evaluate((v) => v.style.transform), /scaleX\(-1\)/, "mirrored");
    await popup.getByRole("button", { name: "Camera off" }).click();
    await video.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Replies that claim an action wait for it: each phrase typed in the popup,
// once with its receiver open (the main window, the eyes in its title bar)
// and once with none. The reply is the receiver's own word, or says that
// nothing took the request; never a success nobody saw.
describe("replies that claim an action", () => {
  const NOBODY = /^(?:That did not work: )?Nothing in Zemora took the request \(.+\), so it did not happen\.$/;
  const ROWS = [
    ["open footage studio", "Opened ELVY Footage Studio.", async (main) => (await main.locator(".zem-app").getAttribute("data-mode")) === "montage"],
    // The vault is the connected services' own screen.
    ["open vault", "Opened ELVY Vault.", async (main) => (await main.locator(".zem-app").getAttribute("data-mode")) === "vault"],
    ["eyes off", "The eyes are hidden.", async (main) => (await main.locator(".elvy-eyes").count()) === 0],
    ["create a file called notes.md", "Opened a new file.", null],
    // Clap mode lives in the popup itself, so it answers in both cases.
    ["start clap mode", "Clap mode is on. Clap twice to start the presence mode.", null, "Clap mode is on. Clap twice to start the presence mode."],
  ];

  // `via`: the windows' bridge; a bridge of its own has no other window.
  async function chat(context, via = bridge) {
    const page = await context.newPage();
    await page.addInitScript(via.initScript("elvy-companion-popup", { firstRun: false }));
    await page.addInitScript(() => localStorage.setItem("zem.holdit.windows-onboarding.seen", "1"));
    await page.goto(`${app.url}/index.html?panel=elvy-companion-popup`);
    await page.waitForSelector("[data-root-view='elvy-companion-popup']");
    await wake(page);
    await page.getByRole("button", { name: "Expand the companion" }).click();
    await page.getByRole("tab", { name: "Chat" }).click();
    await page.locator("[data-elvy-chat]").waitFor();
    const say = async (text) => {
      const before = await page.locator("[data-chat-role='assistant']").count();
      await page.getByLabel("Message to ELVY").fill(text);
      await page.getByLabel("Message to ELVY").press("Enter");
      await until(async () => (await page.locator("[data-chat-role='assistant']").count()) > before, { what: `the reply to ${text}`, timeout: 20_000 });
      return page.locator("[data-chat-role='assistant']").last().innerText();
    };
    return { page, say };
  }

  it("with the receiver open, the reply is what it did", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const main = await context.newPage();
    await main.addInitScript(bridge.initScript("main"));
    await main.addInitScript((root) => {
      localStorage.setItem("zemra_workspace_root_v1", root);
      localStorage.setItem("zemra_suite_onboarded", "1");
    }, work);
    await main.goto(`${app.url}/index.html#code`);
    await main.locator("[data-zem-titlebar] .elvy-eyes").waitFor();
    const { say } = await chat(context);
    for (const [phrase, reply, effect] of ROWS) {
      const said = await say(phrase);
      if (reply) assert.equal(said, reply, phrase);
      else assert.match(said, NOBODY, phrase);
      if (effect) await until(() => effect(main), { what: `the effect of ${phrase}` });
    }
    await context.close();
  });

  it("with no receiver open, the reply says nothing happened", async () => {
    const lone = await startBridge();
    try {
      const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
      const { say } = await chat(context, lone);
      for (const [phrase, , , alone] of ROWS) {
        const said = await say(phrase);
        if (alone) assert.equal(said, alone, phrase);
        else assert.match(said, NOBODY, phrase);
      }
      await context.close();
    } finally {
      await lone.close();
    }
  });
});

// The companion's own settings, set where a user sets them: its language
// starts as the system's, and a wake word of the user's own wakes it in the
// popup.
describe("the companion's settings", () => {
  it("language, wake word and always-listen set in Settings, and the user's own wake word heard in the popup", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "de-DE" });
    const main = await context.newPage();
    await main.addInitScript(bridge.initScript("main"));
    await main.addInitScript((root) => {
      localStorage.setItem("zemra_workspace_root_v1", root);
      localStorage.setItem("zemra_suite_onboarded", "1");
    }, work);
    await main.goto(`${app.url}/index.html#code`);
    await main.getByTitle("Settings").click();
    await main.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "Companion" }).click();
    const language = main.getByLabel("Companion language");
    assert.equal(await language.inputValue(), "de-DE", "the system's language until one is picked");
    await language.selectOption("en-IN");
    await main.getByLabel("Wake word", { exact: true }).selectOption("buddy");
    await main.getByLabel("Custom wake word").fill("nova");
    await main.getByLabel("Custom wake word").press("Enter");
    await main.getByLabel("Always listen").check();
    const stored = await main.evaluate(() => ({ s: JSON.parse(localStorage.getItem("zemra_companion_settings_v1")), c: JSON.parse(localStorage.getItem("elvy_config_v1")) }));
    assert.deepEqual(
      { language: stored.s.dictationLanguage, preset: stored.s.wakeWordPreset, custom: stored.s.customWakeWord, listen: stored.s.alwaysListen, voice: stored.c.language, listening: stored.c.alwaysListening },
      { language: "en-IN", preset: "buddy", custom: "nova", listen: true, voice: "en-IN", listening: true },
    );

    const { page } = await panel(context, "elvy-companion-popup");
    await wake(page);
    await page.getByRole("button", { name: "Expand the companion" }).click();
    await page.getByRole("tab", { name: "Chat" }).click();
    await page.getByLabel("Message to ELVY").fill("nova");
    await page.getByLabel("Message to ELVY").press("Enter");
    await page.locator("[data-chat-role='assistant']", { hasText: "Listening Boss, I'm ready." }).waitFor({ timeout: 10_000 });
    await context.close();
  });
});

// A question about the person in front of the camera: the eyes in the main
// window take a frame of the camera (Chromium's stand-in picture) and the
// account added in the main window answers it.
describe("the camera eye", () => {
  it("answers a camera question from the popup with the eyes' frame and the connected account", async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 860 }, permissions: ["camera"] });
    const main = await mainWithAccount(context, "Camera", "sk-live-camera-aaaaaaaaaaaaaaaaaaaaa");
    await main.keyboard.press("Escape");
    await main.locator("[data-zem-titlebar] .elvy-eyes").waitFor();

    const popup = await context.newPage();
    await popup.addInitScript(initScriptWithStore(bridge, "elvy-companion-popup"));
    await popup.addInitScript(() => {
      localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
      localStorage.setItem("zemra_suite_onboarded", "1");
    });
    await popup.goto(`${app.url}/index.html?panel=elvy-companion-popup`);
    await popup.waitForSelector("[data-root-view='elvy-companion-popup']");
    await wake(popup);
    await popup.getByRole("button", { name: "Expand the companion" }).click();
    await popup.getByRole("tab", { name: "Chat" }).click();
    fake.clear();
    fake.script(["You are holding up two fingers."]);
    await popup.getByLabel("Message to ELVY").fill("how many fingers am I holding up?");
    await popup.getByLabel("Message to ELVY").press("Enter");
    await popup.locator("[data-chat-role='assistant']", { hasText: "You are holding up two fingers." }).waitFor({ timeout: 30_000 });
    const asked = fake.requests.filter((r) => r.path.endsWith("/chat/completions")).at(-1);
    assert.match(JSON.stringify(asked.body), /Answer from the camera image/);
    assert.match(JSON.stringify(asked.body), /image/);
    await context.close();
  });
});
