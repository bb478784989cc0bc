// Scene pictures from the user's connected image accounts: a reel rendered
// in the creator studio takes its scene images from an OpenAI-style images
// endpoint added in Settings, the next account serves when the ones before
// it cannot be reached or fail, and the Illustration screen draws with the
// same accounts and says which failed and why. The providers are fake servers on loopback.
import assert from "node:assert/strict";
import { deflateSync } from "node:zlib";
import { after, before, describe, it } from "node:test";
import { addModelAccount, DIST, initScriptWithStore, launchBrowser, recordingServer, servePages, startBridge, until, withHostStore } from "./support.mjs";

// A real 8×8 PNG in one colour.
function png() {
  const crc = (buf) => {
    let c = ~0;
    for (const b of buf) {
      c ^= b;
      for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(8, 0);
  ihdr.writeUInt32BE(8, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.concat(Array.from({ length: 8 }, () => Buffer.from([0, ...Array(8).fill([200, 40, 90]).flat()])));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}
const PNG = png();

let browser, app, bridge, images, broken, closed, page, errors;

// The images endpoint answers with the PNG; chat calls (the script writer)
// fail, so the reel keeps its template script and every picture comes from
// the images route.
const answer = ({ method, path }) => {
  if (method === "POST" && path === "/v1/images/generations") return { status: 200, body: { data: [{ b64_json: PNG.toString("base64") }] } };
  return { status: 500, body: { error: { message: "not this test" } } };
};

before(async () => {
  [browser, app, bridge, images, broken, closed] = await Promise.all([
    launchBrowser(),
    servePages(DIST),
    startBridge(),
    recordingServer(answer),
    recordingServer(() => ({ status: 503, body: { error: { message: "image service busy" } } })),
    recordingServer(),
  ]);
  // An address where nothing listens any more.
  await closed.close();
  const context = await browser.newContext({ viewport: { width: 1300, height: 900 } });
  // The account keys go to the host's settings store.
  await withHostStore(context);
  await context.addInitScript(initScriptWithStore(bridge, "main"));
  page = await context.newPage();
  errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  // The image engine of this PC is not set up here: the studio goes on to
  // the accounts.
  await addModelAccount(page, { baseUrl: `${closed.url}/v1`, label: "Gone" });
  await addModelAccount(page, { baseUrl: `${broken.url}/v1`, label: "Busy" });
  await addModelAccount(page, { baseUrl: `${images.url}/v1`, label: "Painter" });
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await images?.close();
  await broken?.close();
});

async function openCoreTab(name) {
  const tab = page.getByRole("navigation", { name: "Modes" }).getByRole("button", { name, exact: true });
  if (!(await tab.isVisible())) await page.getByTitle("Switch to Core suite").click();
  await tab.click();
}

const imageWrites = () => bridge.state.calls.filter((c) => c.cmd === "creator_ffmpeg_write_temp" && c.args?.kind === "image");

describe("pictures from connected image accounts", () => {
  it("a reel's scenes are the connected account's pictures when the accounts before it fail", async () => {
    await openCoreTab("Creator");
    const reel = page.getByRole("tab", { name: "Reel" });
    if (await reel.isVisible().catch(() => false)) await reel.click();
    await page.getByLabel("Reel request").fill("make a 10 sec reel about teak sofas");
    await page.getByLabel("Renderer").selectOption("ffmpeg");
    await page.getByRole("button", { name: "Render reel" }).click();
    await page.getByTestId("creator-output").waitFor({ timeout: 120_000 });
    await page.getByText("Report", { exact: true }).click();
    // One line per scene: "1. Hook — image:chatgpt, …".
    const scenes = page.getByText(/^\d+\. .+ — \S+, /);
    await until(async () => (await scenes.count()) === 3, { what: "three scenes in the report" });
    for (const line of await scenes.allInnerTexts()) assert.match(line, /^\d+\. .+ — image:chatgpt, /, line);
    // The images endpoint got each picture's request with the account's
    // own key and the tall size.
    const asked = images.requests.filter((r) => r.method === "POST" && r.path === "/v1/images/generations");
    assert.ok(asked.length >= 1, "no picture was asked for");
    for (const r of asked) {
      const body = JSON.parse(r.body);
      assert.equal(r.headers.authorization, "Bearer sk-live-painter-aaaaaaaaaaaaaaaa");
      assert.deepEqual([body.model, body.size, body.n], ["dall-e-3", "1024x1536", 1]);
      assert.match(body.prompt, /Style: realistic cinematic\. Same style in every scene\./);
    }
    // The failing account before it was asked first.
    assert.ok(broken.requests.some((r) => r.method === "POST" && r.path === "/v1/images/generations"));
    // What the renderer was handed for each scene is the fake's PNG.
    const written = imageWrites();
    assert.equal(written.length, 3);
    for (const w of written) assert.deepEqual(Buffer.from(w.args.bytes), PNG);
    assert.deepEqual(errors, []);
  });

  it("the Illustration screen draws with the connected account and says which one failed first", async () => {
    await openCoreTab("Illustration");
    await page.getByLabel("Illustration prompt").fill("a red fox in the snow");
    await page.getByLabel("Illustration style").selectOption("sketch");
    await page.getByRole("button", { name: "Generate illustration" }).click();
    const result = page.getByTestId("illustration-result");
    await result.waitFor({ timeout: 60_000 });
    assert.equal(await result.getByRole("img", { name: "Generated illustration" }).getAttribute("src"), `data:image/png;base64,${PNG.toString("base64")}`);
    await result.getByText("Made with ChatGPT · dall-e-3").waitFor();
    const failover = page.getByRole("list", { name: "Provider failovers" });
    await failover.getByText(`ChatGPT failed (Could not reach ${closed.url} (Failed to fetch).); trying ChatGPT.`).waitFor();
    await failover.getByText("ChatGPT failed (ChatGPT returned HTTP 503: image service busy); trying ChatGPT.").waitFor();
    const last = images.requests.filter((r) => r.method === "POST" && r.path === "/v1/images/generations").at(-1);
    const body = JSON.parse(last.body);
    assert.equal(body.prompt, "a red fox in the snow — hand-drawn sketch style, pencil linework");
    assert.equal(body.size, "1024x1024");
    assert.equal(await page.getByText("Image generation is not available on this screen yet").count(), 0);
    assert.deepEqual(errors, []);
  });
});
