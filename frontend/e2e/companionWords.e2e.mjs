// What the companion makes of the words typed into its popup: its name
// before or after a command, the user's own wake word from Settings, a
// teleprompter command that carries a script, a request to measure how a
// text fits; and the switch in Settings that pauses automatic changes, seen
// where a bot would otherwise try again on its own.
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, servePages, startBridge, until } from "./support.mjs";

let browser, app, bridge, work;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-words-")));
  // A workspace whose own test fails, so a bot's check of its work fails.
  writeFileSync(join(work, "test.js"), "process.exit(1);\n");
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The collapsed notch hides itself after a rest; pointing at the peek bar
// brings it back, as a user does.
async function wake(page) {
  const peek = page.locator("[data-notch='peek']");
  if (await peek.count()) await peek.hover();
  await page.locator("[data-notch='collapsed']").waitFor();
}

async function openChat(page) {
  await wake(page);
  await page.getByRole("button", { name: "Expand the companion" }).click();
  await page.getByRole("tab", { name: "Chat" }).click();
  await page.locator("[data-elvy-chat]").waitFor();
}

// The popup with its chat open; `say` types a message and answers the
// companion's reply.
async function popup(context) {
  const page = await context.newPage();
  await page.addInitScript(bridge.initScript("elvy-companion-popup", { firstRun: false }));
  await page.addInitScript(() => localStorage.setItem("zem.holdit.windows-onboarding.seen", "1"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html?panel=elvy-companion-popup`);
  await page.waitForSelector("[data-root-view='elvy-companion-popup']");
  await openChat(page);
  // `opens`: the teleprompter notch the message opens (the popup collapses
  // to it); the chat is opened again to read the reply.
  const say = async (text, { opens = false } = {}) => {
    const before = await page.locator("[data-chat-role='assistant']").count();
    await page.getByLabel("Message to ELVY").fill(text);
    await page.getByLabel("Message to ELVY").press("Enter");
    if (opens) {
      await page.locator("[data-elvy-surface='prompter-notch']").waitFor();
      await openChat(page);
    }
    await until(async () => (await page.locator("[data-chat-role='assistant']").count()) > before, { what: `the reply to ${text}`, timeout: 20_000 });
    return page.locator("[data-chat-role='assistant']").last().innerText();
  };
  return { page, say, errors };
}

// The main window with Settings → Companion open.
async function companionSettings(context) {
  const main = await context.newPage();
  await main.addInitScript(bridge.initScript("main"));
  await main.addInitScript(() => localStorage.setItem("zemra_suite_onboarded", "1"));
  await main.goto(`${app.url}/index.html#code`);
  await main.waitForSelector("[data-zem-titlebar]");
  await main.getByTitle("Settings").click();
  await main.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "Companion" }).click();
  await main.locator("[data-companion-settings]").waitFor();
  return main;
}

const notchText = async (page) => (await page.locator("[data-prompter-line]").innerText()).replace(/\s+/g, " ").trim();

describe("words typed to the companion", () => {
  it("its name before a command opens the teleprompter, and a teleprompter command with a script loads it as the voice script", async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
    const { page, say, errors } = await popup(context);
    assert.equal(await say("Elvy, open the prompter", { opens: true }), "Opened the prompter.");

    const script = "Good evening everyone, and thank you for coming to the launch of our studio tonight.";
    const notch = page.locator("[data-elvy-surface='prompter-notch']");
    await page.getByLabel("Message to ELVY").fill(`open the teleprompter with ${script}`);
    await page.getByLabel("Message to ELVY").press("Enter");
    await notch.getByText("Voice Script", { exact: true }).waitFor();
    assert.equal(await notchText(page), script);
    // Measured before it was drawn: more than one line at the column's width.
    assert.ok(Number(await page.locator("[data-prompter-line]").getAttribute("data-line-count")) > 1);
    await openChat(page);
    await page.locator("[data-chat-role='assistant']", { hasText: 'Loaded "Voice Script" (1 line) into the teleprompter.' }).waitFor();

    // A few words after the phrase are no script: the teleprompter opens and
    // keeps what it had.
    const replies = await page.locator("[data-chat-role='assistant']").count();
    await page.getByLabel("Message to ELVY").fill("open the teleprompter now");
    await page.getByLabel("Message to ELVY").press("Enter");
    await notch.getByText("Voice Script", { exact: true }).waitFor();
    assert.equal(await notchText(page), script);
    await openChat(page);
    await until(async () => (await page.locator("[data-chat-role='assistant']").count()) > replies, { what: "the reply to the short command" });
    assert.equal(await page.locator("[data-chat-role='assistant']").last().innerText(), "Opened the prompter.");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("its name after a command and the user's own word from Settings run the command; the word alone only wakes it", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const main = await companionSettings(context);
    await main.getByLabel("Custom wake word").fill("nova");
    await main.getByLabel("Custom wake word").press("Enter");
    const { page, say, errors } = await popup(context);
    assert.equal(await say("Nova!"), "Listening Boss, I'm ready.");
    assert.equal(await say("open the prompter, nova", { opens: true }), "Opened the prompter.");
    assert.equal(await say("open the teleprompter, elvy", { opens: true }), "Opened the prompter.");
    const saved = (width) => `1 line at ${width} px wide (font 12 px): 15.4 px tall, widest line 37 px, fits.\n1. Saved. (37 px)`;
    assert.equal(await say('Nova, preflight "Saved." width 300'), saved(300));
    assert.equal(await say('preflight "Saved." width 310, elvy'), saved(310));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a preflight request answers with the measured lines", async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
    const { say, errors } = await popup(context);
    const reply = await say('preflight "Zemora Studio active. Ask anything, attach a doc." width 100 lines 2');
    const [head, ...lines] = reply.split("\n");
    assert.match(head, /^2 lines at 100 px wide \(font 12 px\): 30\.7 px tall, widest line [\d.]+ px, overflows\.$/);
    assert.equal(lines.length, 2);
    assert.match(lines[0], /^1\. Zemora Studio\b.* \([\d.]+ px\)$/);
    assert.match(lines[1], /^2\. .*… \([\d.]+ px\)$/);
    assert.equal(await say("will this fit in 300px: Saved."), "1 line at 300 px wide (font 12 px): 15.4 px tall, widest line 37 px, fits.\n1. Saved. (37 px)");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("pausing automatic changes", () => {
  it("with the switch on in Settings, a bot whose check failed does not try again and says why", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const main = await companionSettings(context);
    await main.getByLabel("Pause automatic changes").check();
    await main.keyboard.press("Escape");

    // The workspace, opened as a user opens a folder.
    bridge.state.dialogOpen = work;
    await main.getByRole("button", { name: "File", exact: true }).click();
    await main.getByRole("menuitem", { name: /Open Folder/ }).click();
    await main.waitForSelector(`[data-explorer-root='${work}']`);
    await main.keyboard.press("Control+Shift+E");
    await main.locator("[data-mode='jobs']").click();
    await main.getByRole("tab", { name: "Bots" }).click();

    await main.getByLabel("Approval policy").selectOption("auto");
    await main.getByLabel("File path").fill("note.md");
    await main.getByLabel("File content").fill("from the bot\n");
    await main.getByRole("button", { name: "Run bot" }).click();
    // The write, then the workspace's own test as the bot's check.
    for (const shown of [/note\.md/, /node test\.js/]) {
      const prompt = main.getByRole("alertdialog");
      await prompt.waitFor();
      assert.match(await prompt.innerText(), shown);
      const confirm = prompt.getByRole("checkbox");
      if (await confirm.count()) await confirm.check();
      await prompt.getByRole("button", { name: "Approve", exact: true }).click();
      await prompt.waitFor({ state: "hidden" });
    }
    await main.waitForSelector("[data-bot-status='failed']");
    assert.match(
      await main.locator("[data-bot-status='failed'] [data-bot-error]").innerText(),
      /The bot's own check of its work failed\. Automatic changes are paused\. Turn off "Pause automatic changes" in Settings → Companion/,
    );
    assert.equal(await main.locator("[data-bot-status='recovering']").count(), 0);
    await context.close();
  });
});
