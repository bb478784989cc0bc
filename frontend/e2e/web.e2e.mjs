// The front end in an ordinary browser: the product API route of the command
// wrapper, the workbench without a desktop, modes, palette and zoom.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { buildHarness, removeHarness, DIST, HARNESS_DIST, launchBrowser, PAST_FIRST_RUN, recordingServer, servePages } from "./support.mjs";

let browser, app, harness, api, elsewhere;

before(async () => {
  await buildHarness();
  browser = await launchBrowser();
  app = await servePages(DIST);
  harness = await servePages(HARNESS_DIST);
  elsewhere = await recordingServer(() => ({ status: 200, body: { stolen: true } }));
  api = await recordingServer(({ path }) => {
    if (path === "/fs/read_file") return { status: 200, body: { text: "hello" } };
    if (path === "/fs/fails") return { status: 500, body: { message: "x", code: "E_X" } };
    if (path === "/fs/missing") return { status: 404, body: null };
    if (path === "/fs/moved") return { status: 302, headers: { location: `${elsewhere.url}/steal` }, body: "" };
    return { status: 200, body: null };
  });
});

after(async () => {
  removeHarness();
  await browser?.close();
  await Promise.all([app, harness, api, elsewhere].map((s) => s?.close()));
});

async function harnessPage(token) {
  const context = await browser.newContext();
  await context.addInitScript(
    ([base, t]) => {
      window.__ZEMORA_CONFIG__ = { apiBase: base };
      if (t) localStorage.setItem("zem-auth", JSON.stringify({ token: t }));
    },
    [api.url + "/", token],
  );
  const page = await context.newPage();
  await page.goto(`${harness.url}/index.html`);
  await page.waitForFunction(() => document.title === "harness ready");
  return page;
}

describe("product API route", () => {
  it("posts the command with the stored bearer token and reads the reply", async () => {
    const page = await harnessPage("web-token");
    const value = await page.evaluate(() => window.zem.invoke.invoke("read_file", { path: "/a b" }));
    assert.deepEqual(value, { text: "hello" });
    const req = api.requests.find((r) => r.path === "/fs/read_file" && r.method === "POST");
    assert.equal(req.headers.authorization, "Bearer web-token");
    assert.equal(req.headers["content-type"], "application/json");
    assert.deepEqual(JSON.parse(req.body), { path: "/a b" });
    await page.context().close();
  });

  it("rejects with the reply's message, status and code", async () => {
    const page = await harnessPage(null);
    const errors = await page.evaluate(async () => {
      const out = [];
      for (const cmd of ["fails", "missing"]) {
        try {
          await window.zem.invoke.invoke(cmd, {});
        } catch (e) {
          out.push({ message: e.message, status: e.status, code: e.code ?? null });
        }
      }
      return out;
    });
    assert.deepEqual(errors, [
      { message: "x", status: 500, code: "E_X" },
      { message: "Server error: 404", status: 404, code: null },
    ]);
    const sent = api.requests.filter((r) => r.path === "/fs/fails");
    assert.equal(sent.at(-1).headers.authorization, undefined, "no token stored, no header");
    await page.context().close();
  });

  it("never carries the token to another origin", async () => {
    const page = await harnessPage("secret-token");
    const outcome = await page.evaluate(() => window.zem.invoke.invoke("moved", {}).then(() => "resolved", (e) => e.message));
    assert.match(outcome, /^Server error: /);
    assert.equal(elsewhere.requests.length, 0, "the redirect is not followed");
    await page.context().close();
  });

  it("desktop-only wrappers refuse in a browser", async () => {
    const page = await harnessPage(null);
    const message = await page.evaluate(() => window.zem.commands.mcp.connect({ name: "x", command: "npx" }).catch((e) => e.message));
    assert.equal(message, "MCP servers run as local processes and require the Zemora Code desktop app.");
    await page.context().close();
  });
});

describe("the application in a browser", () => {
  async function appPage(hash = "#code") {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    // A guest session: these tests are about the workbench, not the sign-in.
    await context.addInitScript((base) => {
      window.__ZEMORA_CONFIG__ = { apiBase: base };
      localStorage.setItem("zem-auth-guest", "1");
    }, api.url);
    await context.addInitScript(PAST_FIRST_RUN);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`${app.url}/index.html${hash}`);
    await page.waitForSelector("[data-zem-titlebar]");
    return { page, errors };
  }

  it("renders the workbench with the web notice and no window controls", async () => {
    const { page, errors } = await appPage();
    assert.equal(await page.locator("[data-workbench='code']").count(), 1);
    assert.match(await page.locator(".zem-webnotice").innerText(), /in a browser/);
    assert.equal(await page.getByTitle("Minimize").count(), 0);
    assert.equal(await page.locator("#boot-splash").count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("switches modes with Ctrl+Shift+E and keeps the mode in the fragment", async () => {
    const { page } = await appPage("#code");
    await page.keyboard.press("Control+Shift+E");
    await page.waitForSelector("[aria-label='Workspace switcher']");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-mode-screen='jobs']");
    assert.equal(new URL(page.url()).hash, "#jobs");
    assert.equal(await page.evaluate(() => localStorage.getItem("zemra_suite")), "core");
    // The suite button goes to the other suite's default mode.
    await page.getByRole("button", { name: "⇆ Core" }).click();
    await page.waitForSelector("[data-workbench='code']");
    await page.getByRole("button", { name: "⇆ Developer" }).click();
    await page.waitForSelector("[data-mode-screen='core']");
    await page.reload();
    await page.waitForSelector("[data-mode-screen='core']");
    await page.context().close();
  });

  it("opens the small palette on Ctrl+K and runs a command", async () => {
    const { page } = await appPage();
    await page.keyboard.press("Control+k");
    const input = page.getByPlaceholder("Search Zemora commands");
    await input.fill("health");
    assert.deepEqual(await page.locator("[aria-label='Zemora command palette'] li").allInnerTexts(), ["Open Health\nopen-health"]);
    await page.evaluate(() => window.addEventListener("zemra:command", (e) => (window.__lastCommand = e.detail)));
    await input.press("Enter");
    await page.waitForSelector("[data-mode-screen='agent']");
    assert.deepEqual(await page.evaluate(() => window.__lastCommand), { id: "open-health", label: "Open Health" });
    await page.context().close();
  });

  it("zooms with Ctrl and the wheel within 0.5 to 2", async () => {
    const { page } = await appPage();
    await page.mouse.move(700, 400);
    await page.keyboard.down("Control");
    for (let i = 0; i < 14; i++) await page.mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    await page.waitForFunction(() => localStorage.getItem("zem.appZoom") === "2");
    assert.equal(await page.evaluate(() => document.documentElement.style.zoom), "2");
    await page.context().close();
  });
});
