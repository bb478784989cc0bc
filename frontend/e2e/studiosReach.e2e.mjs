// The studios and tools of the creator side as a user reaches them, in the
// real front end on the native commands: the footage and ads studios from
// the core suite's "Studios" tab; the five hook variants in the ads
// studio's Creative Copy and Product Shots rooms; publishing a campaign with
// the signed-in account's token to a stand-in ad network, a refusal shown as
// a failure and no post at all without an account; a cover letter written
// for a tracked job through the account service's relay and kept on the
// job; and the clipping tool on a real video made here, cut on this
// computer by ffmpeg.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fakeAccountService } from "./fakeAccountService.mjs";
import { DIST, initScriptWithStore, launchBrowser, recordingServer, seedSignedIn, servePages, startBridge, until, withHostStore } from "./support.mjs";

const EMAIL = "ada@example.org";
const PASSWORD = "correct horse battery";
const LETTER = "Dear Acme team,\n\nI build React interfaces in TypeScript every day.\n\nKind regards,\nAda";
let browser, app, bridge, service, adNetwork, work;
let adStatus = 500;

before(async () => {
  [browser, app, bridge] = await Promise.all([launchBrowser(), servePages(DIST), startBridge()]);
  const reply = () => ({ status: 200, body: { choices: [{ message: { role: "assistant", content: `  ${LETTER}  ` } }] } });
  service = await fakeAccountService({ relay: { runpod: reply, groq: reply } });
  service.addUser(EMAIL, PASSWORD, "Ada");
  adNetwork = await recordingServer((r) => (r.method === "POST" ? { status: adStatus, body: adStatus < 300 ? { id: "camp_1" } : { error: "budget over the account limit" } } : { status: 404, body: {} }));
  work = mkdtempSync(join(tmpdir(), "zem-studios-reach-"));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await service?.close();
  await adNetwork?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function sessionToken() {
  const res = await fetch(`${service.url}/auth/login`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ email: EMAIL, password: PASSWORD }) });
  return (await res.json()).token;
}

// The desktop app at the code workspace: signed in to the stand-in account
// service when `token` is given, else a guest; the ad network is the
// stand-in's address.
async function openApp({ token = null } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
  await withHostStore(context);
  await context.addInitScript(initScriptWithStore(bridge, "main"));
  if (token) await seedSignedIn(context, token, service.url);
  else await context.addInitScript(() => localStorage.setItem("zem-auth-guest", "1"));
  await context.addInitScript((url) => (window.__ZEMORA_CONFIG__ = { ...(window.__ZEMORA_CONFIG__ ?? {}), pairedAppUrl: url }), adNetwork.url);
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.url });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]", { timeout: 90_000 });
  return { context, page, errors };
}

const modeOf = (page) => page.locator(".zem-app").getAttribute("data-mode");

// From the developer suite: the suite button, then Studios → the studio.
async function openStudio(page, name) {
  const bar = page.locator("[data-zem-titlebar]");
  const suite = bar.getByRole("button", { name: /⇆/ });
  if ((await suite.innerText()).includes("Developer")) await suite.click();
  await bar.getByRole("button", { name: "Studios", exact: true }).click();
  await page.getByRole("menu", { name: "Studios" }).getByRole("menuitem", { name }).click();
}

async function adsPlan(page) {
  await openStudio(page, "Ads Studio");
  const studio = page.locator("[data-studio='ads']");
  await studio.getByLabel("Campaign brief").fill("₹2 lakh for leads on google with pixel tracking, a 20% off offer and a landing page");
  await studio.getByRole("button", { name: "Create plan" }).click();
  await studio.locator("[data-ads-summary]", { hasText: /readiness/ }).waitFor();
  return studio;
}

describe("the studios from the title bar", () => {
  it("the core suite's Studios tab opens the footage studio and the ads studio, and stays lit in them", async () => {
    const { context, page, errors } = await openApp();
    const bar = page.locator("[data-zem-titlebar]");
    await openStudio(page, "Footage Studio");
    await page.locator("[data-mode-screen='montage']").waitFor();
    assert.equal(await modeOf(page), "montage");
    // Still the core suite's tabs, with Studios shown active.
    assert.equal(await bar.getByRole("button", { name: "Creator", exact: true }).count(), 1);
    assert.equal(await bar.getByRole("button", { name: "Studios", exact: true }).getAttribute("aria-pressed"), "true");
    assert.match(await bar.getByRole("button", { name: /⇆/ }).innerText(), /Core/);

    await openStudio(page, "Ads Studio");
    await page.locator("[data-studio='ads']").waitFor();
    assert.equal(await modeOf(page), "ads");
    assert.equal(await bar.getByRole("button", { name: "Studios", exact: true }).getAttribute("aria-pressed"), "true");
    await bar.getByRole("button", { name: "Creator", exact: true }).click();
    assert.equal(await bar.getByRole("button", { name: "Studios", exact: true }).getAttribute("aria-pressed"), "false");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the product hooks", () => {
  it("Creative Copy and Product Shots show the five variants for the product, unmeasured, each copyable", async () => {
    const { context, page, errors } = await openApp();
    const studio = await adsPlan(page);
    await studio.getByRole("tab", { name: "Creative Copy" }).click();
    const hooks = studio.locator("[data-product-hooks]");
    await hooks.getByLabel("Name for hooks").fill("Teak Sofa");
    await hooks.getByLabel("Category for hooks").fill("living-room furniture");
    await hooks.getByLabel("Benefit for hooks").fill("all-day comfort");
    await hooks.getByLabel("Audience for hooks").fill("new home owners");
    assert.deepEqual(await hooks.locator("[data-hook]").evaluateAll((els) => els.map((e) => e.getAttribute("data-hook"))), [
      "hook_pas",
      "hook_proof",
      "hook_interrupt",
      "hook_offer",
      "hook_founder",
    ]);
    const scripts = await hooks.locator("[data-hook-script]").allInnerTexts();
    assert.equal(scripts[0], "Still struggling to find a Teak Sofa that actually delivers all-day comfort? Stop wasting money on cheap alternatives.");
    assert.equal(scripts[1], "See why new home owners are interested in Teak Sofa. Add verified customer feedback here.");
    assert.equal(scripts[2], "Don't buy any living-room furniture until you inspect this one critical detail on the Teak Sofa.");
    assert.equal(await hooks.getByText("Estimated CTR lift: Not measured").count(), 5);

    await hooks.getByRole("button", { name: "Copy Social Proof Hook" }).click();
    await hooks.locator("[data-hook='hook_proof']").getByRole("status").filter({ hasText: "Copied." }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(
      copied,
      "Social Proof Hook — Variant B (Social Proof)\nScript: See why new home owners are interested in Teak Sofa. Add verified customer feedback here.\nOverlay: CUSTOMER FEEDBACK\nCamera: 360° product pedestal rotation under soft studio key light",
    );

    // The product-shot room has them too, with the defaults until a product is named.
    await studio.getByRole("tab", { name: "Product Shots" }).click();
    const shotHooks = studio.locator("[data-product-shots] [data-product-hooks]");
    await shotHooks.waitFor();
    assert.equal(await shotHooks.locator("[data-hook]").count(), 5);
    assert.equal(await shotHooks.locator("[data-hook='hook_founder'] [data-hook-script]").innerText(), "Discover the story and care behind Signature Collection Item.");
    await shotHooks.getByLabel("Name for hooks").fill("Oak Desk");
    assert.equal(await shotHooks.locator("[data-hook='hook_founder'] [data-hook-script]").innerText(), "Discover the story and care behind Oak Desk.");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

async function approveAllGates(studio) {
  const gates = studio.locator("[data-studio-gates] button", { hasText: "Approve" });
  while ((await gates.count()) > 0) await gates.first().click();
}

async function approvePrompt(page) {
  const dialog = page.getByRole("alertdialog", { name: "Approve this action?" });
  await dialog.waitFor();
  if ((await dialog.getByRole("checkbox").count()) > 0) await dialog.getByRole("checkbox").check();
  await dialog.getByRole("button", { name: "Approve", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

describe("publishing a campaign", () => {
  it("posts with the account's bearer token; a refusal shows as a failure, an acceptance as published", async () => {
    const token = await sessionToken();
    const { context, page, errors } = await openApp({ token });
    const studio = await adsPlan(page);
    await approveAllGates(studio);
    const posts = () => adNetwork.requests.filter((r) => r.method === "POST" && r.path === "/api/ads/campaigns");

    adStatus = 500;
    await studio.getByRole("button", { name: "Publish to Zemora Business" }).click();
    await approvePrompt(page);
    await studio.locator(".zem-studio-error", { hasText: "The ad network refused the campaign (HTTP 500): budget over the account limit" }).waitFor();
    assert.equal(await studio.locator(".zem-studio-note", { hasText: "published" }).count(), 0, "no success after a refusal");
    assert.equal(posts().at(-1).headers.authorization, `Bearer ${token}`);

    adStatus = 201;
    await studio.getByRole("button", { name: "Publish to Zemora Business" }).click();
    await approvePrompt(page);
    await studio.locator(".zem-studio-note", { hasText: "Campaign published to the Zemora Business ad network." }).waitFor();
    assert.equal(await studio.locator(".zem-studio-error").count(), 0);
    const sent = posts().at(-1);
    assert.equal(sent.headers.authorization, `Bearer ${token}`);
    assert.equal(JSON.parse(sent.body).source, "zemora-desktop");
    assert.equal(posts().length, 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("without an account it says why and posts nothing", async () => {
    const before = adNetwork.requests.length;
    const { context, page, errors } = await openApp();
    const studio = await adsPlan(page);
    await approveAllGates(studio);
    await studio.getByRole("button", { name: "Publish to Zemora Business" }).click();
    await studio.locator(".zem-studio-error", { hasText: "Sign in to your Zemora account to publish campaigns to the Zemora Business ad network." }).waitFor();
    assert.equal(await page.getByRole("alertdialog", { name: "Approve this action?" }).count(), 0, "nothing to approve");
    assert.equal(await studio.locator(".zem-studio-note", { hasText: "published" }).count(), 0);
    assert.equal(adNetwork.requests.length, before);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the cover letter", () => {
  it("is written for a tracked job through the account's relay and kept on the job", async () => {
    const { context, page, errors } = await openApp({ token: await sessionToken() });
    await page.keyboard.press("Control+Shift+E");
    await page.locator("[data-mode='jobs']").click();
    await page.getByRole("tab", { name: "Job tracker" }).click();

    await page.getByLabel("Job title").fill("UI engineer");
    await page.getByLabel("Company").fill("Acme");
    await page.getByLabel("Description").fill("Build React interfaces in TypeScript with tests");
    await page.getByRole("button", { name: "Add job" }).click();
    const job = page.locator("[data-job]").filter({ hasText: "UI engineer" });
    // Without a résumé nothing is asked.
    const relayCalls = () => service.requests.filter((r) => r.method === "POST" && /^\/api\/proxy\/(?:runpod|groq)$/.test(r.path));
    await job.getByRole("button", { name: "Write cover letter for UI engineer" }).click();
    await job.getByRole("alert").filter({ hasText: "Add a resume in Profile & Knowledge Bank first." }).waitFor();
    assert.equal(relayCalls().length, 0);

    const vault = page.getByRole("form", { name: "Profile Vault" });
    await vault.getByLabel("Résumé").fill("Frontend developer building React and TypeScript interfaces with tests");
    await vault.getByLabel("Notice period").fill("30 days");
    await vault.getByRole("button", { name: "Save profile" }).click();
    await page.getByRole("status").filter({ hasText: "The profile saved." }).waitFor();

    await job.getByRole("button", { name: "Write cover letter for UI engineer" }).click();
    const letter = job.getByRole("textbox", { name: "Cover letter for UI engineer" });
    await letter.waitFor({ timeout: 30_000 });
    assert.equal(await letter.inputValue(), LETTER);
    const asked = JSON.parse(relayCalls().at(-1).body);
    assert.equal(asked.messages[0].role, "system");
    assert.match(asked.messages[0].content, /^You are a career coach writing a concise, specific, honest cover letter/);
    assert.match(asked.messages[1].content, /Candidate notes \(notice period, salary, work authorization, etc\.\):\nnoticePeriod: 30 days\n\nTarget role: UI engineer at Acme/);
    assert.equal(asked.max_tokens, 900);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zemra.jobEngine.v1")));
    assert.equal(stored.jobs[0].coverLetter, LETTER);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the clipping tool", () => {
  it("cuts a highlight of a picked video on this computer from the segment's numbers", async () => {
    const video = join(work, 'beach "day" $(x).mp4');
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=12", "-f", "lavfi", "-i", "sine=frequency=440:duration=12",
      "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", video]);
    const { context, page, errors } = await openApp();
    await page.getByRole("button", { name: "View", exact: true }).click();
    await page.getByRole("menuitem", { name: "Rudadozi DI Control Center" }).click();
    const cc = page.getByRole("dialog", { name: "Rudadozi DI Control Center" });
    await cc.getByRole("tab", { name: "Viral Clipping", exact: true }).click();
    const panel = cc.locator("[data-clipping-panel]");

    bridge.state.dialogOpen = video;
    await panel.getByRole("button", { name: "Choose a video" }).click();
    await until(async () => /^beach "day" \$\(x\)\.mp4 · 0:12 · 320×180$/.test((await panel.locator("[data-clip-source]").innerText().catch(() => "")).trim()), { what: "the picked video's length and size" });
    await panel.getByLabel("Clip shape").selectOption("1:1");
    await panel.getByRole("button", { name: "Find highlights" }).click();
    // Planned over 30 s: the third segment starts after the video's end.
    await until(async () => (await panel.locator("[data-clip]").count()) === 2, { what: "two segments" });
    assert.match(await panel.locator("[data-clip-cost]").innerText(), /^Estimated cost: \$0\.20 for 1 min and 3 highlights as a cloud job · cutting on this computer: \$0\.00$/);
    const second = panel.locator("[data-clip='2']");
    assert.match(await second.innerText(), /Evenly spaced cut at 0:08 \(action-peaks analysis not run\)/);
    assert.equal(
      await second.locator("[data-clip-command]").innerText(),
      `ffmpeg -y -ss 8 -i "${work}/beach \\"day\\" \\$(x).mp4" -t 4 -vf "crop=ih:ih" -c:v libx264 -preset fast -crf 20 -c:a aac -b:a 192k "clip-2-1x1.mp4"`,
    );

    await second.getByRole("button", { name: "Cut clip" }).click();
    const saved = second.getByRole("status");
    await saved.waitFor({ timeout: 60_000 });
    const out = join(bridge.home, "home", "Videos", "Zemora", "clips", "beach__day____x_-8s-1x1.mp4");
    assert.equal(await saved.innerText(), `Saved ${out} (0:04, 180×180)`);
    const call = bridge.state.calls.filter((c) => c.cmd === "creator_clip_slice").at(-1);
    assert.match(call.args.callId, /^[0-9a-f-]{36}$/);
    assert.deepEqual({ ...call.args, callId: "" }, { callId: "", inputPath: video, startSec: 8, durationSec: 4, aspectRatio: "1:1" });
    assert.ok(existsSync(out));
    const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=width,height:format=duration", "-of", "json", out], { encoding: "utf8" }));
    assert.deepEqual([probe.streams[0].width, probe.streams[0].height], [180, 180]);
    assert.ok(Math.abs(Number(probe.format.duration) - 4) < 0.15, probe.format.duration);
    assert.ok(!existsSync(join(work, "x")), "nothing of the name ran");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
