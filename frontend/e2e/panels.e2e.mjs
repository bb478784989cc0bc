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
import { DIST, FRONTEND, launchBrowser, serveStatic, startBridge, until } from "./support.mjs";

let browser, app, bridge, work;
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
  app = await serveStatic(DIST);
  bridge = await startBridge();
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
  if (work) rmSync(work, { recursive: true, force: true });
});

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

async function codePage() {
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
  return { page, errors };
}

const activity = (page, title) => page.locator(`.zem-activitybar button[title='${title}']`).click();

describe("source control", () => {
  it("stages, commits and shows a file's diff", async () => {
    const { page, errors } = await codePage();
    writeFileSync(join(work, "notes.md"), "first\n");
    await activity(page, "Source Control");
    const panel = page.locator("[data-panel='git']");
    await panel.getByText("Branch: main").waitFor();
    await panel.getByRole("button", { name: "... Refresh" }).click();
    await panel.locator("[data-git-row='change'][data-path='notes.md']").waitFor();
    await panel.getByRole("button", { name: "Stage notes.md" }).click();
    await panel.locator("[data-git-row='staged'][data-path='notes.md']").waitFor();
    await panel.getByText("STAGED (1)").waitFor();
    await panel.getByLabel("Commit message").fill("add notes");
    await panel.getByLabel("Commit message").press("Control+Enter");
    await panel.getByText("OK Committed").waitFor();
    await panel.getByText("add notes").waitFor();
    assert.equal(git("log", "-1", "--format=%s").trim(), "add notes");
    assert.equal(await panel.getByLabel("Commit message").inputValue(), "");

    writeFileSync(join(work, "notes.md"), "first\nsecond\n");
    await panel.getByRole("button", { name: "... Refresh" }).click();
    await panel.getByRole("button", { name: "Diff notes.md" }).click();
    await panel.locator("[data-diff] .zem-diff-add", { hasText: "+second" }).waitFor();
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
