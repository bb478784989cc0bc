// The companion's orchestrator reaching the app's workspaces, on the real
// native commands: a request for an app and a routine typed in the
// companion starts the engineer's build and puts a routine in Rudo's flows
// list, both in the main window; "/orchestrate", "/pause" and "/resume"
// typed in the companion and in the coding chat drive one run of the main
// window, which stays paused after its approvals until resumed; a bot asked
// to build an app writes the project builder's files only after one
// approval and is done only when they are on disk, and a file gone before
// its check makes the run fail.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, servePages, startBridge, until } from "./support.mjs";

let browser, app, bridge;
const folders = [];

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  for (const f of folders) rmSync(f, { recursive: true, force: true });
});

function workspace() {
  const work = realpathSync(mkdtempSync(join(tmpdir(), "zem-orchestrator-")));
  folders.push(work);
  mkdirSync(join(work, "notes"));
  writeFileSync(join(work, "package.json"), JSON.stringify({ name: "orchestrator-fixture", private: true, scripts: { test: 'node -e "process.exit(0)"' } }));
  return work;
}

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

// The main window with `work` opened as a user opens a folder.
async function mainWindow(context, work) {
  const page = await context.newPage();
  await page.addInitScript(bridge.initScript("main"));
  await page.addInitScript(() => {
    localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
    localStorage.setItem("zemra_suite_onboarded", "1");
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  const synced = nativeCalls("set_workspace_folders").length;
  bridge.state.dialogOpen = work;
  await page.getByRole("button", { name: "File", exact: true }).click();
  await page.getByRole("menuitem", { name: /Open Folder/ }).click();
  await page.waitForSelector(`[data-explorer-root='${work}']`);
  await until(() => nativeCalls("set_workspace_folders").length > synced, { what: "workspace sync" });
  return { page, errors };
}

// The collapsed notch hides itself after a rest; pointing at the peek bar
// brings it back.
async function wake(page) {
  const peek = page.locator("[data-notch='peek']");
  if (await peek.count()) await peek.hover();
  await page.locator("[data-notch='collapsed']").waitFor();
}

// The companion popup's chat; `say` types a message and returns the reply.
async function companion(context) {
  const page = await context.newPage();
  await page.addInitScript(bridge.initScript("elvy-companion-popup", { firstRun: false }));
  await page.addInitScript(() => localStorage.setItem("zem.holdit.windows-onboarding.seen", "1"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html?panel=elvy-companion-popup`);
  await page.waitForSelector("[data-root-view='elvy-companion-popup']");
  await wake(page);
  await page.getByRole("button", { name: "Expand the companion" }).click();
  await page.getByRole("tab", { name: "Chat" }).click();
  await page.locator("[data-elvy-chat]").waitFor();
  const say = async (text, timeout = 30_000) => {
    const before = await page.locator("[data-chat-role='assistant']").count();
    await page.getByLabel("Message to ELVY").fill(text);
    await page.getByLabel("Message to ELVY").press("Enter");
    await until(async () => (await page.locator("[data-chat-role='assistant']").count()) > before, { what: `the reply to ${text}`, timeout });
    return page.locator("[data-chat-role='assistant']").last().innerText();
  };
  return { page, say, errors };
}

// Answers the approval prompt showing in `page`, as the user would.
async function answer(page, button, expect) {
  const prompt = page.getByRole("alertdialog");
  await prompt.waitFor({ timeout: 20_000 });
  const text = await prompt.innerText();
  if (expect) assert.match(text, expect);
  const confirm = prompt.getByRole("checkbox");
  if (button === "Approve" && (await confirm.count())) await confirm.check();
  await prompt.getByRole("button", { name: button, exact: true }).click();
  await until(async () => (await page.getByRole("alertdialog").count()) === 0 || (await page.getByRole("alertdialog").innerText()) !== text, { what: "the prompt answered" });
  return text;
}

const library = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("zemra.aiRudo.workflowLibrary.v1") ?? '{"workflows":[]}'));

describe("a companion request for an app and a routine", () => {
  it("starts the engineer's build and puts a routine in My Workflows, and says so", { timeout: 120_000 }, async () => {
    const work = workspace();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const { page: main, errors } = await mainWindow(context, work);
    const before = (await library(main)).workflows.length;
    const { say, errors: popupErrors } = await companion(context);
    const reply = await say("build a todo app and automate a daily summary", 90_000);
    assert.match(reply, /^Engineer: (?:started|built|finished) "[^"]+"/m, reply);
    const routine = /^Rudo: Rudo routine "([^"]+)" is in My Workflows \((\d+) steps?, draft\)\.$/m.exec(reply);
    assert.ok(routine, reply);

    // The engineer's build is under way in the main window: its plan is on
    // screen and its files wait for the user's approval there.
    await main.evaluate(() => (location.hash = "#engineer"));
    const title = /^Engineer: \w+ "([^"]+)"/m.exec(reply)[1];
    await main.getByText(`Plan: ${title}`, { exact: false }).first().waitFor();
    const files = await answer(main, "Deny", /src\/App\.jsx/);
    assert.match(files, new RegExp(title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "i"));

    // The flows list holds the routine, as stored and as Rudo shows it.
    const stored = (await library(main)).workflows;
    assert.equal(stored.length, before + 1);
    assert.equal(stored.at(-1).name, routine[1]);
    assert.equal(stored.at(-1).nodes.length, Number(routine[2]));
    await main.evaluate(() => (location.hash = "#rudo"));
    await main.getByRole("button", { name: "My Workflows" }).click();
    await main.getByRole("dialog", { name: "My Workflows" }).getByText(routine[1]).first().waitFor();
    assert.deepEqual([...errors, ...popupErrors], []);
    await context.close();
  });
});

// The run as the main window keeps it.
const run = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("zemra.aiCore.orchestrations") ?? "[]")[0] ?? null);
const stepStatus = async (page, n) => (await run(page))?.steps?.[n - 1]?.status ?? "pending";

// Approves every prompt the main window shows until `done()` holds.
async function approveUntil(page, done, what) {
  await until(
    async () => {
      if (await done()) return true;
      const prompt = page.getByRole("alertdialog");
      if (await prompt.count()) await answer(page, "Approve");
      return false;
    },
    { what, timeout: 30_000, interval: 200 },
  );
}

describe("/orchestrate, /pause and /resume from the companion and the coding chat", () => {
  it("drive one run of the main window, which stays paused after its approvals until resumed", { timeout: 180_000 }, async () => {
    const work = workspace();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const { page: main, errors } = await mainWindow(context, work);
    const { say, errors: popupErrors } = await companion(context);
    await main.getByRole("button", { name: "Zemora Agent" }).click();
    await main.locator("[data-chat-panel]").waitFor();
    await main.getByRole("tab", { name: "Agent", exact: true }).click();
    const send = async (text) => {
      const before = await main.locator("[data-chat-message='assistant']").count();
      await main.getByLabel("Message").fill(text);
      await main.getByLabel("Message").press("Enter");
      await until(async () => (await main.locator("[data-chat-message='assistant']").count()) > before, { what: `the reply to ${text}`, timeout: 30_000 });
      return main.locator("[data-chat-message='assistant']").last().innerText();
    };
    const holds = async (n) => {
      await until(async () => (await stepStatus(main, n)) === "completed", { what: `step ${n} completed` });
      await new Promise((r) => setTimeout(r, 1500));
      const held = await run(main);
      assert.deepEqual([held.status, held.pauseRequested, held.steps[n]?.status ?? "pending"], ["paused", true, "pending"], `held after step ${n}`);
      assert.equal(await main.getByRole("alertdialog").count(), 0, "nothing more asks while paused");
    };

    // Started in the chat; its first step waits for the user's answer.
    const started = await send("/orchestrate fix the notes: write notes/plan.md and check with npm test");
    assert.match(started, /^Orchestration paused at "[^"]+"\..*Answer in the approval prompt to go on\.$/s, started);
    // The companion's pause, asked while the prompt is open, holds the run
    // once it is answered.
    assert.match(await say("/pause"), /^The orchestration waits for your answer on "[^"]+"; after that it stays paused until \/resume\.$/);
    await answer(main, "Approve", /npm test/);
    await holds(1);
    assert.equal(await send("/pause"), "The orchestration is already paused. /resume continues it.");

    // The chat's resume goes on with step 2; the companion pauses it again.
    assert.match(await send("/resume"), /^Resumed\. /);
    await main.getByRole("alertdialog").waitFor({ timeout: 20_000 });
    assert.match(await say("/pause"), /stays paused until \/resume/);
    await approveUntil(main, async () => (await stepStatus(main, 2)) === "completed", "step 2 completed");
    await holds(2);

    // The companion's resume; the Orchestrator view's Resume after the
    // companion paused step 4.
    await main.keyboard.press("Control+Shift+E");
    await main.locator("[data-mode='jobs']").click();
    await main.getByRole("tab", { name: "Orchestrator" }).click();
    assert.match(await say("/resume"), /^Resumed\. /);
    await until(async () => (await stepStatus(main, 4)) === "paused", { what: "step 4 waiting", timeout: 30_000 });
    assert.match(await say("/pause"), /stays paused until \/resume/);
    await approveUntil(main, async () => (await stepStatus(main, 4)) === "completed", "step 4 completed");
    await holds(4);
    assert.equal(await main.locator("[data-orch-step='step-5']").getAttribute("data-status"), "pending");
    await main.locator("[data-orch-pause-requested='yes']").waitFor();
    await main.getByRole("button", { name: "Resume", exact: true }).click();
    await main.locator("[data-orch-status='completed']").waitFor({ timeout: 30_000 });

    // With no run live, a pause says so.
    assert.equal(await say("/pause"), "No orchestration is running. Start one with /orchestrate <task>.");
    assert.deepEqual([...errors, ...popupErrors], []);
    await context.close();
  });
});

describe("a bot asked to build an app", () => {
  async function botsPage(context, work) {
    const { page, errors } = await mainWindow(context, work);
    await page.keyboard.press("Control+Shift+E");
    await page.locator("[data-mode='jobs']").click();
    await page.getByRole("tab", { name: "Bots" }).click();
    return { page, errors };
  }

  async function build(page, request) {
    await page.getByLabel("Bot action").selectOption("build");
    await page.getByLabel("What to build").fill(request);
    await page.getByRole("button", { name: "Run bot" }).click();
    const run = page.locator("[data-bot-run]").filter({ hasText: request }).first();
    await run.waitFor();
    return run;
  }

  // The approval of the project's files: its folder and its files as listed.
  async function approveFiles(page) {
    const text = await answer(page, "Approve", /^Write \d+ files in /m);
    const [, count, folder] = /Write (\d+) files in (.+?):\n/.exec(text);
    const files = [...text.matchAll(/^- (\S+) \(/gm)].map((m) => m[1]);
    assert.equal(files.length, Number(count));
    return { folder, files };
  }

  it("writes the project builder's files after one approval and is done once they are on disk", { timeout: 90_000 }, async () => {
    const work = workspace();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const { page, errors } = await botsPage(context, work);
    const run = await build(page, "build a todo app");
    // The builder's plan shows before anything is written.
    const project = run.locator("[data-bot-project]");
    await project.waitFor();
    assert.match(await project.innerText(), /Stages: Requirement → Architecture → Tasks → Coding → Review → Testing → Summary/);
    const prompt = page.getByRole("alertdialog");
    await prompt.waitFor({ timeout: 20_000 });
    const folder = /Write \d+ files in (.+?):\n/.exec(await prompt.innerText())[1];
    assert.equal(folder, join(work, "test-workspaces", "build-a-todo-app"));
    assert.equal(existsSync(folder), false, "nothing is written before the approval");
    const { files } = await approveFiles(page);
    assert.ok(files.includes("src/App.jsx"), files.join());

    await page.locator("[data-bot-status='completed']").waitFor({ timeout: 30_000 });
    for (const f of files) assert.ok(existsSync(join(folder, f)), `${f} is on disk`);
    const evidence = await run.locator("[data-bot-evidence]").innerText();
    for (const f of files.slice(0, 5)) assert.match(evidence, new RegExp(`✓ Verified artifact: ${f.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} \\(${statSync(join(folder, f)).size} bytes\\)`), evidence);
    assert.match(await run.locator("[data-bot-summary]").innerText(), /successfully verified and completed task/);
    assert.equal((await run.locator("[data-bot-files] [data-written='yes']").count()), files.length);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("fails, never done, when a written file is gone by the time it is checked", { timeout: 90_000 }, async () => {
    const work = workspace();
    // The project's own test makes the check wait for the user.
    const folder = join(work, "test-workspaces", "build-a-notes-app");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "test.js"), "process.exit(0);\n");
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const { page, errors } = await botsPage(context, work);
    const run = await build(page, "build a notes app");
    const { files } = await approveFiles(page);
    assert.ok(files.includes("src/App.jsx"));
    const test = page.getByRole("alertdialog");
    await test.waitFor({ timeout: 20_000 });
    assert.match(await test.innerText(), /node test\.js/);
    assert.ok(existsSync(join(folder, "src", "App.jsx")));
    rmSync(join(folder, "src", "App.jsx"));
    const statuses = new Set();
    await approveUntil(
      page,
      async () => {
        statuses.add(await run.getAttribute("data-bot-status"));
        return (await run.getAttribute("data-bot-status")) === "failed";
      },
      "the run failed",
    );
    assert.ok(!statuses.has("completed"), [...statuses].join());
    assert.match(await run.locator("[data-bot-evidence]").innerText(), /✗ Missing artifact: src\/App\.jsx/);
    assert.equal(await run.locator("[data-bot-error]").innerText(), "Independent verification failed after maximum retries.");
    assert.equal(await run.locator("[data-bot-summary]").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
