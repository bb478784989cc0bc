// The workflow editor in the real front end on the native commands (desktop
// emulation): nodes added and connected with the mouse and the keyboard, a
// manual run whose HTTP step reaches a fake server on loopback, the result
// in the inspector, a reload that keeps the flow, a typed secret that never
// reaches the stored library, and a run started from one node.
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fakeProvider.mjs";
import { addModelAccount, DIST, initScriptWithStore, launchBrowser, recordingServer, servePages, startBridge, until, withHostStore } from "./support.mjs";

let browser, app, bridge, service, fake, project;

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  fake = await startFakeProvider();
  project = realpathSync(mkdtempSync(join(tmpdir(), "zem-named-task-")));
  service = await recordingServer(({ method, path }) =>
    method === "GET" && path.startsWith("/v1/items")
      ? { status: 200, body: { greeting: "hello from loopback", count: 3 } }
      : method === "POST" && path === "/v1/echo"
        ? { status: 200, body: { echoed: true } }
        : { status: 404, body: { error: "not found" } },
  );
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await service?.close();
  await fake?.close();
  if (project) rmSync(project, { recursive: true, force: true });
});

async function open({ library, hash = "rudo", config } = {}) {
  const context = await browser.newContext({ viewport: { width: 1500, height: 920 } });
  if (config) await context.addInitScript((c) => (window.__ZEMORA_CONFIG__ = c), config);
  await context.addInitScript(() => localStorage.setItem("zem-auth-guest", "1"));
  if (library)
    await context.addInitScript((text) => {
      if (!localStorage.getItem("zemra.aiRudo.workflowLibrary.v1")) localStorage.setItem("zemra.aiRudo.workflowLibrary.v1", text);
    }, JSON.stringify(library));
  const store = await withHostStore(context);
  const p = await context.newPage();
  await p.addInitScript(initScriptWithStore(bridge, "main"));
  const errors = [];
  p.on("pageerror", (e) => errors.push(String(e)));
  await p.goto(`${app.url}/index.html#${hash}`);
  if (hash === "rudo") await p.getByRole("complementary", { name: "Node library" }).waitFor();
  return { page: p, errors, store };
}

const nodeBox = (p, label) => p.locator(".rudo-node", { has: p.locator(".rudo-node-title", { hasText: label }) });

// Clicks a node (with Control, adding it to the selection) until the canvas
// shows it selected: on a loaded machine the canvas can drop a click that
// lands while it re-renders, and a user simply clicks again.
async function selectNode(p, label, { add = false } = {}) {
  const box = nodeBox(p, label);
  await until(
    async () => {
      if (((await box.getAttribute("class")) ?? "").includes("rudo-node-selected")) return true;
      await box.click({ timeout: 2_000, ...(add ? { modifiers: ["Control"] } : {}) }).catch(() => {});
      return false;
    },
    { what: `${label} selected` },
  );
}

// Selects the node as a user does, waits for the inspector to show it, and
// reads its Output tab; a failure says what the inspector showed instead.
async function inspectOutput(p, label, expected) {
  await selectNode(p, label);
  await until(async () => (await p.getByLabel("Node label").inputValue()) === label, { what: `the inspector showing ${label}` });
  await p.getByRole("tab", { name: "Output" }).click();
  let shown = "";
  await until(
    async () => {
      shown = (await p.getByLabel("Node output").textContent({ timeout: 1_000 }).catch(() => "(no output view)")) ?? "";
      return expected.test(shown);
    },
    { timeout: 30_000, what: () => `${label}'s output to match ${expected}; it shows ${shown.slice(0, 300)}` },
  );
}

describe("the workflow editor", () => {
  it("builds, runs and keeps a flow with an HTTP step against a loopback server", async () => {
    const { page: p, errors, store } = await open();

    // A first start shows a ready flow; "New" gives an empty canvas.
    await p.locator(".rudo-root[data-rudo-workflow='daily-content-engine']").waitFor();
    assert.ok((await p.locator(".rudo-node").count()) > 1, "the starter flow has its nodes");
    await p.getByRole("toolbar", { name: "Workflow" }).getByRole("button", { name: "New" }).click();
    await until(async () => (await p.locator(".rudo-node").count()) === 0, { what: "an empty canvas" });

    await p.getByLabel("Workflow name").fill("Loopback check");
    // Mouse: the trigger. Keyboard: the HTTP step, found through the search box.
    await p.getByRole("button", { name: "Add Manual Trigger" }).click();
    await p.getByLabel("Search nodes and templates").fill("http request");
    await p.getByRole("button", { name: "Add HTTP Request" }).focus();
    await p.keyboard.press("Enter");
    await nodeBox(p, "HTTP Request").waitFor();
    assert.equal(await p.locator(".rudo-node").count(), 2);

    // The step went beside the selected trigger, connected to it.
    const [trigger, step] = await Promise.all([nodeBox(p, "Manual Trigger").boundingBox(), nodeBox(p, "HTTP Request").boundingBox()]);
    assert.ok(step.x > trigger.x + trigger.width && Math.abs(step.y - trigger.y) < 2, "placed to the right, on the same row");
    await p.locator(".react-flow__edge").first().waitFor({ state: "attached" });
    assert.equal(await p.locator(".react-flow__edge").count(), 1);

    // A connection is selected with a click and deleted.
    await p.mouse.click((trigger.x + trigger.width + step.x) / 2, trigger.y + trigger.height / 2);
    await p.getByRole("group", { name: "Connection" }).getByRole("button", { name: "Delete connection" }).click();
    await until(async () => (await p.locator(".react-flow__edge").count()) === 0, { what: "the connection deleted" });

    // Connect: the mouse presses connect on the trigger, the keyboard on the step.
    await p.getByRole("button", { name: "Connect Manual Trigger" }).click();
    await p.getByRole("button", { name: "Connect HTTP Request" }).focus();
    await p.keyboard.press("Enter");
    await p.locator(".react-flow__edge").first().waitFor({ state: "attached" });
    assert.equal(await p.locator(".react-flow__edge").count(), 1);

    // Configure the step: the address of the loopback service and a secret header.
    await selectNode(p, "HTTP Request");
    await p.getByLabel("URL", { exact: true }).fill(`${service.url}/v1/items`);
    await p.getByLabel("Headers (JSON)").fill('{"Authorization":"Bearer sk-e2e-never-stored-0001","X-Check":"1"}');

    await p.getByRole("toolbar", { name: "Workflow" }).getByRole("button", { name: "Run", exact: true }).click();
    await p.getByRole("log", { name: "Task log" }).getByText("Rudo completed.").waitFor({ timeout: 20_000 });
    const call = service.requests.find((r) => r.method === "GET" && r.path === "/v1/items");
    assert.ok(call, "the HTTP step reached the loopback server");
    assert.equal(call.headers.authorization, "Bearer sk-e2e-never-stored-0001", "the run itself carries the header");
    assert.equal(await nodeBox(p, "HTTP Request").getAttribute("data-status"), "done");

    await inspectOutput(p, "HTTP Request", /hello from loopback/);
    // The canvas still shows every node after the run, and the configured step is no longer "Setup Required".
    for (const label of ["Manual Trigger", "HTTP Request"]) assert.ok(await nodeBox(p, label).isVisible(), `${label} visible after the run`);
    assert.equal(await nodeBox(p, "HTTP Request").locator(".rudo-badge").innerText(), "Ready");

    const stored = await p.evaluate(() => localStorage.getItem("zemra.aiRudo.workflowLibrary.v1") || "");
    assert.ok(stored.includes("Loopback check"), "the flow is in the library");
    assert.ok(!stored.includes("sk-e2e-never-stored-0001"), "the typed secret is not in the stored library");
    assert.ok(stored.includes("X-Check"));
    const sealed = [...(store.files.get("secure.bin")?.entries() ?? [])].find(([k]) => k.endsWith(".n2.headers.Authorization"));
    assert.equal(sealed?.[1], "Bearer sk-e2e-never-stored-0001", "the header went to the secure store");

    // A reload opens the same flow, its edge and its settings.
    await p.reload();
    await nodeBox(p, "HTTP Request").waitFor();
    assert.equal(await p.getByLabel("Workflow name").inputValue(), "Loopback check");
    assert.equal(await p.locator(".rudo-node").count(), 2);
    assert.equal(await p.locator(".react-flow__edge").count(), 1);
    // The last run's output is still there to read.
    await inspectOutput(p, "HTTP Request", /hello from loopback/);
    await p.getByRole("tab", { name: "Configure" }).click();
    assert.equal(await p.getByLabel("URL", { exact: true }).inputValue(), `${service.url}/v1/items`);
    await until(async () => (await p.getByLabel("Headers (JSON)").inputValue()).includes("sk-e2e-never-stored-0001"), { what: "the header back from the secure store" });

    // Keyboard: Delete removes the selected node with its edge; Ctrl+Z brings both back.
    await selectNode(p, "HTTP Request");
    await p.keyboard.press("Delete");
    await until(async () => (await p.locator(".rudo-node").count()) === 1, { what: "the node removed" });
    await p.keyboard.press("Control+z");
    await until(async () => (await p.locator(".react-flow__edge").count()) === 1, { what: "undo restoring the edge" });

    // The node menu's "Run from here" runs the step again without the
    // trigger; the companion hears the outcome and the journal keeps it.
    await p.evaluate(() => {
      window.__narrated = [];
      window.addEventListener("elvy:flow:narration", (e) => window.__narrated.push(e.detail?.message));
    });
    const callsBefore = service.requests.filter((r) => r.method === "GET" && r.path === "/v1/items").length;
    await nodeBox(p, "HTTP Request").click({ button: "right" });
    await p.getByRole("menu", { name: "Node menu" }).getByRole("menuitem", { name: "Run from here" }).click();
    const taskLog = p.getByRole("log", { name: "Task log" });
    await taskLog.getByText("Running: Loopback check from HTTP Request").waitFor();
    await taskLog.getByText("Rudo completed.").waitFor({ timeout: 20_000 });
    assert.equal(service.requests.filter((r) => r.method === "GET" && r.path === "/v1/items").length, callsBefore + 1);
    assert.equal(await taskLog.getByText(/^INFO n1:/).count(), 0, "the trigger did not run again");
    assert.deepEqual(await p.evaluate(() => window.__narrated), ["Loopback check completed. Every step finished."]);
    const journal = await p.evaluate(() => localStorage.getItem("zemra:diagnostics:v1:local:records") || "[]");
    const rudo = JSON.parse(journal).filter((r) => r.source === "rudo").map((r) => `${r.stage}:${r.outcome}`);
    assert.deepEqual(rudo.slice(0, 2), ["execute:passed", "execute:started"], "newest first");

    assert.deepEqual(errors, []);
    await p.context().close();
  });

  // Trigger → fetch → (If / Else wired only on "false") and an echo step that
  // sends what the fetch returned; then a reference to a node that is not there.
  const node = (id, typeId, label, config, x, y = 120) => ({ id, typeId, label, x, y, status: "idle", config });
  const referencesFlow = () => ({
    schemaVersion: 1,
    activeWorkflowId: "refs",
    workflows: [
      {
        workflowId: "refs",
        name: "Refs",
        nodes: [
          node("n1", "trigger-manual", "Start", {}, 60),
          node("n2", "dev-http-request", "Fetch items", { url: `${service.url}/v1/items`, method: "GET" }, 320),
          node("n3", "logic-if-else", "Few items?", { condition: "{{nodes.n2.output.body.count}} > 2" }, 580),
          node("n4", "dev-http-request", "Never when many", { url: `${service.url}/v1/never`, method: "POST" }, 840),
          node("n5", "dev-http-request", "Echo", { url: `${service.url}/v1/echo`, method: "POST", body: '{"greeting":"{{input.body.greeting}}","count":{{nodes.Fetch items.output.body.count}}}' }, 580, 300),
        ],
        edges: [
          { id: "e1", from: "n1", to: "n2" },
          { id: "e2", from: "n2", to: "n3" },
          { id: "e3", from: "n3", to: "n4", branch: "false" },
          { id: "e4", from: "n2", to: "n5" },
        ],
      },
    ],
  });

  it("publishes to the flow server, and an activated flow runs on its schedule while the app is open", async () => {
    const flows = await recordingServer(({ method, path }) =>
      method === "PUT" && path === "/api/v1/flows/every-minute/draft"
        ? { status: 200, body: { ok: true } }
        : method === "POST" && path === "/api/v1/flows/every-minute/publish"
          ? { status: 200, body: { version: 3 } }
          : method === "POST" && path === "/api/v1/flows/every-minute/activate"
            ? { status: 200, body: { ok: true } }
            : { status: 404, body: { error: "no such flow" } },
    );
    try {
      const library = {
        schemaVersion: 1,
        activeWorkflowId: "every-minute",
        workflows: [
          {
            workflowId: "every-minute",
            name: "Every minute",
            nodes: [node("n1", "trigger-schedule", "Each minute", { cron: "* * * * *", timezone: "UTC" }, 60), node("n2", "dev-http-request", "Fetch items", { url: `${service.url}/v1/items?scheduled=1`, method: "GET" }, 320)],
            edges: [{ id: "e1", from: "n1", to: "n2" }],
          },
        ],
      };
      const { page: p, errors } = await open({ library, config: { flowServerBase: flows.url } });
      const toolbar = p.getByRole("toolbar", { name: "Workflow" });
      const taskLog = p.getByRole("log", { name: "Task log" });
      const badge = (name) => toolbar.getByLabel(name);
      await until(async () => (await badge("Save state").innerText()) === "saved", { what: "the draft saved on the flow server" });
      const draft = flows.requests.find((r) => r.method === "PUT");
      assert.equal(JSON.parse(draft.body).nodes[1].config.url, `${service.url}/v1/items?scheduled=1`);

      await toolbar.getByRole("button", { name: "Publish" }).click();
      await taskLog.getByText("Published immutable version 3.").waitFor();
      assert.equal(await badge("Lifecycle").innerText(), "published · v3");

      // Active while the app is open: the scheduler runs it on its schedule.
      await toolbar.getByRole("button", { name: "Activate" }).click();
      const dialog = p.getByRole("dialog", { name: "Activate workflow" });
      await dialog.getByLabel(/Only while the app is open/).check();
      await dialog.getByRole("button", { name: "Activate" }).click();
      await taskLog.getByText('App-only mode enabled. This workflow runs on its schedule "* * * * *" (UTC) while Zemora is open.').waitFor();
      assert.equal(await badge("Lifecycle").innerText(), "active · v3");
      await until(() => service.requests.some((r) => r.path === "/v1/items?scheduled=1"), { timeout: 45_000, what: "the scheduled run reaching the service" });
      await toolbar.locator("[data-last-scheduled='completed']").waitFor({ timeout: 20_000 });

      // Paused, then activated on the flow server.
      await toolbar.getByRole("button", { name: "Pause" }).click();
      await taskLog.getByText("Workflow paused. Its triggers are no longer listening.").waitFor();
      await toolbar.getByRole("button", { name: "Activate" }).click();
      await dialog.getByLabel(/Cloud · 24\/7/).check();
      await dialog.getByRole("button", { name: "Activate" }).click();
      await taskLog.getByText("Production version 3 activated.").waitFor();
      const activate = flows.requests.find((r) => r.method === "POST" && r.path === "/api/v1/flows/every-minute/activate");
      assert.deepEqual(JSON.parse(activate.body), { version: 3 });
      assert.deepEqual(errors, []);
      await p.context().close();
    } finally {
      await flows.close();
    }
  });

  it("loads the flows the flow server holds, queues a run there, follows its status, cancels and retries it", async () => {
    // Without the server's address every one of these says what it needs.
    {
      const { page: p, errors } = await open({ library: referencesFlow() });
      const bar = p.getByRole("group", { name: "Flow server" });
      const taskLog = p.getByRole("log", { name: "Task log" });
      await bar.getByRole("button", { name: "Load from server" }).click();
      await taskLog.getByText("Loading flows requires the Rudo persistence server.").waitFor();
      await bar.getByRole("button", { name: "Queue on server" }).click();
      await taskLog.getByText("Background queue requires the Rudo persistence server.").waitFor();
      assert.equal(await taskLog.getByText("The flow server's address is the setting flowServerBase, and none is set.").count(), 2);
      assert.equal(await bar.getByLabel("Server run").count(), 0, "no run is shown as queued");
      assert.deepEqual(errors, []);
      await p.context().close();
    }

    const runs = { "run-1": ["queued", "running"], "run-2": ["retrying", "completed"] };
    const polls = { "run-1": 0, "run-2": 0 };
    let cancelled = false;
    const remote = {
      workflowId: "remote-report",
      name: "Remote report",
      nodes: [{ id: "n1", type: "trigger-manual", typeId: "trigger-manual", label: "Start", desc: "", x: 60, y: 120, status: "idle", feedback: "", config: {} }],
      edges: [],
      groups: [],
      subflows: [],
    };
    const flows = await recordingServer(({ method, path }) => {
      if (method === "OPTIONS") return { status: 204 };
      if (method === "GET" && path === "/api/v1/flows") return { status: 200, body: { flows: [{ workflowId: "remote-report", name: "Remote report" }, { workflowId: "refs", name: "Refs" }] } };
      if (method === "GET" && path === "/api/v1/flows/remote-report") return { status: 200, body: remote };
      if (method === "PUT" && path === "/api/v1/flows/refs/draft") return { status: 200, body: { ok: true } };
      if (method === "POST" && path === "/api/v1/flows/refs/run") return { status: 200, body: { runId: "run-1", status: "queued" } };
      const got = /^\/api\/v1\/runs\/(run-\d)(\/\w+)?$/.exec(path);
      if (got && method === "GET") {
        const [, id] = got;
        if (id === "run-1" && cancelled) return { status: 200, body: { runId: id, status: "cancelled" } };
        const list = runs[id];
        return { status: 200, body: { runId: id, status: list[Math.min(polls[id]++, list.length - 1)] } };
      }
      if (got && method === "POST" && got[2] === "/cancel") return (cancelled = true), { status: 200, body: { ok: true } };
      if (got && method === "POST" && got[2] === "/retry") return { status: 200, body: { runId: "run-2" } };
      return { status: 404, body: { error: "no such flow" } };
    });
    try {
      const { page: p, errors } = await open({ library: referencesFlow(), config: { flowServerBase: flows.url } });
      const bar = p.getByRole("group", { name: "Flow server" });
      const taskLog = p.getByRole("log", { name: "Task log" });

      await bar.getByRole("button", { name: "Load from server" }).click();
      await taskLog.getByText("Loaded 1 flow from the flow server.").waitFor();
      await taskLog.getByText("Kept the copy on this computer of refs.").waitFor();
      assert.equal(flows.requests.filter((r) => r.method === "GET" && r.path === "/api/v1/flows/refs").length, 0, "the local flow was not fetched over");
      await p.getByRole("toolbar", { name: "Workflow" }).getByRole("button", { name: "My Workflows" }).click();
      await p.getByRole("dialog", { name: "My Workflows" }).getByText("Remote report").waitFor();
      await p.keyboard.press("Escape");

      const status = bar.getByLabel("Server run");
      await bar.getByRole("button", { name: "Queue on server" }).click();
      await taskLog.getByText("Queued background run run-1.").waitFor();
      await status.getByText("run-1 · running").waitFor();
      await bar.getByRole("button", { name: "Cancel run" }).click();
      await taskLog.getByText("Run run-1 cancelled.").waitFor();
      assert.equal(await status.innerText(), "run-1 · cancelled");
      await bar.getByRole("button", { name: "Retry run" }).click();
      await taskLog.getByText("Retry queued as run-2.").waitFor();
      await status.getByText("run-2 · completed").waitFor();
      assert.ok(polls["run-2"] >= 2, "the retry was polled until it finished");
      const posted = flows.requests.filter((r) => r.method === "POST").map((r) => r.path);
      assert.deepEqual(posted, ["/api/v1/flows/refs/run", "/api/v1/runs/run-1/cancel", "/api/v1/runs/run-1/retry"]);
      assert.deepEqual(JSON.parse(flows.requests.find((r) => r.method === "POST" && r.path === "/api/v1/flows/refs/run").body), { source: "rudo-ui" });
      assert.deepEqual(errors, []);
      await p.context().close();
    } finally {
      await flows.close();
    }
  });

  // The page policy admits loopback on every port, so the refusal is shown
  // with an address it does not list.
  it("a step whose host the page may not reach says so and how to allow it", async () => {
    const far = "http://192.0.2.10:8080";
    const library = {
      schemaVersion: 1,
      activeWorkflowId: "far",
      workflows: [{ workflowId: "far", name: "Far", nodes: [node("n1", "trigger-manual", "Start", {}, 60), node("n2", "dev-http-request", "Far API", { url: `${far}/v1/items`, method: "GET" }, 320)], edges: [{ id: "e1", from: "n1", to: "n2" }] }],
    };
    const { page: p, errors } = await open({ library });
    await p.getByRole("toolbar", { name: "Workflow" }).getByRole("button", { name: "Run", exact: true }).click();
    await p.getByRole("log", { name: "Task log" }).getByText("Rudo halted.").waitFor({ timeout: 20_000 });
    await p
      .getByRole("alert")
      .getByText(`This step may not reach ${far}: the app's page policy lets it contact only the addresses it lists. To allow this one, use "Allow ${far}…" here (in the desktop app), or add "${far}" to provider_custom_origins in settings.json and restart Zemora.`)
      .waitFor();
    // The step offers the desktop's own question; declined there, it says so.
    bridge.state.allowOrigin = { allowed: false };
    await p.getByRole("button", { name: `Allow ${far}…` }).click();
    await p.getByRole("group", { name: "Allow address" }).getByText(`Not allowed: Zemora will not contact ${far}.`).waitFor();
    assert.deepEqual(bridge.state.calls.filter((c) => c.cmd === "plugin:policy|allow_origin").map((c) => c.args), [{ origin: far }]);
    assert.deepEqual(errors, []);
    await p.context().close();
  });

  it("stops a run, groups nodes, labels a connection and pans with Alt and drag", async () => {
    const library = {
      schemaVersion: 1,
      activeWorkflowId: "tools",
      workflows: [
        {
          workflowId: "tools",
          name: "Tools",
          nodes: [node("n1", "trigger-manual", "Start", {}, 60), node("n2", "logic-wait", "Long wait", { duration: 20, unit: "seconds" }, 320), node("n3", "logic-set-variable", "After", { key: "k", value: 1 }, 580)],
          edges: [{ id: "e1", from: "n1", to: "n2" }, { id: "e2", from: "n2", to: "n3" }],
        },
      ],
    };
    const { page: p, errors } = await open({ library });
    const toolbar = p.getByRole("toolbar", { name: "Workflow" });
    await toolbar.getByRole("button", { name: "Run", exact: true }).click();
    await until(async () => (await nodeBox(p, "Long wait").getAttribute("data-status")) === "run", { what: "the wait running" });
    await toolbar.getByRole("button", { name: "Stop" }).click();
    await p.getByRole("log", { name: "Task log" }).getByText("Error: Rudo run cancelled").waitFor();
    assert.equal(await nodeBox(p, "Long wait").getAttribute("data-status"), "idle", "no node left running");

    // The rightmost node first: selecting opens the inspector at the right,
    // over where that node may be drawn.
    await selectNode(p, "After");
    await selectNode(p, "Start", { add: true });
    assert.equal(await p.locator(".rudo-node-selected").count(), 2, "both nodes selected");
    await toolbar.getByRole("button", { name: "Group", exact: true }).click();
    await p.locator(".rudo-group", { hasText: "Group 1 · 2" }).waitFor();

    const [a, b] = await Promise.all([nodeBox(p, "Start").boundingBox(), nodeBox(p, "Long wait").boundingBox()]);
    await p.mouse.click((a.x + a.width + b.x) / 2, a.y + a.height / 2);
    await p.getByRole("group", { name: "Connection" }).getByLabel("Connection label").fill("error");
    await p.locator(".react-flow__edge-text", { hasText: "error" }).waitFor();
    const stored = await p.evaluate(() => JSON.parse(localStorage.getItem("zemra.aiRudo.workflowLibrary.v1")).workflows[0].edges[0]);
    assert.equal(stored.branch, "error");

    const transform = () => p.locator(".react-flow__viewport").evaluate((el) => el.style.transform);
    const before = await transform();
    const pane = await p.locator(".rudo-canvas").boundingBox();
    await p.keyboard.down("Alt");
    await p.mouse.move(pane.x + pane.width - 60, pane.y + pane.height - 60);
    await p.mouse.down();
    await p.mouse.move(pane.x + pane.width - 160, pane.y + pane.height - 110, { steps: 5 });
    await p.mouse.up();
    await p.keyboard.up("Alt");
    assert.notEqual(await transform(), before, "the canvas moved");
    assert.deepEqual(errors, []);
    await p.context().close();
  });

  it("keeps named agent tasks: the seeded one, a new one and its switch, and Run now hands the prompt to the agent", async () => {
    const { page: p, errors } = await open({ hash: "agent" });
    await p.getByRole("group", { name: "Open" }).getByRole("button", { name: "Scheduled tasks" }).click();
    const dialog = p.getByRole("dialog", { name: "Scheduled tasks" });
    const tasks = dialog.getByRole("region", { name: "Named tasks" });
    await tasks.getByText("Daily Codebase Audit & Security Scan").waitFor();

    const form = dialog.getByRole("form", { name: "New named task" });
    await form.getByRole("button", { name: "Add task" }).click();
    await dialog.getByRole("alert").getByText("Task name is required").waitFor();
    await form.getByLabel("Task name").fill("Morning build check");
    await form.getByLabel("Frequency").selectOption("Weekdays");
    await form.getByLabel("Time").fill("8:30 AM");
    await form.getByLabel("Task prompt").fill("Run the build and list what broke.");
    await form.getByRole("button", { name: "Add task" }).click();
    const row = tasks.locator("li", { hasText: "Morning build check" });
    await row.getByText(/Weekdays at 8:30 AM, in the folder open then, next /).waitFor();
    // With no folder open it runs in the folder open when it falls due.
    assert.match(await tasks.locator("li", { hasText: "Daily Codebase Audit" }).innerText(), /in the folder open then/);
    assert.match(await tasks.locator("li").first().innerText(), /Morning build check/, "new tasks go first");

    await row.getByLabel("Enabled").uncheck();
    await until(async () => !(await row.innerText()).includes("next "), { what: "a disabled task without a next run" });
    const stored = await p.evaluate(() => JSON.parse(localStorage.getItem("zemra.scheduled_tasks.v1") || "[]"));
    assert.deepEqual(stored.map((t) => [t.name, t.enabled]), [["Morning build check", false], ["Daily Codebase Audit & Security Scan", true]]);

    await row.getByRole("button", { name: "Run now" }).click();
    await until(async () => (await p.getByLabel("Message").inputValue()) === "Run the build and list what broke.", { what: "the prompt in the agent's message box" });
    assert.equal(await p.getByRole("dialog", { name: "Scheduled tasks" }).count(), 0);
    const ran = await p.evaluate(() => JSON.parse(localStorage.getItem("zemra.scheduled_tasks.v1") || "[]")[0].lastRunAt);
    assert.ok(ran, "the run is recorded on the task");
    assert.deepEqual(errors, []);
    await p.context().close();
  });

  // Two tasks come due a few seconds after the app starts: one's agent wants
  // to run a command and waits for the user's approval, the other answers at
  // once and is done while the first still waits.
  it("starts named tasks by themselves at their next run time and keeps each outcome", async () => {
    fake.clear();
    const reply = (body) => (JSON.stringify(body).includes("List the files here") ? `<tool_call>${JSON.stringify({ tool: "Bash", args: { command: "ls" } })}</tool_call>` : "Audit finished: nothing critical.");
    fake.script(reply, reply, "Left it alone.");
    const { page: p, errors } = await open({ hash: "agent" });
    await addModelAccount(p, { baseUrl: `${fake.url}/v1`, label: "Scheduled" });
    const due = new Date(Date.now() + 4_000).toISOString();
    await p.evaluate(
      ({ due, project }) => {
        // Its daily time two hours ago: the next run after this one is about a day away.
        const earlier = new Date(Date.now() - 2 * 3_600_000);
        const time = `${earlier.getHours()}:${String(earlier.getMinutes()).padStart(2, "0")}`;
        const task = (id, name, prompt) => ({ id, name, projectPath: project, projectName: "demo", frequency: "Daily", time, prompt, model: "flash", enabled: true, createdAt: due, lastRunAt: null, nextRunAt: due });
        localStorage.setItem("zemra.scheduled_tasks.initialized.v1", "true");
        localStorage.setItem("zemra.scheduled_tasks.v1", JSON.stringify([task("task_files", "Files check", "List the files here."), task("task_audit", "Quick audit", "Audit the project.")]));
      },
      { due, project },
    );
    // The app starts again with the two tasks stored.
    await p.reload();
    await p.getByRole("group", { name: "Open" }).getByRole("button", { name: "Scheduled tasks" }).click();
    const tasks = p.getByRole("dialog", { name: "Scheduled tasks" }).getByRole("region", { name: "Named tasks" });
    const row = (name) => tasks.locator("li", { hasText: name });
    let shown = "";
    await until(
      async () => {
        shown = await tasks.innerText();
        return shown.includes("(done: Audit finished: nothing critical.)");
      },
      { timeout: 30_000, what: () => `the quick audit done; the dialog shows ${shown}; the provider had ${fake.requests.length} requests` },
    );
    await row("Files check").locator("[data-last-status='running']").waitFor();
    const approval = p.getByRole("alertdialog", { name: "Approve this action?" });
    await approval.waitFor();
    const stored = await p.evaluate(() => JSON.parse(localStorage.getItem("zemra.scheduled_tasks.v1") || "[]"));
    for (const t of stored) {
      assert.ok(Date.parse(t.lastRunAt) >= Date.parse(due), `${t.name} ran at its time, not before`);
      assert.ok(Date.parse(t.nextRunAt) > Date.now() + 20 * 3_600_000, `${t.name}'s next run moved to its next day`);
    }
    await row("Quick audit").getByText(/, next /).waitFor();

    // Denied: the waiting task ends without running the command.
    await approval.getByRole("button", { name: "Deny", exact: true }).click();
    await until(async () => (await row("Files check").locator("[data-last-status='running']").count()) === 0, { timeout: 20_000, what: "the waiting task to end" });
    assert.equal(bridge.state.calls.filter((c) => c.cmd === "run_tool_command").length, 0, "nothing ran");
    await row("Files check").getByText("(done: Left it alone.)").waitFor();
    assert.deepEqual(errors, []);
    await p.context().close();
  });

  it("passes outputs on through references and follows only the branches that are wired", async () => {
    const { page: p, errors } = await open({ library: referencesFlow() });
    await nodeBox(p, "Echo").waitFor();
    const taskLog = p.getByRole("log", { name: "Task log" });
    const before = service.requests.length;
    await p.getByRole("toolbar", { name: "Workflow" }).getByRole("button", { name: "Run", exact: true }).click();
    await taskLog.getByText("Rudo completed.").waitFor({ timeout: 20_000 });
    const sent = service.requests.slice(before);
    const echo = sent.find((r) => r.path === "/v1/echo");
    assert.deepEqual(JSON.parse(echo.body), { greeting: "hello from loopback", count: 3 }, "the previous output and a named node's output");
    assert.equal(sent.filter((r) => r.path === "/v1/never").length, 0, "the condition held and true has no edge");
    assert.equal(await nodeBox(p, "Never when many").getAttribute("data-status"), "idle");

    // The echo step now names a node the flow does not have.
    await selectNode(p, "Echo");
    await p.getByRole("tab", { name: "Configure" }).click();
    await p.getByLabel("Body", { exact: true }).fill('{"x":"{{nodes.Fetch itms.output.body}}"}');
    await p.getByRole("toolbar", { name: "Workflow" }).getByRole("button", { name: "Run", exact: true }).click();
    await taskLog.getByText("Rudo halted.").waitFor({ timeout: 20_000 });
    await p.getByRole("alert").getByText('Unknown reference {{nodes.Fetch itms.output.body}}: this flow has no node "Fetch itms".').waitFor();
    assert.equal(service.requests.slice(before).filter((r) => r.path === "/v1/echo").length, 1, "the broken step sent nothing");

    // "Run on schedule here" refuses a flow without a schedule.
    await p.getByRole("button", { name: "Run on schedule here" }).click();
    await taskLog.getByText(/This flow has no schedule/).waitFor();
    assert.equal(await p.getByRole("button", { name: "Run on schedule here" }).getAttribute("aria-pressed"), "false");
    assert.deepEqual(errors, []);
    await p.context().close();
  });
});
