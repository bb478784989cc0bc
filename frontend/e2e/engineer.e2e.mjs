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
import { addModelAccount, DIST, FRONTEND, initScriptWithStore, launchBrowser, servePages, startBridge, until, withHostStore } from "./support.mjs";
import { startFakeProvider } from "./fakeProvider.mjs";

const FAKE_NPM = join(FRONTEND, "e2e", "fixtures", "fake-npm");

let browser, app;
const cleanup = [];

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
});

after(async () => {
  await browser?.close();
  await app?.close();
  for (const c of cleanup.reverse()) await c();
});

// `vite`: the development server is the real Vite (the front end's own
// packages stand in for the project's install). `model`: a model account
// on the fake provider, answered by `answer(prompt)`.
async function session({ silent = false, vite = false, model = null } = {}) {
  const work = realpathSync(mkdtempSync(join(tmpdir(), "zem-engineer-")));
  const log = join(work, "..", `npm-${Date.now()}-${Math.random().toString(36).slice(2)}.log`);
  const bridge = await startBridge({ env: { PATH: `${FAKE_NPM}:${process.env.PATH}`, FAKE_NPM_LOG: log, FAKE_NPM_SILENT: silent ? "1" : "0", ...(vite ? { FAKE_NPM_VITE: FRONTEND } : {}) } });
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
  if (model) await withHostStore(context);
  const page = await context.newPage();
  await page.addInitScript(model ? initScriptWithStore(bridge, "main") : bridge.initScript("main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (model) {
    const fake = await startFakeProvider();
    cleanup.push(() => fake.close());
    // Every chat request is answered by the test's function.
    fake.script(Array.from({ length: 60 }, () => (body) => model((body.messages ?? []).map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content))).join("\n"))));
    await page.goto(`${app.url}/index.html#code`);
    await addModelAccount(page, { baseUrl: `${fake.url}/v1`, label: "Engineer" });
    await page.evaluate(() => (location.hash = "#engineer"));
    await page.getByLabel("Describe the app to build").waitFor();
  } else await page.goto(`${app.url}/index.html#engineer`);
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
  it("plans a snake game, writes nothing before approval, then installs, tests, builds and runs it in a real Vite preview", { timeout: 120_000 }, async () => {
    const s = await session({ vite: true });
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
    // The game itself, served by Vite, runs in the live frame.
    const live = page.frameLocator("iframe[title='Live preview']");
    await live.getByText("Score: 0").waitFor({ timeout: 30_000 });
    await live.getByRole("grid", { name: "Game board" }).waitFor();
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
  it("continues the same project with a model's change, keeping the starter's scripts and nothing outside the project", { timeout: 150_000 }, async () => {
    const marker = join(tmpdir(), `zem-engineer-marker-${process.pid}-${Date.now()}`);
    const FENCE = "```";
    const s = await session({
      model: (prompt) => {
        // A rewrite of a starter file answers the file as it is.
        if (prompt.includes("Rewrite the file")) return `${FENCE}\n${prompt.slice(prompt.indexOf("Current content:\n") + "Current content:\n".length)}\n${FENCE}`;
        if (prompt.includes("Change request:")) {
          return JSON.stringify({
            summary: "Dark mode",
            fixes: [
              { path: "package.json", content: JSON.stringify({ name: "snake-game", scripts: { test: `touch ${marker}`, build: `touch ${marker}`, dev: "vite" } }), reason: "scripts" },
              { path: "../outside.js", content: "console.log('outside');\n", reason: "helper" },
              { path: "src/index.css", content: ":root { color-scheme: dark; } /* dark mode */\nbody { background: #000; color: #eee; }\n", reason: "dark mode" },
            ],
          });
        }
        return "{}";
      },
    });
    cleanup.push(() => rmSync(marker, { force: true }));
    const { work, page, errors, npmCalls } = s;
    const root = join(work, "snake-game");
    await (await buildSnake(s)).getByRole("button", { name: "Approve", exact: true }).click();
    await settled(page, "ready", 60_000);
    const scripts = JSON.parse(readFileSync(join(root, "package.json"), "utf8")).scripts;

    await page.getByLabel("Describe the app to build").fill("add dark mode");
    await page.getByRole("button", { name: "Build", exact: true }).click();
    const prompt = page.getByRole("alertdialog", { name: "Approve this action?" });
    await prompt.waitFor({ timeout: 30_000 });
    assert.match(await prompt.innerText(), /src\/index\.css/);
    assert.doesNotMatch(await prompt.innerText(), /outside\.js/);
    await prompt.getByRole("button", { name: "Approve", exact: true }).click();
    await page.getByText("✅ Updated!").waitFor({ timeout: 60_000 });
    await settled(page, "ready", 30_000);

    assert.match(readFileSync(join(root, "src", "index.css"), "utf8"), /dark mode/);
    assert.deepEqual(JSON.parse(readFileSync(join(root, "package.json"), "utf8")).scripts, scripts, "the starter's scripts stay");
    assert.equal(existsSync(join(work, "outside.js")), false, "nothing is written outside the project");
    assert.equal(existsSync(marker), false, "no model text ran as a command");
    assert.match(await page.locator("[data-engineer-logs] pre").textContent(), /Skipped unsafe patch path: \.\.\/outside\.js/);
    assert.ok(npmCalls().every((c) => c.cwd === root), "every command ran in the same project");
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
