// The core workspace and the project builder in the real front end on the
// native commands (desktop emulation), against a fake product API on
// loopback: the map with the service's status, markup from the service
// kept as text, the local fallback when the service is down, approval-gated
// runs, vault saves that fail closed, and a CRM request that writes nothing
// until each file is approved.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, initScriptWithStore, launchBrowser, recordingServer, seedSignedIn, servePages, startBridge, until, withHostStore } from "./support.mjs";

const HOSTILE = "<img src=x onerror=window.__pwned=1>";

let browser, app, bridge, api, work;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-builder-")));
  api = await recordingServer(({ method, path }) => {
    if (method === "GET" && path === "/api/core/graph") {
      return {
        status: 200,
        body: { tenantId: "t-e2e", nodes: [{ id: "sales", health: "ready", summary: `Pipeline from core ${HOSTILE}` }, { id: "memory", health: "degraded" }], adapters: { crm: { status: "ready" } }, policies: [] },
      };
    }
    if (method === "POST" && path === "/api/core/runs") return { status: 200, body: { run: { id: "run-e2e-1", status: "completed", result: { summary: "Pipeline summarized by core." } } } };
    return { status: 404, body: { error: "not found" } };
  });
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await api?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function page(apiBase, hash) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  // A guest session: the product API is set, but these tests are not about signing in.
  await context.addInitScript((base) => {
    window.__ZEMORA_CONFIG__ = { apiBase: base };
    localStorage.setItem("zem-auth-guest", "1");
  }, apiBase);
  const p = await context.newPage();
  await p.addInitScript(bridge.initScript("main"));
  const errors = [];
  p.on("pageerror", (e) => errors.push(String(e)));
  await p.goto(`${app.url}/index.html#${hash}`);
  return { page: p, errors };
}

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);
// Writes of the project's own files; the workspace's state under .zemra is
// saved on its own schedule.
const projectWrites = () => nativeCalls("write_file").filter((c) => !String(c.args?.path ?? "").includes("/.zemra/"));

describe("the core workspace", () => {
  it("shows the service's status, keeps its markup as text and runs the sales node", async () => {
    const { page: p, errors } = await page(api.url, "core");
    await p.getByText("Core connected").waitFor();
    assert.ok(await p.locator("[data-core-node='company_brain']").isVisible(), "the root is on the map");
    assert.ok((await p.locator("[data-core-node]").count()) >= 17, "the first ring is on the map");

    await p.getByLabel("Core command").fill("/core summarize the sales pipeline");
    await p.getByRole("button", { name: "Send" }).click();
    await p.waitForSelector("[data-core-selected='sales']");
    await p.waitForSelector("[data-core-last-run='completed']");
    const run = api.requests.find((r) => r.method === "POST" && r.path === "/api/core/runs");
    assert.ok(run, "the run went to the core service");
    assert.deepEqual(
      (({ departmentId, mode, capabilityId }) => ({ departmentId, mode, capabilityId }))(JSON.parse(run.body)),
      { departmentId: "sales", mode: "summarize", capabilityId: "pipeline_summary" },
    );
    assert.match(await p.locator("[data-core-last-run]").innerText(), /Pipeline summarized by core\./);

    // The service's text is shown, as text.
    await p.getByText(`Pipeline from core ${HOSTILE}`).first().waitFor();
    assert.equal(await p.locator("img[src='x']").count(), 0);
    assert.equal(await p.evaluate(() => window.__pwned), undefined);

    // Opening a place only selects it.
    const runs = api.requests.filter((r) => r.path === "/api/core/runs").length;
    await p.getByLabel("Core command").fill("/core open the finance department");
    await p.getByRole("button", { name: "Send" }).click();
    await p.waitForSelector("[data-core-selected='finance']");
    assert.equal(api.requests.filter((r) => r.path === "/api/core/runs").length, runs, "navigation starts no run");
    assert.deepEqual(errors, []);
    await p.context().close();
  });

  it("falls back to the local graph when the service is down; a publish task waits for approval", async () => {
    const down = await recordingServer(() => ({ status: 503, body: { error: "Core is resting" } }));
    const { page: p, errors } = await page(down.url, "core");
    await p.getByText("Core local").waitFor();
    assert.equal(await p.locator("[data-core-source]").getAttribute("title"), "Core is resting");
    await p.getByLabel("Core command").fill("/core publish the sales update to customers");
    await p.getByRole("button", { name: "Send" }).click();
    await p.waitForSelector("[data-core-last-run='approval_required']");
    assert.match(await p.locator("[data-core-last-run]").innerText(), /Core API unavailable \(Core is resting\)/);
    const traces = await p.evaluate(() => JSON.parse(localStorage.getItem("zemra.aiCore.traces") || "[]"));
    assert.equal(traces[0].status, "approval_required");
    assert.equal(traces[0].approvals.length, 1);
    assert.deepEqual(errors, []);
    await p.context().close();
    await down.close();
  });

  it("saves an approved vault note once; the second apply of the same preview conflicts", async () => {
    const { page: p, errors } = await page(api.url, "core");
    await p.getByText("Core connected").waitFor();
    await p.getByRole("tab", { name: "Vault" }).click();
    await p.getByLabel("Title", { exact: true }).fill(`Q3 ${HOSTILE} plan`);
    await p.getByLabel("Body", { exact: true }).fill("Claim: the pipeline doubled.\nSee [[Sales brief]].");
    await p.getByRole("button", { name: "Preview save" }).click();
    await p.waitForSelector("[data-vault-preview]");
    await p.getByRole("button", { name: "Approve and save" }).click();
    await p.getByText("Saved wiki/concepts/q3-img-src-x-onerror-window-pwned-1-plan.md").waitFor();
    await p.locator("[data-vault-notes]").getByText(`Q3 ${HOSTILE} plan`).waitFor();
    assert.equal(await p.locator("img[src='x']").count(), 0);

    await p.getByRole("button", { name: "Approve and save" }).click();
    await p.getByText("Core Vault conflict for wiki/concepts/q3-img-src-x-onerror-window-pwned-1-plan.md. Re-preview before applying.").waitFor();
    const stored = await p.evaluate(() => JSON.parse(localStorage.getItem("zemra.core.vault.v1")));
    assert.equal(stored.notes.length, 1);
    const approvals = await p.evaluate(() => JSON.parse(localStorage.getItem("zemra.core.ownerApprovals.v1")));
    assert.match(approvals.approvals[0].scopeHash, /^sha256-[0-9a-f]{64}$/);
    assert.equal(await p.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
    await p.context().close();
  });

  it("maps the vault on a canvas: sources and notes with their links, kept across a reload", async () => {
    const { page: p, errors } = await page(api.url, "core");
    await p.getByText("Core connected").waitFor();
    await p.getByRole("tab", { name: "Vault" }).click();
    const message = p.locator("[data-vault-message]");

    await p.getByText("Capture a source").click();
    await p.getByLabel("Source title").fill("Q3 export");
    await p.getByLabel("Source locator").fill("https://example.org/q3");
    await p.getByLabel("Source authority").selectOption("official");
    await p.getByLabel("Source content").fill("Pipeline rows for the quarter.");
    await p.getByRole("button", { name: "Preview capture" }).click();
    await p.getByRole("button", { name: "Approve and save" }).click();
    await message.getByText("Saved wiki/sources/q3-export.md").waitFor();

    await p.getByLabel("Title", { exact: true }).fill(`Sales ${HOSTILE} plan`);
    await p.getByLabel("Body", { exact: true }).fill("Built on [[Q3 export]].");
    await p.getByRole("button", { name: "Preview save" }).click();
    await p.getByRole("button", { name: "Approve and save" }).click();
    await message.getByText("Saved", { exact: false }).filter({ hasText: "plan.md" }).waitFor();

    await p.getByText("Canvas maps (0)").click();
    await p.getByLabel("Canvas title").fill("Board map");
    await p.getByRole("button", { name: "Make canvas map" }).click();
    await message.getByText('Canvas map "Board map" made: 2 notes, 1 sources.').waitFor();
    const map = p.getByRole("img", { name: "Board map" });
    await map.waitFor();
    assert.equal(await map.locator("[data-vault-canvas-node='source']").count(), 1);
    assert.equal(await map.locator("[data-vault-canvas-node='note']").count(), 2);
    assert.equal(await map.locator("[data-vault-canvas-edge='links']").count(), 1, "the plan links to the source's note");
    assert.equal(await map.locator("[data-vault-canvas-edge='supports']").count(), 2, "the source supports both notes that name it");
    assert.equal(await p.locator("img[src='x']").count(), 0, "a note title is drawn as text");

    await p.reload();
    await p.getByText("Core connected").waitFor();
    await p.getByRole("tab", { name: "Vault" }).click();
    await p.getByText("Canvas maps (1)").click();
    await p.getByRole("img", { name: "Board map" }).waitFor();
    const stored = await p.evaluate(() => JSON.parse(localStorage.getItem("zemra.core.vault.v1")));
    assert.equal(stored.canvases[0].format, "zemra.core-vault.canvas.v1");
    assert.equal(await p.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
    await p.context().close();
  });
});

// What the account service keeps of this account's runs (a reel the
// paired web application failed to render), or a failing read.
let sharedDiagnostics = { status: 200, body: { records: [] } };

describe("the diagnostics drawer", () => {
  let diag;
  before(async () => {
    diag = await recordingServer(({ method, path }) => {
      if (path === "/me") return { status: 200, body: { id: "u-diag", email: "d@example.org", name: "Dee", role: "user" } };
      if (method === "GET" && path === "/api/core/diagnostics") return sharedDiagnostics;
      if (method === "POST" && path === "/api/core/runs") return { status: 200, body: { run: { id: "run-diag-1", status: "completed", result: { summary: "Pipeline summarized by core." } } } };
      if (path === "/api/core/graph") return { status: 503, body: { error: "Core is resting" } };
      return { status: 404, body: { error: `no route ${path}` } };
    });
  });
  after(() => diag?.close());

  it("shows this device's runs and the account's by source and run, live, with the report and the first failure", async () => {
    const failedAt = Date.now() - 60_000;
    sharedDiagnostics = {
      status: 200,
      body: { records: [{ id: "srv-1", runId: "job-7", source: "corvanta", stage: "pc-reel-render", outcome: "failed", code: "RENDER_FAILED", at: failedAt }, { id: "srv-0", runId: "job-7", source: "corvanta", stage: "pc-reel-script", outcome: "progress", at: failedAt - 5_000 }] },
    };
    const context = await browser.newContext({ viewport: { width: 1400, height: 950 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.url });
    await withHostStore(context);
    await seedSignedIn(context, "diag-e2e-token", diag.url);
    await context.addInitScript(initScriptWithStore(bridge, "main"));
    const p = await context.newPage();
    const errors = [];
    p.on("pageerror", (e) => errors.push(String(e)));
    await p.goto(`${app.url}/index.html#core`);
    await p.getByText("Core local").waitFor({ timeout: 60_000 });
    await until(() => diag.requests.some((r) => r.path === "/me"), { what: "the account's profile read" });

    // The core's settings hold the autonomy setting too, the same as the profile's Security tab.
    const settings = p.getByRole("region", { name: "Core settings" });
    await settings.getByText("Autonomy").click();
    await settings.getByRole("region", { name: "System Control Mode" }).getByRole("button", { name: "Safe Mode" }).waitFor();
    const drawer = p.locator("[data-core-diagnostics]");
    await drawer.locator("summary").first().click();
    const corvanta = drawer.locator("[data-diagnostic-source='corvanta']");
    await corvanta.waitFor();
    assert.equal(await corvanta.locator("[data-diagnostic-status]").textContent(), "Degraded");
    const read = diag.requests.find((r) => r.method === "GET" && r.path === "/api/core/diagnostics");
    assert.equal(read.headers.authorization, "Bearer diag-e2e-token");

    // A run made while the drawer is open shows up in it.
    await p.getByLabel("Core command").fill("/core summarize the sales pipeline");
    await p.getByRole("button", { name: "Send" }).click();
    await p.waitForSelector("[data-core-last-run='completed']");
    const agent = drawer.locator("[data-diagnostic-source='agent']");
    await agent.waitFor();
    assert.equal(await agent.locator("[data-diagnostic-status]").textContent(), "Verified");
    assert.match(await agent.locator("summary").first().innerText(), /Zemora Code · Agent · Verified · 1 run/);
    assert.equal(await agent.getAttribute("open"), null, "sources start folded");

    await drawer.getByRole("button", { name: "Jump to first failure" }).click();
    await until(() => p.evaluate(() => document.activeElement?.getAttribute("data-diagnostic-record") === "srv-1"), { what: "focus on the failed record" });
    assert.notEqual(await corvanta.getAttribute("open"), null, "the failure's source opened");
    assert.match(await corvanta.locator("[data-diagnostic-record='srv-1']").innerText(), /pc-reel-render · failed · RENDER_FAILED · reported by the server/);

    await drawer.getByRole("button", { name: "Copy report" }).click();
    await drawer.getByText("Report copied.").waitFor();
    const report = await p.evaluate(() => navigator.clipboard.readText());
    assert.match(report, /^Zemora diagnostics report, /);
    assert.match(report, /Zemora Code · Agent: Verified\n  Run \S+\n    \S+ trace-result passed/);
    assert.match(report, /Corvanta: Degraded\n  Run job-7\n    \S+ pc-reel-script progress \(reported by the server\)\n    \S+ pc-reel-render failed \(code RENDER_FAILED, reported by the server\)/);
    assert.ok(!report.includes("diag-e2e-token"));

    // A failed read of the account's records is said.
    sharedDiagnostics = { status: 503, body: { error: "resting" } };
    await drawer.getByRole("button", { name: "Refresh" }).click();
    await drawer.getByRole("alert").getByText("The account's diagnostics could not be read: Diagnostics sync HTTP 503").waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the project builder", () => {
  it("turns a CRM request into proposals, diffs and exports, and writes only what is approved", async () => {
    const { page: p, errors } = await page(api.url, "code");
    await p.waitForSelector("[data-zem-titlebar]");
    bridge.state.dialogOpen = work;
    await p.getByRole("button", { name: "File", exact: true }).click();
    await p.getByRole("menuitem", { name: /Open Folder/ }).click();
    await p.waitForSelector(`[data-explorer-root='${work}']`);
    await until(() => nativeCalls("set_workspace_folders").length > 0, { what: "workspace sync" });

    await p.evaluate(() => (location.hash = "#website"));
    await p.getByRole("tab", { name: "Project builder" }).click();
    await p.getByLabel("Project request").fill("Build a CRM for a sales team");
    const writesBefore = projectWrites().length;
    await p.getByRole("button", { name: "Build proposal" }).click();
    await p.waitForSelector("[data-build-status='waiting_approval']");
    const paths = await p.locator("[data-proposal]").evaluateAll((els) => els.map((e) => e.getAttribute("data-proposal")));
    assert.deepEqual(paths, ["docs/architecture.md", "docs/tasks.md", "docs/project-spec.md", "src/App.jsx", "src/index.css", "server/index.js", "server/database/schema.sql"]);
    assert.equal(await p.locator("[data-proposal-status='approval_required']").count(), 7);
    assert.match(await p.locator("pre").first().innerText(), /\+\+\+ b\/docs\/architecture\.md/);
    for (const name of ["crm-for-a-sales-team-project-spec.pdf", "architecture.md", "tasks.md"]) assert.ok(await p.getByRole("button", { name: `Export ${name}` }).isVisible());
    assert.equal(projectWrites().length, writesBefore, "nothing written by the build");
    assert.equal(existsSync(join(work, "docs")), false);

    await p.getByRole("button", { name: "Write approved files" }).click();
    const prompt = p.getByRole("alertdialog");
    await prompt.waitFor();
    assert.match(await prompt.innerText(), /docs\/architecture\.md/);
    assert.equal(existsSync(join(work, "docs", "architecture.md")), false, "nothing written before approval");
    await prompt.getByRole("button", { name: "Approve", exact: true }).click();
    await until(() => existsSync(join(work, "docs", "architecture.md")), { what: "the approved file" });
    for (let i = 0; i < 6; i++) {
      await p.getByRole("alertdialog").getByRole("button", { name: "Deny", exact: true }).click();
    }
    await p.getByText("denied: server/index.js", { exact: false }).waitFor();
    assert.equal(existsSync(join(work, "server")), false, "denied files are not written");
    assert.equal(existsSync(join(work, "src", "App.jsx")), false);
    assert.deepEqual(errors, []);
    await p.context().close();
  });
});
