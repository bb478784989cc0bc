// The chat template builder in the real front end on the native commands
// (desktop emulation): a flow described in the agent chat is interviewed
// into a template, saved to the user's template store, and opened on the
// workflow canvas, where its nodes and wiring show; the stored template
// names its account by credential id and holds no secret.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { DIST, initScriptWithStore, launchBrowser, servePages, startBridge, until, withHostStore } from "./support.mjs";

let browser, app, bridge;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
});

// The app as a guest on the native commands, at the code workspace.
async function openApp() {
  const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
  await context.addInitScript(() => localStorage.setItem("zem-auth-guest", "1"));
  await withHostStore(context);
  const page = await context.newPage();
  await page.addInitScript(initScriptWithStore(bridge, "main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  return { context, page, errors };
}

const lastAnswer = (page) => page.locator("[data-chat-message='assistant']").last();

async function say(page, text, expect) {
  const before = await page.locator("[data-chat-message='assistant']").count();
  const box = page.getByLabel("Message");
  await box.fill(text);
  await box.press("Enter");
  await until(async () => (await page.locator("[data-chat-message='assistant']").count()) > before, { what: `an answer to ${JSON.stringify(text)}` });
  const answer = (await lastAnswer(page).textContent()) ?? "";
  if (expect) assert.match(answer, expect, `answer to ${JSON.stringify(text)}: ${answer}`);
  return answer;
}

describe("the chat template builder", () => {
  it("builds a template in the chat and opens it on the canvas", async () => {
    const { context, page, errors } = await openApp();
    await page.getByRole("button", { name: "Zemora Agent" }).click();
    await page.locator("[data-chat-panel]").waitFor();

    let answer = await say(page, "/create-flow-template every day post my reel video to instagram with my logo and contact details");
    if (/Use that template/.test(answer)) answer = await say(page, "Build a new one");
    assert.match(answer, /How should it start\?/);
    await say(page, "schedule", /Schedule[\s\S]*Video Auto-edit[\s\S]*Instagram Reel/);
    // The edit needs the Drive video it edits; nothing before it provides one.
    await say(page, "Looks right", /For "Video Auto-edit" — what should drive video file id be\?/);
    await say(page, "1AbCdEfGhIjKlMnOpQr", /where should the result end up/);
    await say(page, "post it on instagram", /Daily Instagram Reel[\s\S]*Ready to save this as a template\?/);
    await say(page, "Save it", /Template saved\. Want me to open it in Rudo now\?/);

    const stored = await page.evaluate(() => localStorage.getItem("zemra.rudo.builtTemplates.v1") || "");
    const template = Object.values(JSON.parse(stored)).flat()[0];
    assert.equal(template.name, "Daily Instagram Reel");
    assert.deepEqual(template.nodes.map((n) => n.typeId), ["trigger-schedule", "media-ffmpeg-edit", "social-instagram-reel"]);
    assert.equal(template.nodes[1].config.driveFileId, "1AbCdEfGhIjKlMnOpQr");
    const reel = template.nodes[2];
    assert.equal(reel.config.credentialId, "instagram");
    assert.equal(reel.config.videoPath, "{{nodes.n2.output.videoPath}}");
    assert.ok(template.tags.includes("user-built"));
    assert.ok(!/<<ask:/.test(stored), "nothing left to ask");

    // The answer opens the canvas in place of the chat, with the template's
    // nodes and their edges.
    await page.getByLabel("Message").fill("Open it in Rudo");
    await page.getByLabel("Message").press("Enter");
    await page.getByRole("complementary", { name: "Node library" }).waitFor({ timeout: 20_000 });
    await until(async () => (await page.locator(".rudo-node").count()) === 3, { what: "three nodes on the canvas", timeout: 20_000 });
    for (const title of ["Schedule", "Video Auto-edit", "Instagram Reel"]) await page.locator(".rudo-node-title", { hasText: title }).first().waitFor();
    await until(async () => (await page.locator(".react-flow__edge").count()) === 2, { what: "the two edges" });
    assert.equal(await page.evaluate(() => localStorage.getItem("zemra.rudo.pendingMontageWorkflow.v1")), null, "the canvas took the hand-over");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the canvas and the template builder", () => {
  it("a prompt no template matches gets a starter flow and the builder's offer, which opens the agent chat with the request", async () => {
    const { context, page, errors } = await openApp();
    const asked = "irrigate greenhouse tomatoes by soil moisture";
    // The companion hands the request to the canvas, as it does for a spoken one.
    await page.evaluate((prompt) => window.dispatchEvent(new CustomEvent("elvy:action", { detail: { action: "rudo:command", data: { prompt } } })), asked);
    const offer = page.locator("[data-builder-offer]");
    await offer.waitFor({ timeout: 20_000 });
    assert.match(await offer.innerText(), /I don't have a ready template for this — want me to build one with you\? Type `\/create-flow-template` or just say yes\./);
    await page.locator(".rudo-node").first().waitFor();
    await offer.getByRole("button", { name: "Yes, build one with me" }).click();
    const box = page.getByLabel("Message");
    await until(async () => (await box.inputValue().catch(() => "")) === `/create-flow-template ${asked}`, { what: "the request in the agent chat's box", timeout: 20_000 });
    await box.press("Enter");
    await until(async () => /How should it start\?|Use that template/.test((await lastAnswer(page).textContent().catch(() => "")) ?? ""), { what: "the builder's first question", timeout: 20_000 });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the ads studio", () => {
  it("sends its approval loop to the canvas with every node a known type, and its product shots room asks for the creator service", async () => {
    const { context, page, errors } = await openApp();
    await page.goto(`${app.url}/index.html#ads`);
    const studio = page.locator("[data-studio='ads']");
    await studio.getByLabel("Campaign brief").fill("₹2 lakh for leads on google with pixel tracking, a 20% off offer and a landing page");
    await studio.getByRole("button", { name: "Create plan" }).click();
    await studio.locator("[data-ads-summary]", { hasText: /readiness/ }).waitFor();

    await studio.getByRole("tab", { name: "Product Shots" }).click();
    const shots = studio.locator("[data-product-shots]");
    // Without the account server's address the room says so instead of pretending to work.
    await shots.getByText("The Zemora server address is not set (setting account_service_base in Zemora's settings.json).").waitFor();
    await shots.getByLabel("Product name").fill("Teak sofa");
    await shots.getByRole("button", { name: "Generate shot" }).click();
    await shots.getByText("A product asset is required before generating a shot.").waitFor();

    await studio.getByRole("button", { name: "Open Ads approval workflow" }).click();
    await page.getByRole("complementary", { name: "Node library" }).waitFor({ timeout: 20_000 });
    await until(async () => (await page.locator(".rudo-node").count()) === 6, { what: "the six nodes of the approval loop", timeout: 20_000 });
    const live = page.locator(".rudo-node", { hasText: "Create Real Campaign (Zemora Business)" });
    assert.equal(await live.locator(".rudo-node-type").innerText(), "Zemora Business: Create Ad Campaign");
    const types = await page.locator(".rudo-node-type").allInnerTexts();
    assert.deepEqual(types.filter((t) => /^[a-z]+-[a-z0-9-]+$/.test(t)), [], "no node shows a bare type id");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
