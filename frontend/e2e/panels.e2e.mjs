// The coding workspace's side views on the real native commands: Source
// Control on a real git repository, Run & Debug and Test on the native
// runner with real node and a real vitest project, and an MCP server
// started as a local process.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fakeProvider.mjs";
import { DIST, FRONTEND, initScriptWithStore, launchBrowser, servePages, startBridge, until, withHostStore } from "./support.mjs";

let browser, app, bridge, work, fake;
const git = (...args) => execFileSync("git", args, { cwd: work, encoding: "utf8" });
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  fake = await startFakeProvider();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-panels-")));
  git("init", "-q", "-b", "main");
  git("config", "user.email", "dev@example.test");
  git("config", "user.name", "Dev");
  writeFileSync(join(work, "package.json"), JSON.stringify({ name: "p", private: true, type: "module" }));
  writeFileSync(join(work, "math.test.js"), 'import { expect, test } from "vitest";\ntest("adds", () => expect(1 + 1).toBe(2));\ntest("breaks", () => expect(1 + 1).toBe(3));\n');
  writeFileSync(join(work, "boom.js"), 'function explode() {\n  throw new Error("boom");\n}\nexplode();\n');
  writeFileSync(join(work, "forever.cjs"), `require("node:fs").writeFileSync(${JSON.stringify(join(work, "forever.pid"))}, String(process.pid));\nsetInterval(() => {}, 1000);\n`);
  writeFileSync(join(work, ".gitignore"), "node_modules\n*.pid\n");
  // The project's own vitest: the front end's copy, as an installed dependency.
  symlinkSync(join(FRONTEND, "node_modules"), join(work, "node_modules"));
  git("add", ".gitignore", "package.json");
  git("commit", "-qm", "start");
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

async function codePage({ withAccount = false, mode = null } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  if (withAccount) await withHostStore(context);
  const page = await context.newPage();
  await page.addInitScript(withAccount ? initScriptWithStore(bridge, "main") : bridge.initScript("main"));
  // The system-control mode the user chose in the security settings.
  if (mode) await page.addInitScript((m) => localStorage.setItem("zemra.systemControlMode.v2", JSON.stringify({ mode: m, updatedAt: new Date().toISOString() })), mode);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  if (withAccount) {
    await page.getByTitle("Settings").click();
    const form = page.getByRole("group", { name: "Add an account" });
    await form.getByLabel("Provider").selectOption("chatgpt");
    await form.getByLabel("Account label").fill("Agent");
    await form.getByLabel("API key").fill("sk-live-panels-aaaaaaaaaaaaaaaaaaaaaa");
    await form.getByLabel("Base address").fill(`${fake.url}/v1`);
    await form.getByLabel("Model").fill("gpt-4o");
    await form.getByRole("button", { name: "Add account" }).click();
    await page.waitForSelector("tr[data-account-label='Agent']");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-accounts-panel]", { state: "detached" });
  }
  bridge.state.dialogOpen = work;
  await page.getByRole("button", { name: "File", exact: true }).click();
  await page.getByRole("menuitem", { name: /Open Folder/ }).click();
  await page.waitForSelector(`[data-explorer-root='${work}']`);
  await until(() => nativeCalls("set_workspace_folders").length > 0, { what: "workspace sync" });
  return { page, errors };
}

const activity = (page, title) => page.locator(`.zem-activitybar button[title='${title}']`).click();

describe("source control", () => {
  it("stages, commits and shows a file's diff", async () => {
    const { page, errors } = await codePage();
    writeFileSync(join(work, "notes.md"), "first\n");
    await activity(page, "Source Control");
    const panel = page.locator("[data-panel='git']");
    await until(async () => (await panel.getByLabel("Branch", { exact: true }).inputValue()) === "main", { what: "the branch main" });
    await panel.getByRole("button", { name: "Refresh", exact: true }).click();
    await panel.locator("[data-git-row='change'][data-path='notes.md']").waitFor();
    await panel.getByRole("button", { name: "Stage notes.md" }).click();
    await panel.locator("[data-git-row='staged'][data-path='notes.md']").waitFor();
    await panel.getByText("STAGED (1)").waitFor();
    await panel.getByLabel("Commit message").fill("add notes");
    await panel.getByLabel("Commit message").press("Control+Enter");
    await panel.getByText("Committed", { exact: true }).waitFor();
    await panel.getByText("add notes").waitFor();
    assert.equal(git("log", "-1", "--format=%s").trim(), "add notes");
    assert.equal(await panel.getByLabel("Commit message").inputValue(), "");

    writeFileSync(join(work, "notes.md"), "first\nsecond\n");
    await panel.getByRole("button", { name: "Refresh", exact: true }).click();
    await panel.getByRole("button", { name: "Diff notes.md" }).click();
    await panel.locator("[data-diff] .zem-diff-add", { hasText: "+second" }).waitFor();

    // The buttons are icons with names, not words with a symbol in front.
    for (const name of ["Commit", "Push", "Pull", "Refresh"]) assert.equal(await panel.getByRole("button", { name, exact: true }).count(), 1, name);
    assert.doesNotMatch(await panel.innerText(), /OK Commit|Up Push|Down Pull/);

    // A new branch from the panel, then back to main from the status bar.
    await panel.getByLabel("New branch name").fill("feature/notes");
    await panel.getByRole("button", { name: "Create branch" }).click();
    await until(() => git("branch", "--show-current").trim() === "feature/notes", { what: "the new branch checked out" });
    await until(async () => (await panel.getByLabel("Branch", { exact: true }).inputValue()) === "feature/notes", { what: "the panel on the new branch" });
    const bar = page.locator("footer[aria-label='Status bar']");
    await bar.getByRole("button", { name: "Branch feature/notes" }).click();
    await bar.getByRole("dialog", { name: "Branches" }).getByLabel("Branch", { exact: true }).selectOption("main");
    await until(() => git("branch", "--show-current").trim() === "main", { what: "main checked out" });
    await bar.getByRole("button", { name: "Branch main" }).waitFor();
    await panel.getByLabel("New branch name").fill("-rf");
    await panel.getByRole("button", { name: "Create branch" }).click();
    assert.equal(await panel.getByRole("alert").innerText(), 'A branch name cannot start with "-".');
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe("run and test", () => {
  it("a throwing node file's stack location opens the file", async () => {
    const { page, errors } = await codePage();
    await activity(page, "Run & Debug");
    const panel = page.locator("[data-panel='run']");
    await until(async () => (await panel.getByLabel("Run kind").locator("option[value='node']").getAttribute("disabled")) === null, { what: "node found" });
    await panel.getByLabel("Run target").fill("boom.js");
    await panel.getByRole("button", { name: "Run", exact: true }).click();
    await panel.getByText("Exited with code 1").waitFor({ timeout: 20_000 });
    const link = panel.locator(`[data-location="${work}/boom.js:2"]`, { hasText: "at explode" });
    await link.waitFor();
    // The same text on stdout would be plain; here it came on stderr.
    await link.click();
    await page.locator(".zem-editor-tab", { hasText: "boom.js" }).waitFor();
    // The editor lands on the thrown expression and selects it to the line's end.
    const status = page.locator(`[data-monaco-editor="${work}/boom.js"] .zem-monaco-status`);
    await status.getByText("Ln 2, Col 9 (18 selected)").waitFor();
    // Asked again with the file already open, the editor goes back there.
    await page.locator(`[data-monaco-editor="${work}/boom.js"] .view-lines`).click();
    await status.getByText(/Ln \d+, Col \d+$/).waitFor();
    await link.click();
    await status.getByText("Ln 2, Col 9 (18 selected)").waitFor();
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("Stop ends the running process", async () => {
    const { page } = await codePage();
    rmSync(join(work, "forever.pid"), { force: true });
    await activity(page, "Run & Debug");
    const panel = page.locator("[data-panel='run']");
    await until(async () => (await panel.getByLabel("Run kind").locator("option[value='node']").getAttribute("disabled")) === null, { what: "node found" });
    await panel.getByLabel("Run target").fill("forever.cjs");
    await panel.getByRole("button", { name: "Run", exact: true }).click();
    await until(() => existsSync(join(work, "forever.pid")), { what: "the program's start", timeout: 15_000 });
    const pid = Number(readFileSync(join(work, "forever.pid"), "utf8"));
    assert.ok(alive(pid));
    await panel.getByRole("button", { name: "Stop" }).click();
    await until(() => !alive(pid), { what: "the process to end", timeout: 10_000 });
    await until(() => nativeCalls("dev_runner_cancel").length > 0, { what: "the cancel" });
    await page.context().close();
  });

  it("a vitest run with a failure summarises both counts", async () => {
    const { page, errors } = await codePage();
    await activity(page, "Test");
    const panel = page.locator("[data-panel='test']");
    await panel.getByRole("tab", { name: "Project Suites" }).click();
    await until(async () => (await panel.getByLabel("Test suite").locator("option[value='vitest']").getAttribute("disabled")) === null, { what: "npm found" });
    await panel.getByRole("button", { name: "Run tests" }).click();
    await panel.locator("[data-run-outcome]").waitFor({ timeout: 120_000 });
    const summary = await panel.locator("[data-test-summary]").textContent();
    assert.equal(summary, "1 passed, 1 failed");
    // Vitest's own output, in colour, is shown without its escape codes.
    const text = await panel.locator("[role='log']").textContent();
    assert.ok(!text.includes("\x1b"), "no escape sequences in the output");
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe("MCP servers", () => {
  it("connects a local server, registers its tool, and disconnecting ends the process; a failed connect leaves nothing", async () => {
    const { page, errors } = await codePage();
    const pidFile = join(work, "mcp.pid");
    await activity(page, "AI Providers & Integrations");
    const section = page.locator("[data-panel='mcp']");
    await section.getByRole("button", { name: "+ Add custom MCP server" }).click();
    const dialog = page.getByRole("dialog", { name: "Custom MCP Server" });
    await dialog.getByLabel("Server name").fill("echo");
    await dialog.getByLabel("Command").selectOption("node");
    await dialog.getByLabel(/Arguments/).fill(JSON.stringify([join(FRONTEND, "e2e", "fixtures", "mcp-echo.mjs"), pidFile]));
    await dialog.getByRole("button", { name: "Connect" }).click();
    const row = section.locator("[data-mcp-server='echo']");
    await row.locator("text=Connected").waitFor({ timeout: 20_000 });
    assert.equal(await row.getAttribute("data-tools"), "mcp_echo_echo");
    const pid = Number(readFileSync(pidFile, "utf8"));
    assert.ok(alive(pid));
    await row.getByRole("button", { name: "Disconnect" }).click();
    await row.waitFor({ state: "detached" });
    await until(() => !alive(pid), { what: "the server to end", timeout: 10_000 });

    await section.getByRole("button", { name: "+ Add custom MCP server" }).click();
    await dialog.getByLabel("Server name").fill("broken");
    await dialog.getByLabel("Command").selectOption("node");
    await dialog.getByLabel(/Arguments/).fill(join(work, "missing-server.mjs"));
    await dialog.getByRole("button", { name: "Connect" }).click();
    await dialog.getByRole("alert").waitFor({ timeout: 20_000 });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    const broken = section.locator("[data-mcp-server='broken']");
    assert.equal(await broken.getAttribute("data-connected"), "no");
    assert.equal(await broken.getAttribute("data-tools"), "");
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe("an MCP tool called by the agent", () => {
  const call = (tool, args) => `<tool_call>${JSON.stringify({ tool, args })}</tool_call>`;
  const chatRequests = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));

  it("runs only after the user approves it, and a denied call never reaches the server", async () => {
    fake.clear();
    // Safe mode refuses a call to an outside program outright; Developer mode asks.
    const { page, errors } = await codePage({ withAccount: true, mode: "developer" });
    await activity(page, "AI Providers & Integrations");
    const section = page.locator("[data-panel='mcp']");
    await section.getByRole("button", { name: "+ Add custom MCP server" }).click();
    const connectDialog = page.getByRole("dialog", { name: "Custom MCP Server" });
    await connectDialog.getByLabel("Server name").fill("echo");
    await connectDialog.getByLabel("Command").selectOption("node");
    await connectDialog.getByLabel(/Arguments/).fill(JSON.stringify([join(FRONTEND, "e2e", "fixtures", "mcp-echo.mjs")]));
    await connectDialog.getByRole("button", { name: "Connect" }).click();
    await section.locator("[data-mcp-server='echo']").locator("text=Connected").waitFor({ timeout: 20_000 });

    await page.getByRole("button", { name: "Zemora Agent" }).click();
    await page.locator("[data-chat-panel]").waitFor();
    await page.getByRole("tab", { name: "Agent", exact: true }).click();
    const ask = async (text) => {
      const box = page.getByLabel("Message");
      await box.fill(text);
      await box.press("Enter");
    };
    const approval = page.getByRole("alertdialog", { name: "Approve this action?" });
    const mcpCalls = () => nativeCalls("mcp_call_tool");

    // Approved: the server runs the tool and its answer goes back to the model.
    fake.script(call("mcp_echo_echo", { text: "hello" }), "The server said hello.", "NONE", "## Done\nEchoed.");
    await ask("echo hello through the server");
    await approval.waitFor({ timeout: 20_000 });
    assert.equal(await approval.locator("[data-approval=tool]").textContent(), "mcp_echo_echo");
    assert.match(await approval.locator("[data-approval=preview]").textContent(), /"text":"hello"/);
    assert.equal(mcpCalls().length, 0, "nothing runs before the answer");
    const confirm = approval.getByRole("checkbox");
    if (await confirm.count()) await confirm.check();
    await approval.getByRole("button", { name: "Approve", exact: true }).click();
    await until(() => mcpCalls().length === 1, { what: "the tool call" });
    assert.deepEqual(mcpCalls()[0].args, { server: "echo", tool: "echo", args: { text: "hello" } });
    await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
    await page.locator("[data-chat-message='assistant']", { hasText: "The server said hello." }).first().waitFor();
    assert.ok(chatRequests().some((r) => JSON.stringify(r.body).includes("echo: hello")), "the tool's result reached the model");

    // Denied: the server is never asked, and the model hears it was refused.
    fake.script(call("mcp_echo_echo", { text: "again" }), "Understood, not calling it.", "NONE", "## Done\nNothing ran.");
    await ask("echo again through the server");
    await approval.waitFor({ timeout: 20_000 });
    await approval.getByRole("button", { name: "Deny", exact: true }).click();
    await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
    assert.equal(mcpCalls().length, 1, "the denied call did not run");
    assert.ok(chatRequests().some((r) => /cancelled by user/i.test(JSON.stringify(r.body))), "the refusal reached the model");
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
