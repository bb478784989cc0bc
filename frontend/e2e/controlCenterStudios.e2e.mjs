// The control center's five studios in the real front end on the native
// commands (desktop emulation), each driven by clicks against stand-ins of
// its engine: an image engine on loopback, the motion and voice engines on
// their fixed ports (answered in the browser, so a test beside this one on
// the machine is never in the way), and a local 3D runtime of scripts the
// native side really runs. The local 3D setup is saved through the native
// command and its status read back.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, initScriptWithStore, launchBrowser, recordingServer, servePages, startBridge, toneWav, until, withHostStore } from "./support.mjs";

// One white pixel.
const PNG_B64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4//8/AAX+Av4N70a4AAAAAElFTkSuQmCC";
const PNG = Buffer.from(PNG_B64, "base64");
const MP4 = Buffer.concat([Buffer.from([0, 0, 0, 24]), Buffer.from("ftypisom"), Buffer.alloc(12)]);

// A binary glTF: the 12-byte header, then a JSON chunk padded to 4 bytes.
function glb({ magic = "glTF", version = 2, declared } = {}) {
  let json = Buffer.from(JSON.stringify({ asset: { version: "2.0" } }));
  json = Buffer.concat([json, Buffer.alloc((4 - (json.length % 4)) % 4, 0x20)]);
  const out = Buffer.alloc(12 + 8 + json.length);
  out.write(magic, 0, "latin1");
  out.writeUInt32LE(version, 4);
  out.writeUInt32LE(declared ?? out.length, 8);
  out.writeUInt32LE(json.length, 12);
  out.writeUInt32LE(0x4e4f534a, 16);
  json.copy(out, 20);
  return out;
}

let browser, app, bridge, imageEngine, scratch;
const imageRequests = () => imageEngine.requests.filter((r) => r.path === "/sdapi/v1/txt2img");

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "zem-ccs-"));
  imageEngine = await recordingServer(({ path }) => {
    if (path === "/sdapi/v1/sd-models") return { status: 200, body: [{ model_name: "stand-in" }] };
    if (path === "/sdapi/v1/txt2img") return { status: 200, body: { images: [PNG_B64] } };
    return { status: 404, body: { detail: "Not Found" } };
  });
  // Blender on the session's PATH: it keeps the script it was given. The
  // native search takes the greatest of the paths it finds, so no other
  // folder holding a real Blender is on that PATH.
  const bin = join(scratch, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "blender"), `#!/bin/sh\nprintf '%s\\n' "$@" > '${join(scratch, "blender-args")}'\nfor a; do last=$a; done\ncp "$last" '${join(scratch, "blender-script.py")}'\n`);
  chmodSync(join(bin, "blender"), 0o755);
  [browser, app, bridge] = await Promise.all([launchBrowser(), servePages(DIST), startBridge({ env: { PATH: `${bin}:/bin` } })]);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await imageEngine?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
const json = (route, body, status = 200) => route.fulfill({ status, contentType: "application/json", headers: cors, body: JSON.stringify(body) });

// The voice engine on its port; `voice.up` false makes it not answer.
function standInVoice(context) {
  const voice = { up: true, designs: [] };
  const speech = toneWav({ ms: 600, rate: 16000, hz: 330 });
  const handler = (route) => {
    const req = route.request();
    if (req.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    if (!voice.up) return route.abort("connectionrefused");
    const path = new URL(req.url()).pathname;
    if (path === "/health") return json(route, { status: "healthy" });
    if (path === "/api/meta") return json(route, { languages: ["English", "Hindi", "Telugu"] });
    if (path === "/api/generate/design") {
      voice.designs.push(JSON.parse(req.postData() || "{}"));
      return route.fulfill({ status: 200, contentType: "audio/wav", headers: cors, body: speech });
    }
    return json(route, { detail: "Not Found" }, 404);
  };
  return Promise.all(["127.0.0.1", "localhost"].map((host) => context.route(`http://${host}:8010/**`, handler))).then(() => voice);
}

// The motion engine's HTTP interface on its port, with the nodes and model
// files a motion clip needs.
function standInMotion(context) {
  const motion = { prompts: [], uploads: 0, views: 0, cleanups: [] };
  const nodes = ["CheckpointLoaderSimple", "CLIPLoader", "LoadImage", "CLIPTextEncode", "LTXVImgToVideo", "LTXVConditioning", "LTXVScheduler", "KSamplerSelect", "SamplerCustom", "VAEDecodeTiled", "CreateVideo", "SaveVideo"];
  const info = Object.fromEntries(nodes.map((n) => [n, { input: { required: {} } }]));
  info.CheckpointLoaderSimple.input.required.ckpt_name = [["ltx-video-2b-v0.9.5.safetensors"]];
  info.CLIPLoader.input.required.clip_name = [["t5xxl_fp16.safetensors"]];
  return context
    .route("http://127.0.0.1:8188/**", (route) => {
      const req = route.request();
      if (req.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
      const url = new URL(req.url());
      if (url.pathname === "/system_stats") return json(route, { system: { os: "posix" }, devices: [{ name: "stand-in" }] });
      if (url.pathname === "/object_info") return json(route, info);
      if (url.pathname === "/upload/image") {
        motion.uploads += 1;
        return json(route, { name: "zemra-upload.png", subfolder: "", type: "input" });
      }
      if (url.pathname === "/prompt") {
        const body = JSON.parse(req.postData() || "{}");
        motion.prompts.push(body);
        return json(route, { prompt_id: body.prompt_id, number: 1 });
      }
      if (url.pathname.startsWith("/history/")) {
        const id = url.pathname.slice("/history/".length);
        return json(route, { [id]: { status: { status_str: "success", completed: true }, outputs: { 13: { videos: [{ filename: "clip_00001_.mp4", subfolder: "zemra-motion", type: "output" }] } } } });
      }
      if (url.pathname === "/view") {
        motion.views += 1;
        return route.fulfill({ status: 200, contentType: "video/mp4", headers: cors, body: MP4 });
      }
      if (url.pathname === "/queue" || url.pathname === "/interrupt") {
        motion.cleanups.push(url.pathname);
        return json(route, {});
      }
      return json(route, { error: "Not Found" }, 404);
    })
    .then(() => motion);
}

async function openControlCenter({ first } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
  await context.addInitScript(() => localStorage.setItem("zem-auth-guest", "1"));
  await withHostStore(context);
  const voice = await standInVoice(context);
  const motion = await standInMotion(context);
  const page = await context.newPage();
  await page.addInitScript(initScriptWithStore(bridge, "main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  await first?.(page);
  await page.getByRole("button", { name: "View", exact: true }).click();
  await page.getByRole("menuitem", { name: "Rudadozi DI Control Center" }).click();
  const cc = page.getByRole("dialog", { name: "Rudadozi DI Control Center" });
  await cc.waitFor();
  return { context, page, cc, voice, motion, errors };
}

const tab = (cc, name) => cc.getByRole("tab", { name, exact: true }).click();
const alertText = (cc) => cc.getByRole("alert").innerText();

describe("the control center's studios", () => {
  it("make an image on the image engine, keep it in the history, and test the connection with a real request", async () => {
    const { context, cc, errors } = await openControlCenter();
    await tab(cc, "Settings & Quality");
    await cc.getByLabel("Image fallback engine").selectOption("local-sd");
    await cc.getByLabel("Image engine address").fill(imageEngine.url);
    await cc.getByRole("button", { name: "Test Connection" }).click();
    await until(async () => (await cc.locator("[data-connection-status]").innerText()) === "Ready.", { what: "the image engine's probe" });
    assert.equal(imageRequests().length, 0, "probing makes no image");

    // Any other route makes one small image, timed.
    await cc.getByLabel("Image fallback engine").selectOption("auto");
    await cc.getByRole("button", { name: "Test Connection" }).click();
    await until(async () => /^Connection successful \(local-sd:local, \d+ms\)$/.test(await cc.locator("[data-connection-status]").innerText()), { what: "the connection test's image" });
    assert.equal(JSON.parse(imageRequests().at(-1).body).prompt, "test connection ping");
    await cc.getByRole("button", { name: "Save settings" }).click();

    await tab(cc, "Studio (Generate)");
    await tab(cc, "Image Studio");
    const studio = cc.getByRole("region", { name: "Image Studio" });
    await until(async () => (await studio.locator("[data-studio-engine='sd-cpp']").getAttribute("data-status")) === "online", { what: "the engine line" });
    await studio.getByLabel("Image prompt").fill("A lighthouse at dawn");
    await studio.getByLabel("Style preset").selectOption("Watercolor");
    await studio.getByLabel("Aspect ratio").selectOption("9:16");
    await studio.getByRole("button", { name: "Generate image" }).click();
    const result = studio.locator("[data-image-result]");
    await result.waitFor();
    const sent = JSON.parse(imageRequests().at(-1).body);
    assert.equal(sent.prompt, "A lighthouse at dawn, watercolor style");
    assert.deepEqual([sent.width, sent.height], [512, 768]);
    assert.match(await result.innerText(), /local-sd:local · Saved to the generation history\./);
    assert.match(await result.locator("img").getAttribute("src"), /^data:image\/png;base64,/);

    await tab(cc, "Generation History");
    const entry = cc.locator("[data-history-id]").first();
    assert.equal(await entry.locator("[data-history-prompt]").innerText(), "A lighthouse at dawn");
    assert.match(await entry.innerText(), /local-sd:local/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("animate a photo on the motion engine with the camera and character motion in its prompt; text to video names what it needs", async () => {
    const { context, cc, motion, errors } = await openControlCenter();
    // From the motion engine's card.
    await tab(cc, "Local Engines");
    await cc.locator("[data-engine='comfyui']").getByRole("button", { name: "Open Image to Video" }).click();
    const studio = cc.getByRole("region", { name: "Video Studio" });
    await studio.waitFor();
    assert.equal(await studio.getByRole("button", { name: "Image to video" }).getAttribute("aria-pressed"), "true");
    await studio.getByLabel("Video prompt").fill("A fox in the snow");
    await studio.getByLabel("Source photo").setInputFiles({ name: "fox.png", mimeType: "image/png", buffer: PNG });
    await studio.getByLabel("Camera move").selectOption("dolly-in");
    await studio.getByLabel("Lens").selectOption("85mm");
    await studio.getByLabel("Clip length (s)").selectOption("5");
    await studio.getByLabel("Animate a character").check();
    await studio.getByLabel("Locomotion").selectOption("quadruped-dog-trot");
    await studio.getByLabel("Inverse kinematics").selectOption("feet-ground-planted");
    await studio.getByLabel("Character name").fill("the fox");
    assert.match(await studio.locator("[data-trajectory]").innerText(), /^120 frames · 2.2 m\/s/);
    await studio.getByRole("button", { name: "Generate video" }).click();
    const result = studio.locator("[data-video-result]");
    await result.waitFor({ timeout: 20_000 });
    await result.locator("video").waitFor();
    assert.equal(motion.uploads, 1);
    const graph = motion.prompts.at(-1).prompt;
    assert.equal(graph["6"].inputs.length, 121, "5 seconds ask for 121 frames");
    const text = graph["4"].inputs.text;
    assert.ok(text.startsWith("A fox in the snow. Camera movement: cinematic dolly in towards the subject"), text);
    assert.match(text, /Optics: 85mm f\/1\.2 portrait telephoto/);
    assert.match(text, /, the fox executing 🐕 Canine Quadruped Trot, four-legged canine trot, .*, prevents foot sliding \/ floating on uneven terrain$/);
    assert.ok(motion.views >= 1, "the clip was read from the engine");
    assert.deepEqual(motion.cleanups, [], "a finished job leaves nothing to clean up");
    assert.match(await result.innerText(), /local-ltx-i2v · Saved to the generation history\./);

    // Text to video without a video account: the routes say what they need.
    await studio.getByRole("button", { name: "Text to video" }).click();
    await studio.getByLabel("Video prompt").fill("A city at night");
    await studio.getByRole("button", { name: "Generate video" }).click();
    await until(async () => (await studio.getByRole("alert").count()) > 0, { what: "the text-to-video answer" });
    assert.equal(await alertText(studio), "No video route worked (no video-capable account is connected)");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("text to video on a connected Gemini account: the job is started, followed and its clip shown and kept", async () => {
    const veo = await recordingServer(({ method, path, headers }) => {
      if (headers["x-goog-api-key"] !== "AIza-video-e2e-key-0000000000000") return { status: 403, body: { error: { message: "API key not valid" } } };
      if (method === "POST" && /^\/v1beta\/models\/[^/]+:predictLongRunning$/.test(path)) return { status: 200, body: { name: "operations/op-7" } };
      if (method === "GET" && path === "/v1beta/operations/op-7") {
        polls += 1;
        return { status: 200, body: polls < 2 ? { done: false } : { done: true, response: { generateVideoResponse: { generatedSamples: [{ video: { uri: `${veo.url}/v1beta/files/clip-7:download` } }] } } } };
      }
      if (method === "GET" && path === "/v1beta/files/clip-7:download") return { status: 200, body: MP4, headers: { "content-type": "video/mp4" } };
      return { status: 200, body: { candidates: [{ content: { parts: [{ text: "ok" }] } }] } };
    });
    let polls = 0;
    const { context, cc, errors } = await openControlCenter({
      first: async (page) => {
        await page.getByTitle("Settings").click();
        const form = page.getByRole("group", { name: "Add an account" });
        await form.getByLabel("Provider").selectOption("gemini");
        await form.getByLabel("Account label").fill("Veo");
        await form.getByLabel("API key").fill("AIza-video-e2e-key-0000000000000");
        await form.getByLabel("Base address").fill(veo.url);
        await form.getByRole("button", { name: "Add account" }).click();
        await page.waitForSelector("tr[data-account-label='Veo']");
        await page.keyboard.press("Escape");
        await page.waitForSelector("[data-accounts-panel]", { state: "detached" });
      },
    });
    await tab(cc, "Video Studio");
    const studio = cc.getByRole("region", { name: "Video Studio" });
    await studio.getByRole("button", { name: "Text to video" }).click();
    await studio.getByLabel("Video prompt").fill("A lighthouse at dawn");
    await studio.getByRole("button", { name: "Generate video" }).click();
    const result = studio.locator("[data-video-result]");
    await result.waitFor({ timeout: 30_000 });
    await result.locator("video").waitFor();
    const start = veo.requests.find((r) => r.method === "POST" && r.path.endsWith(":predictLongRunning"));
    assert.deepEqual(JSON.parse(start.body), { instances: [{ prompt: "A lighthouse at dawn" }], parameters: { aspectRatio: "16:9", durationSeconds: 6 } });
    assert.ok(polls >= 2, "the job was followed until it was done");
    assert.ok(veo.requests.some((r) => r.path === "/v1beta/files/clip-7:download"), "the clip was fetched");
    assert.match(await result.innerText(), /veo:[^ ]+ · Saved to the generation history\./);
    assert.deepEqual(errors, []);
    await context.close();
    await veo.close();
  });

  it("speak through the voice engine, and say how to start it when it is down", async () => {
    const { context, cc, voice, errors } = await openControlCenter();
    await tab(cc, "Audio Studio");
    const studio = cc.getByRole("region", { name: "Audio Studio" });
    await until(async () => (await studio.locator("[data-studio-engine='voice-desk']").getAttribute("data-status")) === "online", { what: "the voice engine's line" });
    await studio.getByLabel("Text to speak").fill("నమస్కారం, స్వాగతం");
    await studio.getByLabel("Voice persona").selectOption("te_female_madhuri");
    // The pitch goes to the engine, which speaks in that tone.
    await studio.getByLabel("Pitch").fill("1.2");
    await studio.getByText("Pitch (+1.20×)").waitFor();
    await studio.getByRole("button", { name: "Speak", exact: true }).click();
    await until(async () => voice.designs.length === 1 && (await studio.getByRole("status").count()) > 0, { what: "the spoken clip" });
    assert.deepEqual(
      { text: voice.designs[0].text, language: voice.designs[0].language, persona: voice.designs[0].persona_id, settings: voice.designs[0].settings },
      { text: "నమస్కారం, స్వాగతం", language: "Telugu", persona: "te_female_madhuri", settings: { pitch: 1.2 } },
    );
    await studio.getByRole("link", { name: "Download clip" }).waitFor();

    voice.up = false;
    await studio.getByRole("button", { name: "Check again" }).click();
    const line = studio.locator("[data-studio-engine='voice-desk']");
    await until(async () => (await line.getAttribute("data-status")) === "offline", { what: "the engine seen down" });
    assert.match(await line.innerText(), /Zem Voice Engine: Offline[\s\S]*Start the Zem Voice Engine to use this studio\./);
    await line.getByRole("button", { name: "Start the Zem Voice Engine" }).waitFor();
    // Pressing again while it plays stops it.
    if ((await studio.getByRole("button", { name: "Stop", exact: true }).count()) > 0) await studio.getByRole("button", { name: "Stop", exact: true }).click();
    await studio.getByRole("button", { name: "Speak", exact: true }).click();
    await until(async () => (await studio.getByRole("alert").count()) > 0, { what: "the refusal" });
    assert.equal(await alertText(studio), "Phonara did not return audio. Check the local Voice Engine in Rudadozi DI settings and retry.");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("lip-sync refuses with the engine's reason and offers what works instead", async () => {
    const { context, cc, voice, errors } = await openControlCenter();
    await tab(cc, "Lip-Sync Studio");
    const studio = cc.getByRole("region", { name: "Lip-Sync Studio" });
    await studio.getByRole("button", { name: "Generate lip-sync" }).click();
    assert.equal(await alertText(studio), "Choose a portrait and add dialogue or a voice clip.");
    await studio.getByLabel("Portrait").setInputFiles({ name: "face.png", mimeType: "image/png", buffer: PNG });
    await studio.getByLabel("Dialogue").fill("Hello there, welcome back.");
    await studio.getByRole("button", { name: "Generate lip-sync" }).click();
    await until(async () => (await studio.locator("[data-lipsync-instead]").count()) > 0, { what: "the refusal" });
    assert.equal(await alertText(studio), "Zem LipSync Engine: The face landmark model is not shipped in this build, so talking photos cannot be made here yet.");
    assert.equal(voice.designs.at(-1).language, "English", "the clip was made from the dialogue first");
    await studio.getByLabel("Voice clip made from the dialogue").waitFor();
    await studio.getByRole("button", { name: "Open Image to Video" }).click();
    const video = cc.getByRole("region", { name: "Video Studio" });
    assert.equal(await video.getByRole("button", { name: "Image to video" }).getAttribute("aria-pressed"), "true");

    // Without the voice engine and without a clip: the step to take.
    voice.up = false;
    await tab(cc, "Lip-Sync Studio");
    await studio.getByLabel("Portrait").setInputFiles({ name: "face.png", mimeType: "image/png", buffer: PNG });
    await studio.getByLabel("Dialogue").fill("Hello again.");
    await studio.getByRole("button", { name: "Generate lip-sync" }).click();
    await until(async () => (await studio.getByRole("alert").count()) > 0 && !(await studio.getByRole("button", { name: "Working…" }).count()), { what: "the voice refusal", timeout: 20_000 });
    assert.equal(await alertText(studio), "Zem Voice Engine could not make a voice clip. Start it in Local Engines or upload audio.");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("sets up the local 3D runtime, makes a checked GLB from a photo, and refuses what is not one", async () => {
    const { context, page, cc, errors } = await openControlCenter();
    await tab(cc, "3D Studio (GLB)");
    const studio = cc.getByRole("region", { name: "3D Studio (GLB)" });
    const statusLine = studio.locator("[data-local3d-status]");
    await until(async () => (await statusLine.getAttribute("data-local3d-status")) === "missing", { what: "the runtime's state" });
    assert.equal(await statusLine.innerText(), "Local 3D runtime: Not set up — Configure the existing local 3D runtime in Rudadozi DI settings first");
    await studio.getByLabel("Reference photo").setInputFiles({ name: "chair.png", mimeType: "image/png", buffer: PNG });
    await studio.getByRole("button", { name: "Make 3D model" }).click();
    await until(async () => (await studio.getByRole("alert").count()) > 0, { what: "the unconfigured refusal" });
    assert.equal(await alertText(studio), "Configure the existing local 3D runtime in Rudadozi DI settings first");

    // A runtime of scripts: the interpreter prints its stages and writes
    // whatever model the test puts beside it.
    const runtime = join(scratch, "runtime");
    mkdirSync(join(runtime, "code", "tsr"), { recursive: true });
    mkdirSync(join(runtime, "weights"), { recursive: true });
    writeFileSync(join(runtime, "code", "tsr", "system.py"), "");
    writeFileSync(join(runtime, "weights", "config.yaml"), "");
    writeFileSync(join(runtime, "weights", "model.ckpt"), "");
    const model = join(runtime, "model-to-return.glb");
    writeFileSync(model, glb());
    const python = join(runtime, "python");
    writeFileSync(python, `#!/bin/sh\necho 'Removing the background 40%'\nsleep 1\necho 'Extracting the mesh 80%'\ncat '${model}' > "$3"\n`);
    chmodSync(python, 0o755);

    await studio.getByRole("button", { name: "Open the local 3D setup" }).click();
    const setup = cc.getByRole("region", { name: "Local 3D setup" });
    await setup.waitFor();
    await setup.getByLabel("Python interpreter").fill("python3");
    await setup.getByLabel("TripoSR source folder").fill(join(runtime, "code"));
    await setup.getByLabel("Model folder").fill(join(runtime, "weights"));
    await setup.getByRole("button", { name: "Save" }).click();
    await until(async () => (await setup.getByRole("alert").count()) > 0, { what: "the refusal of a relative interpreter" });
    assert.equal(await alertText(setup), "Choose the installed TripoSR Python executable");
    await setup.getByLabel("Python interpreter").fill(python);
    await setup.getByRole("button", { name: "Save" }).click();
    await until(async () => (await setup.locator("[data-local3d-status]").getAttribute("data-local3d-status")) === "ready", { what: "the saved runtime" });
    assert.equal(await setup.locator("[data-local3d-status]").innerText(), "Local 3D runtime: Usable — Runtime files found. CUDA and generation are checked when you reconstruct a photo.");
    assert.equal(await setup.getByRole("status").innerText(), "Saved.");

    // Reopened, the setup shows what the desktop stored.
    await tab(cc, "Studio (Generate)");
    await tab(cc, "Settings & Quality");
    await until(async () => (await setup.getByLabel("Python interpreter").inputValue()) === python, { what: "the stored interpreter" });
    assert.equal(await setup.getByLabel("Model folder").inputValue(), join(runtime, "weights"));

    await tab(cc, "Studio (Generate)");
    await tab(cc, "3D Studio (GLB)");
    await until(async () => (await statusLine.getAttribute("data-local3d-status")) === "ready", { what: "the studio's runtime state" });
    await studio.getByLabel("Reference photo").setInputFiles({ name: "chair.png", mimeType: "image/png", buffer: PNG });
    await studio.getByRole("button", { name: "Make 3D model" }).click();
    await until(async () => /Removing the background|Extracting the mesh/.test(await studio.locator("[data-local3d-progress]").innerText().catch(() => "")), { what: "a progress line" });
    const made = studio.locator("[data-glb-result]");
    await made.waitFor({ timeout: 20_000 });
    assert.match(await made.getByRole("status").innerText(), new RegExp(`^Model saved: /.+/teaching-local/[0-9a-f-]{36}/model\\.glb \\(${glb().length} bytes\\)$`));
    const download = made.getByRole("link", { name: "Download model.glb" });
    assert.equal(await download.getAttribute("download"), "model.glb");
    const downloaded = await page.evaluate(async (href) => Array.from(new Uint8Array(await (await fetch(href)).arrayBuffer()).subarray(0, 4)), await download.getAttribute("href"));
    assert.equal(Buffer.from(downloaded).toString("latin1"), "glTF");
    assert.match(await studio.locator("[data-job-3d][data-status='completed']").first().innerText(), /triposr · completed · \//);

    // A model the runtime hands back that is not whole never counts as made.
    writeFileSync(model, glb({ declared: 4000 }));
    await studio.getByRole("button", { name: "Make 3D model" }).click();
    await until(async () => (await studio.getByRole("alert").count()) > 0, { what: "the truncated model's refusal", timeout: 20_000 });
    assert.equal(await alertText(studio), `GLB validation error: Truncated GLB file: header declares 4000 bytes but only ${glb().length} bytes received.`);
    assert.equal(await studio.locator("[data-glb-result]").count(), 0);

    // A GLB from elsewhere, checked the same way.
    await studio.getByLabel("Check a GLB file").setInputFiles({ name: "bad.glb", mimeType: "model/gltf-binary", buffer: glb({ magic: "glTx" }) });
    await until(async () => (await studio.locator("[data-glb-check]").count()) > 0, { what: "the file check" });
    assert.equal(await studio.locator("[data-glb-check]").innerText(), "GLB validation error: Invalid GLB magic header: expected 'glTF' (0x46546C67), received 'glTx' (0x78546C67)");
    await studio.getByLabel("Check a GLB file").setInputFiles({ name: "good.glb", mimeType: "model/gltf-binary", buffer: glb() });
    await until(async () => /good\.glb: a valid glTF 2\.0 binary/.test(await studio.locator("[data-glb-check]").innerText()), { what: "the good file" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("answers text to 3D with its reason and a way on, and opens a starter scene in Blender", async () => {
    const { context, cc, errors } = await openControlCenter();
    await tab(cc, "3D Studio (GLB)");
    const studio = cc.getByRole("region", { name: "3D Studio (GLB)" });
    await studio.getByRole("button", { name: "Text to 3D" }).click();
    await studio.getByRole("button", { name: "Make 3D model from text" }).click();
    assert.equal(await alertText(studio), "Text-to-3D generation requires a descriptive prompt.");
    await studio.getByLabel("3D prompt").fill("A wooden chair");
    await studio.getByRole("button", { name: "Make 3D model from text" }).click();
    await until(async () => (await alertText(studio)) === "3D generation is not connected to a real model provider.", { what: "the text route's answer" });
    await studio.getByRole("button", { name: "Open Image Studio" }).click();
    await cc.getByRole("region", { name: "Image Studio" }).waitFor();

    await tab(cc, "3D Studio (GLB)");
    await studio.getByText("Starter scene in Blender").click();
    await studio.getByLabel("Subject name").fill('Chair"); print("owned');
    await studio.getByLabel("Export path (.glb)").fill("models/chair.glb");
    await studio.getByRole("button", { name: "Open in Blender" }).click();
    await until(async () => (await studio.getByRole("alert").count()) > 0, { what: "the path refusal" });
    assert.equal(await alertText(studio), "The export path must be an absolute path ending in .glb.");
    const out = join(scratch, "exports", "chair.glb");
    await studio.getByLabel("Export path (.glb)").fill(out);
    await studio.getByRole("button", { name: "Open in Blender" }).click();
    await until(async () => /^Blender started \(/.test(await studio.getByRole("status").innerText().catch(() => "")), { what: "Blender started" });
    assert.ok((await studio.getByRole("status").innerText()).endsWith(`its script writes ${out} when it has built the scene.`));
    await until(() => existsSync(join(scratch, "blender-script.py")), { what: "the script handed to Blender" });
    const script = readFileSync(join(scratch, "blender-script.py"), "utf8");
    assert.ok(script.includes(`SUBJECT = ${JSON.stringify('Chair"); print("owned')}`), "the subject is only a string literal");
    assert.ok(script.includes(`EXPORT_PATH = Path(${JSON.stringify(out)})`));
    assert.ok(readFileSync(join(scratch, "blender-args"), "utf8").startsWith("--disable-autoexec\n"));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("previews the camera prompt of the sample sentence with the chosen motion", async () => {
    const { context, cc, errors } = await openControlCenter();
    await tab(cc, "Camera & Motion Defaults");
    await cc.getByLabel("Preview camera move").selectOption("drone-flyover");
    await cc.getByLabel("Preview locomotion").selectOption("biped-agile-sprint");
    const text = await cc.locator("[data-camera-preview]").innerText();
    assert.match(text, /^A lone traveller crosses a rain-soaked city square at dusk\. Camera movement: sweeping high-altitude aerial drone flyover.* \(smooth and measured speed\)\./);
    assert.match(text, /24fps photorealistic motion, the protagonist executing 🏃 Athletic Sprint, explosive athletic sprint/);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
