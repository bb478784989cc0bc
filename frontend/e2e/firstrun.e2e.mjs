// What a new user meets first, in the real front end over the real native
// commands (`zemora-cli session` behind the loopback bridge): the suite
// gate, a folder handed over by the host, a consistent workbench, nothing
// lost without a question, and feedback from every menu item.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, servePages, startBridge, until, codeEditor } from "./support.mjs";

let browser, app, bridge, base;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  base = realpathSync(mkdtempSync(join(tmpdir(), "zem-first-")));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

const calls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

function folder(name, files) {
  const root = join(base, name);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(root, path, ".."), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

function gitRepo(root, branch) {
  const git = (...args) => execFileSync("git", ["-C", root, "-c", "user.name=t", "-c", "user.email=t@e", ...args], { stdio: "pipe" });
  git("init", "-q", "-b", branch);
  git("add", ".");
  git("commit", "-q", "-m", "start");
}

// A page of the app as the main window, on a fresh profile unless `context`
// is given. Pages a failed case left open are closed first: they would hear
// the next case's events.
const open = new Set();
async function openApp({ hash = "#code", context, viewport = { width: 1400, height: 900 } } = {}) {
  if (!context) for (const c of open) await c.close().catch(() => {});
  if (!context) open.clear();
  const ctx = context ?? (await browser.newContext({ viewport }));
  open.add(ctx);
  const page = await ctx.newPage();
  await page.addInitScript(bridge.initScript("main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html${hash}`);
  await page.waitForSelector("[data-zem-titlebar]");
  return { page, context: ctx, errors };
}

async function menu(page, top, item) {
  await page.getByRole("button", { name: top, exact: true }).click();
  await page.getByRole("menuitem", { name: item }).click();
}

const prompt = (page) => page.getByRole("alertdialog");
const listens = (event) => calls("plugin:event|listen").filter((c) => c.args.event === event).length;

// Events sent before a page listens are lost, as from the host: wait for
// the new page's listener first.
async function emitToNewPage(before, event, payload) {
  await until(() => listens(event) > before, { what: `a listener for ${event}` });
  bridge.emit(event, payload);
}

describe("the suite gate", () => {
  for (const [choice, suite, mode] of [
    ["Developer Suite", "Developer", "code"],
    ["Core & Creative Suite", "Core", "core"],
  ]) {
    it(`lets the user in with ${choice}`, async () => {
      const { page, context, errors } = await openApp({ hash: "" });
      const gate = page.getByRole("dialog", { name: "Pick your workspace" });
      await gate.waitFor();
      // Its own backdrop: the welcome text behind it is covered, not shown through.
      const covered = await page.evaluate(() => {
        const behind = document.querySelector(".zem-empty h2") ?? document.querySelector(".zem-na h2");
        if (!behind) return "nothing behind";
        const r = behind.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return top?.closest(".zem-gate-backdrop") ? "covered" : `shown: ${top?.className}`;
      });
      assert.equal(covered, "covered");
      const box = await gate.boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= 900, `the gate fits the window: ${JSON.stringify(box)}`);
      await page.getByRole("radio", { name: choice }).click();
      await page.getByRole("button", { name: "Launch Workspace" }).click();
      await gate.waitFor({ state: "detached", timeout: 3000 });
      assert.equal(await page.locator(".zem-suite-btn").innerText(), `⇆ ${suite}`);
      assert.equal(await page.evaluate(() => document.querySelector("[data-mode]").getAttribute("data-mode")), mode);
      assert.equal(await page.evaluate(() => localStorage.getItem("zemra_suite_onboarded")), "1");
      // Chosen once: a reload does not ask again.
      await page.reload();
      await page.waitForSelector("[data-zem-titlebar]");
      assert.equal(await page.getByRole("dialog", { name: "Pick your workspace" }).count(), 0);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("closes on Escape and keeps the current suite", async () => {
    const { page, context } = await openApp({ hash: "" });
    await page.getByRole("dialog", { name: "Pick your workspace" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Pick your workspace" }).waitFor({ state: "detached", timeout: 3000 });
    assert.equal(await page.locator(".zem-suite-btn").innerText(), "⇆ Developer");
    await context.close();
  });
});

describe("a folder the host hands over", () => {
  it("opens through the workspace manager, and a second launch's folder replaces it", async () => {
    const first = folder("launch-a", { "alpha.txt": "a\n", "lib/one.ts": "1\n" });
    const second = folder("launch-b", { "beta.txt": "b\n" });
    const before = listens("zem:open-workspace");
    const { page, context, errors } = await openApp();
    await page.getByText("No folder is open.").waitFor();
    await emitToNewPage(before, "zem:open-workspace", first);
    await page.waitForSelector(`[data-explorer-root='${first}'] [data-path='alpha.txt']`);
    assert.deepEqual(calls("set_active_workspace_path").at(-1).args, { path: first });
    await until(() => existsSync(join(first, ".zemra", "workspace.json")), { what: "the manager's project record" });
    assert.equal(await page.evaluate(() => localStorage.getItem("zem_cur_ws")), first);

    bridge.emit("zem:open-workspace", second);
    await page.waitForSelector(`[data-explorer-root='${second}'] [data-path='beta.txt']`);
    const explorer = page.locator(`[data-explorer-root='${second}']`);
    assert.equal((await explorer.innerText()).split("\n")[0], "launch-b");
    assert.equal(await page.locator("[data-path='alpha.txt']").count(), 0, "no file of the first folder under the second's name");
    assert.deepEqual(calls("set_active_workspace_path").at(-1).args, { path: second });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("opens the folder the native side holds when the page loads after the event", async () => {
    const held = folder("launch-held", { "held.txt": "h\n" });
    // The launch argument made it the native root before any page listened.
    await bridge.invoke("set_active_workspace_path", { path: held });
    const { page, context } = await openApp();
    await page.waitForSelector(`[data-explorer-root='${held}'] [data-path='held.txt']`);
    await context.close();
  });
});

describe("the workbench after opening a folder", () => {
  it("shows the branch, the change count and the git marks at once", async () => {
    const repo = folder("repo", { "kept.txt": "k\n", "edited.txt": "e\n" });
    gitRepo(repo, "feature-x");
    writeFileSync(join(repo, "edited.txt"), "changed\n");
    writeFileSync(join(repo, "fresh.txt"), "new\n");
    const { page, context } = await openApp();
    bridge.state.dialogOpen = repo;
    await menu(page, "File", /Open Folder/);
    await page.waitForSelector(`[data-explorer-root='${repo}'] [data-path='edited.txt']`);
    await until(async () => (await page.locator(".zem-statusbar").innerText()).includes("feature-x"), { what: "branch in the status bar", timeout: 5000 });
    const status = await page.locator(".zem-statusbar").innerText();
    assert.match(status, /⎇ feature-x \(\d+\)/);
    await until(async () => (await page.locator("[data-path='edited.txt'] [data-git-mark]").count()) === 1, { what: "git marks", timeout: 5000 });
    assert.equal(await page.locator("[data-path='edited.txt'] [data-git-mark]").getAttribute("data-git-mark"), "M");
    assert.equal(await page.locator("[data-path='fresh.txt'] [data-git-mark]").getAttribute("data-git-mark"), "U");
    assert.equal(await page.locator("[data-path='kept.txt'] [data-git-mark]").count(), 0);
    await context.close();
  });
});

describe("nothing is lost without a question", () => {
  async function withFile(name, text) {
    const root = folder(`edit-${name}`, { [name]: text });
    const before = listens("zem:open-workspace");
    const { page, context, errors } = await openApp();
    await emitToNewPage(before, "zem:open-workspace", root);
    await page.locator(`[data-explorer-root='${root}'] [data-path='${name}']`).click();
    const editor = codeEditor(page, name);
    await editor.waitFor();
    return { root, page, context, errors, editor, file: join(root, name) };
  }

  it("asks before closing a changed tab with Ctrl+W or ×", async () => {
    const { page, context, editor, file } = await withFile("close.txt", "one\n");
    await editor.fill("two\n");
    await page.keyboard.press("Control+w");
    await prompt(page).waitFor();
    assert.equal(await prompt(page).getAttribute("aria-label"), "Save changes to close.txt?");
    await prompt(page).getByRole("button", { name: "Cancel" }).click();
    assert.equal(await editor.inputValue(), "two\n", "Cancel keeps the tab and its text");

    await page.getByRole("button", { name: "Close close.txt" }).click();
    await prompt(page).getByRole("button", { name: "Save", exact: true }).click();
    await until(() => readFileSync(file, "utf8") === "two\n", { what: "saved on close" });
    await codeEditor(page, "close.txt").waitFor({ state: "detached" });

    await page.locator("[data-path='close.txt']").click();
    await codeEditor(page, "close.txt").fill("three\n");
    await page.keyboard.press("Control+w");
    await prompt(page).getByRole("button", { name: "Don't Save" }).click();
    await codeEditor(page, "close.txt").waitFor({ state: "detached" });
    assert.equal(readFileSync(file, "utf8"), "two\n", "discarded, not written");
    await context.close();
  });

  it("asks before quitting with unsaved tabs, and quits through the native command", async () => {
    const before = listens("zem:quit-requested");
    const { page, context, editor } = await withFile("quit.txt", "q\n");
    await editor.fill("q, edited\n");
    await until(() => calls("set_unsaved_changes").at(-1)?.args.count === 1, { what: "count reported" });
    const quits = calls("quit_zemora").length;
    await emitToNewPage(before, "zem:quit-requested", "tray");
    await prompt(page).waitFor();
    assert.equal(await prompt(page).getAttribute("aria-label"), "Quit Zemora?");
    await prompt(page).getByRole("button", { name: "Cancel" }).click();
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(calls("quit_zemora").length, quits, "Cancel keeps the program");
    // Without a tray the File menu and Ctrl+Q are the way out: they ask too.
    await menu(page, "File", "Quit Zemora");
    await prompt(page).getByRole("button", { name: "Cancel" }).click();
    await editor.click();
    await page.keyboard.press("Control+q");
    await prompt(page).getByRole("button", { name: "Cancel" }).click();
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(calls("quit_zemora").length, quits);
    bridge.emit("zem:quit-requested", "tray");
    await prompt(page).getByRole("button", { name: "Don't Save" }).click();
    await until(() => calls("quit_zemora").length === quits + 1, { what: "quit" });
    await context.close();
  });

  it("follows a file changed on disk: a clean tab reloads, a changed one asks", async () => {
    const { page, context, editor, file } = await withFile("disk.txt", "v1\n");
    writeFileSync(file, "v2 from outside\n");
    // Another second so that the modification time moves on any file system.
    await until(async () => (await editor.inputValue()) === "v2 from outside\n", { what: "clean reload", timeout: 8000 });
    await editor.fill("mine\n");
    await new Promise((r) => setTimeout(r, 1100));
    writeFileSync(file, "v3 from outside\n");
    await prompt(page).waitFor({ timeout: 8000 });
    assert.equal(await prompt(page).getAttribute("aria-label"), "disk.txt changed on disk");
    await prompt(page).getByRole("button", { name: "Reload from Disk" }).click();
    assert.equal(await editor.inputValue(), "v3 from outside\n");
    await context.close();
  });

  it("keeps typing out of the file while an overlay is open; Ctrl+N makes no file", async () => {
    const { root, page, context, editor } = await withFile("keys.txt", "k\n");
    await editor.click();
    await page.keyboard.press("Control+p");
    await page.getByRole("dialog", { name: "Go to File" }).waitFor();
    await page.keyboard.type("xyz");
    assert.equal(await editor.inputValue(), "k\n", "no key reached the editor");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Go to File" }).waitFor({ state: "detached" });

    // (The workspace's own ".zemra" records may still be being written.)
    const writes = () => [...calls("write_file"), ...calls("create_file_cmd")].filter((c) => !String(c.args.path).includes("/.zemra/")).length;
    const before = writes();
    await page.keyboard.press("Control+n");
    const untitled = codeEditor(page, "Untitled-1");
    await untitled.waitFor();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(writes(), before, "nothing written on disk");
    await untitled.fill("fresh text\n");
    const target = join(root, "saved-as.txt");
    bridge.state.dialogSave = target;
    await page.keyboard.press("Control+s");
    await until(() => existsSync(target) && readFileSync(target, "utf8") === "fresh text\n", { what: "save as" });
    assert.equal(bridge.state.dialogs.at(-1).op, "save");
    await codeEditor(page, "saved-as.txt").waitFor();
    await context.close();
  });

  it("undoes, redoes and indents in the code editor", async () => {
    const { page, context, editor } = await withFile("undo.txt", "a\nb\n");
    await editor.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("c");
    assert.equal(await editor.inputValue(), "a\nb\nc");
    await page.keyboard.press("Control+z");
    assert.equal(await editor.inputValue(), "a\nb\n");
    await page.keyboard.press("Control+Shift+z");
    assert.equal(await editor.inputValue(), "a\nb\nc");
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Tab");
    assert.equal(await editor.inputValue(), "  a\n  b\n  c");
    assert.ok(await editor.hasFocus(), "Tab stays in the editor");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await editor.inputValue(), "a\nb\nc");
    await context.close();
  });
});

describe("every action gives feedback", () => {
  it("says where the editor's commands work, what New Window did and true shortcut labels", async () => {
    const { page, context, errors } = await openApp();
    // Without an open file the editor's commands say where they work.
    for (const [top, item] of [["Edit", "Find"], ["Edit", "Replace"], ["Edit", "Format Document"]]) {
      await menu(page, top, new RegExp(`^${item}`));
      const notice = page.getByRole("dialog", { name: item });
      await notice.waitFor();
      assert.equal(await notice.locator("p").innerText(), `${item} works in the code editor: open a file first (Ctrl+P).`);
      assert.doesNotMatch(await notice.innerText(), /NOT AVAILABLE/);
      await page.keyboard.press("Escape");
      await notice.waitFor({ state: "detached" });
    }
    // The video guides exist: the dialog opens with "Close" focused and
    // Escape ends it.
    await menu(page, "Help", "Video Guides");
    const guides = page.getByRole("dialog", { name: "Zemora video guides" });
    await guides.waitFor();
    assert.equal(await guides.getByRole("button", { name: "Close" }).evaluate((b) => b === document.activeElement), true);
    assert.match(await guides.innerText(), /Choose a feature to watch its demo\./);
    await page.keyboard.press("Escape");
    await guides.waitFor({ state: "detached" });
    // New Window asks the host for a further main window on the entry page
    // and says so only once the host made it; a refusal is said with why.
    const before = calls("plugin:webview|create_webview_window").length;
    await menu(page, "File", "New Window");
    await until(() => calls("plugin:webview|create_webview_window").length === before + 1, { what: "the window asked for" });
    const asked = calls("plugin:webview|create_webview_window").at(-1).args;
    assert.match(asked.label, /^zemora-\d{13}$/);
    assert.equal(asked.url, "/");
    assert.equal(await page.getByText(/New window unavailable/).count(), 0);
    // The same from the keys the menu names.
    await page.locator(".zem-editor").click();
    await page.keyboard.press("Control+Shift+N");
    await until(() => calls("plugin:webview|create_webview_window").length === before + 2, { what: "Ctrl+Shift+N asking for a window" });
    bridge.state.createWindow = "the window could not be made";
    await menu(page, "File", "New Window");
    await page.getByText("New window unavailable: the window could not be made").first().waitFor();
    bridge.state.createWindow = null;

    // Shortcut labels say what the keys do.
    await page.getByRole("button", { name: "File", exact: true }).click();
    const saveAll = page.getByRole("menuitem", { name: /^Save All/ });
    assert.equal(await saveAll.locator("kbd").count(), 0, "Ctrl+K S lists the shortcuts, so Save All shows no chord");
    assert.equal(await page.getByRole("menuitem", { name: /Open Folder/ }).locator("kbd").innerText(), "Ctrl+K Ctrl+O");
    await page.keyboard.press("Escape");
    const target = folder("chord", { "c.txt": "c\n" });
    bridge.state.dialogOpen = target;
    const dialogs = bridge.state.dialogs.length;
    await page.locator(".zem-editor").click();
    await page.keyboard.press("Control+k");
    await page.keyboard.press("Control+o");
    await page.waitForSelector(`[data-explorer-root='${target}']`);
    assert.equal(bridge.state.dialogs.at(-1).args.directory, true, "the chord opened the folder dialog");
    assert.ok(bridge.state.dialogs.length > dialogs);

    // The small palette lists the workbench commands too.
    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Zemora command palette" });
    await palette.waitFor();
    // ("s" straight after Ctrl+K is the shortcut list's chord.)
    await page.keyboard.type("all");
    assert.ok((await palette.getByRole("option").allInnerTexts()).some((t) => t.startsWith("Save All")));
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("never covers a mode tab with the undock icon", async () => {
    for (const viewport of [{ width: 1400, height: 900 }, { width: 900, height: 700 }]) {
      for (const mode of ["#code", "#engineer", "#rudo"]) {
        const { page, context } = await openApp({ hash: mode, viewport });
        const tabs = await page.locator(".zem-tab-btn").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
        const undock = await page.locator("[title^='Undock']").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
        const bar = await page.locator("[data-zem-titlebar]").evaluate((e) => e.getBoundingClientRect().toJSON());
        for (const u of undock) {
          assert.ok(u.top >= bar.bottom, `${mode} ${viewport.width}: an undock icon reaches into the title bar`);
          for (const t of tabs) {
            const overlap = u.left < t.right && t.left < u.right && u.top < t.bottom && t.top < u.bottom;
            assert.equal(overlap, false, `${mode}: undock icon over a mode tab`);
          }
        }
        await context.close();
      }
    }
  });
});

describe("safe mode and the Run menu", () => {
  it("asks before a Run menu command runs, as the security panel says", async () => {
    const root = folder("run-safe", { "package.json": JSON.stringify({ name: "x", scripts: { test: "echo ran > ran.txt" } }) });
    const before = listens("zem:open-workspace");
    const { page, context } = await openApp();
    await emitToNewPage(before, "zem:open-workspace", root);
    await page.waitForSelector(`[data-explorer-root='${root}']`);
    assert.equal(await page.evaluate(() => localStorage.getItem("zemra.systemControlMode.v2")), null, "a fresh profile is in safe mode");
    const runs = calls("run_tool_command").length;
    await menu(page, "Run", "Run npm test");
    await prompt(page).waitFor();
    assert.equal(await prompt(page).getAttribute("aria-label"), "Run this command?");
    assert.match(await prompt(page).innerText(), /npm test/);
    await prompt(page).getByRole("button", { name: "Cancel" }).click();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(calls("run_tool_command").length, runs, "not run without approval");
    assert.equal(existsSync(join(root, "ran.txt")), false);

    await menu(page, "Run", "Run npm test");
    await prompt(page).getByRole("button", { name: "Run", exact: true }).click();
    await prompt(page).getByRole("button", { name: "Run now" }).click();
    await until(() => calls("run_tool_command").length === runs + 1, { what: "the approved run", timeout: 20_000 });
    await context.close();
  });
});
