// The local model setup in desktop emulation on the real native commands of
// `zemora-cli session`: the catalogue's model downloads from a stand-in of
// the model repository on loopback, which sends the file slowly; the page
// shows the download growing, and Cancel stops it and keeps the part that
// arrived for a later resume, where no model list shows it.
import assert from "node:assert/strict";
import { existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, servePages, startBridge, until } from "./support.mjs";

const FILE = "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf";
const SIZE = 986_048_768;
let browser, app, bridge, hub;
const hubRequests = [];
let closed = 0;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  // A megabyte every 100 ms of a file that would take hours at that pace.
  hub = createServer((req, res) => {
    hubRequests.push(req.url);
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": String(SIZE) });
    const chunk = Buffer.alloc(1 << 20, 7);
    const timer = setInterval(() => res.write(chunk), 100);
    res.on("close", () => {
      clearInterval(timer);
      closed += 1;
    });
  });
  await new Promise((ok) => hub.listen(0, "127.0.0.1", ok));
});

after(async () => {
  hub?.closeAllConnections?.();
  hub?.close();
  await browser?.close();
  await bridge?.close();
  await app?.close();
});

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

describe("the local model setup", () => {
  it("downloads the chosen catalogue model with its progress, and Cancel stops it", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    await context.addInitScript((base) => (window.__ZEMORA_CONFIG__ = { modelHubBase: base }), `http://127.0.0.1:${hub.address().port}`);
    const page = await context.newPage();
    await page.addInitScript(bridge.initScript("main"));
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`${app.url}/index.html#code`);
    await page.waitForSelector("[data-zem-titlebar]");
    await page.getByTitle("AI Providers & Integrations").click();
    const section = page.locator("[data-local-model-entry]");
    await section.getByRole("button", { name: "Set up a local model" }).click();
    await section.locator("[data-local-model-phase='scanned']").waitFor({ timeout: 20_000 });
    await section.locator("select").selectOption("qwen2.5-1.5b-q4");
    bridge.state.confirm = true;
    await section.getByRole("button", { name: /^Download \(~/ }).click();
    const meter = section.locator("[data-local-model-phase='downloading']");
    await meter.waitFor({ timeout: 20_000 });
    assert.match(await meter.locator("label").innerText(), /^Downloading Qwen2\.5 1\.5B Instruct… \d\.\d GB \/ 0\.9 GB/);
    // The meter grows while the file comes in.
    const value = async () => Number(await meter.locator("progress").getAttribute("value"));
    const first = await until(async () => (await value()) > 0 && (await value()), { what: "a first amount", timeout: 30_000 });
    await until(async () => (await value()) > first, { what: "the amount to grow", timeout: 30_000 });
    assert.equal(Number(await meter.locator("progress").getAttribute("max")), SIZE);
    const confirm = bridge.state.dialogs.find((d) => d.op === "message");
    assert.match(confirm.args.message, /^Download Qwen2\.5 1\.5B Instruct \(Q4_K_M, ~0\.9 GB\)\?/);
    assert.equal(confirm.args.title, "Download local model");
    const started = nativeCalls("local_runtime_download_model").at(-1);
    assert.equal(started.args.url, `http://127.0.0.1:${hub.address().port}/bartowski/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/${FILE}`);
    assert.ok(started.args.destPath.endsWith(`/local-models/${FILE}`), started.args.destPath);

    await section.getByRole("button", { name: "Cancel" }).click();
    await section.locator("[data-local-model-phase='scanned']").waitFor();
    assert.equal(nativeCalls("local_runtime_cancel_download").length, 1);
    await until(() => closed === 1, { what: "the download to stop", timeout: 10_000 });
    // The part that arrived stays beside the model's name, for a later
    // download to resume; no half file passes for a model.
    const part = `${started.args.destPath}.part`;
    assert.ok(existsSync(part), part);
    const kept = statSync(part).size;
    assert.ok(kept > 0 && kept < SIZE, `${kept} bytes kept`);
    assert.equal(existsSync(started.args.destPath), false);
    assert.equal(await section.locator("[data-model-file]").count(), 0, "nothing to start yet");
    assert.equal(hubRequests.length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
