// The agent mode on the real native commands: a request reads a workspace
// file at once, proposes a write, and the write happens only after the user
// approves it in the approval prompt; a rejected proposal leaves the disk
// as it was.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, servePages, startBridge, until } from "./support.mjs";

let browser, app, bridge, work;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-agent-")));
  mkdirSync(join(work, "docs"));
  writeFileSync(join(work, "docs", "todo.md"), "- ship it\n");
  writeFileSync(join(work, "docs", "keep.md"), "keep me\n");
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

async function agentPage() {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await page.addInitScript(bridge.initScript("main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  bridge.state.dialogOpen = work;
  await page.getByRole("button", { name: "File", exact: true }).click();
  await page.getByRole("menuitem", { name: /Open Folder/ }).click();
  await page.waitForSelector(`[data-explorer-root='${work}']`);
  await until(() => nativeCalls("set_workspace_folders").length > 0, { what: "workspace sync" });
  await page.evaluate(() => (location.hash = "#agent"));
  await page.getByLabel("Request").waitFor();
  return { page, errors };
}

async function propose(page, path, content) {
  await page.getByLabel("Agent", { exact: true }).selectOption("fixer");
  await page.getByLabel("Request").fill("read this file and update file with the new line");
  await page.getByLabel("Current file", { exact: true }).fill(path);
  await page.getByLabel("Content to write").fill(content);
  const reads = nativeCalls("read_file").length;
  await page.getByRole("button", { name: "Run" }).click();
  await page.waitForSelector("[data-agent-run='pending_approval']");
  assert.ok(nativeCalls("read_file").length > reads, "the file was read through the native command");
  assert.equal(await page.locator("[data-agent-call='read_file']").getAttribute("data-agent-call-status"), "ok");
  assert.equal(await page.locator("[data-agent-call='write_file']").getAttribute("data-agent-call-status"), "approval_required");
}

describe("the agent proposes, the user decides", () => {
  it("writes the file after approval and reads it back", async () => {
    const { page, errors } = await agentPage();
    await propose(page, "docs/todo.md", "- ship it\n- test it\n");
    const prompt = page.getByRole("alertdialog");
    await prompt.waitFor();
    // The proposal is shown as text: the diff of the change.
    assert.match(await prompt.innerText(), /\+- test it/);
    assert.equal(readFileSync(join(work, "docs", "todo.md"), "utf8"), "- ship it\n", "nothing written before approval");
    await prompt.getByRole("button", { name: "Approve", exact: true }).click();
    await page.waitForSelector("[data-agent-approval='write_file'][data-agent-settled='yes']");
    assert.match(await page.locator("[data-agent-approval='write_file']").innerText(), /read back and verified/);
    assert.equal(readFileSync(join(work, "docs", "todo.md"), "utf8"), "- ship it\n- test it\n");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("refuses the write after a rejection", async () => {
    const { page, errors } = await agentPage();
    await propose(page, "docs/keep.md", "<img src=x onerror=alert(1)>\n");
    const prompt = page.getByRole("alertdialog");
    await prompt.waitFor();
    // Markup in the proposed content stays text.
    assert.match(await prompt.innerText(), /<img src=x onerror=alert\(1\)>/);
    assert.equal(await page.locator("img[src='x']").count(), 0);
    await prompt.getByRole("button", { name: "Deny", exact: true }).click();
    await page.waitForSelector("[data-agent-approval='write_file'][data-agent-settled='yes']");
    assert.match(await page.locator("[data-agent-approval='write_file']").innerText(), /Not done: Denied by user\./);
    assert.equal(readFileSync(join(work, "docs", "keep.md"), "utf8"), "keep me\n");
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
