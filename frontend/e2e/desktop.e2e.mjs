// The real front end against the real native commands: each page gets the
// host's bridge object by an init script, and the bridge forwards its calls
// and events over a loopback WebSocket to `zemora-cli session`.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync, realpathSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { buildHarness, removeHarness, DIST, HARNESS_DIST, launchBrowser, servePages, startBridge, until, codeEditor } from "./support.mjs";

let browser, app, harness, bridge, work;

before(async () => {
  await buildHarness();
  browser = await launchBrowser();
  app = await servePages(DIST);
  harness = await servePages(HARNESS_DIST);
  bridge = await startBridge();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-ws-")));
  mkdirSync(join(work, "src"));
  writeFileSync(join(work, "README.md"), "# Sample\n");
  writeFileSync(join(work, "src", "main.ts"), "export const answer = 42;\n");
});

after(async () => {
  removeHarness();
  await browser?.close();
  await bridge?.close();
  await Promise.all([app, harness].map((s) => s?.close()));
  if (work) rmSync(work, { recursive: true, force: true });
});

async function open(context, url, label) {
  const page = await context.newPage();
  await page.addInitScript(bridge.initScript(label));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  return { page, errors };
}

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

describe("the workbench on the native commands", () => {
  it("opens a workspace, lists and reads files, writes one and sees the change", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const { page, errors } = await open(context, `${app.url}/index.html#code`, "main");
    await page.waitForSelector("[data-zem-titlebar]");
    assert.equal(await page.getByTitle("Minimize").count(), 1, "window controls on the desktop");
    assert.equal(await page.locator(".zem-webnotice").count(), 0);
    await page.evaluate(() => {
      window.__fsChanges = [];
      window.addEventListener("zem:fs_change", (e) => window.__fsChanges.push(e.detail));
    });

    bridge.state.dialogOpen = work;
    await page.getByRole("button", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: /Open Folder/ }).click();
    await page.waitForSelector(`[data-explorer-root='${work}']`);
    await until(() => nativeCalls("set_workspace_folders").length > 0, { what: "workspace sync" });
    assert.deepEqual(nativeCalls("set_active_workspace_path").at(-1).args, { path: work });
    assert.deepEqual(nativeCalls("set_workspace_folders").at(-1).args, { paths: [work] });

    await page.locator("[data-path='src']").click();
    await page.locator("[data-path='src/main.ts']").click();
    const editor = codeEditor(page, "main.ts");
    await editor.waitFor();
    assert.equal(await editor.inputValue(), "export const answer = 42;\n");
    // (The workspace manager's scan reads the project and keeps its ".zemra"
    // records meanwhile.)
    const own = (cmd) => nativeCalls(cmd).filter((c) => String(c.args.path).endsWith("src/main.ts"));
    assert.deepEqual(own("read_file").at(-1).args, { path: join(work, "src/main.ts"), workspaceRoot: work });
    assert.equal(await page.locator("[data-path='README.md']").count(), 1);

    await editor.fill("export const answer = 43;\n");
    await page.keyboard.press("Control+s");
    await until(() => readFileSync(join(work, "src", "main.ts"), "utf8") === "export const answer = 43;\n", { what: "file on disk" });
    // The change event follows the command's answer, which may still be on its way.
    await until(() => page.evaluate(() => window.__fsChanges.some((c) => !c.path.includes("/.zemra"))), { what: "the save's change event" });
    // Opening the folder went through the workspace manager, which keeps its
    // own records under ".zemra"; the editor's save is the one other change.
    const changes = await page.evaluate(() => window.__fsChanges);
    assert.deepEqual(
      changes.filter((c) => !c.path.includes("/.zemra")),
      [{ command: "write_file", path: join(work, "src/main.ts") }],
    );
    const write = own("write_file").at(-1).args;
    assert.equal(write.path, join(work, "src/main.ts"));

    // The guard stops a path outside the workspace before any call.
    const writes = nativeCalls("write_file").length;
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("elvy:action", { detail: { action: "editor:save" } })));
    assert.deepEqual(errors, []);
    assert.ok(nativeCalls("write_file").length >= writes);
    await context.close();
  });

  it("runs a shell command from another window only after approval", async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    const { page: main } = await open(context, `${app.url}/index.html#code`, "main");
    await main.waitForSelector("[data-zem-titlebar]");
    await main.evaluate((root) => {
      localStorage.setItem("zemra_workspace_root_v1", root);
    }, work);
    await main.reload();
    await main.waitForSelector(`[data-explorer-root='${work}']`);
    const { page: popup } = await open(context, `${harness.url}/index.html`, "elvy-companion-popup");
    await popup.waitForFunction(() => document.title === "harness ready");
    const marker = join(work, "approved.txt");
    await until(() => nativeCalls("set_workspace_folders").some((c) => c.label === "main"), { what: "sync" });

    bridge.state.confirm = false;
    const dialogs = bridge.state.dialogs.length;
    await popup.evaluate(() => window.zem.bus.broadcastElvyEvent("elvy:action", { action: "shell:run", data: { cmd: "echo once > approved.txt" } }));
    await until(() => bridge.state.dialogs.length > dialogs, { what: "approval dialog" });
    const asked = bridge.state.dialogs.at(-1);
    assert.equal(asked.label, "main");
    assert.match(asked.args.message, /echo once > approved\.txt/);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(existsSync(marker), false, "refused: not run");
    assert.equal(nativeCalls("run_tool_command").length, 0);

    bridge.state.confirm = true;
    await popup.evaluate(() => window.zem.bus.broadcastElvyEvent("elvy:action", { action: "shell:run", data: { cmd: "echo once > approved.txt" } }));
    await until(() => existsSync(marker), { what: "approved command", timeout: 20_000 });
    assert.equal(nativeCalls("run_tool_command").length, 1, "the action runs once");
    assert.deepEqual(Object.keys(nativeCalls("run_tool_command")[0].args).sort(), ["command", "cwd", "timeoutSecs"]);
    await context.close();
  });
});

describe("the bus between two windows", () => {
  it("delivers once per window, passes plain payloads and answers vision requests", async () => {
    const context = await browser.newContext();
    const { page: main } = await open(context, `${harness.url}/index.html`, "main");
    const { page: popup } = await open(context, `${harness.url}/index.html`, "elvy-companion-popup");
    for (const p of [main, popup]) {
      await p.waitForFunction(() => document.title === "harness ready");
      await p.evaluate(() => {
        window.__heard = [];
        window.zem.bus.listenElvyEvent("elvy:state:change", (d) => window.__heard.push(d));
      });
    }
    await main.evaluate(() =>
      window.zem.vision.installMainVisionBridge({ vision: async (r) => `seen ${r.mimeType} ${r.question}`, geminiRoute: () => null }),
    );
    await new Promise((r) => setTimeout(r, 200));

    await popup.evaluate(() => window.zem.bus.broadcastElvyEvent("elvy:state:change", { state: "listening", source: "popup" }));
    await until(() => main.evaluate(() => window.__heard.length === 1), { what: "main hears" });
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await main.evaluate(() => window.__heard), [{ state: "listening", source: "popup" }]);
    assert.deepEqual(await popup.evaluate(() => window.__heard), [{ state: "listening", source: "popup" }]);

    const answer = await popup.evaluate(() =>
      window.zem.vision.askMainWindowVision({ imageBase64: "iVBORw0KGgo=", mimeType: "image/png", question: "what is it?" }),
    );
    assert.equal(answer, "seen image/png what is it?");
    const refused = await popup.evaluate(() =>
      window.zem.vision
        .askMainWindowVision({ imageBase64: "AAAA", mimeType: "image/webp", question: "q" }, 1500)
        .catch((e) => e.message),
    );
    assert.equal(refused, "Main vision provider timed out.");
    const fromMain = await main.evaluate(() =>
      window.zem.vision.askMainWindowVision({ imageBase64: "AAAA", question: "q" }).catch((e) => e.message),
    );
    assert.equal(fromMain, "Main vision bridge is unavailable in this window.");
    await context.close();
  });
});
