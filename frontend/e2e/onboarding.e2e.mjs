// A new user's first minutes and the creative side's settings, in the real
// front end over the real native commands (`zemora-cli session` behind the
// loopback bridge): the splash, the onboarding and the suite gate; a reset
// seen by another page; the PC memory panel; the bridge connection.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, servePages, startBridge, until } from "./support.mjs";

let browser, app, bridge, scratch;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  scratch = mkdtempSync(join(tmpdir(), "zem-onb-"));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const calls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

async function openPage(context, { hash = "#code", firstRun = false } = {}) {
  const page = await context.newPage();
  await page.addInitScript(bridge.initScript("main", { firstRun }));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html${hash}`);
  await page.waitForSelector("[data-zem-titlebar]");
  return { page, errors };
}

async function menu(page, top, item) {
  await page.getByRole("button", { name: top, exact: true }).click();
  await page.getByRole("menuitem", { name: item }).click();
}

async function openControlCenter(page) {
  await menu(page, "View", "Rudadozi DI Control Center");
  const cc = page.getByRole("dialog", { name: "Rudadozi DI Control Center" });
  await cc.waitFor();
  return cc;
}

describe("the first run", () => {
  it("goes splash → onboarding → suite gate → welcome screen, with reduced motion and the keyboard", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion: "reduce" });
    // The page itself records the splash (its parts, its text, its time on
    // screen): on a busy machine the test may see it late, or not before it
    // has gone.
    await context.addInitScript(() => {
      const seen = (window.__splashSeen = {});
      new MutationObserver(() => {
        const el = document.querySelector("[role='dialog'][aria-label='Welcome to Zemora Code']");
        if (el && seen.shown === undefined) {
          seen.shown = performance.now();
          seen.parts = el.querySelectorAll("[data-shown]").length;
          seen.text = el.innerText;
        }
        if (!el && seen.shown !== undefined && seen.gone === undefined) seen.gone = performance.now();
      }).observe(document, { childList: true, subtree: true, attributes: true });
    });
    const { page, errors } = await openPage(context, { hash: "", firstRun: true });
    await page.waitForFunction(() => window.__splashSeen.gone !== undefined, null, { timeout: 8000 });
    const seen = await page.evaluate(() => window.__splashSeen);
    // Reduced motion: every part at once.
    assert.equal(seen.parts, 3);
    assert.match(seen.text, /Zemora Code[\s\S]*2\.50\.4[\s\S]*Click anywhere to skip/);
    const shownFor = Math.round(seen.gone - seen.shown);
    assert.ok(shownFor >= 900 && shownFor < 2300, `closed after ${shownFor} ms, not about 1,200`);
    assert.equal(await page.evaluate(() => localStorage.getItem("zemra.welcome.seenVersion")), "2.50.4");

    const flow = page.getByRole("dialog", { name: "Welcome to Zemora" });
    await flow.waitFor();
    assert.equal(await page.getByRole("progressbar").getAttribute("aria-label"), "Onboarding 9% complete");
    assert.equal(await page.getByRole("button", { name: "Back" }).isDisabled(), true);
    // Through the steps by keyboard: the focus starts inside the dialog.
    const titles = [];
    for (let i = 0; i < 9; i++) {
      await page.locator("[data-onb-continue]").focus();
      await page.keyboard.press("Enter");
      const title = await page.locator("[data-onb-step] h2").innerText();
      titles.push(title);
      // Inside the desktop app its own runtime is the preselected mode.
      if (title === "Choose workspace mode") assert.equal(await page.getByRole("radio", { name: /^Desktop/ }).isChecked(), true);
      // The local model step is the real setup: the machine scanned, a model
      // recommended and offered for download.
      if (title === "Set up a local model (optional)") {
        const setup = page.locator("[data-onb-step] [data-local-model-phase='scanned']");
        await setup.waitFor();
        assert.match(await setup.innerText(), /Recommended: .+[\s\S]*Download \(~/);
        assert.equal(await page.getByRole("button", { name: "Skip for now" }).count(), 1);
      }
    }
    assert.equal(titles.at(-1), "Understand safety approvals");
    assert.equal(await page.getByRole("progressbar").getAttribute("aria-label"), "Onboarding 91% complete");
    const cont = page.locator("[data-onb-continue]");
    assert.equal(await cont.isDisabled(), true, "Continue waits for the approval-gate box");
    await page.getByLabel("I understand approval gates.").check();
    await cont.click();
    assert.equal(await cont.innerText(), "Open Dashboard");
    await cont.click();
    await flow.waitFor({ state: "detached" });
    const record = await page.evaluate(() => JSON.parse(localStorage.getItem("zemra:onboarding:v2")));
    assert.ok(record.completedAt && !record.skipped && record.safetyAccepted === true);
    // A preference only: the security mode is still the safe default.
    assert.equal(await page.evaluate(() => localStorage.getItem("zemra.systemControlMode.v2")), null);

    const gate = page.getByRole("dialog", { name: "Pick your workspace" });
    await gate.waitFor();
    await page.getByRole("button", { name: "Launch Workspace" }).click();
    await gate.waitFor({ state: "detached" });
    const welcome = page.locator("[data-editor='welcome']");
    await welcome.waitFor();
    for (const name of ["Open Local Workspace", "New Project", "Watch video guides"]) await welcome.getByRole("button", { name }).waitFor();
    // In the editor area, over nothing and under nothing.
    const boxes = await page.evaluate(() => {
      const r = (sel) => document.querySelector(sel)?.getBoundingClientRect().toJSON() ?? null;
      const w = document.querySelector("[data-editor='welcome']").getBoundingClientRect();
      const top = document.elementFromPoint(w.left + w.width / 2, w.top + 40);
      return { welcome: w.toJSON(), editor: r(".zem-editor"), onTop: !!top?.closest("[data-editor='welcome']") };
    });
    assert.ok(boxes.onTop, "nothing lies over the welcome screen");
    assert.ok(boxes.welcome.left >= boxes.editor.left && boxes.welcome.right <= boxes.editor.right + 1, JSON.stringify(boxes));
    await page.reload();
    await page.waitForSelector("[data-zem-titlebar]");
    await page.waitForTimeout(400);
    assert.equal(await page.locator("[role='dialog']").count(), 0, "a relaunch asks nothing again");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("reopens the flow in every page after a reset in one, and Escape skips it", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const a = await openPage(context);
    const b = await openPage(context);
    await a.page.keyboard.press("Control+,");
    await a.page.getByRole("button", { name: "Application", exact: true }).click();
    await a.page.getByRole("button", { name: "Reset Onboarding" }).click();
    // The other page follows the storage event, without a reload.
    await b.page.getByRole("dialog", { name: "Welcome to Zemora" }).waitFor({ timeout: 5000 });
    await a.page.getByRole("dialog", { name: "Welcome to Zemora" }).waitFor({ timeout: 5000 });
    await b.page.keyboard.press("Escape");
    await b.page.getByRole("dialog", { name: "Welcome to Zemora" }).waitFor({ state: "detached" });
    const record = await b.page.evaluate(() => JSON.parse(localStorage.getItem("zemra:onboarding:v2")));
    assert.equal(record.skipped, true);
    assert.ok(record.completedAt);
    await context.close();
  });
});

describe("the PC memory panel", () => {
  it("reports the real memory, asks before closing, and closes nothing when cancelled", async () => {
    // A process of this user big enough to be listed, under a name no one else has.
    const ballast = join(scratch, "zemballast");
    copyFileSync("/usr/bin/python3", ballast);
    const child = spawn(ballast, ["-c", "import time\nb = b'\\x01' * (160 * 1024 * 1024)\ntime.sleep(300)"], {
      env: { ...process.env, PYTHONHOME: "/usr" },
      stdio: "ignore",
    });
    const exited = new Promise((ok) => child.on("exit", ok));
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      const { page } = await openPage(context);
      const cc = await openControlCenter(page);
      await cc.getByRole("tab", { name: "Local Engines" }).click();
      const panel = cc.getByRole("region", { name: "PC Memory & Local AI Engines" });
      const header = panel.locator("[data-pcmem-header]");
      await until(async () => (await header.innerText()).startsWith("RAM: "), { what: "the report", timeout: 10_000 });
      const report = await bridge.invoke("pc_memory_report");
      assert.ok((await header.innerText()).includes(`/ ${report.ramTotalGb.toFixed(1)} GB free`));
      if (report.gpu === null) assert.doesNotMatch(await header.innerText(), /GPU/);
      const box = panel.getByRole("checkbox", { name: /^zemballast/ });
      await until(async () => {
        if ((await box.count()) > 0) return true;
        await panel.getByRole("button", { name: "Refresh" }).click();
        return false;
      }, { what: "the ballast listed", timeout: 15_000 });
      await box.check();
      const closes = calls("pc_memory_close_apps").length;
      await panel.getByRole("button", { name: "Close selected (1)" }).click();
      const question = page.getByRole("alertdialog");
      await question.waitFor();
      assert.match(await question.innerText(), /Close zemballast\? Unsaved work in these apps will be lost\./);
      await question.getByRole("button", { name: "Cancel" }).click();
      await page.waitForTimeout(300);
      assert.equal(calls("pc_memory_close_apps").length, closes, "cancelled: nothing sent");
      assert.equal(child.exitCode, null, "the ballast still runs");

      await panel.getByRole("button", { name: "Close selected (1)" }).click();
      await question.getByRole("button", { name: "Close", exact: true }).click();
      await until(() => calls("pc_memory_close_apps").length === closes + 1, { what: "the close" });
      assert.deepEqual(calls("pc_memory_close_apps").at(-1).args, { names: ["zemballast"] });
      await panel.getByText("Closed 1 process.").waitFor({ timeout: 10_000 });
      await exited;

      await panel.getByRole("button", { name: "Clear Memory" }).click();
      await panel.getByText(/^Freed idle memory: .* GB → .* GB available\. No running application was closed\.$/).waitFor({ timeout: 20_000 });
      await context.close();
    } finally {
      child.kill("SIGKILL");
    }
  });
});

describe("the control center", () => {
  it("starts the real bridge and shows its code only in the read-only field; a stop stays after a reload", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const logs = [];
    const { page } = await openPage(context);
    page.on("console", (m) => logs.push(m.text()));
    let cc = await openControlCenter(page);
    await cc.getByRole("tab", { name: "Settings & Quality" }).click();

    // The address rule: localhost is refused before any native call.
    const address = cc.getByLabel("Image engine address");
    await address.fill("http://localhost:7860");
    const starts = calls("creative_bridge_start").length;
    await cc.getByRole("button", { name: "Start connection" }).click();
    await cc.getByRole("alert").getByText("Use an HTTP 127.0.0.1 address for the Zem Image Engine, without a path.").waitFor();
    assert.equal(calls("creative_bridge_start").length, starts);

    await address.fill("http://127.0.0.1:7860");
    await cc.getByRole("button", { name: "Start connection" }).click();
    await cc.getByText("Manual pairing fallback").click();
    const field = cc.getByLabel("One-session pairing code (never share)");
    await field.waitFor();
    assert.deepEqual(calls("creative_bridge_start").at(-1).args, { imagePort: 7860 });
    const info = await bridge.invoke("creative_bridge_info");
    assert.equal(await field.inputValue(), info.token);
    assert.equal(await field.getAttribute("readonly"), "");
    assert.equal(await cc.getByRole("button", { name: "Start connection" }).isDisabled(), true);
    // Nowhere else: not in storage, not on the console, not in the page's text.
    const stored = await page.evaluate(() => Object.keys(localStorage).map((k) => localStorage.getItem(k)).join("\n"));
    assert.equal(stored.includes(info.token), false);
    assert.equal(logs.some((l) => l.includes(info.token)), false);
    assert.equal((await page.locator("body").innerText()).includes(info.token), false);

    await cc.getByRole("button", { name: "Stop connection" }).click();
    await field.waitFor({ state: "detached" });
    await until(() => calls("creative_bridge_stop").length > 0, { what: "the stop" });
    assert.equal(await bridge.invoke("creative_bridge_info"), null);
    assert.equal(await page.evaluate(() => localStorage.getItem("zemra_corvanta_bridge_disabled")), "true");

    await page.reload();
    await page.waitForSelector("[data-zem-titlebar]");
    cc = await openControlCenter(page);
    await cc.getByRole("tab", { name: "Settings & Quality" }).click();
    await cc.getByRole("button", { name: "Start connection" }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await cc.getByText("Manual pairing fallback").count(), 0);
    assert.equal(await bridge.invoke("creative_bridge_info"), null);
    assert.equal(await page.evaluate(() => localStorage.getItem("zemra_corvanta_bridge_disabled")), "true");
    await context.close();
  });

  it("keeps saved settings and the routing mode across a reload, and probes the engines into the diagnostics", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const { page } = await openPage(context);
    let cc = await openControlCenter(page);
    await cc.getByRole("tab", { name: "Camera & Motion Defaults" }).click();
    await cc.getByLabel("Quality").selectOption("high");
    await cc.getByRole("tab", { name: "Settings & Quality" }).click();
    await cc.getByLabel("Provider routing mode").selectOption("free-only");
    assert.equal(await page.evaluate(() => localStorage.getItem("zemra_ai_provider_mode_v1")), "free-only");
    await cc.getByRole("button", { name: "Save settings" }).click();
    await cc.getByRole("button", { name: "Saved" }).waitFor();
    await cc.getByRole("button", { name: "Save settings" }).waitFor({ timeout: 3000 });
    const diagnostics = await page.evaluate(() =>
      Object.keys(localStorage)
        .filter((k) => k.startsWith("zemra:diagnostics:v1:"))
        .flatMap((k) => JSON.parse(localStorage.getItem(k)))
        .filter((r) => r.source === "engines")
        .map((r) => r.stage),
    );
    assert.ok(diagnostics.includes("health-sd-cpp") && diagnostics.includes("health-voice-desk"), JSON.stringify(diagnostics));

    await page.reload();
    await page.waitForSelector("[data-zem-titlebar]");
    cc = await openControlCenter(page);
    await cc.getByRole("tab", { name: "Camera & Motion Defaults" }).click();
    assert.equal(await cc.getByLabel("Quality").inputValue(), "high");
    await cc.getByRole("button", { name: "Reset", exact: true }).click();
    assert.equal(await cc.getByLabel("Quality").inputValue(), "standard");
    await cc.getByRole("tab", { name: "Settings & Quality" }).click();
    // Reset leaves the routing mode under its own key.
    assert.equal(await cc.getByLabel("Provider routing mode").inputValue(), "free-only");
    await context.close();
  });

  it("never links a javascript: media address and shows prompts as text", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(() => {
      if (localStorage.getItem("zemra_creative_history_v1") !== null) return;
      localStorage.setItem(
        "zemra_creative_history_v1",
        JSON.stringify([
          { id: "a", type: "image", prompt: "<img src=x onerror=window.__owned=1>", mediaUrl: "javascript:window.__owned=2", ts: 2 },
          { id: "b", type: "video", prompt: "a clip", mediaUrl: "https://media.example/clip.mp4", ts: 1 },
        ]),
      );
    });
    const { page } = await openPage(context);
    const cc = await openControlCenter(page);
    await cc.getByRole("tab", { name: "Generation History" }).click();
    await cc.getByText("2 Generations Saved").waitFor();
    assert.equal(await cc.locator("[data-history-id='a'] [data-history-prompt]").innerText(), "<img src=x onerror=window.__owned=1>");
    const hrefs = await cc.locator("a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
    assert.deepEqual(hrefs, ["https://media.example/clip.mp4"]);
    assert.equal(await cc.locator("[src^='javascript']").count(), 0);
    assert.equal(await page.evaluate(() => window.__owned ?? null), null);
    await cc.locator("[data-history-id='a']").getByRole("button", { name: "Delete entry" }).click();
    await cc.getByText("1 Generations Saved").waitFor();
    await context.close();
  });
});
