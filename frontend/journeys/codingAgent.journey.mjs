// The coding agent in the real window, against an OpenAI-compatible
// provider on loopback that the user adds through the Accounts screen: the
// agent proposes a Write, the approval prompt shows its diff, nothing is
// written until the user approves, the file on disk then holds the new
// text, and Undo puts the old text back. A file the agent creates is gone
// from disk after Undo, and a PNG the user attaches in the chat reaches the
// provider's request as its own image part.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { requestImages, startFakeProvider, writePng } from "../e2e/fakeProvider.mjs";
import { By, Key, addAccountFromSettings, byCss, byLabel, byRole, launchApp, skipFirstRun, startDesktop, typeInto, until } from "./realWindow.mjs";

let desktop, app, fake, work;

const BEFORE = "- ship it\n";
const AFTER = "- ship it\n- test it\n";
const call = (tool, args) => `<tool_call>${JSON.stringify({ tool, args })}</tool_call>`;

before(async () => {
  desktop = startDesktop();
  fake = await startFakeProvider();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-agent-journey-")));
  mkdirSync(join(work, "docs"));
  writeFileSync(join(work, "docs", "todo.md"), BEFORE);
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    await fake?.close();
    desktop?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  }
});

const chatRequests = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));

describe("the coding agent", () => {
  it("writes a file only after approval, and Undo puts it back", async () => {
    fake.script(call("Write", { path: "docs/todo.md", content: AFTER }), "Added the test step to docs/todo.md.");
    app = await launchApp(desktop, { args: [work] });
    const { driver } = app;
    await app.window("main");

    // Past the first-run screens the quick way a user can take.
    await skipFirstRun(driver);
    await byCss(driver, `[data-explorer-root='${work}'] [data-path='docs']`, { timeout: 30_000 });

    // The account, added from the Accounts screen.
    await addAccountFromSettings(driver, { provider: "chatgpt", label: "Loopback", apiKey: "sk-live-journey-aaaaaaaaaaaaaaaa", baseUrl: `${fake.url}/v1`, model: "gpt-4o" });

    // The Agent tab, a task, and the proposal with its diff.
    await (await byRole(driver, "button", "Agent", { within: await byCss(driver, "nav[aria-label='Modes']") })).click();
    await typeInto(await byLabel(driver, "Coding task"), "Add a test step to docs/todo.md");
    await (await byRole(driver, "button", "Start task")).click();
    const prompt = await byRole(driver, "alertdialog", "Approve this action?", { timeout: 30_000 });
    assert.equal(await (await prompt.findElement({ css: "[data-approval=tool]" })).getText(), "Write");
    assert.equal(await (await prompt.findElement({ css: "[data-approval=path]" })).getText(), join(work, "docs", "todo.md"));
    const diff = await (await prompt.findElement({ css: "[data-approval=preview]" })).getText();
    assert.match(diff, /^\+- test it$/m);
    assert.equal(readFileSync(join(work, "docs", "todo.md"), "utf8"), BEFORE, "nothing written before the answer");
    assert.ok(chatRequests().length >= 1, "the model was asked through the page");

    await (await byRole(driver, "button", "Approve", { within: prompt })).click();
    await byCss(driver, "[data-coding-agent-status='done']", { timeout: 30_000 });
    assert.equal(readFileSync(join(work, "docs", "todo.md"), "utf8"), AFTER);

    // Undo, from the list of changed files.
    const row = await byCss(driver, "[data-changed-file='docs/todo.md']");
    await (await byRole(driver, "button", "Undo", { within: row })).click();
    await byCss(driver, "[data-changed-file='docs/todo.md'][data-undo-state='restored']");
    assert.equal(readFileSync(join(work, "docs", "todo.md"), "utf8"), BEFORE);
    assert.equal(fake.pending(), 0, "the model's whole script was used");
    await until(() => chatRequests().length >= 2, { what: "the write's result going back to the model" });
  });

  it("Undo removes a file the agent created", async () => {
    const { driver } = app;
    const created = join(work, "docs", "release.md");
    fake.script(call("Write", { path: "docs/release.md", content: "# Release notes\n" }), "Created docs/release.md.");
    await typeInto(await byLabel(driver, "Coding task"), "Start release notes in docs/release.md");
    await (await byRole(driver, "button", "Start task")).click();
    const prompt = await byRole(driver, "alertdialog", "Approve this action?", { timeout: 30_000 });
    assert.equal(await (await prompt.findElement({ css: "[data-approval=path]" })).getText(), created);
    await (await byRole(driver, "button", "Approve", { within: prompt })).click();
    await until(() => existsSync(created), { what: "the new file on disk", timeout: 30_000 });
    await byCss(driver, "[data-coding-agent-status='done']", { timeout: 30_000 });

    const row = await byCss(driver, "[data-changed-file='docs/release.md']");
    await (await byRole(driver, "button", "Undo", { within: row })).click();
    await byCss(driver, "[data-changed-file='docs/release.md'][data-undo-state='restored']");
    assert.equal(existsSync(created), false, "the file the agent created is gone from disk");
    assert.equal(fake.pending(), 0);
  });

  it("a PNG attached in the chat reaches the provider as an image", async () => {
    const { driver } = app;
    const png = join(tmpdir(), `zem-journey-shot-${process.pid}.png`);
    const bytes = writePng(png, { width: 3, height: 3, rgb: [0, 128, 255] });
    try {
      fake.clear();
      fake.script("A blue square.");
      // The Code mode's Zemora Agent activity holds the chat panel.
      await (await byRole(driver, "button", "Code", { within: await byCss(driver, "nav[aria-label='Modes']") })).click();
      await (await byRole(driver, "button", "Zemora Agent")).click();
      await byCss(driver, "[data-chat-panel]");
      await (await byRole(driver, "tab", "Chat")).click();
      // What the file chooser hands the page once the user picked the file.
      // (The input itself stays hidden behind the Attach button.)
      await byRole(driver, "button", "Attach");
      await (await driver.findElement(By.css("input[aria-label='Attach files']"))).sendKeys(png);
      await byCss(driver, "ul[aria-label='Attachments'] li", { timeout: 15_000 });
      await typeInto(await byLabel(driver, "Message"), "What colour is this?");
      await (await byLabel(driver, "Message")).sendKeys(Key.ENTER);
      await until(() => chatRequests().some((r) => requestImages(r.body).length), { what: "the request with the image", timeout: 30_000 });
      const [image] = requestImages(chatRequests().find((r) => requestImages(r.body).length).body);
      assert.deepEqual([image.format, image.mime, image.data], ["image_url", "image/png", bytes]);
    } finally {
      rmSync(png, { force: true });
    }
  });
});
