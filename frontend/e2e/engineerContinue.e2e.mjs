// The engineer keeps working on the project that is open: a chip such as
// "High Scores" sends the project's own files to the model and patches the
// same folder (no second project), the preview reloads, the project's
// history and the workspace's record say what happened, and after a
// reload the workspace carries on with that project. A new website build
// asks whether to make real images, and the answer decides what the site
// gets. The agent workspace's palette opens its views or hands the chat a
// command the chat runs. The real front end on the native commands
// (desktop emulation), a stand-in npm on PATH, and a scripted model on
// loopback that also answers image requests.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { createServer, request as httpRequest } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { addModelAccount, DIST, FRONTEND, initScriptWithStore, launchBrowser, servePages, startBridge, until, withHostStore } from "./support.mjs";
import { startFakeProvider, writePng } from "./fakeProvider.mjs";

const FAKE_NPM = join(FRONTEND, "e2e", "fixtures", "fake-npm");
const FENCE = "```";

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

// The model's service: the images endpoint answers here with a real PNG
// and is recorded; every other request goes on to the scripted provider.
async function modelService(fake, png) {
  const images = [];
  const server = createServer((req, res) => {
    const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "GET, POST, OPTIONS" };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors);
      return res.end();
    }
    if (req.url.endsWith("/images/generations")) {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => {
        images.push({ body: JSON.parse(Buffer.concat(chunks).toString("utf8")), authorization: req.headers.authorization });
        res.writeHead(200, { "content-type": "application/json", ...cors });
        res.end(JSON.stringify({ created: 1, data: [{ b64_json: png }] }));
      });
      return;
    }
    const target = new URL(req.url, fake.url);
    const upstream = httpRequest({ host: target.hostname, port: target.port, path: req.url, method: req.method, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on("error", (e) => {
      res.writeHead(502, cors);
      res.end(String(e));
    });
    req.pipe(upstream);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${server.address().port}`, images, close: () => new Promise((ok) => server.close(ok)) };
}

// A browser page on the engineer with a model account whose every chat
// request `answer(prompt)` answers; `prompts` keeps what was asked.
async function session(answer) {
  const work = realpathSync(mkdtempSync(join(tmpdir(), "zem-engineer-continue-")));
  const log = join(work, "..", `npm-${Date.now()}-${Math.random().toString(36).slice(2)}.log`);
  const bridge = await startBridge({ env: { PATH: `${FAKE_NPM}:${process.env.PATH}`, FAKE_NPM_LOG: log, FAKE_NPM_SILENT: "0" } });
  const fake = await startFakeProvider();
  const png = writePng(join(work, "..", `image-${process.pid}-${Date.now()}.png`), { width: 4, height: 3, rgb: [20, 120, 200] });
  const service = await modelService(fake, png);
  cleanup.push(async () => {
    await service.close();
    await fake.close();
    await bridge.close();
    rmSync(work, { recursive: true, force: true });
    rmSync(log, { force: true });
  });
  const prompts = [];
  fake.script(
    Array.from({ length: 120 }, () => (body) => {
      const text = (body.messages ?? []).map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content))).join("\n");
      prompts.push(text);
      return answer(text);
    }),
  );
  const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
  await context.addInitScript(() => {
    if (window.top === window) localStorage.setItem("zem-auth-guest", "1");
  });
  await withHostStore(context);
  const page = await context.newPage();
  await page.addInitScript(initScriptWithStore(bridge, "main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await addModelAccount(page, { baseUrl: `${service.url}/v1`, label: "Engineer" });
  await page.evaluate(() => (location.hash = "#engineer"));
  await page.getByLabel("Describe the app to build").waitFor();
  const npmCalls = () => (existsSync(log) ? readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []);
  return { work, bridge, page, errors, prompts, images: service.images, npmCalls };
}

// A rewrite of a starter file answers the file as it is.
const echoFile = (prompt) => `${FENCE}\n${prompt.slice(prompt.indexOf("Current content:\n") + "Current content:\n".length)}\n${FENCE}`;

async function settled(page, stage, timeout = 60_000) {
  try {
    await page.locator(`[data-engineer-stage='${stage}']:not([data-engineer-busy])`).waitFor({ timeout });
  } catch (error) {
    const at = await page.locator("[data-engineer-stage]").getAttribute("data-engineer-stage").catch(() => "?");
    const log = await page.getByRole("log", { name: "Engineer chat" }).innerText().catch(() => "");
    throw new Error(`the run stands at ${at}, not ${stage}:\n${log.slice(-2000)}`, { cause: error });
  }
}

const approval = (page) => page.getByRole("alertdialog", { name: "Approve this action?" });

async function approveWrites(page, expect) {
  const prompt = approval(page);
  await prompt.waitFor({ timeout: 30_000 });
  const text = await prompt.innerText();
  for (const re of expect) assert.match(text, re);
  await prompt.getByRole("button", { name: "Approve", exact: true }).click();
  return text;
}

async function typeAndBuild(page, text) {
  await page.getByLabel("Describe the app to build").fill(text);
  await page.getByRole("button", { name: "Build", exact: true }).click();
}

async function chooseFolder(s) {
  const save = s.page.getByRole("dialog", { name: "Where should this project be saved?" });
  await save.waitFor();
  s.bridge.state.dialogOpen = s.work;
  await save.getByRole("button", { name: "Choose existing folder" }).click();
}

const projectsIn = (work) => readdirSync(work).filter((n) => !n.startsWith(".")).sort();
const workspaceRecord = (work) => JSON.parse(readFileSync(join(work, ".zemra", "workspace.json"), "utf8"));

async function historyOf(page, name) {
  const item = page.getByRole("list", { name: "Saved projects" }).locator("li", { has: page.getByRole("button", { name, exact: true }) }).first();
  await item.locator("summary").click();
  return item.getByRole("list", { name: `History of ${name}` }).getByRole("listitem").allInnerTexts();
}

describe("the engineer continues the open project", () => {
  it("a chip changes the open project with its own files, the history and workspace record follow, and a reload carries on", { timeout: 240_000 }, async () => {
    const s = await session((prompt) => {
      if (prompt.includes("Rewrite the file")) return echoFile(prompt);
      if (prompt.includes("Change request: Add a high score table")) {
        return JSON.stringify({
          summary: "High scores",
          fixes: [{ path: "src/highScores.js", content: 'export const HIGH_SCORES_KEY = "snake-high-scores";\nexport const keep = (list, score) => [...list, score].sort((a, b) => b - a).slice(0, 5);\n', reason: "scores" }],
        });
      }
      if (prompt.includes("Change request: add a pause button")) {
        return JSON.stringify({ summary: "Pause", fixes: [{ path: "src/pause.js", content: "export const PAUSE_KEY = \"p\";\n", reason: "pause" }] });
      }
      return "{}";
    });
    const { work, page, errors, prompts, npmCalls } = s;
    const root = join(work, "snake-game");

    await typeAndBuild(page, "build a snake game");
    await chooseFolder(s);
    await approveWrites(page, [/src\/game\.js/]);
    await settled(page, "ready");
    await page.locator("[data-preview-connected='true']").waitFor();
    await page.evaluate(() => document.querySelector("iframe[title='Live preview']")?.setAttribute("data-before-change", "1"));
    const game = readFileSync(join(root, "src", "game.js"), "utf8");

    // The chip, not a typed request: it changes the project on screen.
    await page.getByRole("button", { name: "High Scores", exact: true }).click();
    await approveWrites(page, [/src\/highScores\.js/]);
    await page.getByText("✅ Updated!").waitFor({ timeout: 60_000 });
    await settled(page, "ready");

    const change = prompts.find((p) => p.includes("Change request: Add a high score table"));
    assert.ok(change, "the model was asked for the change");
    assert.ok(change.includes(`--- src/game.js\n${game.slice(0, 300)}`), "the request carries the project's files as they are on disk");
    assert.match(change, /Do not regenerate the project from zero/);
    assert.match(readFileSync(join(root, "src", "highScores.js"), "utf8"), /HIGH_SCORES_KEY/);
    assert.deepEqual(projectsIn(work), ["snake-game"], "no second project");
    assert.ok(npmCalls().every((c) => c.cwd === root), "every command ran in the same project");
    // The preview frame is a new one: it shows the changed project.
    await page.locator("[data-preview-connected='true']").waitFor();
    await until(async () => (await page.locator("iframe[title='Live preview']").count()) === 1 && (await page.locator("iframe[data-before-change]").count()) === 0, { what: "the preview to reload" });

    const record = workspaceRecord(work);
    assert.equal(record.projectRoot, root);
    assert.equal(record.lastGeneration.operation, "continue_project");
    assert.match(record.lastGeneration.prompt, /^Add a high score table/);
    assert.deepEqual(
      (await historyOf(page, "snake-game")).map((t) => t.replace(/:.*—/, ":…—")),
      ["Build:…— ready", "Change:…— ready"],
    );

    // The page again: the workspace's record opens the project, and the
    // project list reopens it; what is typed next changes it.
    await page.reload();
    await page.getByText("Continuing snake-game").waitFor({ timeout: 20_000 });
    await page.locator(`[data-engineer-project='${root}']`).waitFor();
    await page.getByRole("list", { name: "Saved projects" }).getByRole("button", { name: "snake-game", exact: true }).click();
    await page.getByText("snake-game reopened").waitFor({ timeout: 30_000 });
    await settled(page, "ready");
    await typeAndBuild(page, "add a pause button");
    await approveWrites(page, [/src\/pause\.js/]);
    await page.getByText("✅ Updated!").waitFor({ timeout: 60_000 });
    await settled(page, "ready");
    assert.ok(existsSync(join(root, "src", "pause.js")));
    assert.deepEqual(projectsIn(work), ["snake-game"], "still one project");
    assert.deepEqual(
      (await historyOf(page, "snake-game")).map((t) => t.split(":")[0]),
      ["Build", "Change", "Reopen", "Change"],
    );
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("asks about real images for a new website, and the answer decides the images", { timeout: 240_000 }, async () => {
    const s = await session((prompt) => (prompt.includes("Rewrite the file") ? echoFile(prompt) : "{}"));
    const { work, page, errors, prompts, images } = s;
    const question = page.getByRole("alertdialog", { name: "Real images for this site?" });

    await typeAndBuild(page, "build a portfolio website for a potter");
    await chooseFolder(s);
    await question.waitFor();
    assert.match(await question.innerText(), /stock placeholder images \(Cancel\)/);
    await question.getByRole("button", { name: "OK", exact: true }).click();
    await approveWrites(page, [/public\/images\/hero\.png \(image, \d+ bytes\)/]);
    await settled(page, "ready");
    const site = join(work, "portfolio-website");
    assert.ok(images.length >= 2, "photographs were asked for");
    assert.ok(images.every((i) => i.body.model === "dall-e-3" && /photograph/.test(i.body.prompt) && /^Bearer sk-live-engineer-/.test(i.authorization)));
    assert.deepEqual([...readFileSync(join(site, "public", "images", "hero.png")).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    const appPrompt = prompts.find((p) => p.includes("Rewrite the file src/App.jsx"));
    assert.match(appPrompt, /\/images\/hero\.png: .*photograph/);
    await page.getByText("Real images generated").waitFor();

    // The second site: Cancel keeps placeholders, and nothing is asked of the image service.
    const asked = images.length;
    await typeAndBuild(page, "build a landing page website for a bakery");
    await question.waitFor();
    await question.getByRole("button", { name: "Cancel", exact: true }).click();
    await approveWrites(page, [/public\/images\/hero\.svg/]);
    await settled(page, "ready");
    const landing = join(work, "landing-page");
    assert.equal(images.length, asked);
    assert.match(readFileSync(join(landing, "public", "images", "hero.svg"), "utf8"), /^<svg /);
    assert.equal(existsSync(join(landing, "public", "images", "hero.png")), false);

    // Two builds: the workspace's record names the newer; the list holds both with their histories.
    assert.equal(workspaceRecord(work).projectRoot, landing);
    assert.equal(workspaceRecord(work).lastGeneration.operation, "new_project");
    assert.deepEqual(projectsIn(work), ["landing-page", "portfolio-website"]);
    assert.deepEqual((await historyOf(page, "portfolio-website")).map((t) => t.split(":")[0]), ["Build"]);
    assert.deepEqual((await historyOf(page, "landing-page")).map((t) => t.split(":")[0]), ["Build"]);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe("the agent workspace's palette", () => {
  it("opens each view at once and hands the chat commands it runs", { timeout: 180_000 }, async () => {
    const { page, errors, prompts } = await session((prompt) => (prompt.includes("four-phase plan") ? "1. Requirements: a list of todos.\n2. Architecture\n3. Implementation\n4. Testing" : "An answer."));
    await page.evaluate(() => (location.hash = "#agent"));
    await page.locator("[data-mode-screen='agent']").waitFor();
    const chatPanel = page.getByRole("region", { name: "Chat panel" });
    await chatPanel.getByRole("tab", { name: "Agent", exact: true }).click();
    const box = chatPanel.getByLabel("Message");
    const pick = async (command) => {
      const toggle = page.getByRole("button", { name: "Command palette" });
      if ((await toggle.getAttribute("aria-expanded")) !== "true") await toggle.click();
      await page.getByRole("menu", { name: "Command palette" }).locator(`[data-palette-command='${command}']`).click();
    };
    const closeDialog = async (name) => {
      const dialog = page.getByRole("dialog", { name, exact: true });
      await dialog.getByRole("button", { name: "Close", exact: true }).first().click();
      await dialog.waitFor({ state: "detached" });
    };

    // The views.
    await pick("/squad");
    assert.equal(await page.getByRole("dialog", { name: "Agent Squad" }).getByRole("list", { name: "Squad members" }).getByRole("listitem").count(), 5);
    await closeDialog("Agent Squad");
    await pick("/mascot");
    await page.getByRole("dialog", { name: "Mascot studio" }).waitFor();
    await closeDialog("Mascot studio");
    await pick("/wardrobe");
    await until(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label") === "Wardrobe outfit"), { what: "the wardrobe to take the focus" });
    await closeDialog("Mascot studio");
    await pick("/hub");
    await page.getByRole("dialog", { name: "Companion Command Hub" }).locator("[data-companion-hub]").waitFor();
    await closeDialog("Companion Command Hub");
    await pick("/recap");
    await page.getByRole("dialog", { name: "Weekly Productivity Recap" }).locator("[data-weekly-recap]").waitFor();
    await closeDialog("Weekly Productivity Recap");
    await pick("/routines");
    await page.getByRole("dialog", { name: "Scheduled tasks" }).getByRole("form", { name: "New named task" }).waitFor();
    await closeDialog("Scheduled tasks");
    for (const [command, tab] of [
      ["/swarm", "Swarm"],
      ["/health", "Health"],
    ]) {
      await pick(command);
      assert.equal(await page.getByRole("tablist", { name: "Job engine" }).getByRole("tab", { name: tab, exact: true }).getAttribute("aria-selected"), "true");
      await page.evaluate(() => (location.hash = "#agent"));
      await page.locator("[data-mode-screen='agent']").waitFor();
    }
    await pick("/build");
    await page.getByLabel("Describe the app to build").waitFor();
    await page.evaluate(() => (location.hash = "#agent"));
    await page.locator("[data-mode-screen='agent']").waitFor();
    await chatPanel.getByRole("tab", { name: "Agent", exact: true }).click();

    // The chat's commands, under the names the chat answers to.
    for (const [command, chat] of [
      ["/plan", "/plan"],
      ["/review", "/review"],
      ["/optimize", "/perf"],
      ["/deep-plan", "/zemDeepPlan"],
      ["/clear", "/clear"],
    ]) {
      await box.fill("");
      await pick(command);
      await until(async () => (await box.inputValue()) === `${chat} `, { what: () => `${chat} in the chat's box` });
    }
    await box.fill("/plan ");
    await box.press("Enter");
    await page.getByText("Plan mode is on").waitFor();
    await box.fill("");
    await pick("/deep-plan");
    await until(async () => (await box.inputValue()) === "/zemDeepPlan ");
    await box.fill("/zemDeepPlan a todo app");
    await box.press("Enter");
    await page.getByText("Requirements: a list of todos.").waitFor({ timeout: 30_000 });
    assert.ok(prompts.some((p) => p.includes("Write a four-phase plan") && p.includes("a todo app")), "the deep planner asked the model");
    assert.ok(!prompts.some((p) => /(^|\n)\/(?:deep-plan|zemDeepPlan)\b/.test(p)), "no command went to the model as text");
    await box.fill("/clear ");
    await box.press("Enter");
    await until(async () => (await page.locator("[data-chat-message]").count()) === 0, { what: "the chat to clear" });
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
