// The creator studio on the real native renderer: a short reel request
// goes from words to a plan, through the real ffmpeg commands, to an MP4 in
// Videos/Zemora that ffprobe reads; a cancel during a render stops that
// render and saves nothing.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, servePages, startBridge, until } from "./support.mjs";

let browser, app, bridge, studio;

// One page for every case: each render starts from the studio's own form,
// so a fresh app load per case only cost time.
before(async () => {
  [browser, app, bridge] = await Promise.all([launchBrowser(), servePages(DIST), startBridge()]);
  const context = await browser.newContext({ viewport: { width: 1300, height: 900 } });
  const page = await context.newPage();
  await page.addInitScript(bridge.initScript("main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#core`);
  const creator = page.getByRole("button", { name: "Creator", exact: true });
  await page.waitForSelector("[data-zem-titlebar]");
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
});

const videos = () => join(bridge.home, "home", "Videos", "Zemora");
const saved = () => (existsSync(videos()) ? readdirSync(videos()).filter((f) => f.endsWith(".mp4")) : []);
// A render input's call id, whether it went as JSON or as the raw body.
const writeCallId = (c) => c.args?.callId ?? c.headers?.["x-call-id"];

describe("the creator studio", () => {
  it("renders a short reel through the native renderer and saves an MP4 that ffprobe reads", async () => {
    const { page, errors } = studio;
    await page.getByLabel("Reel request").fill("make a 10 sec reel about teak sofas");
    await page.getByTestId("creator-plan").getByText("Topic “teak sofas” · 10s · English · 3 scenes").waitFor();
    await page.getByLabel("Renderer").selectOption("ffmpeg");
    await page.getByRole("button", { name: "Render reel" }).click();
    await page.getByRole("progressbar", { name: "Reel progress" }).waitFor();
    const output = page.getByTestId("creator-output");
    await output.waitFor({ timeout: 90_000 });
    const text = await output.locator("span").innerText();
    const path = text.replace(/^Saved /, "");
    assert.ok(path.startsWith(videos() + "/teak-sofas-"), path);
    assert.ok(existsSync(path));
    const info = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-show_format", "-of", "json", path], { encoding: "utf8" }));
    const video = info.streams.find((s) => s.codec_type === "video");
    assert.deepEqual([video.codec_name, video.width, video.height], ["h264", 1080, 1920]);
    assert.ok(Math.abs(Number(info.format.duration) - 10) < 1.5, info.format.duration);
    // The report says what stood in for what was missing.
    await page.getByText("Report").click();
    await page.getByText(/^Script: template \(AI script failed: /).waitFor();
    // The run's steps, one line each, are kept with the report.
    const steps = page.getByRole("list", { name: "Render steps" });
    await steps.getByText('Writing a 10s script about "teak sofas"…').waitFor();
    await steps.getByText(/^Rendering scene \d\/3…$/).first().waitFor();
    await page.getByText("Report").click();
    const writes = bridge.state.calls.filter((c) => c.cmd === "creator_ffmpeg_write_temp");
    assert.equal(new Set(writes.map(writeCallId)).size, 1);
    // The 1080×1920 title cards are past the JSON form's size: they went as
    // raw bodies with their fields in headers.
    const raw = writes.filter((c) => c.headers);
    assert.ok(raw.length >= 3, `raw writes: ${raw.length} of ${writes.length}`);
    assert.ok(raw.every((c) => c.bytes > 64 * 1024 && c.headers["x-kind"] === "image" && /^\d+$/.test(c.headers["x-index"])));
    assert.deepEqual(errors, []);
  });

  it("renders in the window with the page's own encoder and saves the MP4 through the raw-bytes channel", async () => {
    const { page, errors } = studio;
    await page.getByLabel("Reel request").fill("make a 10 sec reel about walnut chairs");
    await page.getByLabel("Renderer").selectOption("browser");
    const started = Date.now();
    await page.getByRole("button", { name: "Render reel" }).click();
    // The page is the earlier case's: wait for this reel's own output. The
    // page encodes 297 full-size frames itself, which takes minutes when the
    // other browser files share the processor.
    const output = page.getByTestId("creator-output").filter({ hasText: "walnut-chairs" });
    await output.waitFor({ timeout: 300_000 });
    const seconds = (Date.now() - started) / 1000;
    const path = (await output.locator("span").innerText()).replace(/^Saved /, "");
    assert.ok(path.startsWith(videos() + "/walnut-chairs-"), path);
    const info = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", path], { encoding: "utf8" }));
    const video = info.streams.find((s) => s.codec_type === "video");
    assert.deepEqual([video.codec_name, video.width, video.height], ["h264", 1080, 1920]);
    const frames = Number(video.nb_read_frames);
    assert.equal(frames, 297);
    const decoded = spawnSync("ffmpeg", ["-v", "error", "-i", path, "-f", "null", "-"], { encoding: "utf8" });
    assert.deepEqual([decoded.status, decoded.stderr], [0, ""]);
    // No native render ran for it: the page encoded every frame itself.
    assert.ok(!bridge.state.calls.some((c) => c.cmd === "creator_ffmpeg_render" && c.args.outputPath.includes("walnut-chairs")));
    console.log(`in-window reel: ${frames} frames in ${seconds.toFixed(1)} s`);
    assert.deepEqual(errors, []);
  });

  it("a cancel during the render stops that render and saves nothing", async () => {
    const before = saved().length;
    const { page } = studio;
    await page.getByLabel("Reel request").fill("make a 60 sec reel about oak tables");
    await page.getByLabel("Renderer").selectOption("ffmpeg");
    await page.getByRole("button", { name: "Render reel" }).click();
    await until(() => bridge.state.calls.some((c) => c.cmd === "creator_ffmpeg_render" && c.args.outputPath.includes("oak-tables")), { timeout: 30_000, what: "the render" });
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("alert").getByText(/^(Render cancelled\.|Cancelled\.)$/).waitFor({ timeout: 30_000 });
    const render = bridge.state.calls.find((c) => c.cmd === "creator_ffmpeg_render" && c.args.outputPath.includes("oak-tables"));
    const cancels = bridge.state.calls.filter((c) => c.cmd === "creator_ffmpeg_cancel");
    assert.deepEqual(cancels.map((c) => c.args.callId), [render.args.callId]);
    assert.equal(saved().length, before);
  });

  it("a reel asked of the companion opens the studio and renders at once, and only once", async () => {
    const { page } = studio;
    await page.getByRole("button", { name: "Core", exact: true }).click();
    await page.getByLabel("Reel request").waitFor({ state: "detached" });
    // What the companion sends for "make a reel about cedar benches".
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("elvy:action", { detail: { action: "core:open", data: { command: "/core creator reel cedar benches" } } })));
    await page.getByTestId("creator-plan").getByText("Topic “cedar benches” · 30s").waitFor();
    const output = page.getByTestId("creator-output").filter({ hasText: "cedar-benches" });
    await output.waitFor({ timeout: 300_000 });
    const renders = () => bridge.state.calls.filter((c) => c.cmd === "creator_ffmpeg_render" && c.args.outputPath.includes("cedar-benches")).length;
    const inWindow = () => saved().filter((f) => f.startsWith("cedar-benches-")).length;
    const made = [renders(), inWindow()];
    // Back in the studio later, the handed-over request is not rendered again.
    await page.getByRole("button", { name: "Core", exact: true }).click();
    await page.getByRole("button", { name: "Creator", exact: true }).click();
    await page.getByLabel("Reel request").waitFor();
    await page.waitForTimeout(1500);
    assert.equal(await page.getByRole("progressbar", { name: "Reel progress" }).count(), 0);
    assert.deepEqual([renders(), inWindow()], made);
  });
});
