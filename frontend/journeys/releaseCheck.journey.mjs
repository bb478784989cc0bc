// "/release-check" typed in the coding chat of the real window runs as the
// read-only release skill, against an OpenAI-compatible provider on
// loopback that the user adds through the Accounts screen. The provider's
// reply proposes a Write of a workspace file: the skill's tool list refuses
// it before any approval is asked, the file on disk stays as it was, the
// chat shows the refused step, and the run ends with the model's decision.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../e2e/fakeProvider.mjs";
import { Key, byCss, byLabel, byRole, gone, launchApp, skipFirstRun, startDesktop, typeInto, until } from "./realWindow.mjs";

let desktop, app, fake, work;

const NOTES = "# Release notes\n\n- login form\n";
const call = (tool, args) => `<tool_call>${JSON.stringify({ tool, args })}</tool_call>`;
const chatRequests = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));

before(async () => {
  desktop = startDesktop();
  fake = await startFakeProvider();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-release-journey-")));
  mkdirSync(join(work, "docs"));
  writeFileSync(join(work, "docs", "notes.md"), NOTES);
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

// The account, added from Settings → Add an account as a user fills it in;
// each field is scrolled into the settings' view first, as the user would.
async function addAccount(driver, { provider, label, apiKey, baseUrl, model }) {
  await (await byCss(driver, "button[title='Settings']")).click();
  const form = await byRole(driver, "group", "Add an account");
  const field = async (name) => {
    const el = await byLabel(driver, name, { within: form });
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", el);
    return el;
  };
  const select = await field("Provider");
  await select.click();
  await (await select.findElement({ css: `option[value='${provider}']` })).click();
  await typeInto(await field("Account label"), label);
  await typeInto(await field("API key"), apiKey);
  await typeInto(await field("Base address"), baseUrl);
  await typeInto(await field("Model"), model);
  const add = await byRole(driver, "button", "Add account", { within: form });
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", add);
  await add.click();
  await byCss(driver, `tr[data-account-label='${label}']`);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await gone(driver, "[data-accounts-panel]");
}

// Every approval prompt the window shows from now on.
const countDialogs = (driver) =>
  driver.executeScript(`
    window.__dialogs = 0;
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 1 && (n.matches("[role=alertdialog]") || n.querySelector("[role=alertdialog]"))) window.__dialogs++;
    }).observe(document.body, { subtree: true, childList: true });`);

describe("/release-check in the coding chat", () => {
  it("runs read-only: the Write it is offered is refused by the skill's tools and the file stays as it was", async () => {
    fake.script(
      call("Write", { path: "docs/notes.md", content: "# Released\n" }),
      "NO-GO: docs/notes.md lists the login form, but nothing shows it was tested.",
    );
    app = await launchApp(desktop, { args: [work] });
    const { driver } = app;
    await app.window("main");
    await skipFirstRun(driver);
    await byCss(driver, `[data-explorer-root='${work}'] [data-path='docs']`, { timeout: 30_000 });
    await addAccount(driver, { provider: "chatgpt", label: "Loopback", apiKey: "sk-live-journey-aaaaaaaaaaaaaaaa", baseUrl: `${fake.url}/v1`, model: "gpt-4o" });

    // The Code mode's Zemora Agent activity holds the coding chat; its Agent tab runs skills.
    await (await byRole(driver, "button", "Code", { within: await byCss(driver, "nav[aria-label='Modes']") })).click();
    await (await byRole(driver, "button", "Zemora Agent")).click();
    await byCss(driver, "[data-chat-panel]");
    await (await byRole(driver, "tab", "Agent")).click();
    await countDialogs(driver);
    const box = await byLabel(driver, "Message");
    await typeInto(box, "/release-check the notes change");
    await box.sendKeys(Key.ENTER);

    // The session's first task asks for the go-ahead.
    await (await byRole(driver, "button", "Yes, proceed", { timeout: 20_000 })).click();
    await until(() => fake.pending() === 0, { timeout: 30_000, what: "the model's script used up" });
    await until(async () => /NO-GO: docs\/notes\.md lists the login form/.test(await driver.executeScript("return [...document.querySelectorAll(\"[data-chat-message='assistant']\")].map((e) => e.textContent).join('\\n')")), {
      timeout: 30_000,
      what: "the release decision in the chat",
    });

    // The run had the skill's brief and only its tools.
    const first = JSON.stringify(chatRequests()[0].body);
    assert.match(first, /## Active Skill\\n# Release check/);
    assert.match(first, /Do not deploy, push or edit anything\./);
    assert.match(first, /Change: the notes change/);

    // The refused Write, as the chat shows it.
    const steps = await byCss(driver, "[data-chat-steps]", { timeout: 20_000 });
    await (await steps.findElement({ css: "summary" })).click();
    const step = await byCss(driver, "[data-agent-step='Write'][data-agent-step-status='blocked']");
    assert.match(await step.getText(), /Tool "Write" is not permitted for this skill \(allowed: Read, Grep, Bash\)/);
    assert.ok(JSON.stringify(chatRequests()[1].body).includes('Tool \\"Write\\" is not permitted for this skill'), "the model read the refusal");

    assert.equal(readFileSync(join(work, "docs", "notes.md"), "utf8"), NOTES, "the file is unchanged on disk");
    assert.equal(await driver.executeScript("return window.__dialogs"), 0, "no approval was asked: the skill refused it first");
  });
});
