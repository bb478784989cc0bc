// The engineer workspace in the real front end on the native commands
// (desktop emulation): a request waits for the save-path choice, becomes a
// plan and a set of files shown for approval; nothing is on disk until the
// user approves; then the blueprint's own commands run through the native
// runner (a stand-in npm on PATH keeps this quick and offline) and the
// preview probe decides what the preview shows. A development server that
// never answers leaves the preview not connected.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, FRONTEND, launchBrowser, serveStatic, startBridge, until } from "./support.mjs";

const FAKE_NPM = join(FRONTEND, "e2e", "fixtures", "fake-npm");

let browser, app;
const cleanup = [];

before(async () => {
  browser = await launchBrowser();
  app = await serveStatic(DIST);
});

after(async () => {
  await browser?.close();
  await app?.close();
  for (const c of cleanup.reverse()) await c();
});

async function session({ silent = false } = {}) {
  const work = realpathSync(mkdtempSync(join(tmpdir(), "zem-engineer-")));
  const log = join(work, "..", `npm-${Date.now()}-${Math.random().toString(36).slice(2)}.log`);
  const bridge = await startBridge({ env: { PATH: `${FAKE_NPM}:${process.env.PATH}`, FAKE_NPM_LOG: log, FAKE_NPM_SILENT: silent ? "1" : "0" } });
  cleanup.push(async () => {
    await bridge.close();
    rmSync(work, { recursive: true, force: true });
    rmSync(log, { force: true });
  });
  const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
  // Init scripts run in every frame; the sandboxed previews have no storage.
  await context.addInitScript(() => {
    if (window.top === window) localStorage.setItem("zem-auth-guest", "1");
  });
  const page = await context.newPage();
  await page.addInitScript(bridge.initScript("main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#engineer`);
  const npmCalls = () => (existsSync(log) ? readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []);
  return { work, bridge, page, errors, npmCalls };
}

// Waits for the run to settle at a stage; on a timeout the message says
// where the run stood and what its cards said.
async function settled(page, stage, timeout) {
  try {
    await page.locator(`[data-engineer-stage='${stage}']`).waitFor({ timeout });
  } catch (error) {
    const at = await page.locator("[data-engineer-stage]").getAttribute("data-engineer-stage").catch(() => "?");
    const log = await page.getByRole("log", { name: "Engineer chat" }).innerText().catch(() => "");
    throw new Error(`the run stands at ${at}, not ${stage}:\n${log.slice(-2000)}`, { cause: error });
  }
}

async function buildSnake({ work, bridge, page }) {
  await page.getByLabel("Describe the app to build").fill("build a snake game");
  await page.getByRole("button", { name: "Build", exact: true }).click();
  const save = page.getByRole("dialog", { name: "Where should this project be saved?" });
  await save.getByText("Engineer will only write inside the selected workspace folder.").waitFor();
  bridge.state.dialogOpen = work;
  await save.getByRole("button", { name: "Choose existing folder" }).click();
  const prompt = page.getByRole("alertdialog", { name: "Approve this action?" });
  await prompt.waitFor({ timeout: 20_000 });
  return prompt;
}

describe("the engineer workspace", () => {
  it("plans a snake game, writes nothing before approval, then installs, tests, builds and connects the preview", async () => {
    const s = await session();
    const { work, page, errors, npmCalls } = s;
    const prompt = await buildSnake(s);
    // The plan is on screen and the files wait, shown with their paths.
    await page.getByText("Plan: Snake Game").waitFor();
    assert.match(await prompt.innerText(), /src\/App\.jsx/);
    assert.match(await prompt.innerText(), /src\/game\.js/);
    const root = join(work, "snake-game");
    assert.equal(existsSync(root), false, "nothing is written before the approval");
    assert.deepEqual(npmCalls(), [], "nothing runs before the approval");

    await prompt.getByRole("button", { name: "Approve", exact: true }).click();
    await settled(page, "ready", 45_000);
    for (const f of ["package.json", "index.html", "vite.config.js", "src/main.jsx", "src/App.jsx", "src/game.js", "src/App.test.jsx"]) {
      assert.ok(existsSync(join(root, f)), `${f} is on disk`);
    }
    assert.deepEqual(JSON.parse(readFileSync(join(root, "package.json"), "utf8")).scripts, { dev: "vite", build: "vite build", test: "vitest run" });
    assert.deepEqual(
      npmCalls().map((c) => c.args.join(" ")).filter((a) => !a.startsWith("run dev")),
      ["install --ignore-scripts --no-audit --no-fund", "run test -- --run", "run build"],
    );
    assert.ok(npmCalls().every((c) => c.cwd === root), "every command ran in the project");
    await page.locator("[data-preview-connected='true']").waitFor().catch(async (error) => {
      throw new Error(`not connected:\n${await page.locator("[data-engineer-logs] pre").textContent()}`, { cause: error });
    });
    assert.match(await page.locator("[data-preview-connected]").innerText(), /^Preview connected · http:\/\/localhost:\d+$/);
    await page.getByText("✅ Project ready!").waitFor();
    const preview = JSON.parse(readFileSync(join(work, ".zemra", "preview.json"), "utf8"));
    assert.equal(preview.connected, true);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("keeps a silent development server not connected and falls back to the built page", { timeout: 90_000 }, async () => {
    const s = await session({ silent: true });
    const { work, page, errors } = s;
    const prompt = await buildSnake(s);
    await prompt.getByRole("button", { name: "Approve", exact: true }).click();
    await settled(page, "ready", 60_000);
    assert.equal(await page.locator("[data-preview-connected]").getAttribute("data-preview-connected"), "false");
    assert.equal(await page.getByText("Live preview connected").count(), 0);
    await page.getByText("Preview not connected", { exact: true }).first().waitFor();
    const preview = JSON.parse(readFileSync(join(work, ".zemra", "preview.json"), "utf8"));
    assert.equal(preview.connected, false);
    // The built page is shown from the project files, sandboxed on the
    // preview scheme.
    await page.getByText("Static preview · dist/index.html", { exact: true }).first().waitFor();
    const previewPane = page.getByRole("region", { name: "Preview" });
    await until(async () => !(await previewPane.innerText()).includes("Loading preview…"), { timeout: 20_000, what: "the static preview to register" });
    // Either the host served it on the preview scheme, sandboxed, or the
    // pane says why not; the page is never put in a frame of its own origin.
    for (const f of await previewPane.locator("iframe").all()) {
      assert.equal(await f.getAttribute("sandbox"), "allow-scripts");
      assert.match(String(await f.getAttribute("src")), /^zemora-preview:\/\/[0-9a-f]{32}\/$/);
    }
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
