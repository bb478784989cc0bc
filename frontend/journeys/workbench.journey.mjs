// The workbench's everyday commands in the real window: Go to File (Ctrl+P)
// to a file and a line, Search across files (Ctrl+Shift+F) to a result and
// a replacement in two files, and Format Document from the Edit menu.
// What happened is checked in the editor and on disk. A restart on the same
// profile brings the open tabs back, the active one at its cursor.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { byCss, byLabel, byRole, gone, Key, launchApp, skipFirstRun, startDesktop, typeInto, until } from "./realWindow.mjs";

let desktop, app, work;

const lines = (n, f) => Array.from({ length: n }, (_, i) => f(i + 1)).join("\n") + "\n";

before(async () => {
  desktop = startDesktop();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-workbench-")));
  mkdirSync(join(work, "src", "shop"), { recursive: true });
  writeFileSync(join(work, "src", "shop", "cart.js"), lines(30, (i) => `export const line${i} = ${i};`));
  writeFileSync(join(work, "src", "price.js"), "export function total(items) {\n  return items.length;\n}\n");
  writeFileSync(join(work, "src", "checkout.js"), "import { total } from './price.js';\nexport const due = total([]);\n");
  writeFileSync(join(work, "README.md"), "# Shop\n");
  writeFileSync(join(work, "ugly.js"), "function  f( a,b ){return a+b}\n");
  writeFileSync(join(work, "data.json"), '{"a":1,"b":[1,2]}\n');
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    desktop?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  }
});

const keys = (driver, ...chord) => driver.actions().keyDown(Key.CONTROL).sendKeys(...chord).keyUp(Key.CONTROL).perform();
const status = async (driver) => (await (await byCss(driver, "footer[aria-label='Status bar']")).getText()).replace(/\s+/g, " ");

describe("the workbench", () => {
  it("goes to a file and a line, searches, replaces across files and formats", async (t) => {
    app = await launchApp(desktop, { args: [work] });
    const { driver } = app;
    t.after(async () => {
      if (t.passed === false) console.log(app.profile.startupLog());
    });
    await app.window("main");
    await skipFirstRun(driver);
    await byCss(driver, `[data-explorer-root='${work}'] [data-path='src']`, { timeout: 30_000 });

    // Ctrl+P: a few letters of the name, Enter.
    await keys(driver, "p");
    const picker = await byRole(driver, "dialog", "Go to File");
    await typeInto(await byLabel(driver, "File name", { within: picker }), "crt");
    await until(async () => (await byCss(driver, "[data-quick-open] [role='option'][aria-selected='true']")).getAttribute("data-quick-open-item").then((p) => p === "src/shop/cart.js"), { what: "cart.js as the first match" });
    await driver.actions().sendKeys(Key.ENTER).perform();
    await gone(driver, "[data-quick-open]");
    await byCss(driver, "[data-monaco-editor$='cart.js'] .view-lines", { timeout: 30_000 });

    // ":12" goes to line 12 of the open file.
    await keys(driver, "p");
    await typeInto(await byLabel(driver, "File name"), ":12");
    await byCss(driver, "[data-quick-open-line]");
    await driver.actions().sendKeys(Key.ENTER).perform();
    await gone(driver, "[data-quick-open]");
    await until(async () => (await status(driver)).includes("Ln 12, Col 1"), { what: "the cursor on line 12" });

    // The file opened last comes first with an empty query.
    await keys(driver, "p");
    const first = await byCss(driver, "[data-quick-open] [role='option']");
    assert.equal(await first.getAttribute("data-quick-open-item"), "src/shop/cart.js");
    assert.match(await first.getText(), /recently opened/);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone(driver, "[data-quick-open]");

    // Ctrl+Shift+F: the Search view with the query box focused, holding
    // the selection (the line Go to File revealed).
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("f").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    const query = await byLabel(driver, "Search in files");
    await until(async () => (await driver.switchTo().activeElement().getAttribute("aria-label")) === "Search in files", { what: "the query box to take the keys" });
    assert.equal(await query.getAttribute("value"), "export const line12 = 12;");
    await driver.actions().sendKeys("total", Key.ENTER).perform();
    await until(async () => (await (await byCss(driver, "[data-search-summary]")).getText()) === "3 results in 2 files", { what: "the results" }).catch(async (e) => {
      throw new Error(`${e.message}\nsearch view: ${await (await byCss(driver, ".zem-search-view")).getText()} query: ${await query.getAttribute("value")}`);
    });
    await (await byCss(driver, "[data-search-hit='src/checkout.js:2']")).click();
    await byCss(driver, "[data-monaco-editor$='checkout.js'] .view-lines");
    await until(async () => (await status(driver)).includes("Ln 2, Col"), { what: "the cursor at the result's line" });

    // Replace across both files: a preview, then the confirmation.
    await typeInto(await byLabel(driver, "Replace with"), "sum");
    await (await byRole(driver, "button", "Replace All…")).click();
    const preview = await byRole(driver, "region", "Replace preview");
    assert.match(await preview.getText(), /Replace 3 matches in 2 files with "sum"\?/);
    assert.match(await preview.getText(), /2 \+ return items\.length;|1 \+ export function sum\(items\) \{/);
    assert.equal(readFileSync(join(work, "src", "price.js"), "utf8").includes("total"), true, "nothing written before the confirmation");
    await (await byRole(driver, "button", "Replace in 2 files", { within: preview })).click();
    await until(async () => (await (await byCss(driver, "[data-replace-outcome]")).getText()).startsWith("Replaced in 2 files."), { what: "the outcome" });
    assert.equal(readFileSync(join(work, "src", "price.js"), "utf8"), "export function sum(items) {\n  return items.length;\n}\n");
    assert.equal(readFileSync(join(work, "src", "checkout.js"), "utf8"), "import { sum } from './price.js';\nexport const due = sum([]);\n");
    // The open file shows the new text too.
    await until(async () => (await (await byCss(driver, "[data-monaco-editor$='checkout.js'] .view-lines")).getText()).includes("sum([])"), { what: "the editor to show the replacement" });

    // Format Document from the Edit menu, on a JavaScript and a JSON file.
    for (const [name, want] of [
      ["ugly.js", "function f(a, b) { return a + b }\n"],
      ["data.json", '{\n  "a": 1,\n  "b": [\n    1,\n    2\n  ]\n}'],
    ]) {
      await keys(driver, "p");
      await typeInto(await byLabel(driver, "File name"), name);
      await until(async () => (await byCss(driver, "[data-quick-open] [role='option'][aria-selected='true']")).getAttribute("data-quick-open-item").then((p) => p === name), { what: name });
      await driver.actions().sendKeys(Key.ENTER).perform();
      await byCss(driver, `[data-monaco-editor$='${name}'] .view-lines`);
      await (await byRole(driver, "button", "Edit", { within: await byCss(driver, "nav[aria-label='Menus']") })).click();
      await (await byRole(driver, "menuitem", /^Format Document/)).click();
      await until(async () => (await byCss(driver, `[data-monaco-editor$='${name}']`)).getAttribute("data-dirty"), { what: `${name} to change` });
      await keys(driver, "s");
      await until(() => readFileSync(join(work, name), "utf8") === want, { what: `${name} formatted on disk`, timeout: 20_000 }).catch((e) => {
        throw new Error(`${e.message}\n${JSON.stringify(readFileSync(join(work, name), "utf8"))}`);
      });
    }
  });

  it("restores the open tabs after a restart", async () => {
    let { driver } = app;
    await keys(driver, "p");
    await typeInto(await byLabel(driver, "File name"), "checkout.js:2");
    await until(async () => (await byCss(driver, "[data-quick-open] [role='option'][aria-selected='true']")).getAttribute("data-quick-open-item").then((p) => p === "src/checkout.js"), { what: "checkout.js" });
    await driver.actions().sendKeys(Key.ENTER).perform();
    await until(async () => (await status(driver)).includes("Ln 2, Col"), { what: "the cursor on line 2" });
    const tabNames = async () => (await Promise.all((await driver.findElements({ css: ".zem-editor-tab > button:first-child" })).map((b) => b.getText()))).sort();
    const before = await tabNames();
    assert.deepEqual(before, ["cart.js", "checkout.js", "data.json", "ugly.js"]);
    // The cursor's place is kept a moment after it moves.
    await new Promise((r) => setTimeout(r, 600));

    const profile = app.profile;
    await app.quit({ keepProfile: true });
    app = await launchApp(desktop, { args: [work], profile });
    driver = app.driver;
    await app.window("main");
    await until(async () => (await tabNames()).length === 4, { what: "the four tabs back", timeout: 60_000 });
    assert.deepEqual(await tabNames(), before);
    const active = await byCss(driver, ".zem-editor-tab[aria-selected='true'] > button:first-child");
    assert.equal(await active.getText(), "checkout.js");
    await byCss(driver, "[data-monaco-editor$='checkout.js'] .view-lines", { timeout: 30_000 });
    await until(async () => (await status(driver)).includes("Ln 2, Col"), { what: "the cursor back on line 2" });
  });
});
