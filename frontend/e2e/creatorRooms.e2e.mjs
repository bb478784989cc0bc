// The creator studio's areas, project types and rooms, driven as a user
// does: the local rooms (storyboard, comic reader, manifest, clip store)
// work on a profile without the account service, the service rooms say
// what is missing; signed in to a stand-in creator service, a narration
// becomes a storyboard whose scene is drawn by a connected image account
// and voiced by its speech route, a drama splits into episodes, and an
// episode leaves as a CapCut draft.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { fakeCreatorService, fakeMediaProvider } from "./fakeCreatorService.mjs";
import { addModelAccount, DIST, initScriptWithStore, launchBrowser, seedSignedIn, servePages, startBridge, until, withHostStore } from "./support.mjs";

const NO_ADDRESS = "The Zemora server address is not set (setting account_service_base in Zemora's settings.json).";

let browser, app, bridge, service, media;

before(async () => {
  [browser, app, bridge, service, media] = await Promise.all([launchBrowser(), servePages(DIST), startBridge(), fakeCreatorService(), fakeMediaProvider()]);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await service?.close();
  await media?.close();
});

// A fresh profile on the creator studio; `token` signs it in to the service.
async function openStudio({ token = null, account = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 }, acceptDownloads: true });
  await withHostStore(context);
  await context.addInitScript(initScriptWithStore(bridge, "main"));
  if (token) await seedSignedIn(context, token, service.url);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#core`);
  await page.waitForSelector("[data-zem-titlebar]", { timeout: 90_000 });
  if (account) await addModelAccount(page, { baseUrl: media.url, label: "Studio", model: "fake-model" });
  const creator = page.getByRole("button", { name: "Creator", exact: true });
  if (!(await creator.isVisible())) await page.getByTitle("Switch to Core suite").click();
  await creator.click();
  await page.getByLabel("Reel request").waitFor();
  return { context, page, errors };
}

const areas = (page) => page.getByRole("tablist", { name: "Creator areas" });
const rooms = (page) => page.getByRole("tablist", { name: "Rooms" });
const tool = (page, name) => page.getByRole("group", { name: "Tools" }).getByRole("button", { name, exact: true });
const roomNames = async (page) => (await rooms(page).getByRole("tab").allInnerTexts()).map((t) => t.trim());

describe("the creator studio's areas and types", () => {
  it("opens on the reel studio and moves through the areas and types by clicks", async () => {
    const { context, page, errors } = await openStudio();
    assert.equal(await areas(page).getByRole("tab", { name: "Produce" }).getAttribute("aria-selected"), "true");
    assert.deepEqual(await roomNames(page), ["Auto reel", "Scenes"]);
    await areas(page).getByRole("tab", { name: "Plan" }).click();
    assert.deepEqual(await roomNames(page), ["Storyboard", "Clips"]);
    await page.getByLabel("Creator brief").waitFor();
    await page.getByRole("button", { name: "Review plan" }).click();
    assert.equal(await areas(page).getByRole("tab", { name: "Assets" }).getAttribute("aria-selected"), "true");
    assert.deepEqual(await roomNames(page), ["Asset library", "Footage", "Illustration"]);
    await page.getByRole("button", { name: "Continue to Produce" }).click();
    await page.getByRole("button", { name: "Generate selected scene" }).waitFor();

    const type = page.getByRole("group", { name: "Project type" });
    const cases = [
      ["Product Ad / UGC", "Plan", ["Storyboard", "Auto reel"]],
      ["Film / Story", "Plan", ["Storyboard", "Story source"]],
      ["Comic", "Assets", ["Asset library", "Illustration"]],
      ["3D Web", "Produce", ["3D web"]],
      ["Reel / Short", "Export", ["Export"]],
    ];
    for (const [label, area, expected] of cases) {
      await type.getByRole("button", { name: label }).click();
      await areas(page).getByRole("tab", { name: area }).click();
      assert.deepEqual(await roomNames(page), expected, `${label} · ${area}`);
    }
    await type.getByRole("button", { name: "3D Web" }).click();
    await areas(page).getByRole("tab", { name: "Produce" }).click();
    await page.locator("[data-room='webstudio']").getByRole("button").first().waitFor();
    // The schedule stays one click away.
    await areas(page).getByRole("tab", { name: "Schedule" }).click();
    await page.getByRole("button", { name: "Review plan" }).waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("without the account service", () => {
  it("the service rooms say the address is missing while the plan, comic reader, manifest and clip store work", async () => {
    const { context, page, errors } = await openStudio();
    for (const name of ["Narration", "Story source", "Asset library"]) {
      await tool(page, name).click();
      await page.locator("[data-service-gap]", { hasText: NO_ADDRESS }).waitFor();
    }

    await page.getByRole("group", { name: "Project type" }).getByRole("button", { name: "Comic" }).click();
    await areas(page).getByRole("tab", { name: "Plan" }).click();
    await page.getByLabel("Creator brief").fill("A comic episode about a teak sofa that travels the world");
    await page.getByRole("button", { name: "New project" }).click();
    await page.locator("header [data-save-label='saved']", { hasText: "Saved on this device" }).waitFor();

    await rooms(page).getByRole("tab", { name: "Comic reader" }).click();
    const reader = page.getByRole("region", { name: "Comic reader" });
    await reader.getByText("ZEZ IVOZERI NOVEL STUDIO").waitFor();
    await page.getByText("Page 1 of 7").waitFor();
    await reader.press("ArrowRight");
    await reader.getByText(/^Panel 1 · wide frame$/).waitFor();
    await reader.press("ArrowRight");
    await reader.getByText(/^Panel 2 · medium frame$/).waitFor();
    await page.getByText("Page 3 of 7").waitFor();
    await reader.press("ArrowLeft");
    await reader.getByText(/^Panel 1 · wide frame$/).waitFor();
    // The page's edge turns it too.
    await page.getByRole("button", { name: "Previous page" }).click();
    await reader.getByText("ZEZ IVOZERI NOVEL STUDIO").waitFor();

    await areas(page).getByRole("tab", { name: "Export" }).click();
    await page.locator("[data-capcut-export] [data-service-gap]", { hasText: NO_ADDRESS }).waitFor();
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export", exact: true }).click()]);
    assert.match(download.suggestedFilename(), /-creator-pack\.json$/);
    const manifest = JSON.parse(readFileSync(await download.path(), "utf8"));
    assert.equal(manifest.studio, "ZEZ IVOZERI");
    assert.equal(manifest.comicPanels.length, 6);
    await page.getByRole("button", { name: "Queue draft render job" }).click();
    await page.getByRole("list", { name: "Render queue" }).getByRole("listitem").first().waitFor();

    // A scene clip lives in the clip store, and says so when it is gone.
    await areas(page).getByRole("tab", { name: "Produce" }).click();
    await page.getByRole("radio", { name: /^2\. / }).check();
    await page.getByLabel("Scene clip").setInputFiles({ name: "take.webm", mimeType: "video/webm", buffer: Buffer.from("1a45dfa3", "hex") });
    await page.getByText("Clip take.webm kept on this device.").waitFor();
    await page.locator("[data-selected-scene] video").waitFor();
    const keys = await page.evaluate(
      () =>
        new Promise((ok, fail) => {
          const req = indexedDB.open("zemra-creator-clips", 1);
          req.onerror = () => fail(req.error);
          req.onsuccess = () => {
            const tx = req.result.transaction("clips", "readwrite");
            const store = tx.objectStore("clips");
            const all = store.getAllKeys();
            all.onsuccess = () => {
              for (const k of all.result) store.delete(k);
            };
            tx.oncomplete = () => ok(all.result);
          };
        }),
    );
    assert.equal(keys.length, 1);
    assert.deepEqual(JSON.parse(keys[0]).slice(1), ["scene_02"]);
    await tool(page, "Clips").click();
    await areas(page).getByRole("tab", { name: "Produce" }).click();
    await page.getByRole("radio", { name: /^2\. / }).check();
    await page.getByRole("alert").getByText("The local video file is missing. Generate the scene again.").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("signed in to the creator service", () => {
  let studio;
  before(async () => {
    studio = await openStudio({ token: await service.session(), account: true });
  });
  after(() => studio?.context.close());

  it("builds a narration storyboard, draws a scene with the connected image account and voices it, each task completed with a version and its cost", async () => {
    const { page, errors } = studio;
    await tool(page, "Narration").click();
    const room = page.locator("[data-room='narration']");
    await room.getByRole("button", { name: "Build storyboard" }).click();
    await room.getByText("Paste some narration text first.").waitFor();
    await room.getByLabel("Narration text").fill("Ravi opens the shop at dawn. The street wakes up slowly.");
    await room.getByRole("button", { name: "Build storyboard" }).click();
    const scenes = room.getByRole("list", { name: "Narration scenes" });
    await scenes.locator("li[data-scene='2']").waitFor();
    await room.locator("[data-cost-panel]").getByText("No spend recorded yet.").waitFor();
    const first = scenes.locator("li[data-scene='1']");
    await first.locator("summary", { hasText: "Versions of scene 1" }).click();
    await first.getByText("No versions yet — generate once to start history.").waitFor();

    await first.getByRole("button", { name: "Generate image" }).click();
    await first.locator("[data-scene-note]", { hasText: /^Image saved; task task\d+ completed\.$/ }).waitFor({ timeout: 30_000 });
    await first.getByRole("img", { name: "Scene 1 image" }).waitFor();
    assert.ok(media.requests.some((r) => r.path.endsWith("/images/generations")), "the connected image account drew it");
    const imageTask = service.db.tasks.find((t) => t.taskType === "narration_scene_image");
    assert.equal(imageTask.status, "completed");
    assert.equal(imageTask.resourceId, `${service.db.episodes[0].id}:1`);
    assert.deepEqual({ callType: imageTask.cost.callType, costAmount: imageTask.cost.costAmount, isEstimate: imageTask.cost.isEstimate }, { callType: "image", costAmount: 0.04, isEstimate: false });
    await first.locator("[data-version]").first().waitFor();

    await first.getByRole("button", { name: "Generate voice-over" }).click();
    await first.locator("[data-scene-note]", { hasText: /^Voice-over saved; task task\d+ completed\.$/ }).waitFor({ timeout: 30_000 });
    await first.locator("audio").waitFor();
    assert.ok(media.requests.some((r) => r.path.endsWith("/audio/speech") && r.body.input === "Ravi opens the shop at dawn."), "the connected speech key spoke the scene");
    const audioTask = service.db.tasks.find((t) => t.taskType === "narration_scene_audio");
    assert.equal(audioTask.status, "completed");
    assert.match(audioTask.result_json.path, /scene-1\.mp3$/);
    assert.deepEqual(service.db.versions.map((v) => v.resourceId), [`${service.db.episodes[0].id}:1`, `${service.db.episodes[0].id}:1-audio`]);
    const episode = service.db.episodes[0].script_json.storyboard[0];
    assert.ok(episode.imageUrl.startsWith("data:image/png;base64,") && episode.audioUrl === audioTask.result_json.path);
    await until(async () => (await first.locator("[data-version]").count()) === 2, { what: "both versions listed" });
    const costs = room.locator("[data-cost-panel]");
    await costs.locator("[data-cost='actual']", { hasText: "0.06 USD" }).waitFor();
    await costs.locator("[data-cost='estimated']", { hasText: "0.06 USD" }).waitFor();
    assert.deepEqual(errors, []);
  });

  it("a drama of 5 scenes over 2 episodes gives episodes of 3 and 2 scenes, with its assets saved once", async () => {
    const { page, errors } = studio;
    media.respondWith((body) => {
      const prompt = JSON.stringify(body.messages ?? "");
      if (prompt.includes("Extract the story")) return JSON.stringify({ characters: [{ name: "Ravi", description: "a tall shopkeeper" }], scenes: [{ name: "Market", description: "a busy lane" }], props: [] });
      if (prompt.includes("Break the story")) return JSON.stringify(["Ravi opens the shop.", "A buyer haggles.", "Rain falls.", "Ravi closes early.", "Night at the market."].map((narration) => ({ location: "Market", charactersPresent: ["Ravi"], narration })));
      return "Hello from the stand-in.";
    });
    await tool(page, "Story source").click();
    const room = page.locator("[data-room='story-source']");
    await room.getByLabel("Story title").fill("Market day");
    await room.getByLabel("Story text").fill("Ravi runs a shop at the market. One rainy day he closes early.");
    await room.getByLabel("Episode count").fill("2");
    await room.getByRole("button", { name: "Make episodes" }).click();
    const episodes = room.getByRole("list", { name: "Episodes" });
    await Promise.race([episodes.locator(":scope > li").nth(1).waitFor({ timeout: 30_000 }), room.getByRole("alert").waitFor({ timeout: 30_000 })]);
    assert.equal(await room.getByRole("alert").count(), 0, await room.innerText());
    assert.deepEqual(await episodes.locator(":scope > li").evaluateAll((l) => l.map((e) => [e.dataset.episode, e.dataset.scenes])), [["1", "3"], ["2", "2"]]);
    await room.getByText("Drama: Market day").waitFor();
    assert.deepEqual(service.db.assets.map((a) => [a.assetType, a.name]), [["character", "Ravi"], ["scene", "Market"]]);
    assert.deepEqual(errors, []);
  });

  it("downloads an episode's CapCut draft, and names the status when the export fails", async () => {
    const { page, errors } = studio;
    await areas(page).getByRole("tab", { name: "Export" }).click();
    const capcut = page.locator("[data-capcut-export]");
    await capcut.getByLabel("Service project").selectOption({ label: "Narrated Short Videos" });
    await capcut.getByLabel("Episode").locator("option", { hasText: "Episode 1" }).waitFor({ state: "attached" });
    const [download] = await Promise.all([page.waitForEvent("download"), capcut.getByRole("button", { name: "Download CapCut draft" }).click()]);
    assert.equal(download.suggestedFilename(), "capcut-draft.zip");
    assert.equal(readFileSync(await download.path()).subarray(0, 2).toString("latin1"), "PK");
    await capcut.getByText("capcut-draft.zip was handed to your downloads.").waitFor();
    const asked = service.requests.filter((r) => r.path.startsWith("/api/creator/export/capcut/"));
    assert.equal(asked.at(-1).path, `/api/creator/export/capcut/${service.db.projects[0].id}/${service.db.episodes[0].id}`);
    assert.match(asked.at(-1).headers.authorization, /^Bearer zem-session-/);

    service.db.failExport = 503;
    await capcut.getByRole("button", { name: "Download CapCut draft" }).click();
    await capcut.getByRole("alert").getByText("Export failed (HTTP 503)").waitFor();
    service.db.failExport = 0;
    assert.deepEqual(errors, []);
  });
});
