// The job engine on the real native commands: a bot writes only after the
// user approves the exact write; a denied shell bot leaves nothing behind;
// "/orchestrate" pauses at its implementation step until both of that
// step's calls are answered, then goes on; the health scan reads the
// workspace as it is and hands a repair to the coding agent only as text;
// a write to a critical file becomes a finding of each agent that watches
// it, and one bell entry; a bot on the cloud runner runs an approved command
// remotely with the session's bearer token, and nothing when denied or
// signed out.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, initScriptWithStore, launchBrowser, recordingServer, servePages, startBridge, until, withHostStore } from "./support.mjs";

let browser, app, bridge, work;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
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

// The job engine as a user reaches it; with `account`, signed in to the
// account service at that address with that session token.
async function jobsPage(account = null) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  if (account) {
    await context.addInitScript((base) => (window.__ZEMORA_CONFIG__ = { apiBase: base }), account.url);
    const store = await withHostStore(context);
    store.files.set("secure.bin", new Map([["zem-auth-token", account.token]]));
    await context.addInitScript(initScriptWithStore(bridge, "main"));
  }
  const page = await context.newPage();
  if (!account) await page.addInitScript(bridge.initScript("main"));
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

describe("the job engine screen", () => {
  it("shows its tabs as one row above the chosen view", async () => {
    const { page, errors } = await jobsPage();
    const box = (locator) => locator.evaluate((el) => JSON.parse(JSON.stringify(el.getBoundingClientRect())));
    const strip = await box(page.getByRole("tablist", { name: "Job engine" }));
    const view = await box(page.locator("[data-mode-screen='jobs'] [role='tabpanel']"));
    const tabs = await Promise.all((await page.getByRole("tablist", { name: "Job engine" }).getByRole("tab").all()).map(box));
    assert.equal(tabs.length, 8);
    assert.equal(new Set(tabs.map((t) => Math.round(t.top))).size, 1, "the tabs share one line");
    assert.ok(view.top >= strip.bottom - 1, "the view lies below the tabs");
    assert.ok(view.width > strip.width * 0.9 && view.left <= strip.left + 1, "the view is as wide as the strip");
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe("the job tracker", () => {
  it("matches a job against the saved profile, keeps the search rules, and deletes a job", async () => {
    const { page, errors } = await jobsPage();
    await page.getByRole("tab", { name: "Job tracker" }).click();
    const vault = page.getByRole("form", { name: "Profile Vault" });
    await vault.getByLabel("Résumé").fill("Frontend developer building React and TypeScript interfaces with tests");
    await vault.getByLabel("Skills (comma-separated)").fill("React, TypeScript, Go");
    await vault.getByRole("button", { name: "Save profile" }).click();
    await page.getByRole("status").filter({ hasText: "The profile saved." }).waitFor();
    const rules = page.getByRole("form", { name: "Search Rules" });
    await rules.getByLabel("Target roles (comma-separated)").fill("Frontend engineer, UI engineer");
    await rules.getByLabel("Match threshold").fill("70");
    await rules.getByRole("button", { name: "Save search rules" }).click();
    await page.getByRole("status").filter({ hasText: "The search rules saved." }).waitFor();

    await page.getByLabel("Job title").fill("UI engineer");
    await page.getByLabel("Description").fill("Build React interfaces in TypeScript with tests");
    await page.getByRole("button", { name: "Add job" }).click();
    const job = page.locator("[data-job]").filter({ hasText: "UI engineer" });
    await job.waitFor();
    // Four of the description's five words are in the résumé (80) and two
    // of the three skills in the description (2 × 6).
    assert.match(await job.innerText(), /match 92\b/);

    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zemra.jobEngine.v1")));
    assert.deepEqual(stored.profile.skills, ["React", "TypeScript", "Go"]);
    assert.deepEqual([stored.searchRules.targetRoles, stored.searchRules.matchThreshold], [["Frontend engineer", "UI engineer"], 70]);
    assert.equal(stored.jobs.length, 1);

    await job.getByRole("button", { name: "Delete UI engineer" }).click();
    await until(async () => (await page.locator("[data-job]").count()) === 0, { what: "the job gone" });
    assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem("zemra.jobEngine.v1")))).jobs.length, 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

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

describe("workspace health and background findings", () => {
  it("the scan names the workspace's real faults, a repair goes to the coding agent as text, and a critical write becomes findings and bell entries", async () => {
    mkdirSync(join(work, "src"), { recursive: true });
    writeFileSync(join(work, "src", "app.js"), 'import pad from "lodash";\nimport { view } from "./missing.js";\nconsole.log(pad, view);\n');
    const manifest = JSON.stringify({
      name: "orch-fixture",
      private: true,
      scripts: { test: 'node -e "process.exit(0)"', build: "node -e \"console.error('error: the build broke'); process.exit(1)\"" },
      dependencies: { "left-pad": "1.3.0" },
    });
    writeFileSync(join(work, "package.json"), manifest);
    const { page, errors } = await jobsPage();
    await page.getByRole("tab", { name: "Health" }).click();
    await page.getByRole("button", { name: "Scan workspace" }).click();
    const report = page.locator("[data-health-score]");
    await report.waitFor();
    const issues = await page.locator("[data-issue]").allInnerTexts();
    assert.ok(issues.includes("critical: Missing package dependency: lodash"), issues.join("\n"));
    assert.ok(issues.includes(`critical: Broken relative import: ./missing.js (${work}/src/app.js)`), issues.join("\n"));
    assert.ok(issues.some((t) => t.startsWith("warning: Potentially unused dependency: left-pad")), issues.join("\n"));
    const critical = issues.filter((t) => t.startsWith("critical:")).length;
    const warnings = issues.length - critical;
    assert.equal(await report.getAttribute("data-health-score"), String(Math.max(0, 100 - 20 * critical - 7 * warnings)));
    // Reading changed nothing.
    assert.equal(readFileSync(join(work, "package.json"), "utf8"), manifest);

    // The focus keeps the import repair only; handing it over fills the
    // agent's message box and sends nothing.
    await page.getByLabel(/^Focus/).fill("imports");
    await page.getByRole("button", { name: "Scan workspace" }).click();
    // The first scan's proposals stay on screen until the second one ends.
    await page.waitForFunction(
      () => document.querySelectorAll("[data-proposal]").length === 1 && document.querySelector("[data-proposal='broken_import']"),
      null,
      { timeout: 30_000 },
    );
    assert.match(await page.locator("[data-proposal]").innerText(), /Correct import path \.\/missing\.js\./);
    await page.getByRole("button", { name: "Ask the coding agent" }).click();
    const box = page.getByLabel("Message", { exact: true });
    await box.waitFor();
    const asked = await box.inputValue();
    assert.match(asked, /^Repair this workspace health issue: Broken relative import: \.\/missing\.js/);
    assert.match(asked, /Show the change for my approval before writing any file or running any command\.$/);

    // A bot's approved write of package.json: the security and test agents
    // each report it in the findings.
    await page.keyboard.press("Control+Shift+E");
    await page.locator("[data-mode='jobs']").click();
    await page.getByRole("tab", { name: "Bots" }).click();
    await page.getByLabel("Approval policy").selectOption("auto");
    await page.getByLabel("File path").fill("package.json");
    await page.getByLabel("File content").fill(manifest.replace("1.3.0", "1.3.1"));
    await page.getByRole("button", { name: "Run bot" }).click();
    await answer(page, "Approve", /package\.json/);
    await page.waitForSelector("[data-bot-status='completed']");
    await page.getByRole("tab", { name: "Findings" }).click();
    await page.waitForSelector("[data-finding='critical_file_changed']");
    const found = await page.locator("[data-finding='critical_file_changed']").allInnerTexts();
    const changed = `Critical file changed: ${work}/package.json`;
    assert.deepEqual(found.sort(), [`critical · Security Agent: ${changed}`, `critical · Test Agent: ${changed}`]);
    // The app's own log folder is not project work: no finding names it.
    assert.equal(await page.locator("[data-finding]", { hasText: ".zemra" }).count(), 0);
    // The bell: the same finding text once, however many agents found it.
    await page.getByTitle("Notifications").click();
    const bell = page.getByRole("dialog", { name: "Notifications" });
    await bell.waitFor();
    const text = await bell.innerText();
    assert.equal(text.split(changed).length - 1, 1, text);
    assert.doesNotMatch(text, /\.zemra/);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("a build that fails in the run panel becomes the performance agent's finding, with the build's own error", async () => {
    const { page, errors } = await jobsPage();
    await page.keyboard.press("Control+Shift+E");
    await page.locator("[data-mode='code']").click();
    await page.locator(".zem-activitybar button[title='Run & Debug']").click();
    const panel = page.locator("[data-panel='run']");
    await until(async () => (await panel.getByLabel("Run kind").locator("option[value='npm-script']").getAttribute("disabled")) === null, { what: "npm found" });
    await panel.getByLabel("Run kind").selectOption("npm-script");
    await panel.getByLabel("Run target").fill("build");
    await panel.getByRole("button", { name: "Run", exact: true }).click();
    await panel.getByText("Exited with code 1").waitFor({ timeout: 20_000 });
    await page.keyboard.press("Control+Shift+E");
    await page.locator("[data-mode='jobs']").click();
    await page.getByRole("tab", { name: "Findings" }).click();
    const finding = page.locator("[data-finding='build_failure']");
    await finding.waitFor();
    assert.deepEqual(await finding.allInnerTexts(), ["warning · Performance Agent: Build failure detected: error: the build broke"]);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe("the cloud runner", () => {
  const TOKEN = "zem-session-cloud-51f0";
  let api;
  before(async () => {
    api = await recordingServer(({ method, path, headers }) => {
      const signedIn = headers.authorization === `Bearer ${TOKEN}`;
      if (path === "/me") return signedIn ? { status: 200, body: { id: "u-7", email: "lin@example.org", name: "Lin", role: "user" } } : { status: 401, body: { error: "signed out" } };
      if (path.startsWith("/runner/")) {
        if (!signedIn) return { status: 401, body: { error: "Sign in first" } };
        if (method === "POST" && path === "/runner/exec") return { status: 200, body: { success: true, exitCode: 0, output: "remote ok\n" } };
        if (path === "/runner/status") return { status: 200, body: { ok: true } };
      }
      return { status: 200, body: {} };
    });
  });
  after(() => api?.close());

  const execs = () => api.requests.filter((r) => r.method === "POST" && r.path === "/runner/exec");

  it("runs an approved command remotely with the session's bearer token; a denied one never reaches the runner", async () => {
    const { page, errors } = await jobsPage({ url: api.url, token: TOKEN });
    await page.getByLabel("Runs on").selectOption("cloud");
    await page.getByLabel("Approval policy").selectOption("auto");
    await page.getByLabel("Bot action").selectOption("command");
    await page.getByLabel("Bot command").fill("npm test -- --run");
    const local = nativeCalls("run_command_line").length + nativeCalls("run_tool_command").length;
    await page.getByRole("button", { name: "Run bot" }).click();
    await answer(page, "Deny", /npm test -- --run/);
    await page.waitForSelector("[data-bot-status='cancelled']");
    assert.equal(execs().length, 0, "a denied command reached the runner");

    await page.getByRole("button", { name: "Run bot" }).click();
    await answer(page, "Approve", /npm test -- --run/);
    await page.waitForSelector("[data-bot-status='completed']");
    assert.equal(execs().length, 1);
    assert.equal(execs()[0].headers.authorization, `Bearer ${TOKEN}`);
    assert.deepEqual(JSON.parse(execs()[0].body), { command: "npm test -- --run" });
    assert.equal(nativeCalls("run_command_line").length + nativeCalls("run_tool_command").length, local, "nothing ran on this computer");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("without an account server, an approved remote command fails with the reason and nothing is reported done", async () => {
    const { page, errors } = await jobsPage();
    await page.getByLabel("Runs on").selectOption("cloud");
    await page.getByLabel("Bot action").selectOption("command");
    await page.getByLabel("Bot command").fill("echo hi");
    const before = execs().length;
    await page.getByRole("button", { name: "Run bot" }).click();
    await answer(page, "Approve", /echo hi/);
    await page.waitForSelector("[data-bot-status='failed']");
    assert.match(await page.locator("[data-bot-status='failed'] [data-bot-error]").innerText(), /The Zemora server address is not set \(setting account_service_base/);
    assert.equal(execs().length, before);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
