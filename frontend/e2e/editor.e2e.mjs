// The code mode on the real native commands, under the desktop's page
// policy: a file opened from the explorer is edited in the code editor
// (whose TypeScript worker answers), saved to disk with Ctrl+S;
// the terminal, where no shell can be spawned, runs each typed line once
// through the tool-command runner.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, servePages, startBridge, until } from "./support.mjs";

let browser, app, bridge, work;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-editor-")));
  mkdirSync(join(work, "src"));
  writeFileSync(join(work, "src", "app.ts"), "export const answer: number = 42;\n");
  execFileSync("git", ["init", "-q"], { cwd: work });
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
  const refused = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => /Content Security Policy|Refused to/.test(m.text()) && refused.push(m.text()));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  bridge.state.dialogOpen = work;
  await page.getByRole("button", { name: "File", exact: true }).click();
  await page.getByRole("menuitem", { name: /Open Folder/ }).click();
  await page.waitForSelector(`[data-explorer-root='${work}']`);
  await until(() => nativeCalls("set_workspace_folders").length > 0, { what: "workspace sync" });
  return { page, errors, refused };
}

describe("the code editor", () => {
  it("edits a file with its language worker running and saves it to disk", async () => {
    const { page, errors, refused } = await codePage();
    await page.evaluate(() => {
      window.__saved = [];
      window.addEventListener("zemra:file:saved", (e) => window.__saved.push(e.detail));
    });
    await page.locator("[data-path$='src']").first().click();
    await page.locator("[data-path$='app.ts']").first().click();
    await page.waitForSelector(".monaco-editor .view-lines");
    await page.locator(".monaco-editor .view-lines").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("export const wrong: string = 7;");
    // The TypeScript worker answers: the type error is marked.
    await page.waitForSelector(".monaco-editor .squiggly-error", { timeout: 30_000 });
    await page.keyboard.press("Control+s");
    await until(() => readFileSync(join(work, "src", "app.ts"), "utf8").includes("wrong: string = 7;"), { what: "the save on disk" });
    assert.equal(readFileSync(join(work, "src", "app.ts"), "utf8"), "export const answer: number = 42;\nexport const wrong: string = 7;");
    await until(async () => (await page.evaluate(() => window.__saved.length)) > 0, { what: "the saved event" });
    assert.deepEqual(await page.evaluate(() => window.__saved), [{ filePath: join(work, "src", "app.ts") }]);
    assert.deepEqual(refused, []);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe("the explorer asks before it changes the disk", () => {
  it("creates, renames and deletes only after the confirmations, and never outside the workspace", async () => {
    const { page, errors } = await codePage();
    writeFileSync(join(work, "keep.md"), "keep me\n");
    const messages = () => bridge.state.dialogs.filter((d) => d.op === "message").map((d) => d.args.message);
    const row = (name) => page.locator(`[data-explorer-root] [data-path='${name}']`);
    await page.getByRole("button", { name: "Refresh Explorer" }).click();
    await row("keep.md").waitFor();

    // A new file is created empty and opened; an existing name is refused.
    await page.getByRole("button", { name: "New File" }).click();
    await page.getByLabel("New file name").fill("notes.md");
    await page.keyboard.press("Enter");
    await until(() => existsSync(join(work, "notes.md")), { what: "the new file" });
    await page.locator(".zem-editor-tab", { hasText: "notes.md" }).waitFor();
    await page.getByRole("button", { name: "New File" }).click();
    await page.getByLabel("New file name").fill("keep.md");
    await page.keyboard.press("Enter");
    await page.getByText('"keep.md" already exists').filter({ visible: true }).first().waitFor();
    assert.equal(readFileSync(join(work, "keep.md"), "utf8"), "keep me\n");

    // Rename: refused at the confirmation, then done.
    await row("notes.md").click();
    bridge.state.confirm = false;
    await page.keyboard.press("F2");
    await page.getByLabel("Rename notes.md").fill("plan.md");
    await page.keyboard.press("Enter");
    await until(() => messages().includes('Second confirmation: rename or move "notes.md" to "plan.md"?'), { what: "the rename confirmation" });
    assert.ok(existsSync(join(work, "notes.md")) && !existsSync(join(work, "plan.md")));
    bridge.state.confirm = true;
    await row("notes.md").click();
    await page.keyboard.press("F2");
    await page.getByLabel("Rename notes.md").fill("plan.md");
    await page.keyboard.press("Enter");
    await until(() => existsSync(join(work, "plan.md")), { what: "the rename" });

    // Renaming onto an existing file asks once more.
    await row("plan.md").click();
    await page.keyboard.press("F2");
    await page.getByLabel("Rename plan.md").fill("keep.md");
    await page.keyboard.press("Enter");
    await until(() => !existsSync(join(work, "plan.md")), { what: "the overwrite" });
    assert.ok(messages().includes('"keep.md" already exists. Overwrite it?'));

    // A name that climbs out of the workspace never reaches the disk.
    const renames = nativeCalls("rename_path").length;
    await row("keep.md").click();
    await page.keyboard.press("F2");
    await page.getByLabel("Rename keep.md").fill("../outside.md");
    await page.keyboard.press("Enter");
    await page.getByText("Operation blocked: path").filter({ visible: true }).first().waitFor();
    assert.equal(nativeCalls("rename_path").length, renames);

    // Delete: the danger dialog, then the second confirmation.
    const before = messages().length;
    await row("keep.md").click();
    await page.keyboard.press("Delete");
    await until(() => !existsSync(join(work, "keep.md")), { what: "the delete" });
    assert.deepEqual(messages().slice(before), ['Delete "keep.md"? This cannot be undone.', 'Second confirmation: permanently delete "keep.md"?']);
    assert.equal(bridge.state.dialogs.filter((d) => d.op === "message").at(-2).args.title, "Delete Entry");
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe("the terminal without a shell", () => {
  it("runs each line once through the runner and prints its output", async () => {
    const { page, errors } = await codePage();
    await page.locator(".monaco-editor, [data-editor='empty']").first().waitFor();
    await page.keyboard.press("Control+`");
    await page.getByRole("tab", { name: "TERMINAL", exact: true }).click();
    const screen = page.locator("[data-terminal='panel'] .xterm-rows");
    await screen.waitFor();
    await until(async () => /zemra@cloud:/.test(await screen.innerText()), { what: "the line-mode prompt" });
    assert.match(await screen.innerText(), /Shell error: /);
    await page.locator("[data-terminal='panel'] .xterm").click();
    // Nested in another "bash -lc" this would print an empty line.
    await page.keyboard.type("bash -c 'echo hi from $0' there");
    await page.keyboard.press("Enter");
    await until(async () => /hi from there/.test(await screen.innerText()), { what: "the command's output" });
    const runs = nativeCalls("run_tool_command").map((c) => c.args);
    assert.deepEqual(runs.filter((a) => /hi from/.test(a.command ?? "")), [{ cwd: work, command: "bash -c 'echo hi from $0' there", timeoutSecs: 120 }], JSON.stringify(runs));
    // Ctrl+L clears the terminal and leaves a fresh prompt.
    await page.keyboard.press("Control+l");
    await until(async () => !/hi from there/.test(await screen.innerText()), { what: "the clear" });
    // The fresh prompt is written just after the screen is cleared.
    await until(async () => /zemra@cloud:/.test(await screen.innerText()), { what: "the prompt after the clear" });
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
