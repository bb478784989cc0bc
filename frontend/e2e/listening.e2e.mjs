// The companion's ear and voice on the real native commands, in Chromium's
// desktop emulation with a fake microphone playing a WAV file: a held
// Ctrl+Shift records a 16 kHz WAV clip that reaches the speech service
// (a fake one on loopback, behind the native transcription command), the
// question is answered by a fake provider and lands in the popup chat; a
// dictated draft goes to the native insertion command naming the window
// that had the focus; typed risky commands wait for the approval prompt and
// a denial runs nothing.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { startFakeProvider } from "./fakeProvider.mjs";
import { DIST, fakeOpener, initScriptWithStore, servePages, startBridge, until, withHostStore, writeWav } from "./support.mjs";

let browser, app, bridge, fake, speech, dir, desktop, videos, opened;
const API_KEY = "sk-live-listening-aaaaaaaaaaaaaaaaaaaa";

// Two seconds of voice-like sound (a 180 Hz buzz with harmonics, opened and
// closed four times a second like syllables), so the capture's noise
// suppression does not take it for a steady hum; 48 kHz mono 16-bit.
function toneWav(path) {
  writeWav(path, {
    sample: (t) => {
      const syllable = Math.max(0, Math.sin(2 * Math.PI * 4 * t));
      const buzz = [1, 2, 3, 5].reduce((sum, h, k) => sum + Math.sin(2 * Math.PI * 180 * h * t) / (k + 1), 0) / 2;
      return buzz * syllable * 0.6;
    },
  });
}

// The speech-to-text service the native command falls back to: answers the
// next scripted transcript and keeps what each upload carried.
async function fakeSpeech() {
  const uploads = [];
  const transcripts = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      const text = body.toString("latin1");
      const part = /name="file"; filename="([^"]+)"\r\nContent-Type: ([^\r\n]+)\r\n\r\n/i.exec(text);
      const start = part ? text.indexOf(part[0]) + part[0].length : -1;
      uploads.push({ path: req.url, auth: req.headers.authorization, fileName: part?.[1], type: part?.[2], riff: start >= 0 ? text.slice(start, start + 4) : "", rate: start >= 0 ? body.readUInt32LE(start + 24) : 0 });
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ text: transcripts.shift() ?? "" }));
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${server.address().port}`, uploads, transcripts, close: () => new Promise((ok) => server.close(ok)) };
}

// The video site's search page the native first-video lookup reads.
async function fakeVideoSearch() {
  const queries = [];
  const server = createServer((req, res) => {
    queries.push(new URL(req.url, "http://x").searchParams.get("search_query"));
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end('<html><a href="/watch?v=WATCHLINK01">first</a></html>');
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${server.address().port}`, queries, close: () => new Promise((ok) => server.close(ok)) };
}

// A small X desktop for the native window commands: Xvfb on a free display
// with a window manager that keeps _NET_ACTIVE_WINDOW.
async function startDesktop() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = await new Promise((ok, fail) => {
    xvfb.once("error", fail);
    xvfb.stdio[3].once("data", (d) => ok(`:${String(d).trim()}`));
  });
  const env = { ...process.env, DISPLAY: display };
  const children = [xvfb, spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" })];
  return {
    display,
    open(cmd, args) {
      const child = spawn(cmd, args, { env, stdio: "ignore" });
      children.push(child);
      return child;
    },
    close: () => children.reverse().forEach((c) => c.kill()),
  };
}

// The window manager may hand the focus on in more than one step (a new
// window is mapped, focused, then raised): the window counts as in front
// once two reads a little apart agree on it.
async function focusedTitle(title) {
  return until(
    async () => {
      const w = await bridge.invoke("os_active_window_info", {});
      if (!(w?.active && w.title === title)) return null;
      await new Promise((r) => setTimeout(r, 300));
      const again = await bridge.invoke("os_active_window_info", {});
      return again?.active && again.windowId === w.windowId && again.title === title ? w : null;
    },
    { what: `${title} in front` },
  );
}

before(async () => {
  desktop = await startDesktop();
  dir = mkdtempSync(join(tmpdir(), "zem-listening-"));
  const wav = join(dir, "voice.wav");
  toneWav(wav);
  browser = await chromium.launch({
    executablePath: process.env.ZEM_CHROMIUM || "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--autoplay-policy=no-user-gesture-required",
      "--use-fake-ui-for-media-stream",
      "--use-fake-device-for-media-stream",
      `--use-file-for-fake-audio-capture=${wav}`,
    ],
  });
  app = await servePages(DIST);
  fake = await startFakeProvider({ port: 0 });
  speech = await fakeSpeech();
  videos = await fakeVideoSearch();
  opened = fakeOpener(dir);
  bridge = await startBridge({
    env: { DISPLAY: desktop.display, PATH: `${opened.bin}:${process.env.PATH}` },
    settings: { speech_service_base: speech.url, speech_api_keys: "stt-key-one", youtube_search_base: videos.url },
  });
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await fake?.close();
  await speech?.close();
  await videos?.close();
  desktop?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const calls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

async function setUp({ voiceOn = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  await context.grantPermissions(["microphone", "clipboard-read", "clipboard-write"]);
  await withHostStore(context);
  const seed = () => {
    localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
    localStorage.setItem("zemra_companion_settings_v1", JSON.stringify({ dictationLanguage: "en-US" }));
    // The speakers are off in this test: the answer goes to the chat.
    localStorage.setItem("zemra_unified_voice_settings_v1", JSON.stringify({ voiceEngine: "browser", volume: 0 }));
  };
  const main = await context.newPage();
  await main.addInitScript(initScriptWithStore(bridge, "main"));
  await main.addInitScript(seed);
  if (voiceOn)
    await main.addInitScript(() => {
      localStorage.setItem("elvy.alwaysListening.v1", "1");
      localStorage.setItem("elvy_permissions", JSON.stringify({ microphone: true, allGranted: true }));
    });
  await main.goto(`${app.url}/index.html#code`);
  await main.waitForSelector("[data-zem-titlebar]");
  await main.getByTitle("Settings").click();
  const form = main.getByRole("group", { name: "Add an account" });
  await form.getByLabel("Provider").selectOption("chatgpt");
  await form.getByLabel("Account label").fill("Voice");
  await form.getByLabel("API key").fill(API_KEY);
  await form.getByLabel("Base address").fill(`${fake.url}/v1`);
  await form.getByLabel("Model").fill("gpt-4o");
  await form.getByRole("button", { name: "Add account" }).click();
  await main.waitForSelector("tr[data-account-label='Voice']");

  const popup = await context.newPage();
  const errors = [];
  popup.on("pageerror", (e) => errors.push(String(e)));
  await popup.addInitScript(initScriptWithStore(bridge, "elvy-companion-popup"));
  await popup.addInitScript(seed);
  await popup.goto(`${app.url}/index.html?panel=elvy-companion-popup`);
  await popup.waitForSelector("[data-root-view='elvy-companion-popup']");
  const peek = popup.locator("[data-notch='peek']");
  if (await peek.count()) await peek.hover();
  await popup.getByRole("button", { name: "Expand the companion" }).click();
  await popup.getByRole("tab", { name: "Chat" }).click();
  await popup.locator("[data-elvy-chat]").waitFor();
  return { context, main, popup, errors };
}

async function holdAndSpeak(popup, sessionId, ms = 1_000) {
  bridge.emit("elvy:hold-it:voice-start", { sessionId });
  await popup.locator(`[data-hold-state='question']`).waitFor();
  await new Promise((r) => setTimeout(r, ms));
  bridge.emit("elvy:hold-it:release", { sessionId });
  bridge.emit("elvy:hold-it:voice-submit", { sessionId });
}

describe("the companion's listening", () => {
  it("hears a held question, answers it in the chat, types a dictated draft through the native insertion, and asks before risky commands", async () => {
    const { context, main, popup, errors } = await setUp();

    // Hold → speak → release → an answer.
    speech.transcripts.push("what is a closure");
    fake.script("A closure keeps the variables of the scope it was made in.");
    await holdAndSpeak(popup, 1);
    await popup.locator("[data-chat-task='hold:1']").waitFor({ timeout: 20_000 });
    assert.equal(await popup.locator("[data-chat-task='hold:1']").innerText(), "A closure keeps the variables of the scope it was made in.");
    const upload = speech.uploads.at(-1);
    assert.equal(upload.path, "/openai/v1/audio/transcriptions");
    assert.equal(upload.type, "audio/wav");
    assert.equal(upload.fileName, "clip.wav");
    assert.equal(upload.riff, "RIFF");
    assert.equal(upload.rate, 16_000, "the clip is resampled to 16 kHz");
    assert.equal(upload.auth, "Bearer stt-key-one");
    const transcribeCall = calls("elvy_transcribe_audio").at(-1);
    assert.equal(transcribeCall.args.mimeType, "audio/wav");
    assert.equal(transcribeCall.args.language, "en-US");
    const asked = fake.requests.at(-1);
    assert.match(JSON.stringify(asked.body), /what is a closure/);

    // A dictated draft goes to the native insertion naming the window that
    // had the focus when the hold began; that window has no text field, so
    // the native side refuses and the draft stays in the chat.
    desktop.open("xmessage", ["-geometry", "+100+100", "Compose"]);
    const note = await focusedTitle("xmessage");
    speech.transcripts.push("dictate: see you at five");
    await holdAndSpeak(popup, 2);
    await popup.locator("[data-chat-task='hold:2']").waitFor({ timeout: 20_000 });
    const inserts = calls("os_insert_text_unicode");
    assert.equal(inserts.length, 1);
    assert.deepEqual(inserts[0].args, { text: "see you at five", usePaste: true, expectedWindow: `${note.windowId}|xmessage` });
    assert.equal(await popup.locator("[data-chat-task='hold:2']").innerText(), "The draft is in chat. Focus the intended text field and try again.\n\nsee you at five");

    // The same typed in the chat: the application under the companion is
    // named too, and the draft stays in the chat when it cannot take it.
    await popup.getByLabel("Message to ELVY").fill("dictate: See you at Six");
    await popup.getByLabel("Message to ELVY").press("Enter");
    await until(() => calls("os_insert_text_unicode").length === 2, { what: "the typed paste" });
    assert.deepEqual(calls("os_insert_text_unicode")[1].args, { text: "See you at Six", usePaste: true, expectedWindow: `${note.windowId}|xmessage` });
    await until(async () => (await popup.locator("[data-chat-role='assistant']").last().innerText()).startsWith("The draft is in the chat"), { what: "the typed paste's reply" });
    assert.match(await popup.locator("[data-chat-role='assistant']").last().innerText(), /\n\nSee you at Six$/);

    // A focused terminal receives no insertion at all.
    desktop.open("xterm", ["-T", "ana@box: ~/src"]);
    await focusedTitle("ana@box: ~/src");
    speech.transcripts.push("dictate: rm -rf build");
    await holdAndSpeak(popup, 3);
    await popup.locator("[data-chat-task='hold:3']").waitFor({ timeout: 20_000 });
    assert.equal(calls("os_insert_text_unicode").length, 2, "nothing was sent to the terminal");
    assert.match(await popup.locator("[data-chat-task='hold:3']").innerText(), /^The draft is in chat\./);
    assert.equal(calls("os_auto_type_text").length, 0, "nothing typed without a named window");

    // Typed risky commands ask first; a denial sends nothing to the executor.
    for (const command of ["run npm test", "shutdown computer"]) {
      await popup.getByLabel("Message to ELVY").fill(command);
      await popup.getByLabel("Message to ELVY").press("Enter");
      const prompt = popup.getByRole("alertdialog", { name: "Approve this action?" });
      await prompt.waitFor();
      await prompt.getByRole("button", { name: "Deny" }).click();
      await prompt.waitFor({ state: "detached" });
      await until(async () => (await popup.locator("[data-chat-role='assistant']").last().innerText()).includes("Denied"), { what: `the denial of ${command}` });
    }
    assert.equal(calls("elvy_execute").length, 0, "a denied command never reaches the executor");

    // Typed questions the run order answers itself, without a model.
    for (const [typed, reply] of [
      ["what changed today", "No matching background agent findings."],
      ["engage the kill switch", "The trading desk is not available in this build yet."],
    ]) {
      const before = fake.requests.length;
      await popup.getByLabel("Message to ELVY").fill(typed);
      await popup.getByLabel("Message to ELVY").press("Enter");
      await until(async () => (await popup.locator("[data-chat-role='assistant']").last().innerText()) === reply, { what: `the reply to ${typed}` });
      assert.equal(fake.requests.length, before, `${typed} asked no model`);
    }

    // A typed question with an attached file: the model gets the file after
    // the question; the chat shows only its reference; a binary file is
    // refused with a reason.
    await popup.getByLabel("File to attach").setInputFiles({ name: "blob.bin", mimeType: "application/octet-stream", buffer: Buffer.from([1, 0, 2, 0]) });
    assert.equal(await popup.locator("[data-attach-error]").innerText(), "blob.bin is not a text file and was not attached.");
    await popup.getByLabel("File to attach").setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("alpha\nbeta\n") });
    assert.equal(await popup.locator("[data-attached-file]").innerText().then((t) => t.includes("notes.txt (1 KB, 3 lines)")), true);
    fake.script("The notes list alpha and beta.");
    await popup.getByLabel("Message to ELVY").fill("summarise these notes");
    await popup.getByLabel("Message to ELVY").press("Enter");
    await until(async () => (await popup.locator("[data-chat-role='assistant']").last().innerText()) === "The notes list alpha and beta.", { what: "the reply about the attached file" });
    assert.match(JSON.stringify(fake.requests.at(-1).body), /summarise these notes\\n\\n\[Attached File: notes\.txt \(text\/plain\)\]:\\n```\\nalpha\\nbeta/);
    assert.match(await popup.locator("[data-chat-role='user']").last().innerText(), /^summarise these notes\n.*notes\.txt \(1 KB, 3 lines\)$/);
    assert.equal(await popup.locator("[data-attached-file]").count(), 0, "the attachment goes with one message");

    // No key anywhere in local storage of either window.
    for (const page of [main, popup]) {
      const dump = await page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join("\n"));
      assert.ok(!dump.includes(API_KEY), "the account key is not in local storage");
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("plays music and opens a lesson asked for by a hold and in the chat, and says only what really happened", async () => {
    const { context, popup, errors } = await setUp();
    const overlay = await context.newPage();
    await overlay.addInitScript(initScriptWithStore(bridge, "elvy-screen-guide"));
    await overlay.goto(`${app.url}/index.html?panel=elvy-screen-guide`);
    await overlay.waitForSelector("[data-root-view='elvy-screen-guide']");
    const lastReply = async () => popup.locator("[data-chat-role='assistant']").last().innerText();
    const type = async (text) => {
      await popup.getByLabel("Message to ELVY").fill(text);
      await popup.getByLabel("Message to ELVY").press("Enter");
    };

    // Music by a hold: the first video for the query opens on the video
    // site; with no media session on this desktop the reply says it opened,
    // never that it plays.
    speech.transcripts.push("play naatu naatu songs on youtube");
    const asked = fake.requests.length;
    await holdAndSpeak(popup, 11);
    await popup.locator("[data-chat-task='hold:11']").waitFor({ timeout: 30_000 });
    assert.equal(await popup.locator("[data-chat-task='hold:11']").innerText(), "Opened 'naatu naatu songs' on YouTube.");
    assert.deepEqual(videos.queries, ["naatu naatu songs"]);
    assert.deepEqual(calls("companion_open_media_url").map((c) => c.args.url), ["https://www.youtube.com/watch?v=WATCHLINK01"]);
    assert.deepEqual(opened.links(), ["https://www.youtube.com/watch?v=WATCHLINK01"]);

    // Music typed in the chat, in Spotify.
    await type("play some melody songs on spotify");
    await until(async () => (await lastReply()).startsWith("Opened 'melody' in Spotify"), { what: "the Spotify reply", timeout: 30_000 });
    assert.equal(await lastReply(), "Opened 'melody' in Spotify, but playback has not started; press play there.");
    assert.equal(calls("companion_open_media_url").at(-1).args.url, "spotify:search:melody");
    assert.equal(opened.links().at(-1), "spotify:search:melody");
    assert.equal(fake.requests.length, asked, "music asked no model");

    // A lesson by a hold: the model writes it, the overlay draws it, the
    // chat says its title and first step.
    const lever = {
      title: "Levers",
      language: "en-IN",
      steps: ["A lever turns about its pivot.", "Effort times distance balances the load."],
      drawings: [{ type: "line", points: [[0, 100], [400, 100]], x: 0, y: 100, r: 30, label: "beam", color: "#dc2626", step: 1 }],
      scene3d: null,
      presentation: null,
      study: null,
    };
    speech.transcripts.push("draw a diagram of a lever");
    fake.script(JSON.stringify(lever));
    await holdAndSpeak(popup, 12);
    await popup.locator("[data-chat-task='hold:12']").waitFor({ timeout: 30_000 });
    assert.equal(await popup.locator("[data-chat-task='hold:12']").innerText(), "Levers: A lever turns about its pivot.");
    await overlay.locator("[data-lesson-title]").waitFor();
    assert.equal(await overlay.locator("[data-lesson-title]").innerText(), "Levers");
    assert.match(JSON.stringify(fake.requests.at(-1).body), /draw a diagram of a lever/);

    // While the lesson is on the screen a typed question follows it up.
    fake.script(JSON.stringify({ ...lever, title: "The pivot", steps: ["The pivot is the point the lever turns about."] }));
    await type("why does the pivot matter");
    await until(async () => (await lastReply()) === "The pivot: The pivot is the point the lever turns about.", { what: "the follow-up lesson", timeout: 30_000 });
    assert.match(JSON.stringify(fake.requests.at(-1).body), /Previous lesson/);
    await until(async () => (await overlay.locator("[data-lesson-title]").innerText()) === "The pivot", { what: "the follow-up on the overlay" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("listens for its name in the main window once voice is on, and answers what follows it", async () => {
    const uploads = speech.uploads.length;
    speech.transcripts.length = 0;
    speech.transcripts.push("hey elvy what is a monad");
    fake.script("A monad chains computations.");
    const { context, main, errors } = await setUp({ voiceOn: true });
    // The fake microphone plays the voice without pause: the clip ends at
    // its longest, then goes to the speech service.
    await until(() => speech.uploads.length > uploads, { what: "a clip from the open microphone", timeout: 40_000 });
    await until(() => fake.requests.some((r) => JSON.stringify(r.body).includes("what is a monad")), { what: "the question after the name", timeout: 20_000 });
    const asked = fake.requests.find((r) => JSON.stringify(r.body).includes("what is a monad"));
    assert.doesNotMatch(JSON.stringify(asked.body.messages.at(-1)), /hey elvy/, "the name is not part of the question");
    await until(async () => (await main.evaluate(() => localStorage.getItem("zemra.elvy.turns.v1") ?? "")).includes("A monad chains computations."), { what: "the answer in the memory" });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
