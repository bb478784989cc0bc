// File > New Window in the real window: a second main window opens beside
// the first on the same front end, starts without a folder, opens a folder
// of its own through the desktop's folder dialog and saves a file there,
// while the first window keeps its folder. Closing the second window with an
// unsaved tab asks first; the program goes on in the first window, and a
// restart brings back the first window's folder, not the second's.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { byCss, byRole, gone, Key, launchApp, skipFirstRun, startDesktop, until } from "./realWindow.mjs";

let desktop, app, top, first, second;

before(() => {
  desktop = startDesktop();
  top = realpathSync(mkdtempSync(join(tmpdir(), "zem-windows-")));
  first = join(top, "first");
  second = join(top, "second");
  mkdirSync(first);
  mkdirSync(second);
  writeFileSync(join(first, "one.txt"), "first window\n");
  writeFileSync(join(second, "two.txt"), "second window\n");
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    desktop?.stop();
    if (top) rmSync(top, { recursive: true, force: true });
  }
});

// What a user does in the desktop's own folder dialog: type the folder's
// path (the dialog opens its location box on "/") and press Enter.
function chooseFolderInDialog(path) {
  const env = { ...process.env, ...desktop.env };
  const xdo = (...args) => execFileSync("xdotool", args, { env, encoding: "utf8" });
  const deadline = Date.now() + 20_000;
  for (;;) {
    const found = (() => {
      try {
        return xdo("search", "--onlyvisible", "--name", "^Open Folder").trim().split("\n").filter(Boolean);
      } catch {
        return [];
      }
    })();
    if (found.length) {
      xdo("windowactivate", "--sync", found[0]);
      xdo("type", "--delay", "30", `${path}/`);
      if (process.env.ZEM_SHOTS) screenshot("nw-typed");
      xdo("key", "Return");
      return;
    }
    if (Date.now() > deadline) throw new Error("the folder dialog did not open");
    execFileSync("sleep", ["0.2"]);
  }
}

// The screen as it stands, for a failure's report.
function screenshot(name) {
  const env = { ...process.env, ...desktop.env };
  const file = join(tmpdir(), `${name}-${Date.now()}.png`);
  try {
    execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "x11grab", "-i", env.DISPLAY, "-frames:v", "1", file], { env });
    return file;
  } catch {
    return "(no screenshot)";
  }
}

const labelOf = (driver) => driver.executeScript("return window.__ZEMORA_INTERNALS__ ? window.__ZEMORA_INTERNALS__.label : null");

async function menu(driver, top, item) {
  await (await byRole(driver, "button", top)).click();
  await (await byRole(driver, "menuitem", { match: `^${item}` })).click();
}

describe("a second main window", () => {
  it("has a folder of its own, asks before closing with unsaved work, and leaves the first window's folder", async (t) => {
    app = await launchApp(desktop, { args: [first] });
    const { driver } = app;
    t.after(async () => {
      if (t.passed === false) console.log(app.profile.startupLog(), "\nscreen:", screenshot("zem-new-window"));
    });
    const main = await app.window("main");
    await skipFirstRun(driver);
    await byCss(driver, `[data-explorer-root='${first}'] [data-path='one.txt']`, { timeout: 30_000 });

    // File > New Window: a window labelled "zemora-" and a time appears.
    const before = new Set(await driver.getAllWindowHandles());
    await menu(driver, "File", "New Window");
    let handle = null;
    await until(
      async () => {
        for (const h of await driver.getAllWindowHandles()) {
          if (before.has(h)) continue;
          await driver.switchTo().window(h);
          if (/^zemora-\d{13}$/.test(String(await labelOf(driver)))) return (handle = h);
        }
        await driver.switchTo().window(main);
        return null;
      },
      { timeout: 30_000, what: "the new main window" },
    );
    await driver.switchTo().window(handle);
    // The whole workspace, without a folder: the first window's stays there.
    await byCss(driver, "[data-zem-titlebar]", { timeout: 30_000 });
    const empty = await byRole(driver, "button", "Open Folder", { timeout: 30_000 });
    assert.equal((await driver.findElements({ css: `[data-explorer-root='${first}']` })).length, 0);

    // Open Folder... through the desktop's dialog, as a user picks one.
    await empty.click();
    chooseFolderInDialog(second);
    await (await byCss(driver, `[data-explorer-root='${second}'] [data-path='two.txt']`, { timeout: 30_000 })).click();
    await byCss(driver, "[data-monaco-editor$='two.txt'] .view-lines", { timeout: 30_000 });
    await (await byCss(driver, "[data-monaco-editor$='two.txt'] .view-lines")).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys("saved here").perform();
    await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
    await until(() => readFileSync(join(second, "two.txt"), "utf8").includes("saved here"), { what: "two.txt saved in the second folder" });

    // The first window still shows its own folder and the native side still
    // guards it by that folder.
    await driver.switchTo().window(main);
    await byCss(driver, `[data-explorer-root='${first}'] [data-path='one.txt']`);
    assert.equal(
      await driver.executeAsyncScript("const done = arguments[arguments.length - 1]; window.__ZEMORA_INTERNALS__.invoke('get_active_workspace_path', {}).then(done, (e) => done('error: ' + e));"),
      first,
    );

    // An unsaved change in the second window: closing it asks first.
    await driver.switchTo().window(handle);
    await (await byCss(driver, "[data-monaco-editor$='two.txt'] .view-lines")).click();
    await driver.actions().sendKeys(" and not saved").perform();
    await (await byCss(driver, "[data-zem-titlebar] button[title='Close']")).click();
    const ask = await byRole(driver, "alertdialog", "Close this window?", { timeout: 15_000 });
    await (await byRole(driver, "button", "Don't Save", { within: ask })).click();
    await until(async () => !(await driver.getAllWindowHandles()).includes(handle), { timeout: 15_000, what: "the second window closed" });
    assert.doesNotMatch(readFileSync(join(second, "two.txt"), "utf8"), /not saved/);

    // The program goes on in the first window.
    await driver.switchTo().window(main);
    await byCss(driver, `[data-explorer-root='${first}'] [data-path='one.txt']`);
    assert.match(app.profile.startupLog(), /window-event: zemora-\d+ destroyed/);

    // A restart without a launch folder brings back the first window's folder.
    await app.quit();
    app = await launchApp(desktop, { profile: app.profile });
    await app.window("main");
    await byCss(app.driver, `[data-explorer-root='${first}'] [data-path='one.txt']`, { timeout: 30_000 });
    await gone(app.driver, `[data-explorer-root='${second}']`);
  });
});
