// The coding agent in the real window, against an OpenAI-compatible
// provider on loopback that the user adds through the Accounts screen.
// Under Manual the agent proposes a Write, the approval prompt shows its
// diff, nothing is written until the user approves, and Undo puts the old
// text back. A long answer is seen growing as it streams. Under Edit
// automatically a change of two files is made without a dialog, each with
// its diff, and Undo reverts both. Under Plan the plan waits for the user's
// Approve before anything is written. The agent's question is answered by
// clicking one of its options. A file the agent creates is gone from disk
// after Undo, and a PNG the user attaches in the chat reaches the provider's
// request as its own image part.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { requestImages, startFakeProvider, writePng } from "../e2e/fakeProvider.mjs";
import { By, Key, addAccountFromSettings, byCss, byLabel, byRole, launchApp, skipFirstRun, startDesktop, typeInto, until } from "./realWindow.mjs";

let desktop, app, fake, work;

const BEFORE = "- ship it\n";
const AFTER = "- ship it\n- test it\n";
const call = (tool, args) => `<tool_call>${JSON.stringify({ tool, args })}</tool_call>`;

before(async () => {
  desktop = startDesktop();
  fake = await startFakeProvider();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-agent-journey-")));
  mkdirSync(join(work, "docs"));
  writeFileSync(join(work, "docs", "todo.md"), BEFORE);
  writeFileSync(join(work, "docs", "a.md"), "alpha\n");
  writeFileSync(join(work, "docs", "b.md"), "beta\n");
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    await fake?.close();
    desktop?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  }
});

const chatRequests = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));

const panel = (driver) => byCss(driver, "[data-coding-agent]");

async function chooseMode(driver, mode) {
  const select = await byLabel(driver, "Approval mode", { within: await panel(driver) });
  await select.click();
  await (await select.findElement({ css: `option[value='${mode}']` })).click();
  await byCss(driver, `[data-coding-agent] [data-approval-mode='${mode}']`);
}

async function startTask(driver, text) {
  await typeInto(await byLabel(driver, "Coding task"), text);
  await (await byRole(driver, "button", "Start task")).click();
}

// The whole script served, then the run's end as the panel shows it.
async function finished(driver, status = "done") {
  await until(() => fake.pending() === 0, { timeout: 30_000, what: "the model's script used up" });
  await byCss(driver, `[data-coding-agent-status='${status}']`, { timeout: 30_000 });
}

// Every approval prompt the window ever shows, counted from now on.
const countDialogs = (driver) =>
  driver.executeScript(`
    window.__dialogs = 0;
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 1 && (n.matches("[role=alertdialog]") || n.querySelector("[role=alertdialog]"))) window.__dialogs++;
    }).observe(document.body, { subtree: true, childList: true });`);
const dialogsShown = (driver) => driver.executeScript("return window.__dialogs");

describe("the coding agent", () => {
  it("writes a file only after approval under Manual, and Undo puts it back", async () => {
    fake.script(call("Write", { path: "docs/todo.md", content: AFTER }), "Added the test step to docs/todo.md.");
    app = await launchApp(desktop, { args: [work] });
    const { driver } = app;
    await app.window("main");

    // Past the first-run screens the quick way a user can take.
    await skipFirstRun(driver);
    await byCss(driver, `[data-explorer-root='${work}'] [data-path='docs']`, { timeout: 30_000 });

    // The account, added from the Accounts screen.
    await addAccountFromSettings(driver, { provider: "chatgpt", label: "Loopback", apiKey: "sk-live-journey-aaaaaaaaaaaaaaaa", baseUrl: `${fake.url}/v1`, model: "gpt-4o" });

    // The Agent tab, Manual, a task, and the proposal with its diff.
    await (await byRole(driver, "button", "Agent", { within: await byCss(driver, "nav[aria-label='Modes']") })).click();
    await chooseMode(driver, "manual");
    await typeInto(await byLabel(driver, "Coding task"), "Add a test step to docs/todo.md");
    await (await byRole(driver, "button", "Start task")).click();
    const prompt = await byRole(driver, "alertdialog", "Approve this action?", { timeout: 30_000 });
    assert.equal(await (await prompt.findElement({ css: "[data-approval=tool]" })).getText(), "Write");
    assert.equal(await (await prompt.findElement({ css: "[data-approval=path]" })).getText(), join(work, "docs", "todo.md"));
    const diff = await (await prompt.findElement({ css: "[data-approval=preview]" })).getText();
    assert.match(diff, /^\+- test it$/m);
    assert.equal(readFileSync(join(work, "docs", "todo.md"), "utf8"), BEFORE, "nothing written before the answer");
    assert.ok(chatRequests().length >= 1, "the model was asked through the page");

    await (await byRole(driver, "button", "Approve", { within: prompt })).click();
    await byCss(driver, "[data-coding-agent-status='done']", { timeout: 30_000 });
    assert.equal(readFileSync(join(work, "docs", "todo.md"), "utf8"), AFTER);

    // Undo, from the list of changed files.
    const row = await byCss(driver, "[data-changed-file='docs/todo.md']");
    await (await byRole(driver, "button", "Undo", { within: row })).click();
    await byCss(driver, "[data-changed-file='docs/todo.md'][data-undo-state='restored']");
    assert.equal(readFileSync(join(work, "docs", "todo.md"), "utf8"), BEFORE);
    assert.equal(fake.pending(), 0, "the model's whole script was used");
    await until(() => chatRequests().length >= 2, { what: "the write's result going back to the model" });
  });

  it("shows a long answer growing while it streams", async () => {
    const { driver } = app;
    const words = Array.from({ length: 60 }, (_, i) => `step${i}`).join(" ");
    fake.script({ text: `Here is the overview. ${words}`, chunkDelayMs: 50 });
    await driver.executeScript(`
      window.__lengths = [];
      new MutationObserver(() => {
        const live = document.querySelector("[data-agent-streaming='yes']");
        if (live) window.__lengths.push(live.textContent.length);
      }).observe(document.querySelector("[data-coding-agent-log]"), { subtree: true, childList: true, characterData: true });`);
    await startTask(driver, "give an overview of the docs");
    await finished(driver);
    const lengths = await driver.executeScript("return window.__lengths");
    const full = `Here is the overview. ${words}`.length;
    assert.ok(new Set(lengths.filter((n) => n > 0 && n < full)).size >= 2, `seen growing: ${lengths.join(",")}`);
    const shown = await driver.executeScript("return [...document.querySelectorAll(\"[data-agent-entry='message']\")].map((e) => e.textContent)");
    assert.deepEqual(shown, [`Here is the overview. ${words}`]);
    assert.equal(chatRequests().at(-1).body.stream, true);
  });

  it("under Edit automatically changes two files without a dialog, shows each diff, and Undo reverts both", async () => {
    const { driver } = app;
    await chooseMode(driver, "auto_edit");
    fake.script(
      [call("Edit", { path: "docs/a.md", old_string: "alpha", new_string: "ALPHA" }), call("Edit", { path: "docs/b.md", old_string: "beta", new_string: "BETA" })].join("\n"),
      "Both notes are upper-case.",
      "NONE",
      "## Done\nUpper-cased both notes.",
    );
    await countDialogs(driver);
    await startTask(driver, "Upper-case docs/a.md and docs/b.md");
    await finished(driver);
    assert.equal(readFileSync(join(work, "docs", "a.md"), "utf8"), "ALPHA\n");
    assert.equal(readFileSync(join(work, "docs", "b.md"), "utf8"), "BETA\n");
    assert.equal(await dialogsShown(driver), 0, "no approval prompt");
    for (const [name, line] of [["a.md", "+ALPHA"], ["b.md", "+BETA"]]) {
      const row = await byCss(driver, `[data-changed-file='docs/${name}']`);
      await (await row.findElement({ css: "[data-file-change-diff] summary" })).click();
      assert.match(await (await row.findElement({ css: "[data-file-change-diff] pre" })).getText(), new RegExp(`^\\${line}$`, "m"));
      await (await byRole(driver, "button", "Undo", { within: row })).click();
      await byCss(driver, `[data-changed-file='docs/${name}'][data-undo-state='restored']`);
    }
    assert.equal(readFileSync(join(work, "docs", "a.md"), "utf8"), "alpha\n");
    assert.equal(readFileSync(join(work, "docs", "b.md"), "utf8"), "beta\n");
  });

  it("under Plan writes nothing until the user approves the plan, then carries it out", async () => {
    const { driver } = app;
    await chooseMode(driver, "plan");
    fake.script(call("EnterPlanMode", { plan: "Add a line saying planned to docs/plan.md." }), "That is my plan; approve it to go on.", "NONE", "## Done\nPresented the plan.");
    await countDialogs(driver);
    await startTask(driver, "Create docs/plan.md saying planned");
    await finished(driver);
    const card = await byCss(driver, "[data-agent-entry='plan'][data-agent-plan='waiting']");
    assert.match(await card.getText(), /Here is my plan before I start:\s+Add a line saying planned to docs\/plan\.md\./);
    assert.equal(existsSync(join(work, "docs", "plan.md")), false, "nothing written before the approval");
    fake.script(call("Write", { path: "docs/plan.md", content: "planned\n" }), "Wrote docs/plan.md.", "NONE", "## Done\nWrote the plan's file.");
    await (await byRole(driver, "button", "Approve plan", { within: card })).click();
    await finished(driver);
    assert.equal(readFileSync(join(work, "docs", "plan.md"), "utf8"), "planned\n");
    assert.equal(await dialogsShown(driver), 0, "the approved plan's write asked nothing more");
    assert.match(JSON.stringify(chatRequests().at(-4).body), /The user approved the plan in the app\. Carry it out now\./);
  });

  it("asks the agent's question with its options and goes on with the one clicked", async () => {
    const { driver } = app;
    await chooseMode(driver, "auto");
    fake.script(call("AskUser", { question: "Which colour should the notes use?", options: ["Blue", "Green"], default: "Blue" }), "Green it is.", "NONE", "## Done\nPicked green.");
    await startTask(driver, "pick a colour for the notes");
    const question = await byRole(driver, "group", "Agent question", { timeout: 30_000 });
    const before = chatRequests().length;
    await (await byRole(driver, "button", "Green", { within: question })).click();
    await finished(driver);
    assert.ok(chatRequests().length > before, "the run went on after the answer");
    assert.ok(chatRequests().some((r) => JSON.stringify(r.body).includes('<tool_result tool=\\"AskUser\\">\\nGreen\\n</tool_result>')), "the answer reached the model");
    await byCss(driver, "[data-agent-question='answered']");
    // Back to Manual, where every later write asks.
    await chooseMode(driver, "manual");
  });

  it("Undo removes a file the agent created", async () => {
    const { driver } = app;
    const created = join(work, "docs", "release.md");
    fake.script(call("Write", { path: "docs/release.md", content: "# Release notes\n" }), "Created docs/release.md.");
    await typeInto(await byLabel(driver, "Coding task"), "Start release notes in docs/release.md");
    await (await byRole(driver, "button", "Start task")).click();
    const prompt = await byRole(driver, "alertdialog", "Approve this action?", { timeout: 30_000 });
    assert.equal(await (await prompt.findElement({ css: "[data-approval=path]" })).getText(), created);
    await (await byRole(driver, "button", "Approve", { within: prompt })).click();
    await until(() => existsSync(created), { what: "the new file on disk", timeout: 30_000 });
    await byCss(driver, "[data-coding-agent-status='done']", { timeout: 30_000 });

    const row = await byCss(driver, "[data-changed-file='docs/release.md']");
    await (await byRole(driver, "button", "Undo", { within: row })).click();
    await byCss(driver, "[data-changed-file='docs/release.md'][data-undo-state='restored']");
    assert.equal(existsSync(created), false, "the file the agent created is gone from disk");
    assert.equal(fake.pending(), 0);
  });

  it("a PNG attached in the chat reaches the provider as an image", async () => {
    const { driver } = app;
    const png = join(tmpdir(), `zem-journey-shot-${process.pid}.png`);
    const bytes = writePng(png, { width: 3, height: 3, rgb: [0, 128, 255] });
    try {
      fake.clear();
      fake.script("A blue square.");
      // The Code mode's Zemora Agent activity holds the chat panel.
      await (await byRole(driver, "button", "Code", { within: await byCss(driver, "nav[aria-label='Modes']") })).click();
      await (await byRole(driver, "button", "Zemora Agent")).click();
      await byCss(driver, "[data-chat-panel]");
      await (await byRole(driver, "tab", "Chat")).click();
      // What the file chooser hands the page once the user picked the file.
      // (The input itself stays hidden behind the Attach button.)
      await byRole(driver, "button", "Attach");
      await (await driver.findElement(By.css("input[aria-label='Attach files']"))).sendKeys(png);
      await byCss(driver, "ul[aria-label='Attachments'] li", { timeout: 15_000 });
      await typeInto(await byLabel(driver, "Message"), "What colour is this?");
      await (await byLabel(driver, "Message")).sendKeys(Key.ENTER);
      await until(() => chatRequests().some((r) => requestImages(r.body).length), { what: "the request with the image", timeout: 30_000 });
      const [image] = requestImages(chatRequests().find((r) => requestImages(r.body).length).body);
      assert.deepEqual([image.format, image.mime, image.data], ["image_url", "image/png", bytes]);
    } finally {
      rmSync(png, { force: true });
    }
  });
});
