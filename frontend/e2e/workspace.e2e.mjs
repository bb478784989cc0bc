// Choosing a workspace in the front end moves the native guard with it: the
// real workspace manager in Chromium, the real commands in
// `zemora-cli session` behind the loopback bridge.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { buildHarness, removeHarness, HARNESS_DIST, launchBrowser, servePages, startBridge, until } from "./support.mjs";

let browser, harness, bridge, base;

before(async () => {
  await buildHarness();
  browser = await launchBrowser();
  harness = await servePages(HARNESS_DIST);
  bridge = await startBridge();
  base = realpathSync(mkdtempSync(join(tmpdir(), "zem-guard-")));
  for (const d of ["first", "first/src", "first/server", "second", "outside"]) mkdirSync(join(base, d));
  // A small full-stack project for the scan.
  writeFileSync(
    join(base, "first", "package.json"),
    JSON.stringify({ name: "shop", scripts: { dev: "vite", build: "vite build" }, dependencies: { react: "19", express: "4" } }),
  );
  writeFileSync(join(base, "first", "vite.config.ts"), "export default {};\n");
  writeFileSync(join(base, "first", "pnpm-lock.yaml"), "lockfileVersion: 9\n");
});

after(async () => {
  removeHarness();
  await browser?.close();
  await bridge?.close();
  await harness?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

const calls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);

describe("the native guard follows the chosen workspace", () => {
  it("admits writes inside the chosen folder only, and full control lifts it", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(bridge.initScript("main"));
    await page.goto(`${harness.url}/index.html`);
    await page.waitForFunction(() => document.title === "harness ready");
    // Writes go straight to the native command: the front end's own guard
    // stays out of the way, so what refuses is the native side.
    const write = (path, content = "x") =>
      page.evaluate(
        ([p, c]) => window.zem.invoke.invokeDirect("write_file", { path: p, content: c }).then(() => "ok", (e) => String(e)),
        [path, content],
      );

    const first = join(base, "first");
    bridge.state.dialogOpen = first;
    assert.equal(await page.evaluate(() => window.zem.workspaceManager.openFolderPicker()), first);
    assert.equal(bridge.state.dialogs.at(-1).args.title, "Select Workspace");
    assert.deepEqual(calls("set_active_workspace_path").at(-1).args, { path: first });
    assert.deepEqual(calls("set_workspace_folders").at(-1).args, { paths: [first] });
    // The scan ran over the real tree through the native commands.
    const record = JSON.parse(readFileSync(join(first, ".zemra", "workspace.json"), "utf8"));
    assert.equal(record.root, first);
    assert.equal(record.type, "full-stack");
    assert.deepEqual(record.stack, ["React", "Vite", "Express"]);
    assert.equal(record.packageManager, "pnpm");
    assert.equal(record.suggestedRunCommand, "npm run dev");
    for (const f of ["prompts.json", "engineer-history.json", "autofix-history.json", "preview.json"]) assert.ok(existsSync(join(first, ".zemra", f)), f);

    assert.equal(await write(join(first, "inside.txt"), "kept"), "ok");
    const outside = join(base, "outside", "note.txt");
    assert.match(await write(outside), /^Blocked .* is outside active workspace /);
    assert.equal(existsSync(outside), false);

    // Another workspace becomes the root; the first stays one of its
    // folders until it is removed, and then the guard refuses it too.
    const second = join(base, "second");
    await page.evaluate((p) => window.zem.workspaceManager.openByPath(p), second);
    assert.deepEqual(calls("set_active_workspace_path").at(-1).args, { path: second });
    assert.deepEqual(calls("set_workspace_folders").at(-1).args, { paths: [second, first] });
    assert.equal(await write(join(second, "here.txt")), "ok");
    assert.equal(await write(join(first, "still.txt")), "ok");
    await page.evaluate((p) => window.zem.workspaceManager.removeFolderFromWorkspace(p), first);
    await page.evaluate(() => window.zem.workspace.syncActiveWorkspaceBackend());
    assert.deepEqual(calls("set_workspace_folders").at(-1).args, { paths: [second] });
    assert.match(await write(join(first, "late.txt")), new RegExp(`^Blocked .* is outside active workspace ${second}`));
    assert.equal(existsSync(join(first, "late.txt")), false);
    assert.equal(readFileSync(join(first, "inside.txt"), "utf8"), "kept");

    // Full System Mode switches the native flag; Safe Mode switches it back.
    await page.evaluate(() => window.zem.security.commitSystemControlMode("full", window.zem.security.ACKNOWLEDGEMENT));
    assert.deepEqual(calls("set_full_control_enabled").at(-1).args, { enabled: true });
    assert.equal(await write(outside, "full"), "ok");
    await page.evaluate(() => window.zem.security.commitSystemControlMode("safe"));
    assert.match(await write(outside), /^Blocked /);
    assert.equal(readFileSync(outside, "utf8"), "full");
    await until(() => calls("set_full_control_enabled").length >= 3, { what: "mode sync" });
    await context.close();
  });
});
