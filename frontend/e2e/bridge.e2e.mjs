// The paired browser's side of the creative bridge, played by this test
// against the real loopback bridge server of `zemora-cli`: pairing waits for
// the approval shown in the interface, a reel job is rendered by the
// desktop's reel worker with the real ffmpeg into Videos/Zemora, and image
// posts go to a loopback Graph stand-in, a failing one coming back with its
// secrets removed.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, recordingServer, servePages, startBridge, toneWav, until } from "./support.mjs";

const SESSION = "session-bridge-e2e-token";
const IG_TOKEN = "IGQVJ-bridge-e2e-0123456789abcdef";
const ORIGIN = "https://corvanta.test";

let browser, app, bridge, api, graph, page, context, scratch;
// What the Graph stand-in answers for a media container: a container id, or
// an error that quotes the access token back, as Graph's own errors may.
let graphFails = false;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "zem-bridge-e2e-"));
  api = await recordingServer(({ method, path, headers }) => {
    const signedIn = headers.authorization === `Bearer ${SESSION}`;
    if (path === "/api/me" || path === "/me") return signedIn ? { status: 200, body: { id: "u-7", email: "maker@example.org", name: "Maker", role: "user" } } : { status: 401, body: { error: "expired" } };
    if (path.startsWith("/api/integration-credentials/resolve")) return { status: 200, body: { credential: { service: "instagram", fields: { accessToken: IG_TOKEN, accountId: "1784" } } } };
    if (path.startsWith("/api/integration-credentials")) return { status: 200, body: { credentials: [] } };
    if (method === "POST" && path === "/api/proxy/instagram/upload-video") return { status: 200, body: { url: "https://relay.invalid/post.jpg", id: "r1" } };
    if (method === "DELETE" && path.startsWith("/api/proxy/instagram/upload-video/")) return { status: 200, body: {} };
    return { status: 200, body: {} };
  });
  graph = await recordingServer(({ path }) => {
    if (path === "/v23.0/1784/media")
      return graphFails
        ? { status: 400, body: { error: { message: `Invalid OAuth access token - ${IG_TOKEN} cannot be parsed`, type: "OAuthException", code: 190 } } }
        : { status: 200, body: { id: "c1" } };
    if (path.startsWith("/v23.0/c1")) return { status: 200, body: { status_code: "FINISHED" } };
    if (path === "/v23.0/1784/media_publish") return { status: 200, body: { id: "m-1784-1" } };
    return { status: 404, body: { error: { message: "no route" } } };
  });
  [browser, app, bridge] = await Promise.all([
    launchBrowser(),
    servePages(DIST),
    startBridge({
      settings: {
        account_service_base: api.url,
        instagram_graph_base: `${graph.url}/v23.0`,
        bridge_port: 0,
        bridge_allowed_origins: ORIGIN,
        publish_status_wait_ms: 0,
      },
    }),
  ]);
  context = await browser.newContext({ viewport: { width: 1300, height: 900 } });
  // The local voice engine listens on its fixed port: answered here, so a
  // test beside this one on the machine is never in the way.
  const speech = toneWav({ ms: 1000, rate: 16000, hz: 220 });
  for (const host of ["127.0.0.1", "localhost"]) {
    await context.route(`http://${host}:8010/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/api/meta") return route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: JSON.stringify({ languages: ["English", "Telugu"] }) });
      return route.fulfill({ status: 200, contentType: "audio/wav", headers: { "access-control-allow-origin": "*" }, body: speech });
    });
  }
  await context.addInitScript((base) => {
    window.__ZEMORA_CONFIG__ = { apiBase: base };
    localStorage.setItem("zem-auth", JSON.stringify({ token: "session-bridge-e2e-token" }));
  }, api.url);
  await context.addInitScript(bridge.initScript("main"));
  page = await context.newPage();
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]", { timeout: 90_000 });
});

after(async () => {
  await context?.close();
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await api?.close();
  await graph?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// One call to the bridge as the paired browser makes it: its own origin,
// the bridge's host, and the session token once it has one.
function call(port, method, path, { body, token } = {}) {
  return new Promise((ok, fail) => {
    const text = body === undefined ? "" : JSON.stringify(body);
    const req = request(
      {
        host: "127.0.0.1",
        port,
        method,
        path,
        headers: {
          origin: ORIGIN,
          host: `127.0.0.1:${port}`,
          ...(text ? { "content-type": "application/json", "content-length": Buffer.byteLength(text) } : {}),
          ...(token ? { "x-zemra-bridge-token": token } : {}),
        },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const raw = Buffer.concat(chunks);
          let json = null;
          try {
            json = JSON.parse(raw.toString("utf8"));
          } catch {
            // A file or an empty answer.
          }
          ok({ status: res.statusCode, json, raw, headers: res.headers });
        });
      },
    );
    req.on("error", fail);
    req.end(text);
  });
}

function png(name, colour) {
  const file = join(scratch, name);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `color=c=${colour}:s=320x320`, "-frames:v", "1", file]);
  return `data:image/png;base64,${readFileSync(file).toString("base64")}`;
}

const videos = () => join(bridge.home, "home", "Videos", "Zemora");
let port = 0;
let token = "";

describe("the paired browser on the real bridge", () => {
  it("pairs only after the user approves in the interface", async () => {
    // The pairing worker brings the bridge up once the signed-in shell has started it.
    const info = await until(() => bridge.invoke("creative_bridge_info"), { timeout: 60_000, what: "the bridge to start" });
    port = info.port;
    const secret = randomBytes(32).toString("hex");

    const stranger = await call(port, "POST", "/pair", { body: { accountToken: "not-a-session", browserSecret: secret } });
    assert.equal(stranger.status, 401, "an account the service does not know is refused");

    const asked = await call(port, "POST", "/pair", { body: { accountToken: SESSION, browserSecret: secret } });
    assert.equal(asked.status, 200);
    assert.equal(asked.json.status, "pending");
    // No token before the user answers, and none for a reel without one.
    assert.equal((await call(port, "POST", "/reels", { body: { topic: "x", durationSeconds: 15, language: "en" } })).status, 401);

    const prompt = page.getByRole("alertdialog", { name: "Approve this action?" });
    await prompt.waitFor({ timeout: 60_000 });
    assert.match(await prompt.locator("[data-approval='preview']").innerText(), /Allow this Corvanta browser, signed in to your Zemora account/);
    const still = await call(port, "POST", "/pair", { body: { accountToken: SESSION, browserSecret: secret } });
    assert.equal(still.json.status, "pending", "waiting in the interface is not approval");
    await prompt.getByRole("button", { name: "Approve", exact: true }).click();

    const approved = await until(
      async () => {
        const r = await call(port, "POST", "/pair", { body: { accountToken: SESSION, browserSecret: secret } });
        return r.json?.status === "approved" ? r.json : null;
      },
      { timeout: 30_000, what: "the pairing to be approved" },
    );
    token = approved.token;
    assert.equal(token, info.token);

    // Another browser of the same account, denied in the interface, stays out.
    const other = randomBytes(32).toString("hex");
    assert.equal((await call(port, "POST", "/pair", { body: { accountToken: SESSION, browserSecret: other } })).json.status, "pending");
    await prompt.waitFor({ timeout: 60_000 });
    await prompt.getByRole("button", { name: "Deny", exact: true }).click();
    const refused = await until(
      async () => {
        const r = await call(port, "POST", "/pair", { body: { accountToken: SESSION, browserSecret: other } });
        return r.status === 400 ? r.json : null;
      },
      { timeout: 30_000, what: "the other browser to be refused" },
    );
    assert.equal(refused.error, "Pairing was declined on this PC");
    await page.getByRole("alertdialog", { name: "Approve this action?" }).waitFor({ state: "detached" });
    assert.equal((await call(port, "GET", "/health", { token })).status, 200);
  });

  it("renders a queued reel with ffmpeg into Videos/Zemora, serves the file and publishes it", async () => {
    assert.ok(token, "paired first");
    const queued = await call(port, "POST", "/reels", {
      token,
      body: {
        topic: "teak sofas",
        durationSeconds: 15,
        language: "en",
        aspectRatio: "9:16",
        visualMode: "photo-animation",
        productImage: png("sofa.png", "0x8b5a2b"),
        storyboard: ["Meet the teak sofa", "Solid wood, hand finished", "Order yours today"],
        captions: "subtitles",
        design: "showcase",
        transition: "fade",
      },
    });
    assert.equal(queued.status, 202, JSON.stringify(queued.json));
    const id = queued.json.id;
    const stages = new Set();
    const done = await until(
      async () => {
        const r = await call(port, "GET", `/reels/${id}`, { token });
        stages.add(r.json?.stage);
        return ["completed", "failed", "cancelled"].includes(r.json?.state) ? r.json : null;
      },
      { timeout: 240_000, interval: 250, what: "the reel job to complete" },
    ).catch(async (e) => {
      const last = await call(port, "GET", `/reels/${id}`, { token });
      throw new Error(`${e.message}; last status ${JSON.stringify(last.json)}`);
    });
    assert.equal(done.state, "completed", done.message);
    assert.equal(done.message, "MP4 saved on this PC.");
    assert.match(done.outputName, /^teak-sofas-.*\.mp4$/);
    assert.equal(done.report.outputType, "designed-reel");
    assert.ok(stages.has("voice") || stages.has("render"), [...stages].join(","));
    const file = join(videos(), done.outputName);
    assert.ok(existsSync(file), file);
    const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-show_format", "-of", "json", file], { encoding: "utf8" }));
    const video = probe.streams.find((s) => s.codec_type === "video");
    assert.equal(`${video.width}x${video.height}`, "1080x1920");
    assert.ok(probe.streams.some((s) => s.codec_type === "audio"), "the voice-over is in the file");
    assert.ok(Number(probe.format.duration) >= 14, probe.format.duration);
    // The render ran natively, not in the window.
    assert.ok(bridge.state.calls.some((c) => c.cmd === "creator_ffmpeg_render"));

    const served = await call(port, "GET", `/reels/${id}/file`, { token });
    assert.equal(served.status, 200);
    assert.equal(served.headers["content-type"], "video/mp4");
    assert.equal(served.raw.subarray(4, 8).toString("latin1"), "ftyp");
    assert.equal(served.raw.length, readFileSync(file).length);

    // The finished reel, published to Instagram by the desktop's worker.
    const publish = await call(port, "POST", `/reels/${id}/publish`, { token, body: { caption: "Teak sofas, made to last" } });
    assert.equal(publish.status, 202, JSON.stringify(publish.json));
    const outcome = await until(
      async () => {
        const p = (await call(port, "GET", `/reels/${id}`, { token })).json?.publish;
        return p && !["queued", "running"].includes(p.state) ? p : null;
      },
      { timeout: 90_000, interval: 250, what: "the reel to be published" },
    );
    assert.equal(outcome.state, "published", outcome.message);
    assert.equal(outcome.mediaId, "m-1784-1");
    const container = new URLSearchParams(graph.requests.find((r) => r.path === "/v23.0/1784/media").body);
    assert.equal(container.get("caption"), "Teak sofas, made to last");
    assert.equal(container.get("media_type"), "REELS");
    graph.requests.length = 0;
  });

  it("publishes an image post through the loopback Graph and reports a failure without its secrets", async () => {
    assert.ok(token, "paired first");
    const posted = await call(port, "POST", "/posts", { token, body: { imageData: png("post.png", "orange"), caption: "New teak sofa, out now" } });
    assert.equal(posted.status, 202, JSON.stringify(posted.json));
    const published = await until(
      async () => {
        const r = await call(port, "GET", `/posts/${posted.json.id}`, { token });
        return ["published", "failed", "unconfirmed"].includes(r.json?.state) ? r.json : null;
      },
      { timeout: 60_000, interval: 250, what: "the post to be published" },
    );
    assert.equal(published.state, "published", published.message);
    assert.equal(published.mediaId, "m-1784-1");
    const container = graph.requests.find((r) => r.path === "/v23.0/1784/media");
    const form = new URLSearchParams(container.body);
    assert.equal(form.get("caption"), "New teak sofa, out now");
    assert.equal(form.get("image_url"), "https://relay.invalid/post.jpg");
    assert.equal(form.get("access_token"), IG_TOKEN);
    assert.equal(graph.requests.filter((r) => r.path === "/v23.0/1784/media_publish").length, 1);

    graphFails = true;
    const second = await call(port, "POST", "/posts", { token, body: { imageData: png("post2.png", "teal"), caption: "Second" } });
    assert.equal(second.status, 202, JSON.stringify(second.json));
    const failed = await until(
      async () => {
        const r = await call(port, "GET", `/posts/${second.json.id}`, { token });
        return r.json?.state === "failed" ? r.json : null;
      },
      { timeout: 60_000, interval: 250, what: "the post to fail" },
    );
    assert.match(failed.message, /Invalid OAuth access token/);
    assert.ok(!failed.message.includes(IG_TOKEN), failed.message);
    assert.match(failed.message, /\[(redacted|hidden)\]/, failed.message);
    console.log(`the failed post reads: ${failed.message}`);
    assert.ok(!failed.message.includes(SESSION), failed.message);
    assert.ok(!failed.message.includes(scratch) && !failed.message.includes(bridge.home), failed.message);
    assert.equal(graph.requests.filter((r) => r.path === "/v23.0/1784/media_publish").length, 1, "a refused container is never published");
  });
});
