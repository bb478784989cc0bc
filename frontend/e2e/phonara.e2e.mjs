// The voice studio and the telecaller desk in the real front end, on the
// desktop emulation: the studio speaks a Telugu line through a stand-in
// voice engine on loopback and clones a voice from a reference recording,
// and the desk places a test call and holds a short live call against a
// stand-in telecaller service — with typed and quick replies, and with
// spoken ones from a fake microphone that reach the speech service through
// the native transcription command, including an interruption of the agent.
// No stand-in is ever sent a cookie or an Authorization header.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { WebSocketServer } from "ws";
import { DIST, bridgeInitScript, launchBrowser, servePages, startBridge, toneWav, wavBytes } from "./support.mjs";

const TELUGU = "Telugu (తెలుగు)";
const LINE = "నమస్కారం! ఈ రోజు మీకు ఎలా సహాయం చేయగలను?";

// The fake microphone's recording, played in a loop: 1.5 s of quiet, one
// second of voice-like sound (a 180 Hz buzz with harmonics, its level
// rising and falling three times a second like syllables), 1.5 s of quiet.
function voiceWav(path) {
  const voice = (t) => {
    if (t < 1.5 || t >= 2.5) return 0;
    const syllable = 0.35 + 0.65 * Math.abs(Math.sin(2 * Math.PI * 1.5 * t));
    const buzz = [1, 2, 3, 5].reduce((sum, h, k) => sum + Math.sin(2 * Math.PI * 180 * h * t) / (k + 1), 0) / 2;
    return buzz * syllable * 0.7;
  };
  writeFileSync(path, wavBytes(48_000, 48_000 * 4, voice));
}

// The speech-to-text service behind the native transcription command:
// answers the next scripted transcript and keeps what each upload was.
function fakeSpeech() {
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
      uploads.push({ riff: start >= 0 ? text.slice(start, start + 4) : "", rate: start >= 0 ? body.readUInt32LE(start + 24) : 0 });
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ text: transcripts.shift() ?? "" }));
    });
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok({ url: `http://127.0.0.1:${server.address().port}`, uploads, transcripts, close: () => new Promise((done) => server.close(done)) })));
}

// A short tone, enough for the page to have audio.
const wav = (ms = 300, rate = 22050) => toneWav({ ms, rate });

const CORS = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };

// A loopback stand-in: `handler` answers {status, json} or {status, bytes, type}.
function standIn(handler) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      if (req.method === "OPTIONS") {
        res.writeHead(204, CORS);
        return res.end();
      }
      const entry = { method: req.method, path: new URL(req.url, "http://x").pathname, headers: req.headers, body };
      requests.push(entry);
      const a = handler(entry) ?? { status: 404, json: { detail: "not here" } };
      if (a.bytes) {
        res.writeHead(a.status ?? 200, { ...CORS, "content-type": a.type ?? "audio/wav" });
        return res.end(a.bytes);
      }
      res.writeHead(a.status ?? 200, { ...CORS, "content-type": "application/json" });
      res.end(JSON.stringify(a.json ?? {}));
    });
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => ok({ server, requests, url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) })),
  );
}

let browser, micBrowser, app, bridge, engine, telecaller, sockets, speech, dir;
const said = [];
// How the stand-in agent answers each customer utterance on a call: the
// default is nothing; the voice test sets a long answer it can interrupt.
let answerUtterance = null;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "zem-phonara-"));
  const mic = join(dir, "voice.wav");
  voiceWav(mic);
  browser = await launchBrowser();
  micBrowser = await launchBrowser({ args: [
    "--autoplay-policy=no-user-gesture-required",
    "--use-fake-ui-for-media-stream",
    "--use-fake-device-for-media-stream",
    `--use-file-for-fake-audio-capture=${mic}`,
  ] });
  app = await servePages(DIST);
  speech = await fakeSpeech();
  bridge = await startBridge({ settings: { speech_service_base: speech.url, speech_api_keys: "stt-key-one" } });
  engine = await standIn((r) => {
    if (r.method === "GET" && r.path === "/api/meta")
      return {
        json: {
          languages: ["Auto", TELUGU, "Hindi (हिंदी)", "English (Indian)"],
          personas: [
            { id: "te_female_madhuri", native_name: "మాధురి", gender: "female", role: "Greeter", lang: "te" },
            { id: "te_male_aditya", native_name: "ఆదిత్య", gender: "male", role: "Advisor", lang: "te" },
          ],
          voice_attributes: { gender: ["female", "male"], english_accent: ["Indian"], chinese_dialect: ["Cantonese"] },
          ready: true,
          configured: true,
        },
      };
    if (r.method === "POST" && (r.path === "/api/generate/design" || r.path === "/api/generate/clone")) return { bytes: wav() };
    return null;
  });
  telecaller = await standIn((r) => {
    const p = r.path.replace("/api/v1/telecaller", "");
    if (p === "/health") return { json: { status: "healthy", service: "telecaller" } };
    if (p === "/templates/festivals") return { json: { success: true, templates: [] } };
    if (p === "/channels") return { json: { success: true, channels: [{ id: "sim1", label: "Phone SIM" }, { id: "landline", label: "Landline" }] } };
    if (p === "/brochures") return { json: { success: true, brochures: [] } };
    if (p === "/contacts/device") return { json: { success: true, contacts: [{ name: "Ravi", phone: "+919876543210" }], count: 1 } };
    if (p === "/test-call") return { json: { success: true, caller_id: "+914012345678", message: "Dialing" } };
    return null;
  });
  // The live call's socket on the same port as the service.
  sockets = new WebSocketServer({ server: telecaller.server });
  sockets.on("connection", (ws, req) => {
    ws.send(JSON.stringify({ type: "agent_speech", text: "నమస్కారం రవి గారు!", persona: "te_female_madhuri", audio_data_uri: `data:audio/wav;base64,${wav(150).toString("base64")}` }));
    ws.on("message", (m) => {
      const msg = JSON.parse(String(m));
      said.push({ url: req.url, msg });
      if (msg.type === "customer_utterance" && answerUtterance) ws.send(JSON.stringify(answerUtterance(msg)));
    });
  });
});

after(async () => {
  await browser?.close();
  await micBrowser?.close();
  await speech?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
  sockets?.close();
  await engine?.close();
  await telecaller?.close();
  await bridge?.close();
  await app?.close();
});

async function openDesk(settings, on = browser) {
  const context = await on.newContext({ viewport: { width: 1400, height: 900 } });
  if (on === micBrowser) await context.grantPermissions(["microphone"]);
  const page = await context.newPage();
  await page.addInitScript(bridgeInitScript(bridge.port, bridge.token, "main"));
  await page.addInitScript((s) => {
    for (const [k, v] of Object.entries(s)) if (localStorage.getItem(k) === null) localStorage.setItem(k, v);
  }, settings);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  return { context, page, errors };
}

// The way a user gets there: the workspace switcher.
async function switchTo(page, mode) {
  await page.waitForSelector("[data-zem-titlebar]");
  await page.keyboard.press("Control+Shift+E");
  await page.getByRole("dialog", { name: "Workspace switcher" }).locator(`button[data-mode='${mode}']`).click();
}

const noCredentials = (requests) => {
  for (const r of requests) {
    assert.equal(r.headers.authorization, undefined, `${r.path} carried no Authorization`);
    assert.equal(r.headers.cookie, undefined, `${r.path} carried no cookie`);
  }
};

describe("Phonara voice studio", () => {
  it("speaks a Telugu line through the local engine", async () => {
    const { context, page, errors } = await openDesk({ "zemra.phonara.localBackendUrl": engine.url, "zemra.phonara.engine": "cloud" });
    await switchTo(page, "phonara");
    const studio = page.locator("[data-phonara-studio]");
    // The local engine answered its meta request, so the studio chose it even though cloud was saved.
    await studio.locator("[role='radio'][aria-checked='true']", { hasText: "Local (free, your device)" }).waitFor();
    assert.equal(await studio.getByLabel("Language").inputValue(), TELUGU);
    await studio.getByLabel("Text to speak").fill(LINE);
    await studio.getByRole("button", { name: "Generate" }).click();
    await studio.locator("[data-phonara-result]").waitFor({ timeout: 20_000 });
    await studio.locator("[data-generation-status]", { hasText: /^done$/ }).waitFor();

    const design = engine.requests.find((r) => r.path === "/api/generate/design");
    const body = JSON.parse(design.body);
    assert.equal(body.text, LINE);
    assert.equal(body.language, TELUGU);
    assert.equal(body.persona, "te_female_madhuri");
    assert.equal(body.settings.duration, null);
    noCredentials(engine.requests);

    // The result is the engine's WAV, held by the page as a blob.
    const href = await studio.getByRole("link", { name: "⬇ Download Studio WAV" }).getAttribute("href");
    assert.match(href, /^blob:/);
    const head = await page.evaluate(async (u) => Array.from(new Uint8Array(await (await fetch(u)).arrayBuffer()).slice(0, 4)), href);
    assert.equal(String.fromCharCode(...head), "RIFF");
    assert.equal(await page.evaluate(() => localStorage.getItem("zemra.phonara.engine")), "local");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("Phonara voice clone", () => {
  it("clones a voice from a reference recording through the local engine", async () => {
    const { context, page, errors } = await openDesk({ "zemra.phonara.localBackendUrl": engine.url });
    await switchTo(page, "phonara");
    const studio = page.locator("[data-phonara-studio]");
    await studio.locator("[role='radio'][aria-checked='true']", { hasText: "Local (free, your device)" }).waitFor();
    await studio.getByRole("radio", { name: "Voice Clone" }).click();
    await studio.getByLabel("Reference audio", { exact: true }).setInputFiles({ name: "my-voice.wav", mimeType: "audio/wav", buffer: wav(400, 16000) });
    await studio.getByLabel("Reference transcript", { exact: true }).fill("ఇది నా గొంతు.");
    await studio.getByLabel("Text to speak").fill(LINE);
    const before = engine.requests.length;
    await studio.getByRole("button", { name: "Generate" }).click();
    await studio.locator("[data-phonara-result]").waitFor({ timeout: 20_000 });
    await studio.locator("[data-generation-status]", { hasText: /^done$/ }).waitFor();

    const clone = engine.requests.slice(before).find((r) => r.path === "/api/generate/clone");
    assert.ok(clone, "the clone route was asked");
    assert.match(clone.headers["content-type"], /^multipart\/form-data; boundary=/);
    const field = (name) => new RegExp(`name="${name}"\\r\\n\\r\\n([^\\r]*)\\r\\n`).exec(clone.body)?.[1];
    assert.equal(field("text"), LINE);
    assert.equal(field("language"), TELUGU);
    assert.equal(field("ref_text"), "ఇది నా గొంతు.");
    assert.match(clone.body, /name="ref_audio"; filename="my-voice.wav"\r\nContent-Type: audio\/wav\r\n\r\nRIFF/);
    // An automatic duration is left out of the form, not sent as a value.
    assert.equal(field("duration"), undefined);
    noCredentials(engine.requests);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("Telecaller desk", () => {
  it("places a test call and holds a live call against the service", async () => {
    const { context, page, errors } = await openDesk({ "zemra.telecaller.backendUrl": telecaller.url });
    await switchTo(page, "telecaller");
    const desk = page.locator("[data-telecaller-desk]");
    await desk.locator("[data-telecaller-status='online']").waitFor({ timeout: 15_000 });
    // The phone's contacts came in on the first health check.
    await desk.locator("[data-contact-row]", { hasText: "+919876543210" }).getByRole("button", { name: "📞 Select" }).click();
    assert.equal(await desk.getByLabel("Test number").inputValue(), "+919876543210");
    await desk.getByLabel("Line").selectOption("landline");
    await desk.getByRole("button", { name: "📞 Place Test Call" }).click();
    await desk.getByText("Test call placed from +914012345678.").waitFor();
    const call = JSON.parse(telecaller.requests.find((r) => r.path.endsWith("/test-call")).body);
    assert.deepEqual(
      { phone: call.phone, scenario: call.scenario, channel: call.channel, template_id: call.template_id },
      { phone: "+919876543210", scenario: "custom_festival_campaign", channel: "landline", template_id: "diwali_interiors" },
    );
    assert.match(call.custom_script, /{customer_name}/);

    await desk.getByRole("tab", { name: "Live AI Call" }).click();
    await desk.getByRole("button", { name: "Start Live AI Call" }).click();
    await desk.locator("[aria-label='Call history'] li[data-role='agent']", { hasText: "నమస్కారం రవి గారు!" }).waitFor();
    await desk.getByRole("button", { name: "Offers?" }).click();
    await desk.locator("[aria-label='Call history'] li[data-role='customer']").waitFor();
    await desk.getByRole("button", { name: "End Call (ముగించండి)" }).click();
    await desk.locator("[data-live-status='idle']").waitFor();
    const deadline = Date.now() + 5_000;
    while (!said.some((s) => s.msg.type === "call_hangup") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(said.map((s) => s.msg.type), ["customer_utterance", "call_hangup"]);
    const url = new URL(said[0].url, "ws://x");
    assert.match(url.pathname, /^\/ws\/telecaller\/stream\/live_\d+$/);
    assert.equal(url.searchParams.get("phone"), "+919876543210");
    assert.equal(url.searchParams.get("customer_name"), "Ravi");
    noCredentials(telecaller.requests);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("Telecaller desk by voice", () => {
  it("hears the customer's spoken replies, and speaking over the agent interrupts it", async () => {
    const { context, page, errors } = await openDesk({ "zemra.telecaller.backendUrl": telecaller.url }, micBrowser);
    speech.transcripts.push("ఇప్పుడు ఏ ఆఫర్లు ఉన్నాయి?", "ఆగండి, ధర ఎంత?");
    // After the first reply the agent talks for a long while: the next
    // spoken words come while it is still speaking.
    answerUtterance = () => ({ type: "agent_speech", text: "దీపావళి ఆఫర్లు చాలా ఉన్నాయి…", persona: "te_female_madhuri", audio_data_uri: `data:audio/wav;base64,${wav(20_000, 8000).toString("base64")}` });
    const start = said.length;
    try {
      await switchTo(page, "telecaller");
      const desk = page.locator("[data-telecaller-desk]");
      await desk.locator("[data-telecaller-status='online']").waitFor({ timeout: 15_000 });
      await desk.getByRole("tab", { name: "Live AI Call" }).click();
      await desk.getByRole("button", { name: "Start Live AI Call" }).click();
      const history = desk.locator("[aria-label='Call history']");
      await history.locator("li[data-role='customer']", { hasText: "ఇప్పుడు ఏ ఆఫర్లు ఉన్నాయి?" }).waitFor({ timeout: 30_000 });
      await history.locator("li[data-role='agent']", { hasText: "దీపావళి ఆఫర్లు" }).waitFor();
      await history.locator("li[data-role='customer']", { hasText: "ఆగండి, ధర ఎంత?" }).waitFor({ timeout: 30_000 });
      answerUtterance = null;
      await desk.getByRole("button", { name: "End Call (ముగించండి)" }).click();
      await desk.locator("[data-live-status='idle']").waitFor();
      const deadline = Date.now() + 5_000;
      while (!said.slice(start).some((s) => s.msg.type === "call_hangup") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));

      const mine = said.slice(start).map((s) => s.msg);
      const first = mine.findIndex((m) => m.type === "customer_utterance");
      const second = mine.findIndex((m, i) => i > first && m.type === "customer_utterance");
      assert.equal(mine[first].text, "ఇప్పుడు ఏ ఆఫర్లు ఉన్నాయి?");
      assert.equal(mine[second].text, "ఆగండి, ధర ఎంత?");
      assert.ok(mine.slice(first, second).some((m) => m.type === "barge_in_stop"), `the agent was interrupted before the second reply: ${JSON.stringify(mine.map((m) => m.type))}`);
      assert.equal(mine.at(-1).type, "call_hangup");
      // Each reply reached the speech service as a 16 kHz WAV clip.
      assert.ok(speech.uploads.length >= 2);
      for (const u of speech.uploads.slice(0, 2)) assert.deepEqual(u, { riff: "RIFF", rate: 16000 });
      noCredentials(telecaller.requests);
      assert.deepEqual(errors, []);
    } finally {
      answerUtterance = null;
      await context.close();
    }
  });
});

// The standalone pages must load under the application's policy as they
// are, with no inline script and no inline handler.
const PAGES = [
  "phonara-local-setup.html",
  "phonara_telugu_player.html",
  "privacy-policy.html",
  "privacy-policy/index.html",
  "terms.html",
  "terms-of-service/index.html",
  "refund-policy.html",
  "return-policy.html",
  "shipping-policy.html",
  "zemora-sign-in.html",
  "corvanta-sign-in.html",
];

describe("standalone pages under the application's policy", () => {
  it("load with no policy violation", async () => {
    const server = await servePages(DIST);
    const base = server.url;
    const context = await browser.newContext();
    await context.addInitScript(() => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    const page = await context.newPage();
    let errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => m.type() === "error" && /Content Security Policy/i.test(m.text()) && errors.push(m.text()));
    try {
      for (const path of PAGES) {
        errors = [];
        const res = await page.goto(`${base}/${path}`, { waitUntil: "load" });
        assert.equal(res.status(), 200, path);
        if (path === "phonara_telugu_player.html") assert.equal(await page.locator("audio").count(), 4);
        // A sign-in page's module has run once its heading is there.
        if (path.endsWith("sign-in.html")) await page.getByRole("heading", { name: /^Sign in to / }).waitFor();
        assert.deepEqual(await page.evaluate(() => window.__violations), [], path);
        assert.deepEqual(errors, [], path);
      }
    } finally {
      await context.close();
      await server.close();
    }
  });
});
