// The screen eye, lessons and music on the real native commands over a
// private X display: a region circled on the screen guide is captured,
// cropped and asked of the main window's vision (answered here, on the
// loopback bridge) and the answer is shown as text; with a password manager
// focused nothing is captured and nothing is asked; a lesson is drawn in the
// lesson window; music starts only after the user approves it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, fakeOpener, focusXWindow, launchBrowser, servePages, startBridge, startXvfb, until, withWindowLayer } from "./support.mjs";

let browser, app, bridge, xvfb, wm, display, openerDir;
const windows = [];

before(async () => {
  ({ child: xvfb, display } = await startXvfb());
  wm = spawn("openbox", [], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  browser = await launchBrowser();
  app = await servePages(DIST);
  // Links the companion opens (the music search) are recorded, not handed
  // to a real browser that would outlive the test.
  openerDir = await mkdtemp(join(tmpdir(), "zem-eye-opener-"));
  bridge = await startBridge({ env: { DISPLAY: display, PATH: `${fakeOpener(openerDir).bin}:${process.env.PATH}` } });
});

after(async () => {
  try {
    await browser?.close();
    await bridge?.close();
    await app?.close();
  } finally {
    // Whatever failed above, the desktop goes, or this file never ends.
    for (const w of windows) w.kill();
    wm?.kill();
    xvfb?.kill();
    if (openerDir) await rm(openerDir, { recursive: true, force: true });
  }
});

const visionRequests = () => bridge.state.calls.filter((c) => c.cmd === "plugin:event|emit_to" && c.args?.event === "elvy:vision:request");
const calls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

async function panel(context, name, search = "") {
  const page = await context.newPage();
  await page.addInitScript(name === "elvy-screen-guide" ? withWindowLayer(bridge.initScript(name)) : bridge.initScript(name));
  await page.addInitScript(() => localStorage.setItem("zem.holdit.windows-onboarding.seen", "1"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // Calls from here on are this page's or later ones'.
  page.callsBefore = bridge.state.calls.length;
  await page.goto(`${app.url}/index.html?panel=${name}${search}`);
  await page.waitForSelector(`[data-root-view='${name}']`);
  return { page, errors };
}

// The marking layer opens on the guide's open request, sent once the page
// listens for it (the page registers its listener before the bridge hears
// of it). Asking again and again instead could leave a late request queued
// that starts the layer afresh after an area was marked.
async function openMarking(page) {
  const listening = () =>
    bridge.state.calls.slice(page.callsBefore ?? 0).some((c) => c.cmd === "plugin:event|listen" && c.label === "elvy-screen-guide" && c.args?.event === "elvy:screen-guide:open");
  await until(listening, { what: "the guide listening for its open request" });
  bridge.emit("elvy:screen-guide:open", null);
  await until(
    async () => {
      if (await page.locator("[data-lasso]").count()) return true;
      const problem = await page.locator("[role='alert']").allInnerTexts();
      if (problem.length) throw new Error(problem.join(" "));
      return false;
    },
    { what: "the marking layer", interval: 100, timeout: 30_000 },
  );
}

async function circle(page, x, y, r) {
  await page.mouse.move(x + r, y);
  await page.mouse.down();
  for (let a = 0; a <= 24; a++) await page.mouse.move(x + r * Math.cos((a / 24) * 2 * Math.PI), y + r * Math.sin((a / 24) * 2 * Math.PI));
  await page.mouse.up();
}

// Circles an area and waits until the lasso has made it a mark (its Ask
// panel is open), however slowly the loaded page keeps up. An open request
// still queued from openMarking may land after the first circle and start the
// layer afresh, as a second press of the shortcut would: then the area is
// circled again, as a user would.
async function markArea(page, x, y, r) {
  const dialog = page.getByRole("dialog", { name: "Ask about the marked area" });
  for (let attempt = 1; ; attempt++) {
    await circle(page, x, y, r);
    try {
      await dialog.waitFor({ timeout: attempt < 4 ? 15_000 : 60_000 });
      return;
    } catch (error) {
      if (attempt >= 4) throw error;
    }
  }
}

describe("the screen eye", () => {
  it("answers a question about a circled area, as text, from a real capture", async () => {
    await focusXWindow({ bridge, display, windows, title: "Settings - sync options" });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const { page, errors } = await panel(context, "elvy-screen-guide");
    await openMarking(page);
    await markArea(page, 640, 400, 120);
    await page.getByRole("textbox", { name: "Question about the marked area" }).fill("what does this switch do");
    const before = visionRequests().length;
    await page.getByRole("button", { name: "Ask" }).click();
    await until(() => visionRequests().length > before, { what: "the vision request", timeout: 20_000 });
    const req = visionRequests().at(-1).args;
    assert.equal(req.target, "main");
    const { id, imageBase64, mimeType, question, sender } = req.payload;
    assert.equal(sender, "elvy-screen-guide");
    assert.equal(mimeType, "image/jpeg");
    assert.ok(imageBase64.startsWith("/9j/"), "a JPEG crop");
    assert.match(question, /Settings - sync options/);
    bridge.emit("elvy:vision:response", { id, text: "It turns <b>sync</b> on." });
    const answer = page.locator("[data-region-answer]");
    await answer.waitFor({ timeout: 60_000 });
    assert.equal(await answer.innerText(), "It turns <b>sync</b> on.");
    assert.equal(await page.locator("[data-region-answer] b").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("explains a circled area at once, in the guide's language, when the user asked for that in Settings", async () => {
    await focusXWindow({ bridge, display, windows, title: "Settings - sync options" });
    for (const [language, brief] of [
      ["en", /Inspect this cropped UI element/],
      ["te", /[\u0C00-\u0C7F]/],
    ]) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await context.addInitScript((l) => localStorage.setItem("zemra_screen_guide_config_v2", JSON.stringify({ autoAnalyzeOnMark: true, language: l })), language);
      const { page, errors } = await panel(context, "elvy-screen-guide");
      await openMarking(page);
      const before = visionRequests().length;
      await markArea(page, 640, 400, 120);
      // Nothing pressed: circling was enough.
      await until(() => visionRequests().length > before, { what: `the vision request in ${language}`, timeout: 20_000 });
      const { id, question } = visionRequests().at(-1).args.payload;
      assert.match(question, brief);
      bridge.emit("elvy:vision:response", { id, text: "It turns sync on." });
      await page.locator("[data-region-answer]").waitFor({ timeout: 60_000 });
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  it("with a password manager focused, captures nothing and asks no one", async () => {
    await focusXWindow({ bridge, display, windows, title: "KeePassXC - vault.kdbx" });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const { page } = await panel(context, "elvy-screen-guide");
    await openMarking(page);
    await markArea(page, 400, 300, 100);
    const captures = calls("elvy_capture_screen").length;
    const asked = visionRequests().length;
    await page.getByRole("button", { name: "Ask" }).click();
    const answer = page.locator("[data-region-result='vision_unavailable']");
    await answer.waitFor({ timeout: 60_000 });
    assert.match(await answer.innerText(), /^Sensitive window detected matching 'keepass' in 'KeePassXC - vault.kdbx'/);
    assert.equal(calls("elvy_capture_screen").length, captures);
    assert.equal(visionRequests().length, asked);
    await context.close();
  });
});

describe("visual lessons", () => {
  it("draws a stored lesson in the lesson window", async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
    const lesson = {
      title: "Levers",
      language: "en-IN",
      steps: ["A lever turns about its pivot.", "Effort times distance balances the load."],
      drawings: [
        { type: "line", points: [[0, 100], [400, 100]], x: 0, y: 100, r: 30, label: "beam", color: "#dc2626", step: 1 },
        { type: "polygon", points: [[190, 100], [210, 100], [200, 130]], x: 190, y: 100, r: 30, label: "pivot", color: "#1d4ed8", step: 2 },
      ],
      scene3d: null,
      presentation: null,
      study: null,
    };
    const page = await context.newPage();
    await page.addInitScript((l) => localStorage.setItem("visual-1700000000000", JSON.stringify({ question: "explain levers", result: l })), lesson);
    // Every state the lesson passes through, recorded by the page itself: a
    // narration that cannot play here goes from buffering to error within a
    // frame, too quickly for a test that looks from outside.
    await page.addInitScript(() => {
      window.__lessonStates = [];
      new MutationObserver(() => {
        const s = document.querySelector("[data-lesson-view]")?.getAttribute("data-lesson-state");
        if (s && window.__lessonStates.at(-1) !== s) window.__lessonStates.push(s);
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-lesson-state"] });
    });
    await page.goto(`${app.url}/index.html?panel=visual-lesson&id=visual-1700000000000`);
    await page.locator("[data-lesson-title]").waitFor();
    assert.equal(await page.locator("[data-lesson-title]").innerText(), "Levers");
    // The board shows both steps complete before playing: some pixels are red.
    const red = await page.locator("canvas[data-board]").evaluate((c) => {
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 180 && d[i + 1] < 80 && d[i + 2] < 80) n++;
      return n;
    });
    assert.ok(red > 50, `the beam is drawn (${red} red pixels)`);
    await page.getByRole("button", { name: "Play" }).click();
    // The narration was asked for; it plays, or (with no voice on this
    // machine) the lesson says why it cannot.
    await until(async () => (await page.evaluate(() => window.__lessonStates)).includes("buffering"), { what: "the narration asked for" });
    const settled = await until(async () => {
      const states = await page.evaluate(() => window.__lessonStates);
      return ["playing", "finished", "error"].includes(states.at(-1)) ? states.at(-1) : null;
    }, { what: "the narration playing or failing", timeout: 30_000 });
    if (settled === "error") assert.notEqual((await page.locator(".elvy-error[role='alert']").innerText()).trim(), "");
    await context.close();
  });
});

describe("a lesson in 3D", () => {
  it("turns to the 3D board, draws the parts, pulls them apart and picks one", async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
    const part = (id, label, shape, position, color, extra = {}) => ({ id, shape, parentId: null, axis: "y", label, position, size: [120, 40, 120], points: [], rotation: [0, 0, 0], color, opacity: 1, step: 1, motion: null, keyframes: [], ...extra });
    const lesson = {
      title: "Wheel and axle",
      language: "en-IN",
      steps: ["The wheel turns the axle."],
      drawings: [{ type: "circle", points: [], x: 100, y: 100, r: 40, label: "wheel", color: "#1d4ed8", step: 1 }],
      scene3d: {
        parts: [
          part("wheel", "Wheel", "cylinder", [0, 0, 0], "#dc2626", { motion: { kind: "rotate", axis: "y", amount: 1, period: 4 } }),
          part("axle", "Axle", "box", [0, 0, 0], "#1d4ed8", { size: [20, 200, 20], parentId: "wheel" }),
        ],
      },
      presentation: null,
      study: { view: "3D", pages: [{ question: "What does the axle do?", answer: "It turns with the wheel.", finalAnswer: "", firstStep: 1, lastStep: 1, sourceIds: [], sources: [] }] },
    };
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.addInitScript((l) => {
      localStorage.setItem("visual-1700000000001", JSON.stringify({ question: "show the wheel in 3d", result: l }));
      // The teaching context the hold that asked for the lesson left.
      localStorage.setItem("zem.holdit.visual.session.owner", "guest");
      localStorage.setItem("zem.holdit.visual.session", "s-wheel");
      localStorage.setItem("zem.holdit.visual.context", JSON.stringify({ question: "show the wheel in 3d", result: l, sessionId: "s-wheel", turns: [], selectedPart: null, activePage: 0, updatedAt: 1 }));
    }, lesson);
    await page.goto(`${app.url}/index.html?panel=visual-lesson&id=visual-1700000000001`);
    await page.locator("[data-lesson-title]").waitFor();
    // A 3D study page opens on the 3D board.
    assert.equal(await page.getByRole("button", { name: "3D" }).getAttribute("aria-pressed"), "true");
    const board = page.locator("canvas[data-board='3d']");
    const problem = page.locator("[data-lesson-view] [role='alert']");
    await until(async () => (await board.count()) > 0 || (await problem.count()) > 0, { what: "the 3D board or its reason", timeout: 30_000 });
    if (await problem.count()) {
      // A display without WebGL says so instead of drawing nothing.
      assert.equal(await problem.innerText(), "This display offers no WebGL, so the 3D board cannot be drawn here.");
    } else {
      const reds = () =>
        board.evaluate((c) => {
          const probe = document.createElement("canvas");
          probe.width = c.width;
          probe.height = c.height;
          const g = probe.getContext("2d");
          g.drawImage(c, 0, 0);
          const d = g.getImageData(0, 0, c.width, c.height).data;
          let n = 0;
          for (let i = 0; i < d.length; i += 4) if (d[i] > 120 && d[i + 1] < 70 && d[i + 2] < 70) n++;
          return n;
        });
      await until(async () => (await reds()) > 200, { what: "the red wheel drawn", timeout: 20_000 });
      await page.getByRole("slider", { name: "Explode the parts" }).fill("1");
      await page.getByRole("combobox", { name: "Part" }).selectOption("axle");
      await page.locator("[data-part-notes]").waitFor();
      assert.equal(await page.locator("[data-part-notes]").innerText(), "Axle");
      // A follow-up question is asked about the picked part.
      const selectedPart = () => page.evaluate(() => JSON.parse(localStorage.getItem("zem.holdit.visual.context")).selectedPart);
      await until(async () => (await selectedPart())?.id === "axle", { what: "the picked part in the teaching context" });
      assert.deepEqual(await selectedPart(), { id: "axle", label: "Axle" });
      // Isolating the axle hides the red wheel; turning it off brings it back.
      await page.getByRole("checkbox", { name: "Isolate the selected part" }).check();
      await until(async () => (await reds()) < 20, { what: "the wheel hidden", timeout: 20_000 });
      await page.getByRole("checkbox", { name: "Isolate the selected part" }).uncheck();
      await until(async () => (await reds()) > 200, { what: "the wheel shown again", timeout: 20_000 });
    }
    await page.getByRole("button", { name: "2D" }).click();
    assert.equal(await page.locator("canvas[data-board='2d']").isVisible(), true);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// Hands the overlay a lesson as the companion's bus does, again until the
// page is listening.
async function deliverLesson(page, question, result) {
  await until(
    async () => {
      if (await page.locator("[data-lesson-view]").count()) return true;
      bridge.emit("elvy:visual:overlay", { question, result, bbox: null, autoplay: false });
      return false;
    },
    { what: "the lesson on the overlay", interval: 500 },
  );
}

describe("a lesson over the desktop", () => {
  it("takes the mouse only over its controls while shown, and gives it back when closed", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const { page } = await panel(context, "elvy-screen-guide");
    const result = {
      title: "Pulleys",
      language: "en-IN",
      steps: ["A pulley changes the direction of a force."],
      drawings: [{ type: "circle", points: [], x: 100, y: 100, r: 40, label: "wheel", color: "#1d4ed8", step: 1 }],
      scene3d: null,
      presentation: null,
      study: null,
    };
    const regions = async () => (await page.evaluate(() => window.__zemWindowCalls ?? [])).filter(([cmd]) => cmd === "elvy_overlay_set_input_regions").map(([, a]) => a.regions);
    await deliverLesson(page, "pulleys", result);
    await until(async () => (await regions()).some((r) => r.length > 0), { what: "the lesson's input regions" });
    const shown = (await regions()).filter((r) => r.length).at(-1);
    assert.ok(shown.length <= 128 && shown.every((r) => r.width >= 8 && r.height >= 8));
    await page.getByRole("button", { name: "Close drawing" }).click();
    await until(async () => {
      const all = await regions();
      return all.at(-1)?.length === 0;
    }, { what: "the empty list on close" });
    assert.equal(await page.locator("[data-lesson-view]").count(), 0);
    await context.close();
  });

  it("sends a photo to the local 3D runtime, which says what it needs, and keeps the illustration", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const { page } = await panel(context, "elvy-screen-guide");
    const part = { id: "drum", shape: "cylinder", parentId: null, axis: "y", label: "Drum", position: [0, 0, 0], size: [120, 40, 120], points: [], rotation: [0, 0, 0], color: "#dc2626", opacity: 1, step: 1, motion: null, keyframes: [] };
    const result = {
      title: "Winch",
      language: "en-IN",
      steps: ["The drum winds the rope."],
      drawings: [{ type: "circle", points: [], x: 100, y: 100, r: 40, label: "drum", color: "#1d4ed8", step: 1 }],
      scene3d: { parts: [part] },
      presentation: null,
      study: null,
    };
    await deliverLesson(page, "a winch", result);
    await page.getByRole("button", { name: "3D", exact: true }).click();
    const photo = page.getByLabel("Make a local 3D model from a photo");
    // The smallest PNG: one white pixel.
    const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4//8/AAX+Av4N70a4AAAAAElFTkSuQmCC", "base64");
    await photo.setInputFiles({ name: "winch.png", mimeType: "image/png", buffer: png });
    const status = page.locator("[data-model-status]");
    await until(async () => (await status.count()) > 0 && !(await status.innerText()).startsWith("Starting"), { what: "the local job's answer", timeout: 20_000 });
    assert.equal(await status.innerText(), "Configure the existing local 3D runtime in Rudadozi DI settings first");
    assert.equal(await photo.count(), 1, "the photo button is back");
    assert.equal(await page.locator("[data-lesson-title]").innerText(), "Winch");

    // A runtime that reports a stage and then works on: its line shows as the
    // job's progress, and Cancel ends the job and keeps the illustration.
    const runtime = await mkdtemp(join(tmpdir(), "zem-local3d-"));
    await mkdir(join(runtime, "code", "tsr"), { recursive: true });
    await mkdir(join(runtime, "weights"));
    await writeFile(join(runtime, "code", "tsr", "system.py"), "");
    await writeFile(join(runtime, "weights", "config.yaml"), "");
    await writeFile(join(runtime, "weights", "model.ckpt"), "");
    await writeFile(join(runtime, "python"), "#!/bin/sh\necho 'Reading the photo'\nexec sleep 60\n", { mode: 0o755 });
    await bridge.invoke("teaching_local_configure", { config: { python: join(runtime, "python"), root: join(runtime, "code"), weights: join(runtime, "weights") } });
    await photo.setInputFiles({ name: "winch.png", mimeType: "image/png", buffer: png });
    await until(async () => (await status.innerText().catch(() => "")) === "Reading the photo", { what: "the job's progress line", timeout: 20_000 });
    await page.getByRole("button", { name: "Cancel local 3D" }).click();
    assert.equal(await status.innerText(), "Local 3D job cancelled · showing generated illustration");
    await until(async () => (await photo.count()) === 1, { what: "the photo button back" });
    assert.equal(await page.locator("[data-lesson-title]").innerText(), "Winch");

    // A runtime that prints without pause, starts a helper that leaves its
    // session with a cleared environment and keeps the output open, writes
    // the model and ends: the model is shown, the helper is gone with the
    // job, and the page got the progress at a bounded rate, not every line.
    await writeFile(join(runtime, "model.glb"), triangleGlb());
    const helperPid = join(runtime, "helper.pid");
    await writeFile(
      join(runtime, "python"),
      [
        "#!/bin/sh",
        'i=0; while [ $i -lt 20000 ]; do echo "layer $i"; i=$((i+1)); done',
        `setsid env -i /bin/sh -c 'echo $$ > "$0"; exec /bin/sleep 600' '${helperPid}' &`,
        `while [ ! -s '${helperPid}' ]; do sleep 0.05; done`,
        "echo 'Model written'",
        `cp '${join(runtime, "model.glb")}' "$3"`,
        "",
      ].join("\n"),
      { mode: 0o755 },
    );
    const before = bridge.state.events["teaching:local-progress"] ?? 0;
    await photo.setInputFiles({ name: "winch.png", mimeType: "image/png", buffer: png });
    await until(async () => (await status.innerText().catch(() => "")).startsWith("Local exterior saved: "), { what: "the model from the local job", timeout: 30_000 });
    const helper = Number((await readFile(helperPid, "utf8")).trim());
    assert.ok(helper > 1);
    assert.ok(!running(helper), "the helper outlived the job");
    const sent = (bridge.state.events["teaching:local-progress"] ?? 0) - before;
    assert.ok(sent >= 1 && sent < 200, `${sent} progress events for 20,001 lines`);
    await context.close();
    await rm(runtime, { recursive: true, force: true });
  });
});

// The smallest GLB that has geometry: one triangle.
function triangleGlb() {
  const bin = Buffer.alloc(36);
  [0, 0, 0, 1, 0, 0, 0, 1, 0].forEach((v, i) => bin.writeFloatLE(v, i * 4));
  const description = {
    asset: { version: "2.0" },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 } }] }],
    buffers: [{ byteLength: 36 }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: 36 }],
    accessors: [{ bufferView: 0, componentType: 5126, count: 3, type: "VEC3", min: [0, 0, 0], max: [1, 1, 0] }],
  };
  let json = Buffer.from(JSON.stringify(description));
  json = Buffer.concat([json, Buffer.alloc((4 - (json.length % 4)) % 4, 0x20)]);
  const head = Buffer.alloc(12);
  head.write("glTF", 0, "ascii");
  head.writeUInt32LE(2, 4);
  head.writeUInt32LE(12 + 8 + json.length + 8 + bin.length, 8);
  const chunk = (type, data) => {
    const h = Buffer.alloc(8);
    h.writeUInt32LE(data.length, 0);
    h.writeUInt32LE(type, 4);
    return Buffer.concat([h, data]);
  };
  return Buffer.concat([head, chunk(0x4e4f534a, json), chunk(0x004e4942, bin)]);
}

// Running, not a zombie waiting to be reaped.
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

describe("music", () => {
  it("opens nothing until the user approves, then opens the Spotify search", async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 } });
    const { page } = await panel(context, "elvy-companion-popup");
    bridge.emit("elvy:music:shelf:open", null);
    await page.locator("[data-elvy-surface='music']").waitFor();
    await page.getByRole("textbox", { name: "Song or artist" }).fill("naatu naatu");
    await page.getByRole("button", { name: "Play", exact: true }).click();
    await page.getByRole("alertdialog", { name: "Approve this action?" }).waitFor();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(calls("companion_open_media_url").length, 0, "nothing opened before the approval");
    await page.getByRole("button", { name: "Approve", exact: true }).click();
    await until(() => calls("companion_open_media_url").length > 0, { what: "the media link" });
    assert.equal(calls("companion_open_media_url")[0].args.url, "spotify:search:naatu%20naatu");
    await context.close();
  });
});
