// The job engine on the real native commands: a bot writes only after the
// user approves the exact write; a denied shell bot leaves nothing behind;
// "/orchestrate" pauses at its implementation step until both of that
// step's calls are answered, then goes on.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, serveStatic, startBridge, until } from "./support.mjs";

let browser, app, bridge, work;

before(async () => {
  browser = await launchBrowser();
  app = await serveStatic(DIST);
  bridge = await startBridge();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-orch-")));
  mkdirSync(join(work, "notes"));
  writeFileSync(join(work, "package.json"), JSON.stringify({ name: "orch-fixture", private: true, scripts: { test: 'node -e "process.exit(0)"' } }));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

async function jobsPage() {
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
  // The mode switcher, as a user reaches the job engine.
  await page.keyboard.press("Control+Shift+E");
  await page.locator("[data-mode='jobs']").click();
  await page.getByRole("tab", { name: "Bots" }).waitFor();
  return { page, errors };
}

// Answers the prompt that is showing, as the user would.
async function answer(page, button, expect) {
  const prompt = page.getByRole("alertdialog");
  await prompt.waitFor();
  const text = await prompt.innerText();
  if (expect) assert.match(text, expect);
  const confirm = prompt.getByRole("checkbox");
  if (button === "Approve" && (await confirm.count())) await confirm.check();
  await prompt.getByRole("button", { name: button, exact: true }).click();
  return text;
}

describe("bots ask before they act", () => {
  it("writes only after the user approves the write it was shown, and shows its evidence", async () => {
    const { page, errors } = await jobsPage();
    await page.getByLabel("Approval policy").selectOption("auto");
    await page.getByLabel("File path").fill("notes/bot-note.md");
    await page.getByLabel("File content").fill("hello from the bot\n");
    await page.getByRole("button", { name: "Run bot" }).click();
    await page.waitForSelector("[data-bot-status='waiting_approval']");
    assert.equal(existsSync(join(work, "notes", "bot-note.md")), false, "nothing written before approval");
    await answer(page, "Approve", /notes\/bot-note\.md[\s\S]*hello from the bot/);
    await page.waitForSelector("[data-bot-status='completed']");
    assert.equal(readFileSync(join(work, "notes", "bot-note.md"), "utf8"), "hello from the bot\n");
    assert.match(await page.locator("[data-bot-evidence]").innerText(), /Verified artifact: notes\/bot-note\.md \(19 bytes\)/);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("runs nothing when the user denies a shell bot's command", async () => {
    const { page, errors } = await jobsPage();
    await page.getByLabel("Approval policy").selectOption("auto");
    await page.getByLabel("Bot action").selectOption("command");
    await page.getByLabel("Bot command").fill("touch marker.txt");
    const before = nativeCalls("run_command_line").length + nativeCalls("run_tool_command").length;
    await page.getByRole("button", { name: "Run bot" }).click();
    await answer(page, "Deny", /touch marker\.txt/);
    await page.waitForSelector("[data-bot-status='cancelled']");
    assert.match(await page.locator("[data-bot-status='cancelled'] [data-bot-error]").innerText(), /User denied tool approval\./);
    assert.equal(existsSync(join(work, "marker.txt")), false);
    assert.equal(nativeCalls("run_command_line").length + nativeCalls("run_tool_command").length, before, "no command reached the native side");
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe("/orchestrate", () => {
  it("stays paused at step 2 until both of its approvals are answered, then continues", async () => {
    const { page, errors } = await jobsPage();
    await page.getByRole("tab", { name: "Orchestrator" }).click();
    await page.getByLabel("Orchestration request").fill("/orchestrate fix the notes: write notes/plan.md and check with npm test");
    await page.getByLabel("Draft content").fill("the plan\n");
    await page.getByRole("button", { name: "Orchestrate" }).click();
    // The planner's own check asks first.
    await page.waitForSelector("[data-orch-step='step-1'][data-status='paused']");
    await answer(page, "Approve", /npm test/);
    await page.waitForSelector("[data-orch-step='step-2'][data-status='paused']");
    assert.equal(await page.locator("[data-orch-status]").getAttribute("data-orch-status"), "paused");
    await answer(page, "Approve", /notes\/plan\.md/);
    await page.waitForSelector("[data-orch-approval='write_file'][data-status='approved']");
    assert.equal(readFileSync(join(work, "notes", "plan.md"), "utf8"), "the plan\n");
    // One of the step's two calls is still open: the run waits.
    assert.equal(await page.locator("[data-orch-step='step-2']").getAttribute("data-status"), "paused");
    assert.equal(await page.locator("[data-orch-step='step-3']").getAttribute("data-status"), "pending");
    await answer(page, "Approve", /npm test/);
    await page.waitForSelector("[data-orch-step='step-3'][data-status='completed']");
    // The tester's calls ask again; denying one cancels the rest and
    // withdraws the other.
    await page.waitForSelector("[data-orch-step='step-4'][data-status='paused']");
    await answer(page, "Deny");
    await page.waitForSelector("[data-orch-status='cancelled']");
    assert.match(await page.locator("[data-orch-summary]").innerText(), /^Approval rejected for (?:write_file|shell_exec)\. Safe summary only\. 3\/5 steps completed\./);
    await until(async () => (await page.getByRole("alertdialog").count()) === 0, { what: "no approval left open" });
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
