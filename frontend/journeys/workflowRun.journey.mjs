// A workflow in the real window: Manual Trigger → HTTP Request to a service
// on loopback → Zemora Agent on a fake provider the user adds in Accounts →
// an HTTP step that sends both outputs on. The run's outputs are read on the
// canvas, and they, the nodes and the connections are still there after a
// reload of the page and after the program is closed and opened again.
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../e2e/fakeProvider.mjs";
import { recordingServer } from "../e2e/support.mjs";
import { addAccountFromSettings, By, byCss, byLabel, byRole, gone, launchApp, skipFirstRun, startDesktop, typeInto, until } from "./realWindow.mjs";

let desktop, app, fake, service, work;

const REPLY = "Three items, all greeting you.";

before(async () => {
  desktop = startDesktop();
  fake = await startFakeProvider();
  service = await recordingServer(({ method, path }) =>
    method === "GET" && path === "/v1/items"
      ? { status: 200, body: { greeting: "hello from loopback", count: 3 } }
      : method === "POST" && path === "/v1/report"
        ? { status: 200, body: { stored: true } }
        : { status: 404, body: { error: "not found" } },
  );
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-flow-journey-")));
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    await fake?.close();
    await service?.close();
    desktop?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  }
});

const node = (driver, label) => byCss(driver, `.rudo-node[data-node-label='${label}']`);

async function openEditor(driver) {
  await (await byRole(driver, "button", "Zemora Rudo", { within: await byCss(driver, "nav[aria-label='Modes']") })).click();
  await byCss(driver, "aside[aria-label='Node library']", { timeout: 30_000 });
}

async function addFromLibrary(driver, search, name) {
  await typeInto(await byLabel(driver, "Search nodes and templates"), search);
  await (await byRole(driver, "button", `Add ${name}`)).click();
}

async function outputOf(driver, label) {
  await (await node(driver, label)).click();
  await (await byRole(driver, "tab", "Output")).click();
  return (await byCss(driver, "[aria-label='Node output']")).getText();
}

async function expectFlowShown(driver) {
  await (await byRole(driver, "button", "Fit flow", { within: await byRole(driver, "toolbar", "Workflow") })).click();
  for (const label of ["Start", "Fetch items", "Summarise", "Report"]) assert.ok(await (await node(driver, label)).isDisplayed(), `${label} is drawn`);
  assert.equal((await driver.findElements(By.css(".react-flow__edge"))).length, 3);
}

describe("a workflow in the real window", () => {
  it("passes data from an HTTP step and an AI step on, and keeps the outputs", async (t) => {
    t.after(async () => {
      if (t.passed === false && app) writeFileSync("/tmp/wf-journey.png", await app.driver.takeScreenshot(), "base64");
    });
    fake.script(REPLY);
    app = await launchApp(desktop, { args: [work] });
    let { driver } = app;
    await app.window("main");

    await skipFirstRun(driver);

    // The account for the AI step, added from the Accounts screen.
    await addAccountFromSettings(driver, { provider: "chatgpt", label: "Loopback", apiKey: "sk-live-journey-bbbbbbbbbbbbbbbb", baseUrl: `${fake.url}/v1`, model: "gpt-4o" });

    // A new flow, built from the library: each node lands beside the one
    // before and is connected to it.
    await openEditor(driver);
    await (await byRole(driver, "button", "New", { within: await byRole(driver, "toolbar", "Workflow") })).click();
    await gone(driver, ".rudo-node");
    await typeInto(await byLabel(driver, "Workflow name"), "Loopback report");
    await addFromLibrary(driver, "manual", "Manual Trigger");
    await typeInto(await byLabel(driver, "Node label"), "Start");
    await addFromLibrary(driver, "http request", "HTTP Request");
    await typeInto(await byLabel(driver, "Node label"), "Fetch items");
    await typeInto(await byLabel(driver, "URL"), `${service.url}/v1/items`);
    await addFromLibrary(driver, "zemora agent", "Zemora Agent");
    await typeInto(await byLabel(driver, "Node label"), "Summarise");
    await typeInto(await byLabel(driver, "Prompt"), "Summarise {{input.body.count}} items that say {{input.body.greeting}}.");
    await addFromLibrary(driver, "http request", "HTTP Request");
    await typeInto(await byLabel(driver, "Node label"), "Report");
    const method = await byLabel(driver, "Method");
    await method.click();
    await (await method.findElement(By.xpath(".//option[.='POST']"))).click();
    await typeInto(await byLabel(driver, "URL"), `${service.url}/v1/report`);
    await typeInto(await byLabel(driver, "Body"), '{"greeting":"{{nodes.Fetch items.output.body.greeting}}","summary":"{{ai.output}}"}');
    await expectFlowShown(driver);

    await (await byRole(driver, "button", "Run", { within: await byRole(driver, "toolbar", "Workflow") })).click();
    const log = await byRole(driver, "log", "Task log");
    await until(async () => (await log.getText()).includes("Rudo completed."), { timeout: 60_000, what: "the run to complete" });

    const report = service.requests.find((r) => r.method === "POST" && r.path === "/v1/report");
    assert.ok(report, "the last step reached the service");
    assert.deepEqual(JSON.parse(report.body), { greeting: "hello from loopback", summary: REPLY });
    const asked = fake.requests.find((r) => r.path.endsWith("/chat/completions"));
    assert.match(JSON.stringify(asked.body.messages), /Summarise 3 items that say hello from loopback\./);
    // The step's instructions go as the provider's system message.
    assert.deepEqual(asked.body.messages[0], { role: "system", content: "You are the Zemora Agent executing one node inside a visual workflow. Return a concise, structured result for downstream nodes." });

    // Every node is still drawn after the run, and each one's output reads back.
    await expectFlowShown(driver);
    assert.match(await outputOf(driver, "Fetch items"), /hello from loopback/);
    assert.match(await outputOf(driver, "Summarise"), new RegExp(REPLY));
    assert.match(await outputOf(driver, "Report"), /"stored": true/);

    // A reload of the page, then the program closed and opened again.
    await driver.navigate().refresh();
    await openEditor(driver);
    await byCss(driver, ".rudo-node[data-node-label='Start']");
    await expectFlowShown(driver);
    assert.match(await outputOf(driver, "Summarise"), new RegExp(REPLY));

    const profile = app.profile;
    await app.quit();
    app = await launchApp(desktop, { args: [work], profile });
    driver = app.driver;
    await app.window("main");
    await openEditor(driver);
    await byCss(driver, ".rudo-node[data-node-label='Start']");
    await expectFlowShown(driver);
    assert.equal(await (await byLabel(driver, "Workflow name")).getAttribute("value"), "Loopback report");
    assert.match(await outputOf(driver, "Fetch items"), /hello from loopback/);
    assert.match(await outputOf(driver, "Report"), /"stored": true/);
  });
});
