// Publishing a finished reel from the creator studio on the real native
// publishing commands, against loopback stand-ins of the Graph API and
// YouTube: a missing connection says where to save it, a publish shows its
// stages and the post's link, the service's refusal is shown as it came,
// and the Schedule tab lists, adds, cancels and retries scheduled posts.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeSocial } from "./fakeSocial.mjs";
import { DIST, PAST_FIRST_RUN, initScriptWithStore, launchBrowser, servePages, startBridge, until, withHostStore } from "./support.mjs";

let browser, app, bridge, social, reelPath, roaming;

before(async () => {
  social = await startFakeSocial();
  [browser, app, bridge] = await Promise.all([launchBrowser(), servePages(DIST), startBridge({ settings: social.settings })]);
  const videos = join(bridge.home, "home", "Videos", "Zemora");
  mkdirSync(videos, { recursive: true });
  reelPath = join(videos, "teak-sofas-e2e.mp4");
  writeFileSync(reelPath, Buffer.from("not really an mp4, but bytes to upload"));
  roaming = join(bridge.home, "home", ".config", "com.zemora.desktop");
  mkdirSync(roaming, { recursive: true });
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await social?.close();
});

const IG_TOKEN = "IGQVJ-publish-e2e-token-0123456789";

// A page on the creator studio whose history holds one finished reel.
async function studioPage() {
  const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
  await withHostStore(context);
  const page = await context.newPage();
  await page.addInitScript(initScriptWithStore(bridge, "main"));
  await page.addInitScript(PAST_FIRST_RUN);
  await page.addInitScript(
    ({ path }) => {
      if (localStorage.getItem("zemra_creative_history_v1")) return;
      const entry = { id: "gen_e2e_1", type: "video", prompt: "make a 10 sec reel about teak sofas", mediaUrl: "", model: "Zemora reel", parameters: { outputPath: path, topic: "teak sofas" }, ts: Date.now() };
      localStorage.setItem("zemra_creative_history_v1", JSON.stringify([entry]));
    },
    { path: reelPath },
  );
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#core`);
  await page.waitForSelector("[data-zem-titlebar]", { timeout: 90_000 });
  const creator = page.getByRole("button", { name: "Creator", exact: true });
  if (!(await creator.isVisible())) await page.getByTitle("Switch to Core suite").click();
  await creator.click();
  await page.getByLabel("Reel request").waitFor();
  return { page, context, errors };
}

// The Instagram connection, saved by hand in the credentials panel.
async function saveInstagram(page) {
  await page.keyboard.press("Control+Shift+E");
  await page.getByRole("dialog", { name: "Workspace switcher" }).locator("button[data-mode='vault']").click();
  await page.waitForSelector("[data-credentials-panel]");
  await page.getByLabel("Search credentials").fill("instagram");
  await page.locator("li[data-credential-service='instagram']").getByRole("button", { name: "Edit Instagram" }).click();
  const form = page.getByRole("form", { name: "Instagram credential" });
  await form.getByLabel("Access token").fill(IG_TOKEN);
  await form.getByLabel("Account ID").fill("17841400000000042");
  await form.getByRole("button", { name: "Save Instagram" }).click();
  await page.getByText("Instagram saved on this device.").waitFor();
  await page.keyboard.press("Control+Shift+E");
  await page.getByRole("dialog", { name: "Workspace switcher" }).locator("button[data-mode='creator']").click();
  await page.getByLabel("Reel request").waitFor();
}

async function openPublish(page) {
  await page.getByRole("region", { name: "Your reels" }).getByRole("button", { name: "Publish teak-sofas-e2e.mp4" }).click();
  return page.getByRole("dialog", { name: "Publish reel" });
}

describe("publishing a finished reel", () => {
  it("says which connection is missing and opens the place to save it", async () => {
    const { page, context, errors } = await studioPage();
    const dialog = await openPublish(page);
    await dialog.getByRole("button", { name: "Publish now" }).click();
    await dialog.getByRole("alert").getByText("Instagram is not connected. Save its access token and account ID in Settings → Connected Services Directory, then publish again.").waitFor();
    assert.equal(await dialog.getByTestId("publish-result").count(), 0);
    await dialog.getByLabel("Publish to").selectOption("youtube");
    await dialog.getByRole("button", { name: "Publish now" }).click();
    await dialog.getByRole("alert").getByText(/^YouTube is not connected\./).waitFor();
    await dialog.getByRole("button", { name: "Open Connected Services" }).click();
    await page.locator("[role='dialog'][data-profile-tab='integrations']").waitFor();
    assert.equal(social.requests.length, 0, "nothing reached the services");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("publishes to Instagram with its stages and shows the permalink; a refusal shows the service's words", async () => {
    const { page, context, errors } = await studioPage();
    await saveInstagram(page);
    let dialog = await openPublish(page);
    const caption = dialog.getByLabel("Caption");
    assert.match(await caption.inputValue(), /teak sofas/i);
    await caption.fill("Teak sofas, hand finished #teak");
    await dialog.getByLabel("Cover frame").fill("2500");
    await dialog.getByRole("button", { name: "Publish now" }).click();
    const result = dialog.getByTestId("publish-result");
    await result.waitFor({ timeout: 60_000 });
    const link = social.state.permalinks.at(-1);
    assert.equal(await result.getByRole("link").textContent(), link);
    assert.match(await result.textContent(), /^Published to Instagram\./);
    const stages = await dialog.getByRole("list", { name: "Publish progress" }).locator("li").evaluateAll((els) => els.map((e) => e.getAttribute("data-stage")));
    assert.deepEqual(stages, ["uploading", "processing", "publishing"]);
    const container = social.requests.find((r) => r.method === "POST" && r.path === "/v20.0/17841400000000042/media");
    const form = new URLSearchParams(container.body);
    assert.equal(form.get("caption"), "Teak sofas, hand finished #teak");
    assert.equal(form.get("thumb_offset"), "2500");
    assert.equal(form.get("share_to_feed"), "false");
    const upload = social.requests.find((r) => r.path.startsWith("/ig-api-upload/"));
    assert.equal(upload.body, "not really an mp4, but bytes to upload");
    assert.ok(!(await page.content()).includes(IG_TOKEN), "the token is not in the page");
    await dialog.getByRole("button", { name: "Close" }).click();

    // The service refuses: its own words, and no "Published".
    social.state.fail = "Invalid OAuth access token - Cannot parse access token";
    dialog = await openPublish(page);
    await dialog.getByLabel("Publish to").selectOption("instagram-feed");
    await dialog.getByRole("button", { name: "Publish now" }).click();
    await dialog.getByRole("alert").getByText("Instagram container failed (HTTP 400): Invalid OAuth access token - Cannot parse access token").waitFor();
    assert.equal(await dialog.getByTestId("publish-result").count(), 0);
    assert.equal(new URLSearchParams(social.requests.filter((r) => r.path === "/v20.0/17841400000000042/media").at(-1).body).get("share_to_feed"), "true");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("uploads to YouTube with its stages and shows the watch link", async () => {
    const { page, context, errors } = await studioPage();
    await page.keyboard.press("Control+Shift+E");
    await page.getByRole("dialog", { name: "Workspace switcher" }).locator("button[data-mode='vault']").click();
    await page.getByLabel("Search credentials").fill("youtube");
    await page.locator("li[data-credential-service='youtube']").getByRole("button", { name: "Edit YouTube" }).click();
    const form = page.getByRole("form", { name: "YouTube credential" });
    await form.getByLabel("Access token").fill("ya29.publish-e2e-google-token");
    await form.getByRole("button", { name: "Save YouTube" }).click();
    await page.getByText("YouTube saved on this device.").waitFor();
    await page.keyboard.press("Control+Shift+E");
    await page.getByRole("dialog", { name: "Workspace switcher" }).locator("button[data-mode='creator']").click();

    const dialog = await openPublish(page);
    await dialog.getByLabel("Publish to").selectOption("youtube");
    assert.match(await dialog.getByLabel("Title").inputValue(), /#Shorts$/);
    await dialog.getByLabel("Title").fill("Teak sofas <3 #Shorts");
    await dialog.getByLabel("Privacy").selectOption("unlisted");
    await dialog.getByRole("button", { name: "Publish now" }).click();
    const result = dialog.getByTestId("publish-result");
    await result.waitFor({ timeout: 60_000 });
    assert.equal(await result.getByRole("link").textContent(), "https://www.youtube.com/shorts/ytFake12345");
    assert.match(await result.textContent(), /^Published to YouTube\./);
    const stages = await dialog.getByRole("list", { name: "Publish progress" }).locator("li").evaluateAll((els) => els.map((e) => e.getAttribute("data-stage")));
    assert.deepEqual(stages, ["starting", "uploading"]);
    const start = social.requests.find((r) => r.method === "POST" && r.path.startsWith("/upload/youtube/v3/videos"));
    assert.equal(start.headers.authorization, "Bearer ya29.publish-e2e-google-token");
    const meta = JSON.parse(start.body);
    assert.equal(meta.snippet.title, "Teak sofas 3 #Shorts");
    assert.equal(meta.status.privacyStatus, "unlisted");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("posts to a Facebook Page and shows the video's link", async () => {
    const { page, context, errors } = await studioPage();
    await page.keyboard.press("Control+Shift+E");
    await page.getByRole("dialog", { name: "Workspace switcher" }).locator("button[data-mode='vault']").click();
    await page.getByLabel("Search credentials").fill("facebook");
    await page.locator("li[data-credential-service='facebook']").getByRole("button", { name: "Edit Facebook Pages" }).click();
    const form = page.getByRole("form", { name: "Facebook Pages credential" });
    await form.getByLabel("Page access token").fill("EAAG-publish-e2e-page-token");
    await form.getByLabel("Page ID").fill("1234567890");
    await form.getByRole("button", { name: "Save Facebook Pages" }).click();
    await page.getByText("Facebook Pages saved on this device.").waitFor();
    await page.keyboard.press("Control+Shift+E");
    await page.getByRole("dialog", { name: "Workspace switcher" }).locator("button[data-mode='creator']").click();

    const dialog = await openPublish(page);
    await dialog.getByLabel("Publish to").selectOption("facebook");
    await dialog.getByLabel("Title").fill("Teak sofas");
    await dialog.getByLabel("Description").fill("Hand finished.");
    await dialog.getByRole("button", { name: "Publish now" }).click();
    const result = dialog.getByTestId("publish-result");
    await result.waitFor({ timeout: 60_000 });
    assert.equal(await result.getByRole("link").textContent(), "https://www.facebook.com/1234567890/videos/880000000000001");
    assert.match(await result.textContent(), /^Published to Facebook\./);
    const post = social.requests.find((r) => r.method === "POST" && r.path === "/v20.0/1234567890/videos");
    assert.match(post.body, /name="title"\r\n\r\nTeak sofas\r\n/);
    assert.match(post.body, /name="description"\r\n\r\nHand finished\.\r\n/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("lists, adds, cancels and retries scheduled posts", async () => {
    // A post the scheduler already tried and that failed, as the store keeps it.
    writeFileSync(
      join(roaming, "instagram_schedule.json"),
      JSON.stringify({
        posts: [
          { id: "ig_1700000000000_failed", videoPath: reelPath, caption: "first try", accessToken: "old-token", igUserId: "17841400000000042", igUsername: "", zemToken: "", scheduledAtMs: 1700000000000, status: "error", resultMessage: "Instagram upload failed (HTTP 500): try later" },
        ],
      }),
    );
    const { page, context, errors } = await studioPage();
    await saveInstagram(page);
    await page.getByRole("region", { name: "Your reels" }).getByRole("button", { name: "Scheduled posts" }).click();
    const screen = page.getByRole("region", { name: "Scheduled posts" });
    const rows = screen.getByRole("table", { name: "Scheduled posts list" }).locator("tr");
    await rows.first().waitFor();
    assert.equal(await rows.count(), 1);
    assert.equal(await rows.first().getByTestId("post-outcome").textContent(), "Failed: Instagram upload failed (HTTP 500): try later");

    // Added an hour ahead.
    await screen.getByLabel("Scheduled caption").fill("later today");
    await screen.getByRole("button", { name: "Add to schedule" }).click();
    await until(async () => (await rows.count()) === 2, { what: "the new post to be listed" });
    const added = screen.locator("tr[data-status='pending']");
    assert.match(await added.textContent(), /later today/);
    assert.match(await added.getByTestId("post-outcome").textContent(), /Waiting for its time/);

    // Retry: the failed post goes back as a new one due now.
    await screen.locator("tr[data-status='error']").getByRole("button", { name: "Retry" }).click();
    await until(async () => (await screen.locator("tr[data-status='error']").count()) === 0 && (await screen.locator("tr[data-status='pending']").count()) === 2, { what: "the failed post to be queued again" });
    assert.match(await screen.locator("tr[data-status='pending']").filter({ hasText: "first try" }).textContent(), /first try/);

    // Cancel the one added by hand.
    await screen.locator("tr[data-status='pending']").filter({ hasText: "later today" }).getByRole("button", { name: /^Cancel / }).click();
    await until(async () => (await rows.count()) === 1, { what: "the cancelled post to go" });

    const stored = JSON.parse((await import("node:fs")).readFileSync(join(roaming, "instagram_schedule.json"), "utf8")).posts;
    assert.equal(stored.length, 1);
    assert.equal(stored[0].caption, "first try");
    assert.equal(stored[0].status, "pending");
    assert.ok(!JSON.stringify(stored).includes(IG_TOKEN), "the token is stored sealed");
    assert.ok(!(await page.content()).includes(IG_TOKEN));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
