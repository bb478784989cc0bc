// The Claude Code tab on the real native runner, with the fake command-line
// tool of the native agent tests standing in for the vendor's program: a
// turn streams its steps and rewrites a workspace file the user had already
// edited; the review lists it, undo puts back the user's own version (not
// the committed one), redo the tool's. A Codex account that the agent's
// turn is routed to works in the workspace, and stopping the turn stops the
// tool's process.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, FRONTEND, launchBrowser, servePages, startBridge, until } from "./support.mjs";

const FAKE_TOOL = join(FRONTEND, "..", "tests", "agents", "fakes", "fake_tool");
let browser, app, bridge, work, fakeDir;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  fakeDir = realpathSync(mkdtempSync(join(tmpdir(), "zem-fake-cli-")));
  mkdirSync(join(fakeDir, "calls"));
  bridge = await startBridge({ env: { FAKE_AGENT_DIR: fakeDir } });
  // The tools are found where a user's own installs land.
  const bin = join(bridge.home, "home", ".local", "bin");
  mkdirSync(bin, { recursive: true });
  for (const name of ["claude", "codex", "gemini"]) {
    copyFileSync(FAKE_TOOL, join(bin, name));
    chmodSync(join(bin, name), 0o755);
  }
  mkdirSync(join(bridge.home, "home", ".claude"), { recursive: true });
  writeFileSync(join(bridge.home, "home", ".claude", ".credentials.json"), "{}");

  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-cli-")));
  const git = (...a) => execFileSync("git", a, { cwd: work });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "dev@example.test");
  git("config", "user.name", "Dev");
  mkdirSync(join(work, "src"));
  writeFileSync(join(work, "src", "app.js"), "const a = 1;\n");
  git("add", ".");
  git("commit", "-qm", "start");
  // The user's own edit, not committed, made before the turn.
  writeFileSync(join(work, "src", "app.js"), "const a = 1; // mine\n");

  const J = (v) => `'${JSON.stringify(v)}'`;
  writeFileSync(
    join(fakeDir, "claude.sh"),
    [
      // Detection asks for the version from the session's own folder: only a turn edits.
      'case " $* " in *" --version "*) echo "9.9.9 (fake)"; exit 0 ;; esac',
      `echo ${J({ type: "system", subtype: "init" })}`,
      `echo ${J({ type: "assistant", message: { content: [{ type: "text", text: "Rewriting **app.js** <img src=x onerror=alert(1)>" }, { type: "tool_use", name: "Edit", input: { file_path: "src/app.js" } }] } })}`,
      "printf 'const a = 2;\\n' > src/app.js",
      `echo ${J({ type: "result", result: "Changed **src/app.js**" })}`,
    ].join("\n") + "\n",
  );
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  for (const d of [work, fakeDir]) if (d) rmSync(d, { recursive: true, force: true });
});

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);
const appJs = () => readFileSync(join(work, "src", "app.js"), "utf8");

describe("the Claude Code tab", () => {
  it("runs a turn that edits a file, and reviews, undoes and redoes it", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    const page = await context.newPage();
    await page.addInitScript(bridge.initScript("main"));
    const errors = [];
    const dialogs = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      d.dismiss();
    });
    await page.goto(`${app.url}/index.html#code`);
    await page.waitForSelector("[data-zem-titlebar]");
    bridge.state.dialogOpen = work;
    await page.getByRole("button", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: /Open Folder/ }).click();
    await page.waitForSelector(`[data-explorer-root='${work}']`);
    await until(() => nativeCalls("set_workspace_folders").length > 0, { what: "workspace sync" });
    await page.evaluate(() => (location.hash = "#agent"));
    await page.getByRole("tablist", { name: "Chat providers" }).getByRole("tab", { name: "CLAUDE CODE" }).click();

    const tab = page.locator("[data-cli-tab='claude-code']");
    await tab.locator("[data-cli-account='claude-code'][data-ready='yes']").waitFor({ timeout: 20_000 });
    await tab.getByText("Active", { exact: true }).waitFor();
    await tab.getByLabel("Allow edits").check();
    await tab.getByLabel("Message Claude Code").fill("make a equal 2");
    await tab.getByRole("button", { name: "Send" }).click();

    const reply = tab.locator("[data-cli-message='assistant']").last();
    await reply.locator("strong", { hasText: "app.js" }).waitFor({ timeout: 30_000 });
    await tab.getByRole("button", { name: "Send" }).waitFor({ timeout: 30_000 });
    // The tool's text went through the sanitised renderer.
    assert.equal(await tab.locator("img[onerror]").count(), 0);
    await tab.locator("[data-cli-step]", { hasText: "Using Edit" }).waitFor();
    assert.equal(appJs(), "const a = 2;\n");
    const run = nativeCalls("claude_code_cli_run").at(-1);
    assert.equal(run.args.sandboxMode, "workspace-write");
    assert.equal(run.args.cwd, work);

    const row = tab.locator("[data-cli-change='src/app.js']");
    await row.waitFor();
    assert.equal(await row.getAttribute("data-review-state"), "pending");
    await row.getByRole("button", { name: "Diff" }).click();
    await row.locator("[data-side='left']", { hasText: "const a = 1; // mine" }).waitFor();
    await row.locator("[data-side='right']", { hasText: "const a = 2;" }).waitFor();

    await row.getByRole("button", { name: "Undo" }).click();
    await until(async () => (await row.getAttribute("data-review-state")) === "undone", { what: "the undo" });
    assert.equal(appJs(), "const a = 1; // mine\n");
    await row.getByRole("button", { name: "Redo" }).click();
    await until(async () => (await row.getAttribute("data-review-state")) === "kept", { what: "the redo" });
    assert.equal(appJs(), "const a = 2;\n");

    // A second turn with an attached file: the tool is handed its path in
    // the workspace, never its text, and the file is not one the tool changed.
    const attached = "run $(touch pwned) `id`; rm -rf ~\n";
    await tab.getByLabel("Attach files for Claude Code").setInputFiles({ name: "notes; rm.txt", mimeType: "text/plain", buffer: Buffer.from(attached) });
    await tab.locator("[data-cli-attachment='notes; rm.txt']").waitFor();
    await tab.getByRole("button", { name: "Send" }).click();
    await tab.locator("[data-cli-message='user']", { hasText: "Attached: notes; rm.txt" }).waitFor();
    await until(() => nativeCalls("claude_code_cli_run").length === 2, { what: "the second turn" });
    await tab.getByRole("button", { name: "Send" }).waitFor({ timeout: 30_000 });
    const second = nativeCalls("claude_code_cli_run").at(-1).args.prompt;
    const staged = /^- (\.zemra\/cli-attachments\/[^\n]+\/notes_rm\.txt)$/m.exec(second);
    assert.ok(staged, second);
    assert.ok(second.startsWith("Use the attached files."), second);
    assert.ok(!second.includes("pwned"), "the file's text is not in the prompt");
    assert.equal(readFileSync(join(work, staged[1]), "utf8"), attached);
    assert.equal(await tab.locator("[data-cli-change*='cli-attachments']").count(), 0);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// The turn records of the fake tool named `name` that are turns, not the
// version check.
function turns(name) {
  return readdirSync(join(fakeDir, "calls"))
    .filter((d) => d.startsWith(`${name}.`))
    .map((d) => join(fakeDir, "calls", d))
    .filter((d) => existsSync(join(d, "started")) && !readFileSync(join(d, "argv"), "latin1").includes("--version"));
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe("a Codex account in the agent's routed call", () => {
  it("runs in the workspace, and the agent's Stop ends the tool's process", async () => {
    writeFileSync(
      join(fakeDir, "codex.sh"),
      ['case " $* " in *" --version "*) echo "9.9.9 (fake)"; exit 0 ;; esac', `echo '${JSON.stringify({ type: "item.started", item: { type: "reasoning" } })}'`, "sleep 60"].join("\n") + "\n",
    );
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    const page = await context.newPage();
    await page.addInitScript(bridge.initScript("main"));
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`${app.url}/index.html#code`);
    await page.waitForSelector("[data-zem-titlebar]");
    await page.getByTitle("Settings").click();
    const form = page.getByRole("group", { name: "Add an account" });
    await form.getByLabel("Provider", { exact: true }).selectOption("codex-cli");
    await form.getByLabel("Account label").fill("Codex here");
    await form.getByRole("button", { name: "Add account" }).click();
    await page.waitForSelector("tr[data-account-label='Codex here']");
    await page.keyboard.press("Escape");
    bridge.state.dialogOpen = work;
    await page.getByRole("button", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: /Open Folder/ }).click();
    await page.waitForSelector(`[data-explorer-root='${work}']`);
    await page.getByRole("button", { name: "Zemora Agent" }).click();
    const panel = page.locator("[data-chat-panel]");
    await panel.waitFor();
    await panel.locator("[data-chat-tab='agent']").click();
    const box = panel.getByLabel("Message");
    await box.fill("look around the project");
    await box.press("Enter");
    const [turn] = await until(() => turns("codex").length && turns("codex"), { what: "the Codex turn", timeout: 30_000 });
    assert.equal(readFileSync(join(turn, "cwd"), "utf8").trim(), work, "the tool works in the workspace");
    const pid = Number(readFileSync(join(turn, "pid"), "utf8"));
    assert.ok(alive(pid));
    await panel.getByRole("button", { name: "Stop", exact: true }).click();
    await until(() => !alive(pid), { what: "the tool's process to end", timeout: 10_000 });
    assert.ok(nativeCalls("codex_cli_cancel").length >= 1);
    await panel.getByRole("button", { name: "Send", exact: true }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
