// The workbench's commands as a user meets them, over the real native
// commands (`zemora-cli session` behind the loopback bridge): every menu
// item and palette entry does something other than "not available", the
// editor's own actions run from the menus, the shortcut list searches, the
// task runner runs a package script with its output, the selection goes to
// the agent with its file and lines, the layout switches and the snippet
// library work.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, FRONTEND, codeEditor, launchBrowser, servePages, startBridge, until } from "./support.mjs";

let browser, app, bridge, base;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  base = realpathSync(mkdtempSync(join(tmpdir(), "zem-workbench-")));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

const calls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);
const listens = (event) => calls("plugin:event|listen").filter((c) => c.args.event === event).length;

let n = 0;
function project() {
  const root = join(base, `p${++n}`);
  mkdirSync(join(root, "src"), { recursive: true });
  writeFileSync(join(root, "src", "a.js"), "const first = 1;\nconst second = 2;\nexport { first, second };\n");
  writeFileSync(join(root, "notes.py"), "x = 1\n");
  writeFileSync(join(root, "package.json"), JSON.stringify({ name: "p", scripts: { hello: "node -e \"console.log('hello from the task')\"" } }, null, 2));
  return root;
}

// The app on a project folder with src/a.js open.
async function openProject() {
  const root = project();
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await page.addInitScript(bridge.initScript("main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const before = listens("zem:open-workspace");
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  await until(() => listens("zem:open-workspace") > before, { what: "the workspace listener" });
  bridge.emit("zem:open-workspace", root);
  await page.locator(`[data-explorer-root='${root}'] [data-path='src']`).click();
  await page.locator(`[data-explorer-root='${root}'] [data-path='src/a.js']`).click();
  const editor = codeEditor(page, "a.js");
  await editor.waitFor();
  return { root, page, context, errors, editor };
}

// An item by its label (its shortcut text follows it in the name).
async function menu(page, top, item) {
  await page.getByRole("button", { name: top, exact: true }).click();
  const items = page.locator("[role='menu'] [role='menuitem']");
  await (typeof item === "string" ? items.filter({ has: page.getByText(item, { exact: true }) }) : page.getByRole("menuitem", { name: item })).click();
}

// What a command showed that says it cannot be done here.
async function unavailable(page) {
  await page.waitForTimeout(150);
  // A screen that loads on first use shows a busy stand-in first: what it
  // says is read once it is there (and Escape then reaches it).
  await page.waitForFunction(() => !document.querySelector("[aria-busy='true']"), null, { timeout: 15_000 }).catch(() => {});
  const texts = await page.locator("[data-not-available], [role='dialog'], [role='status'], .zem-toast").allInnerTexts();
  return texts.filter((t) => /not available/i.test(t));
}

// Selects lines `from`..`to` of the open editor.
const selectLines = (page, from, to) =>
  page.evaluate(([a, b]) => {
    const ed = window.__zemLSP?.editor;
    ed.focus();
    ed.setSelection({ startLineNumber: a, startColumn: 1, endLineNumber: b, endColumn: ed.getModel().getLineMaxColumn(b) });
  }, [from, to]);

// What the README's "does not do yet" names, item by item: only these may
// answer that something is not available.
const README = readFileSync(join(FRONTEND, "..", "README.md"), "utf8");
const NAMED = {
  "File > New Window": "New Window opens no second main window",
};

describe("every menu item and palette entry", () => {
  // Items that end the session: run by their own tests.
  const SKIP = new Set(["File: Quit Zemora"]);

  it("none answers that it is not available", async () => {
    const { root, page, context, errors } = await openProject();
    const menus = await page.locator("nav[aria-label='Menus'] > span > button").allInnerTexts();
    assert.deepEqual(menus, ["File", "Edit", "Selection", "View", "Go", "Run", "Terminal", "Help"]);
    const said = [];
    for (const top of menus) {
      await page.getByRole("button", { name: top, exact: true }).click();
      const items = await page.locator("[role='menu'] [role='menuitem'] > span").allInnerTexts();
      await page.keyboard.press("Escape");
      for (const item of items) {
        if (SKIP.has(`${top}: ${item}`)) continue;
        await menu(page, top, item);
        const named = NAMED[`${top} > ${item}`];
        const said_here = await unavailable(page);
        if (named && said_here.length) assert.ok(README.replace(/\s+/g, " ").includes(named), `the README names "${named}"`);
        else for (const t of said_here) said.push(`${top} > ${item}: ${t}`);
        // Back to the workbench with the file open, whatever the item did.
        for (let i = 0; i < 3; i++) await page.keyboard.press("Escape");
        await page.evaluate(() => (location.hash = "#code"));
        await page.waitForSelector("[data-workbench]");
        if (!(await page.locator("[data-monaco-editor$='/a.js']").count())) {
          if (!(await page.locator(`[data-explorer-root='${root}'] [data-path='src/a.js']`).count())) await page.locator(`[data-explorer-root='${root}'] [data-path='src']`).click();
          await page.locator(`[data-explorer-root='${root}'] [data-path='src/a.js']`).click();
          await codeEditor(page, "a.js").waitFor();
        }
      }
    }
    // The small palette's own commands.
    await page.locator(".zem-editor-tabs").click();
    await page.keyboard.press("Control+k");
    const names = await page.getByRole("dialog", { name: "Zemora command palette" }).locator("[role='option'] small").allInnerTexts();
    await page.keyboard.press("Escape");
    for (const id of names.filter((x) => !x.includes(": "))) {
      await page.locator(".zem-editor-tabs").click();
      await page.keyboard.press("Control+k");
      // A blank first: a letter straight after Ctrl+K is the second key of a chord.
      await page.keyboard.type(` ${id}`);
      await page.getByRole("dialog", { name: "Zemora command palette" }).locator("[role='option']").filter({ hasText: id }).first().click();
      for (const t of await unavailable(page)) said.push(`palette ${id}: ${t}`);
      for (let i = 0; i < 3; i++) await page.keyboard.press("Escape");
      await page.evaluate(() => (location.hash = "#code"));
      await page.waitForSelector("[data-workbench]");
    }
    assert.deepEqual(said, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the editor's own actions from the menus", () => {
  it("find, replace, comment, cursors, word wrap and select all act on the open file", async () => {
    const { page, context, editor } = await openProject();
    await editor.click();
    await menu(page, "Edit", /^Find/);
    await page.locator(".find-widget.visible").waitFor();
    await page.keyboard.type("second");
    await until(async () => (await page.locator(".find-widget .matchesCount").innerText()).startsWith("1 of 2"), { what: "two matches counted" });
    await page.keyboard.press("Escape");
    await menu(page, "Edit", /^Replace/);
    await page.locator(".find-widget.visible.replaceToggled").waitFor();
    await page.keyboard.press("Escape");

    await selectLines(page, 1, 2);
    await menu(page, "Edit", /^Toggle Line Comment/);
    assert.equal(await editor.inputValue(), "// const first = 1;\n// const second = 2;\nexport { first, second };\n");
    await menu(page, "Edit", /^Undo/);
    assert.equal(await editor.inputValue(), "const first = 1;\nconst second = 2;\nexport { first, second };\n");

    await page.evaluate(() => window.__zemLSP.editor.setPosition({ lineNumber: 1, column: 1 }));
    await menu(page, "Selection", /^Add Cursor Below/);
    assert.equal(await page.evaluate(() => window.__zemLSP.editor.getSelections().length), 2);
    await page.keyboard.type("X");
    assert.equal(await editor.inputValue(), "Xconst first = 1;\nXconst second = 2;\nexport { first, second };\n");
    await page.keyboard.press("Escape");

    await menu(page, "Selection", "Select All");
    assert.equal(await page.evaluate(() => window.__zemLSP.editor.getModel().getValueInRange(window.__zemLSP.editor.getSelection()).length), (await editor.inputValue()).length);

    const wrap = () => page.evaluate(() => window.__zemLSP.editor.getRawOptions().wordWrap);
    assert.equal(await wrap(), "off");
    await menu(page, "Edit", /^Word Wrap: Off/);
    assert.equal(await wrap(), "on");
    await page.getByRole("button", { name: "Edit", exact: true }).click();
    assert.equal(await page.getByRole("menuitem", { name: /^Word Wrap: On/ }).count(), 1);
    await page.keyboard.press("Escape");
    await context.close();
  });

  it("Format Document names the language it cannot format", async () => {
    const { root, page, context } = await openProject();
    await page.locator(`[data-explorer-root='${root}'] [data-path='notes.py']`).click();
    await codeEditor(page, "notes.py").waitFor();
    await codeEditor(page, "notes.py").click();
    await menu(page, "Edit", /^Format Document/);
    const notice = page.getByRole("dialog", { name: "Format Document" });
    await notice.waitFor();
    assert.equal(await notice.locator("p").innerText(), "The editor has no formatter for Python files. It formats JavaScript, TypeScript, JSON, CSS, SCSS, Less and HTML.");
    assert.doesNotMatch(await notice.innerText(), /NOT AVAILABLE/);
    await context.close();
  });
});

describe("the Help and Run dialogs", () => {
  it("the shortcut list searches the key table and the menus' keys", async () => {
    const { page, context } = await openProject();
    await menu(page, "Help", /^Keyboard Shortcuts/);
    const dialog = page.getByRole("dialog", { name: "Keyboard Shortcuts" });
    await dialog.waitFor();
    assert.ok(await dialog.getByLabel("Search shortcuts").evaluate((el) => el === document.activeElement), "the search box takes the keys");
    await page.keyboard.type("format");
    assert.deepEqual(await dialog.locator("tr").allInnerTexts(), ["Shift+Alt+F\tFormat document", "Shift+Alt+F\tEdit: Format Document"]);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await context.close();
  });

  it("the task runner lists the package scripts and runs one with its output", async () => {
    const { page, context } = await openProject();
    await menu(page, "Run", /^Task Runner/);
    const dialog = page.getByRole("dialog", { name: "Task Runner" });
    await dialog.getByRole("button", { name: "Run hello" }).click();
    await dialog.locator("[data-run-outcome='ok']").waitFor({ timeout: 30_000 });
    assert.match(await dialog.getByRole("log", { name: "Run output" }).innerText(), /\$ npm run hello[\s\S]*hello from the task/);
    await context.close();
  });

  it("the layout switches show and hide the parts of the workbench and float a panel", async () => {
    const { page, context } = await openProject();
    await menu(page, "View", /^Layout/);
    const dialog = page.getByRole("dialog", { name: "Layout" });
    await dialog.getByLabel("Status Bar").uncheck();
    assert.equal(await page.locator("footer[aria-label='Status bar']").count(), 0);
    await dialog.getByLabel("Minimap").check();
    await page.locator("[data-monaco-editor$='/a.js'] .minimap").waitFor();
    await dialog.getByLabel("Explorer floats").check();
    assert.ok((await page.locator("[data-dock='files']").count()) === 0, "the explorer left its place");
    await dialog.getByLabel("Explorer floats").uncheck();
    await page.locator("[data-dock='files']").waitFor();
    await dialog.getByLabel("Status Bar").check();
    await page.locator("footer[aria-label='Status bar']").waitFor();
    await context.close();
  });

  it("the snippet library saves the selection, finds it and inserts it at the cursor", async () => {
    const { page, context, editor } = await openProject();
    await selectLines(page, 1, 1);
    await menu(page, "Help", /^Snippet Library/);
    const dialog = page.getByRole("dialog", { name: "Snippet Library" });
    await dialog.getByLabel("Snippet name").fill("first const");
    await dialog.getByRole("button", { name: "Save selection" }).click();
    await dialog.getByLabel("Search snippets").fill("first");
    assert.equal(await dialog.locator("[data-snippet]").count(), 1);
    await dialog.getByLabel("Search snippets").fill("nothing like it");
    assert.equal(await dialog.locator("[data-snippet]").count(), 0);
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.__zemLSP.editor.setPosition({ lineNumber: 3, column: 1 }));
    await menu(page, "Help", /^Snippet Library/);
    await page.getByRole("dialog", { name: "Snippet Library" }).locator("[data-snippet='first const']").getByRole("button", { name: "Insert" }).click();
    assert.equal(await editor.inputValue(), "const first = 1;\nconst second = 2;\nconst first = 1;export { first, second };\n");
    assert.deepEqual(
      JSON.parse(await page.evaluate(() => localStorage.getItem("zemra_snippets_v1"))).map((s) => [s.name, s.language, s.body]),
      [["first const", "javascript", "const first = 1;"]],
    );
    await context.close();
  });
});

describe("the selection goes to the coding agent", () => {
  for (const [top, item, ask] of [
    ["Selection", "AI Fix Selected Code", "Fix the bugs in this code"],
    ["Selection", "AI Refactor Selected Code", "Refactor this code for clarity without changing what it does"],
    ["Selection", "AI Comment Selected Code", "Add concise comments to this code that explain why it does what it does"],
  ]) {
    it(`${item} sends the lines with their file`, async () => {
      const { page, context } = await openProject();
      await selectLines(page, 1, 2);
      await menu(page, top, new RegExp(`^${item}`));
      const box = page.getByLabel("Message", { exact: true });
      await box.waitFor();
      assert.equal(await box.inputValue(), `${ask} from src/a.js (lines 1-2):\n\n\`\`\`javascript\nconst first = 1;\nconst second = 2;\n\`\`\``);
      await context.close();
    });
  }

  it("the editor's context menu explains the selection", async () => {
    const { page, context } = await openProject();
    await selectLines(page, 2, 2);
    await page.locator("[data-monaco-editor$='/a.js'] .view-lines").click({ button: "right", position: { x: 40, y: 40 } });
    // The menu ignores a release that comes right after it opened (the
    // right button's own): a user's click comes later, so does this one.
    const item = page.locator(".context-view .action-label", { hasText: "Zemora: Explain Selection" });
    await item.waitFor();
    await page.waitForTimeout(400);
    await item.click();
    const box = page.getByLabel("Message", { exact: true });
    await box.waitFor();
    assert.match(await box.inputValue(), /^Explain this code from src\/a\.js \(line 2\):/);
    await context.close();
  });

  it("AI Smart Rename asks about the word under the cursor", async () => {
    const { page, context } = await openProject();
    await page.evaluate(() => window.__zemLSP.editor.setPosition({ lineNumber: 2, column: 9 }));
    await menu(page, "Help", /^AI Smart Rename/);
    const box = page.getByLabel("Message", { exact: true });
    await box.waitFor();
    assert.match(await box.inputValue(), /^Suggest a clearer name for this symbol and rename it everywhere it is used in the workspace from src\/a\.js \(line 2\):\n\n```javascript\nsecond\n```$/);
    await context.close();
  });
});

describe("the session across modes and restarts", () => {
  it("the terminal keeps its scrollback from Code to Agent and back", async () => {
    const { page, context, errors } = await openProject();
    await page.keyboard.press("Control+`");
    await page.getByRole("tab", { name: "TERMINAL", exact: true }).click();
    const screen = page.locator("[data-terminal='panel'] .xterm-rows");
    await until(async () => /zemra@cloud:|\$ $/m.test(await screen.innerText()), { what: "a prompt" });
    await page.locator("[data-terminal='panel'] .xterm").click();
    await page.keyboard.type("echo kept-across-modes");
    await page.keyboard.press("Enter");
    await until(async () => (await screen.innerText()).split("kept-across-modes").length >= 3, { what: "the echoed output" });
    const modes = page.getByRole("navigation", { name: "Modes" });
    await modes.getByRole("button", { name: "Agent", exact: true }).click();
    await page.locator("[data-mode-screen='agent']").waitFor();
    await modes.getByRole("button", { name: "Code", exact: true }).click();
    await screen.waitFor();
    assert.ok((await screen.innerText()).split("kept-across-modes").length >= 3, "the output is still there");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the panels fit the window", () => {
  // Controls whose text is cut, or that lie outside the window or their
  // scrolling box, inside `root`.
  const CLIPPED = `(root) => {
    const out = [];
    const vw = innerWidth, vh = innerHeight;
    for (const el of root.querySelectorAll("button, label, th, [role=tab]")) {
      const r = el.getBoundingClientRect();
      if (!r.width || !r.height || getComputedStyle(el).visibility === "hidden") continue;
      const name = (el.getAttribute("aria-label") || el.textContent || "").trim().slice(0, 40);
      if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== "ellipsis") out.push("cut: " + name);
      let box = el.parentElement;
      while (box && box !== document.body && !/(auto|scroll)/.test(getComputedStyle(box).overflowX + getComputedStyle(box).overflowY)) box = box.parentElement;
      const b = box && box !== document.body ? box.getBoundingClientRect() : { left: 0, right: vw, top: 0, bottom: vh };
      // Beyond the window, or scrolled out sideways in its box: out of view.
      if (r.right > Math.min(vw, b.right) + 1 || r.left < Math.max(0, b.left) - 1) out.push("outside: " + name);
    }
    return out;
  }`;

  for (const [w, h] of [
    [1280, 800],
    [1600, 1000],
  ]) {
    it(`at ${w}x${h} the agent's panels and the account table show every label and button, and the message box stays at the bottom`, async () => {
      const context = await browser.newContext({ viewport: { width: w, height: h } });
      const page = await context.newPage();
      await page.addInitScript(bridge.initScript("main"));
      await page.goto(`${app.url}/index.html#agent`);
      const agent = page.locator("[data-mode-screen='agent']");
      await agent.waitFor();
      assert.deepEqual(await agent.evaluate(new Function(`return (${CLIPPED})`)()), []);
      const box = await page.getByLabel("Message", { exact: true }).boundingBox();
      assert.ok(box && box.y + box.height <= h && box.y + box.height > h - 140, `the message box at the bottom (${JSON.stringify(box)})`);
      await page.getByTitle("Settings").click();
      const accounts = page.locator("[data-accounts-panel]");
      await accounts.waitFor();
      assert.deepEqual(await accounts.evaluate(new Function(`return (${CLIPPED})`)()), []);
      await context.close();
    });
  }
});
