// The local model in the real window, on a fresh profile: a model file put
// in the models folder shows up in the Local Model section of the
// integrations hub, starts there with the real llama-server, and the chat
// answers through the local account "zem-local-default" (the window reaches
// the server on whatever port it got). After a restart the saved model comes
// back up by itself, the same account answers again, and the model picked in
// the chat is still the one picked.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { byCss, byLabel, byRole, freshProfile, gone, Key, launchApp, skipFirstRun, startDesktop, until } from "./realWindow.mjs";
import { writeTinyLlama } from "./tinyModel.mjs";

let desktop, app, profile, work;

before(() => {
  desktop = startDesktop();
  profile = freshProfile();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-local-journey-")));
  writeFileSync(join(work, "README.md"), "# Local\n");
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    await profile?.remove();
    desktop?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  }
});

// The hub is a narrow side bar: what is further down is scrolled to first.
async function press(driver, element) {
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element);
  await element.click();
}

async function openChat(driver) {
  const shown = await driver.findElements({ css: "[data-chat-panel]" });
  if (!shown.length || !(await shown[0].isDisplayed())) await (await byCss(driver, ".zem-activitybar button[title='Zemora Agent']", { timeout: 30_000 })).click();
  await byCss(driver, "[data-chat-panel]", { timeout: 30_000 });
  await (await byRole(driver, "tab", "Chat")).click();
}

// Sends a question and waits for the whole answer; the answer's text.
async function ask(driver, text) {
  const before = (await driver.findElements({ css: "[data-chat-message='assistant']" })).length;
  const box = await byLabel(driver, "Message");
  await box.click();
  await box.sendKeys(text, Key.ENTER);
  await until(async () => (await driver.findElements({ css: "[data-chat-message='assistant']" })).length > before, { what: "the answer", timeout: 30_000 });
  await until(async () => !(await driver.findElements({ css: "[data-chat-running]" })).length, { what: "the end of the answer", timeout: 90_000 });
  const errors = await driver.findElements({ css: "[data-chat-message='error']" });
  if (errors.length) throw new Error(`the chat failed: ${await errors.at(-1).getText()}`);
  const answer = (await driver.findElements({ css: "[data-chat-message='assistant']" })).at(-1);
  return answer.getText();
}

// The local account's row of Settings → accounts: its request count.
async function localRequests(driver) {
  await (await byCss(driver, "button[title='Settings']")).click();
  const row = await byCss(driver, "tr[data-account-id='zem-local-default']", { timeout: 30_000 });
  const usage = await (await row.findElement({ css: "[data-field='usage']" })).getText();
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await gone(driver, "[data-accounts-panel]");
  return Number(/^(\d+) req/.exec(usage)?.[1]);
}

describe("the local model", () => {
  it("starts from the Local Model section, answers in the chat, and comes back after a restart", async () => {
    app = await launchApp(desktop, { args: [work], profile });
    let { driver } = app;
    await app.window("main");
    await skipFirstRun(driver);

    // The user drops a model file into the models folder.
    const models = join(profile.env.XDG_DATA_HOME, "com.zemora.desktop", "local-models");
    mkdirSync(models, { recursive: true });
    writeTinyLlama(join(models, "tiny.gguf"));

    // The hub: the built-in server's card says it is not running.
    await (await byCss(driver, ".zem-activitybar button[title='AI Providers & Integrations']")).click();
    const card = await byCss(driver, "[data-provider-card='zem-local']", { timeout: 30_000 });
    await until(async () => (await (await card.findElement({ css: "[data-status-text]" })).getText()) === "Not running", { what: "the local card's status" });
    await press(driver, await byRole(driver, "button", "Set up", { within: card }));
    const section = await byCss(driver, "[data-local-model-entry]");
    const row = await byCss(driver, "[data-local-model-entry] [data-model-file='tiny.gguf']", { timeout: 30_000 });
    await press(driver, await byRole(driver, "button", "Start", { within: row }));
    await byCss(driver, "[data-local-model-phase='ready']", { timeout: 90_000 }).catch(async (e) => {
      throw new Error(`${e.message}\nsection: ${await section.getText()}`);
    });
    assert.match(await section.getText(), /tiny is ready and running locally\./);
    await until(async () => (await (await card.findElement({ css: "[data-status-text]" })).getText()) === "Running", { what: "the local card running" });

    // The chat, with nothing picked, answers on this PC.
    await openChat(driver);
    const answer = await ask(driver, "Say hello");
    assert.equal(answer.trim(), "Hi", "the model's answer");
    assert.equal(await localRequests(driver), 1, "the local account answered");

    // The local account's model, picked in the chat.
    await openChat(driver);
    const picker = await byLabel(driver, "Model", { within: await byCss(driver, "[data-chat-panel]") });
    await picker.click();
    await (await picker.findElement({ css: "option[value='tiny']" })).click();
    await until(async () => (await (await byCss(driver, "[data-chat-model]")).getText()).includes("tiny"), { what: "the picked model" });

    // A restart: the saved model resumes, the account is there and answers.
    await app.quit();
    app = await launchApp(desktop, { args: [work], profile });
    driver = app.driver;
    await app.window("main");
    await openChat(driver);
    assert.equal(await (await byLabel(driver, "Model", { within: await byCss(driver, "[data-chat-panel]") })).getAttribute("value"), "tiny", "the pick survived the restart");
    const again = await ask(driver, "Say hello again");
    assert.equal(again.trim(), "Hi", "the model's answer after the restart");
    assert.equal(await localRequests(driver), 2, "the same local account answered");
  });
});
