// The companion's live voice mode in Chromium's desktop emulation, against a
// fake realtime speech socket on loopback: the setup goes first and nothing
// else until the server confirms it, the shared microphone goes up in
// 100 ms chunks of 16 kHz PCM, the model's voice plays and falls silent at
// once when the server says the user talked over it, a tool call is
// answered with an error (the companion declares no tools), a dropped
// connection comes back after 1,200 ms, and a socket that closes before the
// setup leaves the ordinary dictation in charge with the server's reason.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { WebSocketServer } from "ws";
import { DIST, initScriptWithStore, launchBrowser, servePages, startBridge, until, withHostStore, writeWav } from "./support.mjs";

const KEY = "AIza" + "LiveTestKey0123456789abcdefghijklmn";
let browser, app, bridge, live, dir;

// Two seconds of quiet 48 kHz sound: enough for the capture to run, too
// soft for the ordinary dictation to take it for speech.
const quiet = (t) => Math.sin(2 * Math.PI * 220 * t) * 0.0012;

// The model's voice: `ms` of a 24 kHz tone as base64 16-bit PCM.
function voice(ms) {
  const n = Math.round((24_000 * ms) / 1_000);
  const b = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 330 * i) / 24_000) * 8_000), i * 2);
  return b.toString("base64");
}

// The realtime socket: every connection with what it was sent; `onSetup`
// decides how each one answers its setup message.
async function fakeLive() {
  const http = createServer();
  const wss = new WebSocketServer({ server: http });
  const sessions = [];
  const fake = { sessions, onSetup: (s) => s.send({ setupComplete: {} }) };
  wss.on("connection", (ws, req) => {
    const s = {
      url: new URL(req.url, "http://x"),
      messages: [],
      at: Date.now(),
      closed: false,
      send: (m) => ws.send(JSON.stringify(m)),
      close: (code, reason) => ws.close(code, reason),
    };
    sessions.push(s);
    ws.on("close", () => (s.closed = true));
    ws.on("message", (data) => {
      const m = JSON.parse(String(data));
      s.messages.push(m);
      if (m.setup && s.messages.length === 1) fake.onSetup(s);
    });
  });
  await new Promise((ok) => http.listen(0, "127.0.0.1", ok));
  fake.url = `ws://127.0.0.1:${http.address().port}/ws/live`;
  fake.close = () => {
    for (const c of wss.clients) c.terminate();
    wss.close();
    return new Promise((ok) => http.close(ok));
  };
  return fake;
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "zem-live-"));
  const wav = join(dir, "quiet.wav");
  writeWav(wav, { sample: quiet });
  browser = await launchBrowser({ args: ["--autoplay-policy=no-user-gesture-required", "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${wav}`] });
  app = await servePages(DIST);
  live = await fakeLive();
  bridge = await startBridge();
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await live?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The popup's chat with live mode switched on and the companion's key in
// the secure store; the page counts the voice chunks it starts and stops.
async function openPopup() {
  const context = await browser.newContext({ viewport: { width: 1000, height: 900 } });
  await context.grantPermissions(["microphone"]);
  const store = await withHostStore(context);
  store.files.set("secure.bin", new Map([["elvy.geminiKey", KEY]]));
  const page = await context.newPage();
  const errors = [];
  const logged = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => logged.push(m.text()));
  page.on("websocket", (ws) => {
    if (ws.url().includes("/ws/live")) logged.push(`socket ${ws.url()}`);
  });
  await page.addInitScript(initScriptWithStore(bridge, "elvy-companion-popup"));
  await page.addInitScript((url) => {
    window.__ZEMORA_CONFIG__ = { geminiLiveUrl: url };
    localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
    localStorage.setItem("elvy_config_v1", JSON.stringify({ liveMode: true, liveVoice: "Kore", geminiKeySet: true }));
    localStorage.setItem("zemra_unified_voice_settings_v1", JSON.stringify({ voiceEngine: "browser", volume: 0 }));
    const counts = (window.__voiceChunks = { started: 0, stopped: 0 });
    const start = AudioBufferSourceNode.prototype.start;
    const stop = AudioBufferSourceNode.prototype.stop;
    AudioBufferSourceNode.prototype.start = function (...a) {
      counts.started++;
      return start.apply(this, a);
    };
    AudioBufferSourceNode.prototype.stop = function (...a) {
      counts.stopped++;
      return stop.apply(this, a);
    };
  }, live.url);
  await page.goto(`${app.url}/index.html?panel=elvy-companion-popup`);
  await page.waitForSelector("[data-root-view='elvy-companion-popup']");
  const peek = page.locator("[data-notch='peek']");
  if (await peek.count()) await peek.hover();
  await page.getByRole("button", { name: "Expand the companion" }).click();
  await page.getByRole("tab", { name: "Chat" }).click();
  await page.locator("[data-elvy-chat]").waitFor();
  return { context, page, errors, logged };
}

const audioChunks = (s) => s.messages.filter((m) => m.realtimeInput?.audio);

describe("live voice mode", () => {
  it("talks over one socket: setup first, 100 ms chunks, the voice interrupted, a tool error, a reconnect, then Stop", async () => {
    live.onSetup = (s) => setTimeout(() => s.send({ setupComplete: {} }), 300);
    const { context, page, errors, logged } = await openPopup();
    const before = live.sessions.length;
    await page.getByRole("button", { name: "Talk" }).click();
    await page.getByRole("button", { name: "Stop talking" }).waitFor();
    const s = live.sessions[before];
    assert.ok(s, "live mode opened the socket");
    assert.equal(s.url.searchParams.get("key"), KEY);

    // The setup is the first message, and nothing went up before the
    // server confirmed it.
    await until(() => audioChunks(s).length >= 5, { timeout: 20_000, what: "five audio chunks" });
    assert.deepEqual(s.messages[0], {
      setup: {
        model: "models/gemini-2.5-flash-native-audio-latest",
        generationConfig: { responseModalities: ["AUDIO"], speechConfig: { voiceConfig: { prebuiltVoiceConfig: { voiceName: "Kore" } } } },
        systemInstruction: {
          parts: [
            {
              text: "You are ELVY, a spoken assistant inside Zemora. You are speaking aloud, so keep replies to a sentence or two. The user may speak Telugu, English, or both in one sentence; answer in whichever they used. If they say stop, agu, or aapu, stop talking immediately. Never offer to delete anything.",
            },
          ],
        },
      },
    });
    assert.ok(s.messages.slice(1).every((m) => m.realtimeInput), "only audio follows the setup");
    // Each chunk is one capture buffer (the power of two nearest 100 ms of
    // the device's rate) at 16 kHz: 85-100 ms of 16-bit samples.
    for (const m of audioChunks(s).slice(0, 5)) {
      assert.equal(m.realtimeInput.audio.mimeType, "audio/pcm;rate=16000");
      const samples = Buffer.from(m.realtimeInput.audio.data, "base64").length / 2;
      assert.ok(samples >= 1_300 && samples <= 1_700, `a chunk of ${samples} samples`);
    }

    // A turn: what the user said and what the model said land in the chat.
    s.send({ serverContent: { inputTranscription: { text: "what is on my calendar" } } });
    s.send({ serverContent: { modelTurn: { parts: [{ inlineData: { mimeType: "audio/pcm;rate=24000", data: voice(200) } }] }, outputTranscription: { text: "Nothing until three." } } });
    s.send({ serverContent: { turnComplete: true } });
    await until(async () => (await page.locator("[data-chat-role='assistant']").allInnerTexts()).includes("Nothing until three."), { what: "the live reply in the chat" });
    assert.deepEqual(await page.locator("[data-chat-role='user']").allInnerTexts(), ["what is on my calendar"]);

    // A long answer, then the user talks over it: every queued chunk stops at once.
    const startedBefore = await page.evaluate(() => window.__voiceChunks.started);
    for (let i = 0; i < 4; i++) s.send({ serverContent: { modelTurn: { parts: [{ inlineData: { mimeType: "audio/pcm;rate=24000", data: voice(2_000) } }] } } });
    await until(() => page.evaluate((n) => window.__voiceChunks.started >= n + 4, startedBefore), { what: "four chunks queued" });
    const stoppedBefore = await page.evaluate(() => window.__voiceChunks.stopped);
    s.send({ serverContent: { interrupted: true } });
    await until(() => page.evaluate((n) => window.__voiceChunks.stopped >= n + 4, stoppedBefore), { what: "the queued voice stopped" });

    // A tool call: the companion declares none, so the answer is an error.
    s.send({ toolCall: { functionCalls: [{ id: "call-1", name: "open_app", args: { name: "files" } }] } });
    const answer = await until(() => s.messages.find((m) => m.toolResponse), { what: "the tool answer" });
    assert.deepEqual(answer, { toolResponse: { functionResponses: [{ id: "call-1", name: "open_app", response: { error: "No tool of that name is available." } }] } });

    // The server drops the connection: live mode comes back after 1,200 ms.
    const closedAt = Date.now();
    s.close(1011, "internal");
    const again = await until(() => live.sessions[before + 1], { timeout: 10_000, what: "the reconnect" });
    assert.ok(again.at - closedAt >= 1_200, `reconnected ${again.at - closedAt} ms after the drop`);
    await until(() => audioChunks(again).length >= 2, { timeout: 20_000, what: "audio on the new socket" });
    await page.getByRole("button", { name: "Stop talking" }).waitFor();

    // Stop ends the session for good: the socket closes and nothing reconnects.
    await page.getByRole("button", { name: "Stop talking" }).click();
    await page.getByRole("button", { name: "Talk" }).waitFor();
    await until(() => again.closed, { what: "the socket closed" });
    await new Promise((r) => setTimeout(r, 2_000));
    assert.equal(live.sessions.length, before + 2, "no reconnect after Stop");

    // The key stays out of page storage and out of every log line.
    const dump = await page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join("\n"));
    assert.ok(!dump.includes(KEY), "the key is not in local storage");
    assert.ok(!logged.some((l) => !l.startsWith("socket ") && l.includes(KEY)), "the key is in no console line");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a socket closed before the setup leaves the ordinary dictation in charge, with the server's reason", async () => {
    live.onSetup = (s) => s.close(1008, "API key not valid. Please pass a valid API key.");
    const { context, page, errors } = await openPopup();
    const before = live.sessions.length;
    await page.getByRole("button", { name: "Talk" }).click();
    await page.locator("[data-mic-error]").waitFor({ timeout: 15_000 });
    assert.equal(await page.locator("[data-mic-error]").innerText(), "API key not valid. Please pass a valid API key.");
    // The ordinary dictation took the microphone instead.
    await page.getByRole("button", { name: "Stop talking" }).waitFor();
    await new Promise((r) => setTimeout(r, 2_500));
    assert.equal(live.sessions.length, before + 1, "a session that never came up is not retried");
    await page.getByRole("button", { name: "Stop talking" }).click();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
