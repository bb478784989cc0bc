// An ad handed over from Corvanta, rendered here and sent back: the studio
// lists the account's transfers, takes one as its storyboard with its frame,
// renders it through the real ffmpeg commands, and "Send back to Corvanta"
// posts the MP4 to the ad's project; the row says it was sent only after the
// service took it, and says why when it did not.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, recordingServer, seedSignedIn, servePages, startBridge } from "./support.mjs";

const TOKEN = "corvanta-e2e-session";
const scratch = mkdtempSync(join(tmpdir(), "zem-corvanta-"));
const framePath = join(scratch, "frame.png");
execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=0x2a6f4e:s=216x384", "-frames:v", "1", framePath]);
const FRAME = readFileSync(framePath);

const snapshot = {
  title: "Linen throw",
  sourceProjectId: "proj-9",
  sourceVersion: 4,
  planVersion: 2,
  scenes: [
    { sceneId: "s1", order: 1, narration: "Soft linen for slow mornings.", seconds: 3, assets: { frame: "asset-1" } },
    { sceneId: "s2", order: 2, narration: "Washed twice, never stiff.", seconds: 3 },
    { sceneId: "s3", order: 3, narration: "Order yours today.", seconds: 3 },
  ],
};

let refuse = false;
let browser, app, bridge, service, page, context;
const errors = [];

before(async () => {
  service = await recordingServer(({ method, path, headers }) => {
    if (headers.authorization && headers.authorization !== `Bearer ${TOKEN}`) return { status: 401, body: { error: "Not signed in" } };
    if (method === "GET" && path === "/api/corvanta/ugc/transfers") return { status: 200, body: { transfers: [{ transferRef: "tr-1", snapshot }] } };
    if (method === "GET" && path === "/api/corvanta/ugc/transfers/tr-1") return { status: 200, body: { transfer: { transferRef: "tr-1", snapshot } } };
    if (method === "GET" && path === "/api/corvanta/ugc/projects/proj-9/assets/asset-1/file") return { status: 200, body: FRAME, headers: { "content-type": "image/png" } };
    if (method === "POST" && path === "/api/corvanta/ugc/projects/proj-9/returns")
      return refuse ? { status: 409, body: { error: "That plan version was replaced in Corvanta." } } : { status: 201, body: { export: { id: "ex-1" } } };
    return { status: 200, body: {} };
  });
  [browser, app, bridge] = await Promise.all([launchBrowser(), servePages(DIST), startBridge()]);
  context = await browser.newContext({ viewport: { width: 1300, height: 900 } });
  await seedSignedIn(context, TOKEN, service.url);
  page = await context.newPage();
  await page.addInitScript(bridge.initScript("main"));
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#core`);
  await page.waitForSelector("[data-zem-titlebar]");
  const creator = page.getByRole("button", { name: "Creator", exact: true });
  if (!(await creator.isVisible())) await page.getByTitle("Switch to Core suite").click();
  await creator.click();
  await page.getByLabel("Reel request").waitFor();
});

after(async () => {
  await context?.close();
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await service?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const returns = () => service.requests.filter((r) => r.method === "POST" && r.path.endsWith("/returns"));

describe("a Corvanta ad rendered here", () => {
  it("imports as the storyboard, renders, and goes back to the ad's project only when the service takes it", async () => {
    await page.getByText("Ads from Corvanta").click();
    const ads = page.getByRole("list", { name: "Corvanta ads" });
    await ads.getByText("Linen throw").waitFor();
    await ads.getByRole("button", { name: "Use as storyboard" }).click();
    await page.getByTestId("creator-imported").getByText("Imported “Linen throw”: 3 storyboard lines.").waitFor();
    assert.equal(await page.getByLabel("Reel request").inputValue(), "make a 9 sec reel about Linen throw");
    // The frame came from the ad's project, with the session's token.
    const asset = service.requests.find((r) => r.method === "GET" && r.path.endsWith("/assets/asset-1/file"));
    assert.equal(asset?.headers.authorization, `Bearer ${TOKEN}`);

    await page.getByLabel("Renderer").selectOption("ffmpeg");
    await page.getByRole("button", { name: "Render reel" }).click();
    const output = page.getByTestId("creator-output");
    await output.waitFor({ timeout: 120_000 });
    const path = (await output.locator("span").first().innerText()).replace(/^Saved /, "");
    assert.ok(path.endsWith(".mp4"), path);
    const sent = readFileSync(path);

    // A refusal says why, and nothing claims it was sent.
    refuse = true;
    await output.getByRole("button", { name: "Send back to Corvanta" }).click();
    await output.getByRole("alert").getByText("The take was not sent to Corvanta: That plan version was replaced in Corvanta.").waitFor();
    assert.equal(await output.getByText(/^Sent to Corvanta/).count(), 0);

    refuse = false;
    await output.getByRole("button", { name: "Send back to Corvanta" }).click();
    await output.getByRole("status").getByText("Sent to Corvanta: the take is in the ad's project there.").waitFor();

    const [first, second] = returns();
    assert.ok(first && second, `returns posted: ${returns().length}`);
    assert.equal(second.headers.authorization, `Bearer ${TOKEN}`);
    assert.match(second.headers["content-type"], /^multipart\/form-data; boundary=/);
    const field = (name) => new RegExp(`name="${name}"\\r\\n\\r\\n([^\\r]*)\\r\\n`).exec(second.body)?.[1];
    assert.deepEqual([field("sourceVersion"), field("planVersion"), field("transferRef"), field("caption")], ["4", "2", "tr-1", "Linen throw"]);
    // The same file sent twice is one take there.
    const name = path.slice(path.lastIndexOf("/") + 1);
    assert.equal(field("idempotencyKey"), `${field("desktopProjectId")}:${name}`);
    assert.equal(new RegExp(`name="idempotencyKey"\\r\\n\\r\\n([^\\r]*)`).exec(first.body)?.[1], field("idempotencyKey"));
    // The video part is the rendered file, byte for byte.
    assert.ok(second.raw.includes(sent), "the posted take is the rendered MP4");
    assert.match(second.body, /name="video"; filename="zemora-take\.mp4"\r\nContent-Type: video\/mp4/);
    assert.deepEqual(errors, []);
  });
});
