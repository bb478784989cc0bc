// The companion points at what the user asks for, on the real native
// commands over a private X display: "where should I click" asked in the
// popup takes a screen frame, the account added in the main window finds
// the control on it (the fake provider on loopback answers), the screen
// guide frames it and the AI cursor flies there; with no account the reply
// says nothing was pointed at. A change asked on a circled area reaches the
// agent chat with the area as an image the model receives.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { requestImages, startFakeProvider } from "./fakeProvider.mjs";
import { DIST, addModelAccount, focusXWindow, initScriptWithStore, launchBrowser, servePages, startBridge, startXvfb, until, withHostStore, withWindowLayer } from "./support.mjs";

let browser, app, bridge, fake, xvfb, wm, display, work;
const windows = [];
const SCREEN = { width: 1280, height: 800 };

before(async () => {
  ({ child: xvfb, display } = await startXvfb(SCREEN));
  wm = spawn("openbox", [], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  browser = await launchBrowser();
  app = await servePages(DIST);
  fake = await startFakeProvider({ port: 0 });
  bridge = await startBridge({ env: { DISPLAY: display } });
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-locate-")));
  await focusXWindow({ bridge, display, windows, title: "Invoice draft - editor" });
});

after(async () => {
  try {
    await browser?.close();
    await bridge?.close();
    await app?.close();
    await fake?.close();
  } finally {
    for (const w of windows) w.kill();
    wm?.kill();
    xvfb?.kill();
    if (work) rmSync(work, { recursive: true, force: true });
  }
});

async function page(context, label, url, root) {
  const p = await context.newPage();
  await p.addInitScript(withWindowLayer(initScriptWithStore(bridge, label)));
  await p.addInitScript((dir) => {
    localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
    localStorage.setItem("zemra_suite_onboarded", "1");
    localStorage.setItem("zemra_workspace_root_v1", dir);
  }, work);
  p.errors = [];
  p.on("pageerror", (e) => p.errors.push(String(e)));
  p.callsBefore = bridge.state.calls.length;
  await p.goto(`${app.url}/${url}`);
  await p.waitForSelector(root);
  return p;
}

// The main window, with an account on the fake provider added on the
// Accounts screen as a user adds one (or none).
async function mainWindow(context, { account }) {
  await withHostStore(context);
  const main = await page(context, "main", "index.html#code", "[data-zem-titlebar]");
  if (account) await addModelAccount(main, { baseUrl: `${fake.url}/v1`, label: account });
  return main;
}

// The screen guide's overlay, recording every place the AI cursor is drawn
// at and every bubble it shows, as the page itself sees them.
async function overlay(context) {
  const p = await context.newPage();
  await p.addInitScript(withWindowLayer(initScriptWithStore(bridge, "elvy-screen-guide")));
  await p.addInitScript(() => {
    localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
    window.__cursor = { at: [], bubbles: [] };
    new MutationObserver(() => {
      const el = document.querySelector("[data-ai-cursor]");
      if (!el) return;
      const at = [parseFloat(el.style.left), parseFloat(el.style.top)];
      const last = window.__cursor.at.at(-1);
      if (!last || last[0] !== at[0] || last[1] !== at[1]) window.__cursor.at.push(at);
      const bubble = el.querySelector("[data-ai-cursor-bubble]")?.textContent;
      if (bubble && window.__cursor.bubbles.at(-1) !== bubble) window.__cursor.bubbles.push(bubble);
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  p.errors = [];
  p.on("pageerror", (e) => p.errors.push(String(e)));
  await p.goto(`${app.url}/index.html?panel=elvy-screen-guide`);
  await p.waitForSelector("[data-root-view='elvy-screen-guide']");
  return p;
}

async function popupChat(context) {
  const p = await page(context, "elvy-companion-popup", "index.html?panel=elvy-companion-popup", "[data-root-view='elvy-companion-popup']");
  const peek = p.locator("[data-notch='peek']");
  if (await peek.count()) await peek.hover();
  await p.locator("[data-notch='collapsed']").waitFor();
  await p.getByRole("button", { name: "Expand the companion" }).click();
  await p.getByRole("tab", { name: "Chat" }).click();
  await p.locator("[data-elvy-chat]").waitFor();
  p.say = async (text) => {
    const before = await p.locator("[data-chat-role='assistant']").count();
    await p.getByLabel("Message to ELVY").fill(text);
    await p.getByLabel("Message to ELVY").press("Enter");
    await until(async () => (await p.locator("[data-chat-role='assistant']").count()) > before, { what: `the reply to ${text}`, timeout: 90_000 });
    return p.locator("[data-chat-role='assistant']").last().innerText();
  };
  return p;
}

const chatRequests = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));
const asksToLocate = (r) => JSON.stringify(r.body).includes("Find the on-screen element the user means");

describe("where should I click", () => {
  // First, while no account was ever added in this run.
  it("with no vision account connected, says that nothing was pointed at and shows nothing", async () => {
    fake.clear();
    const context = await browser.newContext({ viewport: SCREEN });
    await mainWindow(context, { account: null });
    const guide = await overlay(context);
    const popup = await popupChat(context);
    const reply = await popup.say("where should I click to save?");
    assert.match(reply, /^I could not find where to click, so nothing is pointed at on the screen\. No vision-capable account connected\. Connect .* in Accounts/);
    assert.doesNotMatch(reply, /Right here|Click '/);
    assert.equal(chatRequests().length, 0, "no provider was asked");
    assert.equal(await guide.locator("[data-guide-target]").count(), 0);
    assert.equal(await guide.evaluate(() => window.__cursor.at.length), 0, "the cursor did not fly");
    await context.close();
  });

  it("finds the control with the connected account, frames it on the screen guide and flies the AI cursor to it", async () => {
    fake.clear();
    // The model's box on its 0-1000 scale: x 500-600, y 400-450.
    fake.script(['{"found": true, "box_2d": [400, 500, 450, 600], "label": "Save"}']);
    const context = await browser.newContext({ viewport: SCREEN });
    await mainWindow(context, { account: "Eyes" });
    const guide = await overlay(context);
    const popup = await popupChat(context);

    assert.equal(await popup.say("where should I click to save?"), "Right here! Click 'Save' to proceed.");

    // The frame went to the account the user connected, with the locator's question.
    const asked = chatRequests().filter(asksToLocate);
    assert.equal(asked.length, 1);
    assert.match(JSON.stringify(asked[0].body), /the user means: \\"save\\"/);
    const [image] = requestImages(asked[0].body);
    assert.equal(image?.mime, "image/jpeg");
    assert.ok(image.data.startsWith("/9j/") && image.data.length > 1_024, "a JPEG of the screen");

    // The box on the 1280 × 800 screen: (640, 320), 128 × 40; its centre (704, 340).
    const target = guide.locator("[data-guide-target]");
    await target.waitFor();
    assert.deepEqual(await target.evaluate((el) => [el.style.left, el.style.top, el.style.width, el.style.height]), ["640px", "320px", "128px", "40px"]);
    await guide.getByText("Right here! Click 'Save' to proceed.").waitFor();

    // The cursor lands on the centre plus its offset (35, 25), arcing on the way.
    await until(() => guide.evaluate(() => window.__cursor.at.some(([x, y]) => x === 739 && y === 365)), { what: "the cursor on the Save button", timeout: 30_000 });
    const { at, bubbles } = await guide.evaluate(() => window.__cursor);
    const path = at.slice(0, at.findIndex(([x, y]) => x === 739 && y === 365) + 1);
    assert.ok(path.length > 3, `a flight, not a jump (${path.length} frames)`);
    assert.ok(path.slice(1, -1).some(([, y]) => y < Math.min(path[0][1], 365)), "the path rises above both ends");
    for (let i = 1; i < path.length; i++) assert.ok(path[i][0] >= path[i - 1][0], "it moves one way towards the target");
    assert.ok(bubbles.includes("Save"), `the bubble names the control (${bubbles.join(", ")})`);
    assert.deepEqual([...guide.errors, ...popup.errors], []);
    await context.close();
  });
});

describe("a change asked on a marked area", () => {
  it("reaches the agent chat with the area as an image, and the agent's request carries it", async () => {
    fake.clear();
    const context = await browser.newContext({ viewport: SCREEN });
    const main = await mainWindow(context, { account: "Coder" });
    const guide = await overlay(context);

    // Marking opens on the guide's open request, sent once the page listens for it.
    const listening = () => bridge.state.calls.some((c) => c.cmd === "plugin:event|listen" && c.label === "elvy-screen-guide" && c.args?.event === "elvy:screen-guide:open");
    await until(listening, { what: "the guide listening for its open request" });
    bridge.emit("elvy:screen-guide:open", null);
    await guide.locator("[data-lasso]").waitFor({ timeout: 30_000 });
    const [cx, cy, r] = [400, 300, 90];
    await guide.mouse.move(cx + r, cy);
    await guide.mouse.down();
    for (let a = 0; a <= 24; a++) await guide.mouse.move(cx + r * Math.cos((a / 24) * 2 * Math.PI), cy + r * Math.sin((a / 24) * 2 * Math.PI));
    await guide.mouse.up();
    await guide.getByRole("dialog", { name: "Ask about the marked area" }).waitFor({ timeout: 30_000 });
    await guide.getByRole("textbox", { name: "Question about the marked area" }).fill("add a save button here");
    await guide.getByRole("button", { name: "Ask" }).click();

    // The agent chat asks the user first; nothing ran yet, and the reply says so.
    const card = main.locator("[data-chat-proceed='waiting']");
    await card.waitFor({ timeout: 30_000 });
    assert.match(await main.locator("[data-chat-message='assistant']", { has: card }).textContent(), /add a save button here[\s\S]*Marked region: \d+×\d+ at \(\d+, \d+\) on "Invoice draft - editor"/);
    const answer = guide.locator("[data-region-result='agent_dispatched']");
    await answer.waitFor({ timeout: 30_000 });
    assert.match(await answer.innerText(), /^Assigned the coding agent to this region \(\d+×\d+px, Invoice draft - editor\)\. The agent chat asks you to run it first\.$/);
    assert.equal(chatRequests().length, 0);

    await card.getByRole("button", { name: "Yes, proceed" }).click();
    await until(() => chatRequests().some((r) => JSON.stringify(r.body).includes("add a save button here")), { what: "the agent's request", timeout: 30_000 });
    const request = chatRequests().find((r) => JSON.stringify(r.body).includes("add a save button here"));
    const sent = bridge.state.calls.find((c) => c.cmd === "plugin:event|emit" && c.args?.event === "zemra:spatial-agent-request");
    const cropped = sent?.args?.payload?.payload?.croppedImage;
    assert.ok(typeof cropped === "string" && cropped.startsWith("/9j/"), "the hand-over carried the crop");
    assert.deepEqual(requestImages(request.body).map((i) => [i.mime, i.data]), [["image/jpeg", cropped]]);
    assert.deepEqual([...guide.errors, ...main.errors], []);
    await context.close();
  });
});
