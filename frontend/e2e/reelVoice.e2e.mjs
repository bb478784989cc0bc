// The reel studio's voice-over, notices, music and progress in the real
// front end: a connected speech account on a loopback stand-in that fails,
// the local voice engine's port answered in its place (or not at all), the
// native renderer through the bridge, and reels saved in the XDG videos
// folder that the user's user-dirs.dirs names.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, addModelAccount, initScriptWithStore, launchBrowser, recordingServer, servePages, startBridge, toneWav, withHostStore } from "./support.mjs";

let browser, app, bridge, speech, studio;
// How the stand-in of the local voice engine behaves: "speak" or "down".
let engine = "speak";
const engineCalls = [];

before(async () => {
  [browser, app, speech] = await Promise.all([
    launchBrowser(),
    servePages(DIST),
    // An OpenAI-style account whose speech route is down and whose chat
    // answers prose instead of scenes.
    recordingServer((r) => {
      if (r.path === "/v1/audio/speech") return { status: 500, body: { error: { message: "speech is down" } } };
      if (r.path === "/v1/chat/completions") return { status: 200, body: { choices: [{ message: { role: "assistant", content: "Sure! Teak sofas are great." } }] } };
      return { status: 404, body: { error: "unexpected" } };
    }),
  ]);
  bridge = await startBridge({
    env: (home) => {
      const config = join(home, "home", ".config");
      mkdirSync(config, { recursive: true });
      writeFileSync(join(config, "user-dirs.dirs"), 'XDG_VIDEOS_DIR="$HOME/Filme"\n');
      return {};
    },
  });
  const context = await browser.newContext({ viewport: { width: 1300, height: 900 } });
  // The local voice engine listens on its fixed port: answered here, so a
  // test beside this one on the machine is never in the way.
  const voice = toneWav({ ms: 1000, rate: 16000, hz: 220 });
  for (const host of ["127.0.0.1", "localhost"]) {
    await context.route(`http://${host}:8010/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      engineCalls.push(path);
      if (engine === "down") return route.abort("connectionrefused");
      if (path === "/api/meta") return route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: JSON.stringify({ languages: ["English", "Telugu"] }) });
      return route.fulfill({ status: 200, contentType: "audio/wav", headers: { "access-control-allow-origin": "*" }, body: voice });
    });
  }
  // The account's key is kept in the host's secure store.
  await context.addInitScript(() => {
    if (window.top === window) localStorage.setItem("zem-auth-guest", "1");
  });
  await withHostStore(context);
  const page = await context.newPage();
  await page.addInitScript(initScriptWithStore(bridge, "main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#core`);
  await page.waitForSelector("[data-zem-titlebar]");
  await addModelAccount(page, { baseUrl: `${speech.url}/v1`, label: "Speech" });
  const creator = page.getByRole("button", { name: "Creator", exact: true });
  if (!(await creator.isVisible())) await page.getByTitle("Switch to Core suite").click();
  await creator.click();
  await page.getByLabel("Reel request").waitFor();
  studio = { page, errors, context };
});

after(async () => {
  await studio?.context.close();
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await speech?.close();
});

const videos = () => join(bridge.home, "home", "Filme", "Zemora");
const speechAsks = () => speech.requests.filter((r) => r.path === "/v1/audio/speech");

async function render(page, request) {
  await page.getByLabel("Reel request").fill(request);
  await page.getByLabel("Renderer").selectOption("ffmpeg");
  await page.getByRole("button", { name: "Render reel" }).click();
}

async function savedPath(page, topicSlug) {
  const output = page.getByTestId("creator-output").filter({ hasText: topicSlug });
  await output.waitFor({ timeout: 120_000 });
  const path = (await output.locator("span").innerText()).replace(/^Saved /, "");
  assert.ok(path.startsWith(`${videos()}/${topicSlug}-`), path);
  assert.ok(existsSync(path), path);
  return path;
}

describe("the reel's voice-over", () => {
  it("falls from a failing speech key to the local voice engine, with one progress bar and the template notice", async () => {
    const { page, errors } = studio;
    engine = "speak";
    speech.requests.length = 0;
    engineCalls.length = 0;
    await render(page, "make a 10 sec reel about teak sofas");
    const bar = page.getByRole("progressbar", { name: "Reel progress" });
    await page.locator("[data-testid='creator-progress'][data-stage='render']").waitFor({ timeout: 60_000 });
    const during = Number(await bar.getAttribute("aria-valuenow"));
    assert.ok(during >= 60 && during < 100, `render share of the bar: ${during}`);
    // One bar, not a line per step.
    assert.equal(await page.getByRole("list", { name: "Render steps" }).count(), 0);
    const path = await savedPath(page, "teak-sofas");
    assert.equal(await bar.getAttribute("aria-valuenow"), "100");
    // No creator header on the title cards of a reel that asked for no
    // creator persona: the band where it would stand is the dark backdrop.
    const brightest = (crop) =>
      execFileSync("ffmpeg", ["-v", "error", "-ss", "1", "-i", path, "-frames:v", "1", "-vf", `crop=${crop},format=gray`, "-f", "rawvideo", "-"]).reduce((m, v) => Math.max(m, v), 0);
    assert.ok(brightest("600:140:150:100") < 128, "no bright header text on the title card");
    // The same frame's beat line, in white on the card, shows it is a card.
    assert.ok(brightest("640:80:60:1330") > 200, "the title card's beat line is on the frame");
    // The bar ends at 100 %; the saved file is named once, in the row under it.
    assert.equal((await page.getByTestId("creator-progress").innerText()).trim(), "Done · 100%");
    assert.match(await page.getByTestId("creator-output").innerText(), /^Saved \//);

    // Each scene asked the key first, then the engine on this computer.
    assert.equal(speechAsks().length, 3);
    for (const r of speechAsks()) {
      assert.equal(r.headers.authorization, "Bearer sk-live-speech-aaaaaaaaaaaaaaaa");
      assert.deepEqual(Object.keys(JSON.parse(r.body)).sort(), ["input", "model", "voice"]);
      assert.equal(JSON.parse(r.body).voice, "alloy");
    }
    assert.equal(engineCalls.filter((p) => p === "/api/generate/design").length, 3);

    // The prose answer left template captions: said outside the details.
    const scriptNotice = page.getByTestId("creator-script-notice");
    assert.match(await scriptNotice.innerText(), /^The captions are the template's, not a written script: the AI script failed \(.+\)\. Connect a text model in Settings and render again for written captions\.$/);
    assert.equal(await page.getByTestId("creator-voice-notice").count(), 0);

    await page.getByText("Report").click();
    await page.getByText("Voice: Zem Voice Engine", { exact: false }).waitFor();
    // A one-second voice shortens each 3.3 s scene to 2 s.
    const scenes = await page.locator(".zem-creator-report ul li").allInnerTexts();
    assert.equal(scenes.length, 3);
    for (const line of scenes) assert.match(line, /, voice local voice engine, 2s(?: \(|$)/);
    await page.getByRole("list", { name: "Render steps" }).getByText('Writing a 10s script about "teak sofas"…').waitFor();
    await page.getByText("Report").click();
    assert.deepEqual(errors, []);
  });

  it("says in the studio that the reel is captions-only, with every route tried, when none speaks", async () => {
    const { page } = studio;
    engine = "down";
    speech.requests.length = 0;
    await render(page, "make a 10 sec reel about walnut chairs");
    await savedPath(page, "walnut-chairs");
    const notice = page.getByTestId("creator-voice-notice");
    const text = await notice.innerText();
    assert.equal(
      text,
      "This reel is captions-only. Voice-over could not be generated. Tried: speech key (chatgpt) (HTTP 500: speech is down); local voice engine (Phonara did not return audio. Check the local Voice Engine in Rudadozi DI settings and retry.). Connect a speech key in Settings or install the local voice engine.",
    );
    assert.ok(await notice.isVisible(), "the notice is outside the collapsed details");
    assert.equal(speechAsks().length, 3);
  });
});

describe("the reel's music", () => {
  it("takes “with upbeat music” out of the topic, and a picked track goes to the render under the voice", async () => {
    const { page } = studio;
    engine = "speak";
    await page.getByLabel("Reel request").fill("make a 10 sec reel about oak tables with upbeat music");
    await page.getByTestId("creator-plan").getByText(/^Topic “oak tables” · 10s · English · 3 scenes: .* · Music: upbeat$/).waitFor();
    await page.getByTestId("creator-music-note").getByText("You asked for upbeat music").waitFor();

    // A track is chosen but no file yet: refused with what to do.
    await page.getByLabel("Music", { exact: true }).selectOption("track");
    await page.getByRole("button", { name: "Render reel" }).click();
    await page.getByRole("alert").getByText("Choose a music track file, or pick the generated ambient bed.").waitFor();

    await page.getByLabel("Music track").setInputFiles({ name: "upbeat.wav", mimeType: "audio/wav", buffer: toneWav({ ms: 4000, rate: 22050, hz: 330 }) });
    await page.getByText("upbeat.wav plays ducked under the voice-over.").waitFor();
    const before = bridge.state.calls.length;
    await page.getByLabel("Renderer").selectOption("ffmpeg");
    await page.getByRole("button", { name: "Render reel" }).click();
    await savedPath(page, "oak-tables");
    const calls = bridge.state.calls.slice(before);
    const bgm = calls.filter((c) => c.cmd === "creator_ffmpeg_write_temp" && (c.args?.kind ?? c.headers?.["x-kind"]) === "bgm");
    assert.equal(bgm.length, 1);
    const renderCall = calls.find((c) => c.cmd === "creator_ffmpeg_render");
    assert.ok(renderCall.args.bgmPath, "the track reached the render");
    assert.equal(renderCall.args.generateAmbientBgm, false);
    await page.getByText("Report").click();
    await page.getByText("Music: licensed track ducked under the voice-over", { exact: false }).waitFor();
    await page.getByText("Report").click();
    await page.getByLabel("Music", { exact: true }).selectOption("ambient");
  });
});
