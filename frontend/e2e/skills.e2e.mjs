// Skills run as skills, on the real native commands and the fake provider's
// scripted replies: a workspace's own ".zem-skills" file shows in the Skills
// panel with where it came from and runs with its brief; a Delivery Loop
// button runs its delivery skill read-only; the engineer's "/debug" runs
// the skill's brief in an agent bound to the project, and what that agent
// asks to write waits on the chat's permission cards (Allow, Allow Always,
// Deny) instead of the app-wide prompt.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fakeProvider.mjs";
import { addModelAccount, DIST, initScriptWithStore, launchBrowser, servePages, startBridge, until, withHostStore } from "./support.mjs";

let browser, app, bridge, fake, work;

const NOTES = "# Notes\n";
const call = (tool, args) => `<tool_call>${JSON.stringify({ tool, args })}</tool_call>`;
const chatRequests = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));
const sent = (i) => JSON.stringify(chatRequests()[i]?.body ?? "");

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  fake = await startFakeProvider();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-skills-")));
  mkdirSync(join(work, ".zem-skills"));
  writeFileSync(join(work, ".zem-skills", "ship-notes.md"), "---\nname: Ship-Notes\nicon: 🚢\ndescription: Write the ship notes\n---\nSHIP NOTES BRIEF: list what shipped, one line each.\n");
  writeFileSync(join(work, "notes.md"), NOTES);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

// The app with a model account on the fake provider and the work folder open.
async function appPage() {
  const context = await browser.newContext({ viewport: { width: 1500, height: 1000 } });
  await withHostStore(context);
  // Ghost-text completions would take the scripted replies meant for the runs.
  await context.route("**/chat/completions", (route) =>
    (route.request().postData() ?? "").includes("Complete the user's unfinished message") ? route.fulfill({ status: 503, body: "no completions here" }) : route.continue(),
  );
  const page = await context.newPage();
  await page.addInitScript(initScriptWithStore(bridge, "main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  await addModelAccount(page, { baseUrl: `${fake.url}/v1`, label: "Skills" });
  bridge.state.dialogOpen = work;
  const opened = nativeCalls("set_workspace_folders").length;
  await page.getByRole("button", { name: "File", exact: true }).click();
  await page.getByRole("menuitem", { name: /Open Folder/ }).click();
  await page.waitForSelector(`[data-explorer-root='${work}']`);
  await until(() => nativeCalls("set_workspace_folders").length > opened, { what: "workspace sync" });
  return { page, errors, context };
}

async function agentWorkspace(page, section) {
  await page.evaluate(() => (location.hash = "#agent"));
  await page.getByRole("navigation", { name: "Customise" }).getByRole("button", { name: section, exact: true }).click();
  await page.locator("[data-chat-panel]").waitFor();
}

describe("skills", () => {
  it("a .zem-skills file shows in the Skills panel with its source and runs with its brief", async () => {
    fake.clear();
    fake.script("Shipped: the login form.");
    const { page, errors, context } = await appPage();
    await agentWorkspace(page, "Skills");
    const row = page.locator("[data-skill='ship-notes']");
    await row.waitFor({ timeout: 15_000 });
    assert.equal(await row.getAttribute("data-skill-source"), ".zem-skills/ship-notes.md");
    assert.match(await row.innerText(), /🚢 \/ship-notes · code · Write the ship notes \(Workspace · \.zem-skills\/ship-notes\.md\)/);
    // The workspace's skill is listed first, before the built-in ones.
    assert.equal(await page.locator("[data-skill]").first().getAttribute("data-skill"), "ship-notes");

    // The chat's command menu offers it with the app's other skills.
    const box = page.getByLabel("Message");
    await box.fill("/ship");
    await page.getByRole("option", { name: /\/ship-notes/ }).waitFor();
    await box.fill("/release");
    await page.getByRole("option", { name: /\/release-check/ }).waitFor();
    await box.fill("");

    // Run puts the command into the chat; the user adds what it is for and sends it.
    await row.getByRole("button", { name: "Run /ship-notes" }).click();
    await until(async () => (await box.inputValue()) === "/ship-notes ", { what: "the command in the chat box" });
    await box.fill("/ship-notes for v2");
    await box.press("Enter");
    await page.getByText("Should I proceed?").waitFor();
    assert.equal(chatRequests().length, 0, "nothing runs before the go-ahead");
    await page.getByRole("button", { name: "Yes, proceed" }).click();
    await page.locator("[data-chat-message='assistant']", { hasText: "Shipped: the login form." }).waitFor({ timeout: 20_000 });
    assert.match(sent(0), /## Active Skill\\nSHIP NOTES BRIEF: list what shipped, one line each\.\\n\\n## User Input\\nfor v2/);
    assert.match(sent(0), /USER:\\nfor v2/, "the arguments are the task");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a Delivery Loop button runs its delivery skill with the skill's brief and tools", async () => {
    fake.clear();
    fake.script(call("Edit", { path: "notes.md", old_string: "# Notes", new_string: "# Released" }), "NO-GO: the change has no tests yet.");
    const { page, errors, context } = await appPage();
    await agentWorkspace(page, "Delivery Loop");
    await page.getByLabel("Outcome").fill("the login change");
    await page.getByRole("button", { name: "Run Release" }).click();
    // The request comes from the Delivery Loop and runs once the user accepts it.
    await page.getByText("The Delivery Loop asks the agent to run this request in the workspace. Run it?").waitFor();
    assert.match(await page.locator("[data-chat-message='assistant']").last().innerText(), /\/release-check the login change/);
    await page.getByRole("button", { name: "Yes, proceed" }).click();
    await page.locator("[data-chat-message='assistant']", { hasText: "NO-GO: the change has no tests yet." }).waitFor({ timeout: 20_000 });
    assert.match(sent(0), /## Active Skill\\n# Release check\\n\\nYou decide whether a change is ready to release\./);
    assert.match(sent(0), /Change: the login change/);
    // Only the skill's tools were offered, and its edit was refused.
    assert.doesNotMatch(sent(0), /\\n- Edit[ :(]/);
    assert.match(sent(1), /Tool \\"Edit\\" is not permitted for this skill \(allowed: Read, Grep, Bash\)/);
    assert.equal(readFileSync(join(work, "notes.md"), "utf8"), NOTES);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the engineer's /debug runs the skill's brief, and its writes wait on the chat's cards: Allow, Allow Always, Deny", async () => {
    fake.clear();
    fake.script(
      call("Write", { path: "fix-a.txt", content: "a\n" }),
      call("Write", { path: "fix-b.txt", content: "b\n" }),
      call("Write", { path: "fix-b.txt", content: "b again\n" }),
      call("Write", { path: "fix-c.txt", content: "c\n" }),
      "Fixed the counter.",
    );
    const { page, errors, context } = await appPage();
    await page.evaluate(() => (location.hash = "#engineer"));
    await page.getByLabel("Describe the app to build").fill("/debug the counter skips numbers");
    await page.getByRole("button", { name: "Build", exact: true }).click();
    const chat = page.getByRole("log", { name: "Engineer chat" });
    const card = chat.getByRole("group", { name: "Permission Required" });
    const answer = async (button, file) => {
      await card.waitFor({ timeout: 20_000 });
      assert.match(await card.innerText(), /Zemora Engineer is requesting access/);
      assert.equal(await card.locator("[data-permission=path]").textContent(), join(work, file));
      assert.equal(existsSync(join(work, file)), false, `${file} waits for the answer`);
      // The app-wide prompt leaves the card's request to the card.
      assert.equal(await page.getByRole("alertdialog", { name: "Approve this action?" }).count(), 0);
      const before = await card.innerText();
      await card.getByRole("button", { name: button, exact: true }).click();
      await until(async () => (await card.count()) === 0 || (await card.innerText()) !== before, { what: `the ${button} answer` });
    };
    await answer("Allow", "fix-a.txt");
    assert.match(sent(0), /## Active Skill\\n# \/debug\\n\\nFind and fix the root cause of a bug or error\.\\n\\n## Phases\\n1\. Understand the error/);
    assert.match(sent(0), /USER:\\nthe counter skips numbers/);
    await answer("Allow Always", "fix-b.txt");
    // The second write of fix-b.txt is covered by the standing choice.
    await until(() => existsSync(join(work, "fix-b.txt")) && readFileSync(join(work, "fix-b.txt"), "utf8") === "b again\n", { what: "both writes of fix-b.txt", timeout: 20_000 });
    await answer("Deny", "fix-c.txt");
    await chat.getByText("✅ /debug done!").waitFor({ timeout: 20_000 });
    assert.equal(readFileSync(join(work, "fix-a.txt"), "utf8"), "a\n");
    assert.equal(existsSync(join(work, "fix-c.txt")), false, "the denied write left nothing");
    const outcomes = await chat.locator("[data-card-stage='skill'] strong").allTextContents();
    assert.deepEqual(outcomes, ["Allowed", "Allowed always", "Denied", "✅ /debug done!"]);
    const standing = await page.evaluate(() => JSON.parse(localStorage.getItem("zemra.approvals.allowAlways.v1") ?? "[]"));
    assert.deepEqual(standing.map((r) => [r.tool, r.scope]), [["Write", join(work, "fix-b.txt")]]);
    assert.match(sent(4), /Write cancelled by user|denied/i);
    assert.equal(fake.pending(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
