// Background agents and self-healing on the real native commands and the
// fake provider: a paused agent makes no finding and asks the model nothing
// until it is resumed, and the pause outlives a reload; a tool call of the
// coding agent that fails shows in the health view as an incident with its
// secrets removed, and its repair is handed over the same way; a test run
// of the test panel shows in the health view, raises an incident, feeds
// the scan, and the incident is resolved only by a later passing run.
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fakeProvider.mjs";
import { DIST, FRONTEND, addModelAccount, initScriptWithStore, launchBrowser, servePages, startBridge, until, withHostStore } from "./support.mjs";

let browser, app, bridge, fake, work;

const FAILING_TESTS = 'import { expect, test } from "vitest";\ntest("adds", () => expect(1 + 1).toBe(2));\ntest("breaks", () => expect(1 + 1).toBe(3));\n';
const PASSING_TESTS = 'import { expect, test } from "vitest";\ntest("adds", () => expect(1 + 1).toBe(2));\ntest("breaks no more", () => expect(1 + 2).toBe(3));\n';
const GITHUB_TOKEN = "ghp_0123456789abcdefghijABCDEFGH";
const OPENAI_KEY = "sk-live-0123456789abcdefghijkl";
const ACCESS_TOKEN = "ya29-short-lived-771";

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  fake = await startFakeProvider();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-heal-")));
  writeFileSync(join(work, "package.json"), JSON.stringify({ name: "heal", private: true, type: "module" }));
  writeFileSync(join(work, "math.test.js"), FAILING_TESTS);
  writeFileSync(
    join(work, "deploy.js"),
    `console.error(${JSON.stringify(`deploy refused: GITHUB_TOKEN=${GITHUB_TOKEN} OPENAI_API_KEY=${OPENAI_KEY} access_token: ${ACCESS_TOKEN}`)});\nprocess.exit(3);\n`,
  );
  // The project's own vitest: the front end's copy, as an installed dependency.
  symlinkSync(join(FRONTEND, "node_modules"), join(work, "node_modules"));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);
const chatRequests = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));
const call = (tool, args) => `<tool_call>${JSON.stringify({ tool, args })}</tool_call>`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Shows a view of the activity bar; a click on the view already shown
// would hide the side bar instead.
async function showActivity(page, title, shown) {
  if (await shown.isVisible()) return;
  await page.locator(`.zem-activitybar button[title='${title}']`).click();
  await shown.waitFor();
}

async function openWorkspace(page) {
  bridge.state.dialogOpen = work;
  const before = nativeCalls("set_workspace_folders").length;
  await page.getByRole("button", { name: "File", exact: true }).click();
  await page.getByRole("menuitem", { name: /Open Folder/ }).click();
  await showActivity(page, "Explorer", page.locator(`[data-explorer-root='${work}']`));
  await until(() => nativeCalls("set_workspace_folders").length > before, { what: "workspace sync" });
}

// The code workspace with the folder open; with `account`, a model account
// on the fake provider added through Settings first.
async function codePage({ account = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await withHostStore(context);
  const page = await context.newPage();
  await page.addInitScript(initScriptWithStore(bridge, "main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  if (account) await addModelAccount(page, { baseUrl: `${fake.url}/v1`, label: "Healer" });
  await openWorkspace(page);
  return { page, errors };
}

async function toMode(page, mode) {
  await page.keyboard.press("Control+Shift+E");
  await page.locator(`button[data-mode='${mode}']`).click();
}

async function jobsTab(page, tab) {
  await toMode(page, "jobs");
  await page.getByRole("tab", { name: tab }).click();
}

// Runs the workspace's vitest suite in the test panel and waits for its end.
async function runSuite(page) {
  await toMode(page, "code");
  const panel = page.locator("[data-panel='test']");
  await showActivity(page, "Test", panel);
  await panel.getByRole("tab", { name: "Project Suites" }).click();
  await until(async () => (await panel.getByLabel("Test suite").locator("option[value='vitest']").getAttribute("disabled")) === null, { what: "npm found" });
  const runs = nativeCalls("dev_runner_run").length;
  await panel.getByRole("button", { name: "Run tests" }).click();
  await until(() => nativeCalls("dev_runner_run").length > runs, { what: "the run started" });
  await panel.locator("[data-run-outcome]").waitFor({ timeout: 120_000 });
  await until(async () => (await panel.getByRole("button", { name: "Run tests" }).isEnabled()), { what: "the run ended", timeout: 30_000 });
}

describe("background agents", () => {
  it("a paused agent makes no finding and asks the model nothing until resumed, and the pause outlives a reload", async () => {
    writeFileSync(join(work, "math.test.js"), FAILING_TESTS);
    const { page, errors } = await codePage({ account: true });
    fake.clear();
    await jobsTab(page, "Findings");
    const view = page.getByRole("region", { name: "Findings" });
    await view.getByRole("checkbox", { name: "Test Agent asks the model to review each finding" }).check();
    await view.getByRole("button", { name: "Pause background agents" }).click();
    await view.locator("[data-bg-state='paused']").waitFor();
    assert.equal(await view.locator("[data-bg-agent='test_agent']").getAttribute("data-status"), "paused");

    await runSuite(page);
    // Give a late finding or review the time to show.
    await sleep(1_500);
    await jobsTab(page, "Findings");
    assert.equal(await view.locator("[data-finding]").count(), 0, "no finding while paused");
    assert.equal(chatRequests().length, 0, "no model request while paused");

    // The pause is kept: after a reload the agents are still paused.
    await page.goto(`${app.url}/index.html#code`);
    await page.reload();
    await page.waitForSelector("[data-zem-titlebar]");
    await openWorkspace(page);
    await jobsTab(page, "Findings");
    await view.locator("[data-bg-state='paused']").waitFor();
    assert.equal(await view.getByRole("checkbox", { name: "Test Agent asks the model to review each finding" }).isChecked(), true);
    await runSuite(page);
    await sleep(1_000);
    await jobsTab(page, "Findings");
    assert.equal(await view.locator("[data-finding]").count(), 0, "no finding while paused after the reload");
    assert.equal(chatRequests().length, 0, "no model request while paused after the reload");

    await view.getByRole("button", { name: "Resume background agents" }).click();
    await view.locator("[data-bg-state='running']").waitFor();
    fake.script("Check the expected value in the breaks test of math.test.js first.");
    await runSuite(page);
    await jobsTab(page, "Findings");
    const finding = view.locator("[data-finding='test_failure']");
    await finding.waitFor();
    assert.deepEqual(await finding.allInnerTexts(), ["warning · Test Agent: Test failure detected (1 failed)"]);
    const review = view.locator("[data-finding-review='done']");
    await review.waitFor({ timeout: 30_000 });
    assert.equal(await review.innerText(), "Test Agent's review: Check the expected value in the breaks test of math.test.js first.");
    assert.equal(chatRequests().length, 1, "one review, by the one agent that found it");
    assert.match(JSON.stringify(chatRequests()[0].body), /Test failure detected \(1 failed\)/);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe("self-healing", () => {
  it("a failing tool call of the coding agent shows as an incident with its secrets removed, and its repair goes to the agent the same way", async () => {
    const { page, errors } = await codePage({ account: true });
    fake.clear();
    fake.script(call("Bash", { command: "node deploy.js" }), "The deploy script failed.");
    await page.evaluate(() => (location.hash = "#agent"));
    await page.getByLabel("Coding task").fill("Run the deploy script");
    await page.getByRole("button", { name: "Start task" }).click();
    const prompt = page.getByRole("alertdialog", { name: "Approve this action?" });
    await prompt.waitFor();
    assert.equal(await prompt.locator("[data-approval=command]").textContent(), "node deploy.js");
    const confirm = prompt.getByRole("checkbox");
    if (await confirm.count()) await confirm.check();
    await prompt.getByRole("button", { name: "Approve", exact: true }).click();
    await page.locator("[data-agent-tool='Bash'][data-agent-tool-status='error']").waitFor({ timeout: 30_000 });
    await page.locator("[data-coding-agent-status='done']").waitFor({ timeout: 30_000 });

    await jobsTab(page, "Health");
    const view = page.getByRole("region", { name: "Workspace health" });
    const incident = view.locator("[data-incident='tool_failure']");
    await incident.waitFor();
    const shown = await incident.locator("[data-incident-message]").innerText();
    assert.equal(
      shown,
      "medium · tool failure · detected: The coding agent's Bash call failed (node deploy.js): deploy refused: GITHUB_TOKEN=[REDACTED_SECRET] OPENAI_API_KEY=[REDACTED_SECRET] access_token: [REDACTED_SECRET]",
    );
    const all = await view.innerText();
    for (const secret of [GITHUB_TOKEN, OPENAI_KEY, ACCESS_TOKEN]) assert.ok(!all.includes(secret), `${secret} shown`);

    const sent = chatRequests().length;
    await incident.getByRole("button", { name: "Ask the coding agent to repair" }).click();
    const box = page.getByLabel("Message", { exact: true });
    await box.waitFor();
    const asked = await box.inputValue();
    assert.match(asked, /^Repair this workspace health issue: The coding agent's Bash call failed \(node deploy\.js\)/);
    assert.match(asked, /What the failure printed \(secrets removed\):\ndeploy refused: GITHUB_TOKEN=\[REDACTED_SECRET\]/);
    assert.match(asked, /Show the change for my approval before writing any file or running any command\.$/);
    for (const secret of [GITHUB_TOKEN, OPENAI_KEY, ACCESS_TOKEN]) assert.ok(!asked.includes(secret), `${secret} handed to the agent`);
    // Handing over sent nothing.
    await sleep(500);
    assert.equal(chatRequests().length, sent);

    await jobsTab(page, "Health");
    const note = view.locator("[data-incident='tool_failure'] [data-incident-note]");
    assert.equal(await note.innerText(), "Repair handed to the coding agent (attempt 1 of 3).");
    assert.equal(await view.locator("[data-incident='tool_failure']").getAttribute("data-state"), "repair_requested");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("a test panel run shows in the health view and raises an incident that only a later passing run resolves", async () => {
    writeFileSync(join(work, "math.test.js"), FAILING_TESTS);
    const { page, errors } = await codePage();
    await runSuite(page);
    await jobsTab(page, "Health");
    const view = page.getByRole("region", { name: "Workspace health" });
    const result = view.locator("[data-health-result='test']");
    await result.waitFor();
    assert.equal(await result.getAttribute("data-status"), "failed");
    assert.match(await result.innerText(), /^failed · Vitest \(1 passed, 1 failed\) · exit 1: .+ · test panel$/);
    const incident = view.locator("[data-incident='test_failure']");
    await incident.waitFor();
    assert.equal(await incident.getAttribute("data-state"), "detected");
    assert.match(await incident.locator("[data-incident-message]").innerText(), /^high · test failure · detected: Vitest failed \(1 failed\)/);

    // The scan counts the failing suite among the workspace's issues.
    await view.getByRole("button", { name: "Scan workspace" }).click();
    await view.locator("[data-health-score]").waitFor();
    assert.ok((await view.locator("[data-issue]").allInnerTexts()).includes("critical: 1 tests failed."));

    writeFileSync(join(work, "math.test.js"), PASSING_TESTS);
    await runSuite(page);
    await jobsTab(page, "Health");
    await view.locator("[data-health-result='test'][data-status='passed']").waitFor();
    assert.match(await view.locator("[data-health-result='test']").first().innerText(), /^passed · Vitest \(2 passed, 0 failed\) · test panel$/);
    const resolved = view.locator("[data-incident='test_failure'][data-state='resolved']");
    await resolved.waitFor();
    assert.equal(await resolved.locator("[data-incident-note]").innerText(), "Resolved: Vitest passed on a later run.");
    assert.equal(await resolved.getByRole("button", { name: "Ask the coding agent to repair" }).count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
