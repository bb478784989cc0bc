// A reel made in an ordinary browser keeps its sound: the studio renders a
// 3-scene reel in the page, recorded in real time as WebM with Opus where
// the page has no AAC encoder, and the saved file has an audio stream of
// the reel's length at social-video loudness with no long silence.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, PAST_FIRST_RUN, servePages } from "./support.mjs";

let browser, app, scratch;

before(async () => {
  [browser, app] = await Promise.all([launchBrowser(), servePages(DIST)]);
  scratch = mkdtempSync(join(tmpdir(), "zem-web-reel-"));
});

after(async () => {
  await browser?.close();
  await app?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Hides the page's encoders, as in a browser without WebCodecs.
const NO_WEBCODECS = `try { delete window.VideoEncoder; delete window.AudioEncoder; window.VideoEncoder = undefined; window.AudioEncoder = undefined; } catch {}`;

async function studio(initScripts) {
  const context = await browser.newContext({ viewport: { width: 1300, height: 900 } });
  await context.addInitScript(PAST_FIRST_RUN);
  for (const s of initScripts) await context.addInitScript(s);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#core`);
  await page.waitForSelector("[data-zem-titlebar]");
  const creator = page.getByRole("button", { name: "Creator", exact: true });
  if (!(await creator.isVisible())) await page.getByTitle("Switch to Core suite").click();
  await creator.click();
  await page.getByLabel("Reel request").waitFor();
  return { page, context, errors };
}

// Renders "make a 10 sec reel about …" in the window and saves what the
// page made, through the test, under `name`.
async function renderInPage(page, topic, name) {
  await page.getByLabel("Reel request").fill(`make a 10 sec reel about ${topic}`);
  await page.getByTestId("creator-plan").getByText(`Topic “${topic}” · 10s · English · 3 scenes`).waitFor();
  await page.getByLabel("Renderer").selectOption("browser");
  await page.getByRole("button", { name: "Render reel" }).click();
  const output = page.getByTestId("creator-output");
  await output.waitFor({ timeout: 240_000 });
  // The user's way to the file: the Download link, under the reel's name.
  const link = output.getByRole("link", { name: "Download" });
  const address = await link.getAttribute("href");
  assert.match(address, /^blob:/);
  assert.match(await link.getAttribute("download"), new RegExp(`^${topic.replace(/ /g, "-")}-.*\\.(webm|mp4)$`));
  const bytes = await page.evaluate(async (url) => {
    const blob = await (await fetch(url)).blob();
    const raw = new Uint8Array(await blob.arrayBuffer());
    let text = "";
    for (let i = 0; i < raw.length; i += 0x8000) text += String.fromCharCode(...raw.subarray(i, i + 0x8000));
    return { type: blob.type, base64: btoa(text) };
  }, address);
  const path = join(scratch, name);
  writeFileSync(path, Buffer.from(bytes.base64, "base64"));
  return { path, type: bytes.type };
}

function probe(path) {
  return JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-show_format", "-of", "json", path], { encoding: "utf8" }));
}

// Integrated loudness by ffmpeg's EBU R128 meter, and the longest stretch
// its silence detector finds below -50 dB.
function loudness(path) {
  const meter = spawnSync("ffmpeg", ["-hide_banner", "-nostats", "-i", path, "-filter:a", "ebur128=peak=true", "-f", "null", "-"], { encoding: "utf8" });
  const summary = meter.stderr.slice(meter.stderr.lastIndexOf("Integrated loudness:"));
  const integrated = Number(/I:\s+(-?[\d.]+) LUFS/.exec(summary)?.[1]);
  const peak = Number(/Peak:\s+(-?[\d.]+) dBFS/.exec(summary)?.[1]);
  const quiet = spawnSync("ffmpeg", ["-hide_banner", "-nostats", "-i", path, "-filter:a", "silencedetect=n=-50dB:d=0.2", "-f", "null", "-"], { encoding: "utf8" });
  const runs = [...quiet.stderr.matchAll(/silence_duration: ([\d.]+)/g)].map((m) => Number(m[1]));
  return { integrated, peak, longestQuiet: Math.max(0, ...runs) };
}

function expectSoundReel(path, codec) {
  const info = probe(path);
  const audio = info.streams.find((s) => s.codec_type === "audio");
  const video = info.streams.find((s) => s.codec_type === "video");
  assert.ok(audio, "the reel has an audio stream");
  assert.equal(audio.codec_name, codec);
  assert.ok(video, "the reel has a video stream");
  // Three scenes of 3.3 s each, rounded as the timeline keeps them.
  const seconds = Number(info.format.duration);
  assert.ok(Math.abs(seconds - 9.9) < 1.0, `duration ${info.format.duration}`);
  const l = loudness(path);
  assert.ok(l.integrated >= -16 && l.integrated <= -14, `integrated loudness ${l.integrated} LUFS`);
  assert.ok(l.peak <= -0.5, `true peak ${l.peak} dBFS`);
  assert.ok(l.longestQuiet <= 1.0, `a run of ${l.longestQuiet} s below -50 dB`);
  const decoded = spawnSync("ffmpeg", ["-v", "error", "-i", path, "-f", "null", "-"], { encoding: "utf8" });
  assert.equal(decoded.status, 0, decoded.stderr);
}

describe("a web reel with sound", () => {
  it("without WebCodecs the page records the reel in real time as WebM with Opus, and it has its sound", async () => {
    const { page, context, errors } = await studio([NO_WEBCODECS]);
    const { path, type } = await renderInPage(page, "teak sofas", "realtime.webm");
    assert.equal(type, "video/webm");
    expectSoundReel(path, "opus");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("with the page's own encoders the reel keeps its sound whichever path carries it", async () => {
    const { page, context, errors } = await studio([]);
    const aac = await page.evaluate(async () => !!globalThis.AudioEncoder && (await AudioEncoder.isConfigSupported({ codec: "mp4a.40.2", sampleRate: 48_000, numberOfChannels: 2, bitrate: 128_000 })).supported);
    const { path, type } = await renderInPage(page, "walnut chairs", aac ? "webcodecs.mp4" : "no-aac.webm");
    // An MP4 from WebCodecs where the page encodes AAC; otherwise the
    // recorder again, rather than an MP4 without sound.
    assert.equal(type, aac ? "video/mp4" : "video/webm");
    expectSoundReel(path, aac ? "aac" : "opus");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
