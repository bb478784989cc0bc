// A narrated reel in the real window: a fresh profile connects an
// OpenAI-style account on a loopback stand-in (chat for the script, speech
// for the voice-over, images for the pictures), types a 15-second reel in
// Creator → Reel, renders it with FFmpeg, and the saved MP4 in the XDG videos
// folder has an audio stream and the length its scenes add up to.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Key, addAccountFromSettings, byCss, byLabel, byRole, freshProfile, launchApp, skipFirstRun, startDesktop, typeInto, until } from "./realWindow.mjs";

const KEY = "sk-live-journey-voice-cccccccccccc";
const SCENES = [
  { beat: "Hook", narration: "Meet the teak sofa built for a lifetime.", caption: "Built for a lifetime", visualDirection: "teak sofa in a sunlit living room" },
  { beat: "Core idea", narration: "Solid teak, hand finished, ready for daily life.", caption: "Solid, hand-finished teak", visualDirection: "close-up of teak grain" },
  { beat: "Call to action", narration: "Sit on one at our showroom this week.", caption: "See it this week", visualDirection: "showroom corner with the sofa" },
];

let desktop, app, account, scratch;

// The stand-in account: its chat writes the scenes, its speech route answers
// a real 1.5 s WAV, its image route a real PNG.
async function startAccount(dir) {
  const wav = join(dir, "voice.wav");
  const png = join(dir, "scene.png");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-ac", "1", "-ar", "24000", wav]);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x8a5a2b:s=540x960", "-frames:v", "1", png]);
  const voice = readFileSync(wav);
  const picture = readFileSync(png).toString("base64");
  const requests = [];
  const server = createServer((req, res) => {
    let raw = "";
    req.on("data", (c) => (raw += c));
    req.on("end", () => {
      const path = new URL(req.url, "http://x").pathname;
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      requests.push({ method: req.method, path, headers: req.headers, body });
      const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
      const json = (status, value) => (res.writeHead(status, { "content-type": "application/json", ...cors }), res.end(JSON.stringify(value)));
      if (req.method === "OPTIONS") return res.writeHead(204, cors), res.end();
      if (req.method === "GET" && path.endsWith("/models")) return json(200, { object: "list", data: [{ id: "gpt-4o", object: "model" }] });
      if (path === "/v1/audio/speech") return res.writeHead(200, { "content-type": "audio/wav", ...cors }), res.end(voice);
      if (path === "/v1/images/generations") return json(200, { created: 1, data: [{ b64_json: picture }] });
      if (path === "/v1/chat/completions") {
        const content = JSON.stringify(SCENES);
        if (body?.stream) {
          res.writeHead(200, { "content-type": "text/event-stream", ...cors });
          res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content } }] })}\n\n`);
          res.write(`data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: 10, completion_tokens: 60, total_tokens: 70 } })}\n\n`);
          return res.end("data: [DONE]\n\n");
        }
        return json(200, { id: "c1", object: "chat.completion", model: "gpt-4o", choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }], usage: { prompt_tokens: 10, completion_tokens: 60, total_tokens: 70 } });
      }
      return json(404, { error: { message: `no route ${path}` } });
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((ok) => server.close(ok)) };
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "zem-reel-voice-"));
  desktop = startDesktop();
  account = await startAccount(scratch);
});

after(async () => {
  try {
    await app?.quit({ keepProfile: false });
  } finally {
    await account?.close();
    desktop?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  }
});

async function switchTo(driver, mode) {
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("e").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  const switcher = await byRole(driver, "dialog", "Workspace switcher");
  await (await switcher.findElement({ css: `button[data-mode='${mode}']` })).click();
}

const ffprobe = (path) => JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-show_format", "-of", "json", path], { encoding: "utf8" }));

describe("a narrated reel from a prompt", () => {
  it("renders 3 voiced scenes to an MP4 with an audio stream and the scenes' length, in the XDG videos folder", async (t) => {
    t.after(async () => {
      if (t.passed === false && app) writeFileSync("/tmp/reel-voice-journey.png", await app.driver.takeScreenshot(), "base64");
    });
    // The user's videos folder is not ~/Videos on this desktop.
    const profile = freshProfile();
    mkdirSync(profile.env.XDG_CONFIG_HOME, { recursive: true });
    writeFileSync(join(profile.env.XDG_CONFIG_HOME, "user-dirs.dirs"), 'XDG_VIDEOS_DIR="$HOME/Filme"\n');
    app = await launchApp(desktop, { profile });
    const { driver } = app;
    await app.window("main");
    await skipFirstRun(driver);
    await addAccountFromSettings(driver, { provider: "chatgpt", label: "Voice", apiKey: KEY, baseUrl: `${account.url}/v1`, model: "gpt-4o" });

    await switchTo(driver, "creator");
    await typeInto(await byLabel(driver, "Reel request"), "make a 15 sec reel about teak sofas");
    await until(async () => (await (await byCss(driver, "[data-testid='creator-plan']")).getText()).includes("Topic “teak sofas” · 15s · English · 3 scenes"), { what: "the 3-scene plan" });
    const renderer = await byLabel(driver, "Renderer");
    await renderer.click();
    await (await renderer.findElement({ xpath: ".//option[@value='ffmpeg']" })).click();
    await (await byRole(driver, "button", "Render reel")).click();
    const output = await byCss(driver, "[data-testid='creator-output']", { timeout: 300_000 });
    const path = (await (await output.findElement({ css: "span" })).getText()).replace(/^Saved /, "");
    assert.ok(path.startsWith(join(profile.env.HOME, "Filme", "Zemora") + "/teak-sofas-"), path);
    assert.ok(existsSync(path), `the reel was saved: ${path}`);

    // One speech request per scene, each the scene's own words, with the key.
    const speech = account.requests.filter((r) => r.path === "/v1/audio/speech");
    assert.deepEqual(speech.map((r) => r.body.input), SCENES.map((s) => s.narration));
    for (const r of speech) {
      assert.equal(r.headers.authorization, `Bearer ${KEY}`);
      assert.deepEqual([r.body.model, r.body.voice], ["gpt-4o-mini-tts", "alloy"]);
    }

    // The report says the voice, and each scene's measured length.
    await (await byCss(driver, ".zem-creator-report summary")).click();
    const report = await (await byCss(driver, ".zem-creator-report")).getText();
    assert.match(report, /Script: ai/);
    assert.match(report, /Voice: Zem Voice Engine/);
    const seconds = [...report.matchAll(/, voice speech key \(chatgpt\), ([\d.]+)s/g)].map((m) => Number(m[1]));
    // A 1.5 s voice in a 5 s slot: max(1.5 + 0.4, 5 × 0.6) = 3 s.
    assert.deepEqual(seconds, [3, 3, 3], report);
    assert.equal(await driver.findElements({ css: "[data-testid='creator-voice-notice']" }).then((l) => l.length), 0);

    const info = ffprobe(path);
    assert.ok(info.streams.some((s) => s.codec_type === "audio"), "the reel has an audio stream");
    const expected = seconds.reduce((a, b) => a + b, 0);
    assert.ok(Math.abs(Number(info.format.duration) - expected) <= 1, `duration ${info.format.duration} vs ${expected}`);
    // The picture came from the connected image account, with its key.
    const images = account.requests.filter((r) => r.path === "/v1/images/generations");
    assert.ok(images.length >= 1, "the reel's picture was asked of the image account");
    for (const r of images) assert.equal(r.headers.authorization, `Bearer ${KEY}`);
    assert.match(report, /image:chatgpt/);
    console.log(`reel ${path}: ${info.format.duration} s, ${speech.length} speech requests, ${images.length} image requests`);
  });
});
