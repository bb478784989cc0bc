// A new user's first start, in the real window: the program is launched
// with a project folder on a fresh profile; the user goes through the
// welcome, the onboarding and the suite gate, opens a file from the
// explorer, edits it in the code editor, saves it with Ctrl+S and commits
// it from Source Control. What happened is checked on disk and in git.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key, byCss, byLabel, byRole, freshProfile, gone, launchApp, startDesktop, until } from "./realWindow.mjs";

let desktop, app, work;

const git = (...args) => execFileSync("git", ["-C", work, "-c", "user.name=Journey", "-c", "user.email=journey@example.invalid", ...args], { encoding: "utf8" });

before(async () => {
  desktop = startDesktop();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-first-start-")));
  mkdirSync(join(work, "src"));
  writeFileSync(join(work, "README.md"), "# Shop\n");
  writeFileSync(join(work, "src", "cart.js"), "export const items = [];\n");
  git("init", "-q", "-b", "main");
  git("add", ".");
  git("commit", "-q", "-m", "start");
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    desktop?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  }
});

describe("the first start", () => {
  it("goes from the welcome to a commit of an edited file", async (t) => {
    // A developer's machine: git knows who commits.
    const profile = freshProfile();
    writeFileSync(join(profile.env.HOME, ".gitconfig"), "[user]\n\tname = Journey\n\temail = journey@example.invalid\n");
    app = await launchApp(desktop, { args: [work], profile });
    const { driver } = app;
    t.after(async () => {
      if (t.passed === false) console.log(app.profile.startupLog());
    });
    await app.window("main");

    // The welcome splash gives way to the onboarding, which the user walks
    // through to its safety step.
    const onboarding = await byRole(driver, "dialog", "Welcome to Zemora", { timeout: 60_000 });
    for (let i = 0; i < 9; i++) {
      const step = await (await byCss(driver, "[data-onb-step] h2")).getText();
      await (await byCss(driver, "[data-onb-continue]")).click();
      await until(async () => (await (await byCss(driver, "[data-onb-step] h2")).getText()) !== step, { what: `the step after "${step}"` });
    }
    assert.equal(await (await byCss(driver, "[data-onb-step] h2")).getText(), "Understand safety approvals");
    const cont = await byCss(driver, "[data-onb-continue]");
    assert.equal(await cont.isEnabled(), false, "Continue waits for the approval-gate box");
    await (await byLabel(driver, "I understand approval gates.")).click();
    await cont.click();
    assert.equal(await cont.getText(), "Open Dashboard");
    await cont.click();
    await until(async () => !(await onboarding.isDisplayed().catch(() => false)), { what: "the onboarding to close" });

    // The suite gate: the developer suite.
    const gate = await byRole(driver, "dialog", "Pick your workspace");
    await (await byRole(driver, "radio", /^Developer Suite/, { within: gate })).click();
    await (await byRole(driver, "button", "Launch Workspace", { within: gate })).click();
    await gone(driver, "[role='dialog'][aria-label='Pick your workspace']");

    // The launch folder is open; the file opens from the explorer.
    const row = await byCss(driver, `[data-explorer-root='${work}'] [data-path='README.md']`, { timeout: 30_000 });
    await row.click();
    const editor = await byCss(driver, "[data-monaco-editor$='README.md'] .view-lines", { timeout: 30_000 });
    await editor.click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    // The file ends with a line break: the cursor is on the empty last line.
    await driver.actions().sendKeys("Edited in the real window.").perform();
    await until(async () => (await editor.getText()).includes("Edited in the real window."), { what: "the typed text in the editor" });
    assert.equal(readFileSync(join(work, "README.md"), "utf8"), "# Shop\n", "nothing saved before Ctrl+S");
    await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
    const saved = () => readFileSync(join(work, "README.md"), "utf8");
    await until(() => saved() !== "# Shop\n", { what: "the save on disk" });
    assert.equal(saved(), "# Shop\nEdited in the real window.");

    // Source Control shows the change; the user stages it and commits.
    await (await byCss(driver, ".zem-activitybar button[title='Source Control']")).click();
    const panel = await byCss(driver, "[data-panel='git']");
    await byCss(driver, "[data-panel='git'] [data-git-row='change'][data-path='README.md']", { timeout: 20_000 });
    await (await byRole(driver, "button", "Stage README.md", { within: panel })).click();
    await byCss(driver, "[data-panel='git'] [data-git-row='staged'][data-path='README.md']");
    const message = await byLabel(driver, "Commit message", { within: panel });
    await message.click();
    await message.sendKeys("Say where the edit was made");
    await message.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await until(async () => (await panel.getText()).includes("Committed"), { what: "the commit notice" }).catch(async (e) => {
      throw new Error(`${e.message}\npanel: ${await panel.getText()}\nlog: ${git("log", "--oneline")}`);
    });
    assert.equal(git("log", "-1", "--format=%s").trim(), "Say where the edit was made");
    assert.equal(git("show", "--format=", "--name-only", "HEAD").trim(), "README.md");
    assert.equal(git("status", "--porcelain").trim(), "", "nothing left uncommitted, the app's own records included");
    assert.equal(await message.getAttribute("value"), "");
    assert.equal((await driver.findElements(By.css("[data-panel='git'] [data-git-row='change']"))).length, 0);
  });
});
