// A provider of one's own at an address the app's page policy does not list:
// the user adds its account in Settings, is told what it needs, allows the
// address in the desktop's own dialog (declining first changes nothing), the
// window loads again and the account answers, and after a restart it still
// does, with nothing to allow again.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../e2e/fakeProvider.mjs";
import { recordingServer } from "../e2e/support.mjs";
import { byCss, byLabel, byRole, gone, launchApp, skipFirstRun, startDesktop, typeInto, until } from "./realWindow.mjs";

let desktop, app, fake, service;

before(async () => {
  desktop = startDesktop();
  // Loopback, but not an address the policy admits on every port.
  fake = await startFakeProvider({ host: "127.0.0.2" });
  service = await recordingServer(({ method, path }) => (method === "GET" && path === "/v1/items" ? { status: 200, body: { greeting: "hello from the lab" } } : { status: 404, body: {} }), { host: "127.0.0.3" });
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    await fake?.close();
    await service?.close();
    desktop?.stop();
  }
});

// The desktop's own question, answered with the keyboard as a user would:
// Escape declines, Alt+A allows.
function answerAllowDialog(keys) {
  const env = { ...process.env, ...desktop.env };
  const xdo = (...args) => execFileSync("xdotool", args, { env, encoding: "utf8" });
  const deadline = Date.now() + 20_000;
  for (;;) {
    let found = [];
    try {
      found = xdo("search", "--onlyvisible", "--name", "^Allow a network address$").trim().split("\n").filter(Boolean);
    } catch {}
    if (found.length) {
      xdo("windowactivate", "--sync", found[0]);
      xdo("key", "--clearmodifiers", keys);
      return;
    }
    if (Date.now() > deadline) throw new Error("the dialog asking to allow the address did not appear");
    execFileSync("sleep", ["0.2"]);
  }
}

const form = (driver) => byRole(driver, "group", "Add an account");

// The settings scroll: what is below is scrolled to before it is clicked,
// as a user scrolls down to it.
async function press(driver, element) {
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element);
  await element.click();
}

async function openSettings(driver) {
  await (await byCss(driver, "button[title='Settings']")).click();
  await byCss(driver, "[data-accounts-panel]");
}

async function ask(driver, text) {
  const prompt = await byLabel(driver, "Chat prompt");
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", prompt);
  await typeInto(prompt, text);
  await press(driver, await byRole(driver, "button", "Send"));
}

const chatRequests = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));

describe("an address the user allows", () => {
  it("is asked for in the desktop's dialog, joins after a reload and stays allowed after a restart", async (t) => {
    t.after(async () => {
      if (t.passed === false && app) writeFileSync("/tmp/allow-origin-journey.png", await app.driver.takeScreenshot(), "base64");
    });
    app = await launchApp(desktop);
    let { driver } = app;
    await app.window("main");
    await skipFirstRun(driver);
    const stored = join(app.profile.env.XDG_CONFIG_HOME, "com.zemora.desktop", "allowed-origins.json");

    await openSettings(driver);
    let f = await form(driver);
    const provider = await byLabel(driver, "Provider", { within: f });
    await provider.click();
    await (await provider.findElement({ css: "option[value='__custom']" })).click();
    await typeInto(await byLabel(driver, "Custom provider name", { within: f }), "Lab Box");
    await typeInto(await byLabel(driver, "Account label", { within: f }), "Lab");
    await typeInto(await byLabel(driver, "API key", { within: f }), "lab-key-dddddddddddddddd");
    await typeInto(await byLabel(driver, "Base address", { within: f }), `${fake.url}/v1`);
    await typeInto(await byLabel(driver, "Model", { within: f }), "lab-model");
    await press(driver, await byRole(driver, "button", "Add account", { within: f }));
    await byCss(driver, "tr[data-account-label='Lab']");
    assert.equal(await (await byRole(driver, "status", undefined, { within: f })).getText(), `Zemora reaches ${fake.url} only after you allow it: use "Allow ${fake.url}…" below.`);

    // Before it is allowed nothing is sent there.
    await ask(driver, "hi");
    await until(async () => /provider_custom_origins|could not be reached|may not reach/.test(await (await byCss(driver, "[data-accounts-panel]")).getText()), { what: "the refusal in the chat" });
    assert.equal(chatRequests().length, 0);

    // Declined: the address stays out and nothing is stored.
    const allowButton = () => byRole(driver, "button", `Allow ${fake.url}…`);
    await press(driver, await allowButton());
    answerAllowDialog("Escape");
    await byCss(driver, `[data-allow-origin='${fake.url}'][data-allow-state='declined']`);
    assert.equal(existsSync(stored), false);

    // Allowed: stored, and the window loads again to take it.
    await press(driver, await allowButton());
    answerAllowDialog("alt+a");
    await byCss(driver, `[data-allow-origin='${fake.url}'][data-allow-state='allowed']`);
    assert.deepEqual(JSON.parse(readFileSync(stored, "utf8")), [fake.url]);
    await press(driver, await byRole(driver, "button", "Reload now"));
    await gone(driver, "[data-accounts-panel]", { timeout: 30_000 });
    await byCss(driver, "[data-zem-titlebar]", { timeout: 30_000 });

    await openSettings(driver);
    await ask(driver, "hi");
    await until(async () => (await (await byCss(driver, "[aria-label='Chat reply']")).getText()) === "Hello from lab-model: hi", { timeout: 30_000, what: "the reply from the allowed address" });
    assert.equal(chatRequests().length, 1);

    // A restart: the address is still allowed and the form no longer asks.
    const profile = app.profile;
    await app.quit();
    app = await launchApp(desktop, { profile });
    driver = app.driver;
    await app.window("main");
    await openSettings(driver);
    await ask(driver, "again");
    await until(async () => (await (await byCss(driver, "[aria-label='Chat reply']")).getText()) === "Hello from lab-model: again", { timeout: 30_000, what: "the reply after the restart" });
    f = await form(driver);
    const again = await byLabel(driver, "Provider", { within: f });
    await again.click();
    await (await again.findElement({ css: "option[value='__custom']" })).click();
    await typeInto(await byLabel(driver, "Base address", { within: f }), `${fake.url}/v1`);
    assert.equal((await driver.findElements({ css: `[data-allow-origin='${fake.url}']` })).length, 0, "nothing left to allow");
  });

  it("lets a workflow step reach a service once the user allows it from the step's output", async (t) => {
    t.after(async () => {
      if (t.passed === false && app) writeFileSync("/tmp/allow-origin-flow-journey.png", await app.driver.takeScreenshot(), "base64");
    });
    await app?.quit({ keepProfile: false });
    app = await launchApp(desktop);
    const { driver } = app;
    await app.window("main");
    await skipFirstRun(driver);

    const openEditor = async () => {
      await (await byRole(driver, "button", "Zemora Rudo", { within: await byCss(driver, "nav[aria-label='Modes']") })).click();
      await byCss(driver, "aside[aria-label='Node library']", { timeout: 30_000 });
    };
    const add = async (search, name, label) => {
      await typeInto(await byLabel(driver, "Search nodes and templates"), search);
      await (await byRole(driver, "button", `Add ${name}`)).click();
      await typeInto(await byLabel(driver, "Node label"), label);
    };
    const run = async (outcome) => {
      await (await byRole(driver, "button", "Run", { within: await byRole(driver, "toolbar", "Workflow") })).click();
      const log = await byRole(driver, "log", "Task log");
      await until(async () => (await log.getText()).includes(outcome), { timeout: 60_000, what: outcome });
    };
    const output = async () => {
      await (await byRole(driver, "button", "Fit flow", { within: await byRole(driver, "toolbar", "Workflow") })).click();
      await (await byCss(driver, ".rudo-node[data-node-label='Fetch']")).click();
      await (await byRole(driver, "tab", "Output")).click();
      return byCss(driver, "[aria-label='Node output']");
    };

    await openEditor();
    await (await byRole(driver, "button", "New", { within: await byRole(driver, "toolbar", "Workflow") })).click();
    await gone(driver, ".rudo-node");
    await typeInto(await byLabel(driver, "Workflow name"), "Lab items");
    await add("manual", "Manual Trigger", "Start");
    await add("http request", "HTTP Request", "Fetch");
    await typeInto(await byLabel(driver, "URL"), `${service.url}/v1/items`);

    // Refused by the page policy: the step says so, and nothing was sent.
    await run("Rudo halted.");
    await output();
    const refusal = await byRole(driver, "alert", { match: `^This step may not reach ${service.url.replace(/[.]/g, "\\.")}` });
    assert.match(await refusal.getText(), /Allow/);
    assert.equal(service.requests.length, 0);

    await press(driver, await byRole(driver, "button", `Allow ${service.url}…`));
    answerAllowDialog("alt+a");
    await byCss(driver, `[data-allow-origin='${service.url}'][data-allow-state='allowed']`);
    await press(driver, await byRole(driver, "button", "Reload now"));
    await byCss(driver, "[data-zem-titlebar]", { timeout: 30_000 });

    // The flow was kept; run again, the step reaches the service.
    await openEditor();
    await byCss(driver, ".rudo-node[data-node-label='Start']");
    await run("Rudo completed.");
    assert.deepEqual(service.requests.map((r) => `${r.method} ${r.path}`).filter((r) => r !== "OPTIONS /v1/items"), ["GET /v1/items"]);
    assert.match(await (await output()).getText(), /hello from the lab/);
  });
});
