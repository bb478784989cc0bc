// The extensions view as a user reaches it, on the real native commands: an
// extension's README and CHANGELOG read from a fake registry on loopback
// (its address set in the view) and shown sanitised; a registry that fails
// or is not set says so; a plugin installed through the approval prompt
// shows its panel where it belongs and its command runs from the palette;
// an agent pack's agents join the AI Core's agents and run; a team's
// members, shared workspace, reviews, memory and presence across two windows.
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DIST, launchBrowser, recordingServer, servePages, startBridge, until } from "./support.mjs";

let browser, app, bridge, registry, work;

const README = [
  "# Tidy Code",
  "",
  "Formats **everything** it is given.",
  "",
  "<script>window.__readmeRan = 1</script>",
  '<img src="x" onerror="window.__readmeRan = 2">',
  "",
  "[Docs](https://docs.example.test/tidy) and [not a link](javascript:window.__readmeRan=3)",
].join("\n");

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  registry = await recordingServer(({ path }) => {
    const url = new URL(path, "http://x");
    if (url.pathname === "/api/-/search")
      return { status: 200, body: { extensions: [{ namespace: "acme", name: "tidy", displayName: "Tidy Code", version: "2.1.0", description: "Formats code.", downloadCount: 12_345, averageRating: 4.4, publishedBy: { loginName: "acme" } }] } };
    if (url.pathname === "/api/acme/tidy")
      return {
        status: 200,
        body: { namespace: "acme", name: "tidy", displayName: "Tidy Code", version: "2.1.0", description: "Formats code.", downloadCount: 12_345, averageRating: 4.4, publishedBy: { loginName: "acme" }, categories: ["Formatters"], tags: ["format"], readme: README, files: { changelog: `${registry.url}/api/acme/tidy/2.1.0/file/CHANGELOG.md` } },
      };
    if (url.pathname === "/api/acme/tidy/2.1.0/file/CHANGELOG.md") return { status: 200, body: "## 2.1.0\n\n- Faster formatting\n\n<script>window.__changelogRan = 1</script>\n" };
    return { status: 500, body: { error: "down" } };
  });
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-ext-")));
  writeFileSync(join(work, "package.json"), JSON.stringify({ name: "shop", version: "1.2.0", scripts: { build: "vite build" }, dependencies: { react: "19" } }));
  writeFileSync(join(work, "README.md"), "# shop\n");
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await registry?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A main window on `screen`; `mode` is the system-control mode the user chose.
async function openPage({ screen = "code", mode = null, context = null, folder = false } = {}) {
  const ctx = context ?? (await browser.newContext({ viewport: { width: 1400, height: 900 } }));
  const page = await ctx.newPage();
  await page.addInitScript(bridge.initScript("main"));
  // Nothing leaves this machine: the registry is the fake unless a test changes it.
  await page.addInitScript((base) => {
    if (localStorage.getItem("zemra.extensions.registryBase") === null) localStorage.setItem("zemra.extensions.registryBase", JSON.stringify(base));
  }, `${registry.url}/api`);
  if (mode) await page.addInitScript((m) => localStorage.setItem("zemra.systemControlMode.v2", JSON.stringify({ mode: m, updatedAt: new Date().toISOString() })), mode);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#${screen}`);
  await page.waitForSelector("[data-zem-titlebar]");
  if (folder) {
    bridge.state.dialogOpen = work;
    await page.getByRole("button", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: /Open Folder/ }).click();
    await page.waitForSelector(`[data-explorer-root='${work}']`);
  }
  return { page, errors, context: ctx };
}

async function palette(page, text) {
  await page.keyboard.press("Control+k");
  const dialog = page.getByRole("dialog", { name: "Zemora command palette" });
  await dialog.getByRole("textbox").fill(text);
  await dialog.getByRole("option").first().waitFor();
  await dialog.getByRole("textbox").press("Enter");
  await dialog.waitFor({ state: "detached" });
}

// The extensions view in the workbench's side bar, on one of its tabs.
async function extensionsView(page, tab) {
  await palette(page, "Open Plugins");
  const view = page.locator(".zem-extensions");
  await view.waitFor();
  await view.getByRole("tablist", { name: "Extensions view" }).getByRole("tab", { name: tab, exact: true }).click();
  return view;
}

async function approve(page) {
  const prompt = page.getByRole("alertdialog", { name: "Approve this action?" });
  await prompt.waitFor();
  const confirm = prompt.getByRole("checkbox");
  if (await confirm.count()) await confirm.check();
  await prompt.getByRole("button", { name: "Approve", exact: true }).click();
  await prompt.waitFor({ state: "detached" });
}

describe("extensions from the registry", () => {
  it("reads an extension's README and CHANGELOG from the registry and shows them sanitised", async () => {
    const { page, errors } = await openPage();
    const view = await extensionsView(page, "Extensions");
    await view.getByLabel("Search Extensions in Marketplace").fill("tidy");
    await view.locator("[data-extension-results][data-extension-source='registry']").getByRole("button", { name: "Tidy Code" }).click();
    const detail = view.getByRole("region", { name: "Tidy Code details" });
    const readme = detail.locator("[data-extension-doc='readme']");
    await readme.getByRole("heading", { name: "Tidy Code" }).waitFor();
    await readme.getByText("everything").waitFor();
    // The markup in it is text; the http(s) link is a link, the other is not.
    assert.match(await readme.innerText(), /<script>window\.__readmeRan = 1<\/script>/);
    assert.equal(await readme.locator("script, img, [onerror]").count(), 0);
    assert.equal(await readme.getByRole("link", { name: "Docs" }).getAttribute("href"), "https://docs.example.test/tidy");
    assert.equal(await readme.getByRole("link", { name: "not a link" }).count(), 0);
    await detail.getByText("acme · acme.tidy · Formatters · format · 12K downloads · 4.4").waitFor();

    await detail.getByRole("tab", { name: "CHANGELOG" }).click();
    const changelog = detail.locator("[data-extension-doc='changelog']");
    await changelog.getByRole("listitem").filter({ hasText: "Faster formatting" }).waitFor();
    assert.equal(await changelog.locator("script").count(), 0);
    assert.deepEqual(await page.evaluate(() => [window.__readmeRan, window.__changelogRan]), [undefined, undefined]);
    const asked = registry.requests.map((r) => new URL(r.path, "http://x").pathname);
    assert.ok(asked.includes("/api/acme/tidy") && asked.includes("/api/acme/tidy/2.1.0/file/CHANGELOG.md"), asked.join(" "));
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("says why when the registry fails, and which setting to fill when none is set", async () => {
    const { page } = await openPage();
    const view = await extensionsView(page, "Extensions");
    await view.getByText("Extension registry address").click();
    const address = view.getByLabel("Extension registry address");
    await address.fill("http://registry.example.test/api");
    await view.getByRole("button", { name: "Save", exact: true }).click();
    await view.getByText("The registry address must start with https:// (plain http only to this computer).").waitFor();

    await address.fill(`${registry.url}/broken`);
    await view.getByRole("button", { name: "Save", exact: true }).click();
    await view.getByText(`Saved: extensions come from ${registry.url}/broken.`).waitFor();
    await view.getByText(`The extension registry at ${registry.url}/broken could not be searched: it answered HTTP 500. Showing the built-in list.`).waitFor();
    await view.locator("[data-extension-results][data-extension-source='built-in']").getByRole("button", { name: "GitHub Copilot" }).click();
    const detail = view.getByRole("region", { name: "GitHub Copilot details" });
    await detail.getByText(`The extension registry at ${registry.url}/broken gave no entry for github.copilot: it answered HTTP 500.`).waitFor();
    await detail.locator("[data-extension-doc='readme']").getByText("AI pair programmer.").waitFor();

    await address.fill("");
    await view.getByRole("button", { name: "Save", exact: true }).click();
    await view.getByText('No extension registry is set: enter one under "Extension registry address". Showing the built-in list.').first().waitFor();
    await page.context().close();
  });
});

describe("plugins", () => {
  it("refuses an install in Safe Mode and says how to allow it", async () => {
    const { page } = await openPage();
    const view = await extensionsView(page, "Plugins");
    await view.locator("[data-plugin='zemra.release-helper']").getByRole("button", { name: "Install" }).click();
    await view.getByText('Release Helper was not installed: Safe Mode installs no plugins. Choose "Developer Mode" in Settings → Security & Control, then install it again.').waitFor();
    assert.equal(await view.locator("[data-plugin='zemra.release-helper']").getAttribute("data-plugin-state"), "available");
    await page.context().close();
  });

  it("shows an installed plugin's panel where it belongs and runs its command from the palette", async () => {
    const { page, errors } = await openPage({ mode: "developer", folder: true });
    const view = await extensionsView(page, "Plugins");
    // Nothing of the plugin before it is installed.
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Zemora command palette" }).getByRole("textbox").fill("/release-check");
    assert.equal(await page.getByRole("dialog", { name: "Zemora command palette" }).getByRole("option").count(), 0);
    await page.keyboard.press("Escape");

    await view.locator("[data-plugin='zemra.release-helper']").getByRole("button", { name: "Install" }).click();
    await view.getByText("Release Helper: waiting for your answer in the approval prompt.").waitFor();
    await approve(page);
    await view.getByText("Release Helper installed.").waitFor();
    // Its panel sits in the side bar, below the view, and has not run yet.
    const panel = page.locator("aside[aria-label='Primary sidebar'] [data-plugin-slot='sidebar']").getByRole("region", { name: "Release Helper" });
    await panel.getByText("Not run yet.").waitFor();

    const reads = bridge.state.calls.length;
    await palette(page, "/release-check");
    await panel.getByText("Not ready to release:").waitFor();
    for (const problem of ['package.json has no "test" script.', "CHANGELOG.md is missing.", "No LICENSE file."]) await panel.getByRole("listitem").filter({ hasText: problem }).waitFor();
    // It read the folder through the native commands.
    assert.ok(bridge.state.calls.slice(reads).some((c) => JSON.stringify(c.args ?? {}).includes(join(work, "package.json"))));

    // A dashboard panel: Project Insights on the AI Core view.
    await view.locator("[data-plugin='zemra.project-insights']").getByRole("button", { name: "Install" }).click();
    await approve(page);
    await view.getByText("Project Insights installed.").waitFor();
    await palette(page, "/project-insights");
    const insights = page.locator("[data-plugin-slot='dashboard']").getByRole("region", { name: "Project Insights" });
    await insights.locator("[data-plugin-result='insights']").getByText("shop").waitFor();
    await insights.getByText("1.2.0").waitFor();
    await insights.getByText("1 runtime, 0 development").waitFor();

    // Disabled, its command leaves the palette and its panel the dashboard.
    await page.evaluate(() => (location.hash = "#code"));
    await page.reload();
    await page.waitForSelector("[data-zem-titlebar]");
    const again = await extensionsView(page, "Plugins");
    await again.locator("[data-plugin='zemra.project-insights']").getByRole("button", { name: "Disable" }).click();
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Zemora command palette" }).getByRole("textbox").fill("/project-insights");
    assert.equal(await page.getByRole("dialog", { name: "Zemora command palette" }).getByRole("option").count(), 0);
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("opens an overlay panel from its command and says when its window is not there", async () => {
    const { page } = await openPage({ mode: "developer" });
    const view = await extensionsView(page, "Plugins");
    await view.locator("[data-plugin='zemra.prompter']").getByRole("button", { name: "Install" }).click();
    await approve(page);
    await view.getByText(/^PROMPTER — Presentation & Interview Companion installed\.$/).waitFor();
    await palette(page, "/prompter");
    const overlay = page.getByRole("dialog", { name: "PROMPTER Companion" });
    await overlay.getByText("The prompter lives in the companion window, which is not open: open the companion (Companion Command Hub → Open the companion), then try again.").waitFor();
    await overlay.getByRole("button", { name: "Close" }).click();
    await overlay.waitFor({ state: "detached" });
    await page.context().close();
  });
});

describe("agent packs", () => {
  it("installs a pack whose agents the AI Core lists and runs, and removes it", async () => {
    const { page, errors } = await openPage({ screen: "agent" });
    const customise = page.getByRole("navigation", { name: "Customise" });
    await page.getByLabel("Agent", { exact: true }).waitFor();
    assert.equal(await page.getByLabel("Agent", { exact: true }).locator("option", { hasText: "Security Reviewer" }).count(), 0);
    await customise.getByRole("button", { name: "Plugins" }).click();
    const view = page.locator(".zem-extensions");
    await view.getByRole("tab", { name: "Agent packs" }).click();
    const pack = view.locator("[data-agent-pack='security_team']");
    await pack.getByRole("button", { name: "Install" }).click();
    await view.getByText("Installed Security Team: Security Reviewer.").waitFor();
    await pack.locator("[data-pack-agent='pack_security_reviewer'][data-pack-agent-ready='yes']").waitFor();

    await customise.getByRole("button", { name: "AI Core" }).click();
    await page.getByLabel("Agent", { exact: true }).selectOption({ label: "Security Reviewer" });
    await page.getByLabel("Request").fill("/review");
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await page.locator("[data-agent-output]").getByText(/^Security Reviewer routed/).waitFor();

    // Installed packs load with the page.
    await page.reload();
    await page.getByLabel("Agent", { exact: true }).locator("option", { hasText: "Security Reviewer" }).waitFor({ state: "attached" });
    await page.getByRole("navigation", { name: "Customise" }).getByRole("button", { name: "Plugins" }).click();
    await page.locator(".zem-extensions").getByRole("tab", { name: "Agent packs" }).click();
    await page.locator("[data-agent-pack='security_team']").getByRole("button", { name: "Remove" }).click();
    await page.getByText("Removed Security Team. Its agents stay in this window's agent lists until Zemora loads again.").waitFor();
    await page.reload();
    await page.getByLabel("Agent", { exact: true }).waitFor();
    assert.equal(await page.getByLabel("Agent", { exact: true }).locator("option", { hasText: "Security Reviewer" }).count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe("teams", () => {
  it("keeps members, a shared workspace, reviews and presence, and refuses what a role may not do", async () => {
    const { page, context, errors } = await openPage({ folder: true });
    const view = await extensionsView(page, "Team");
    await view.getByRole("button", { name: "Create team" }).click();
    await view.getByText("Team requires a name and owner").waitFor();
    await view.getByLabel("Team name").fill("Core");
    await view.getByLabel("Your name").fill("Ann");
    await view.getByRole("button", { name: "Create team" }).click();
    const members = view.getByRole("list", { name: "Members" });
    await members.locator("[data-member='Ann'][data-presence='online']").waitFor();

    await view.getByLabel("Member name").fill("Bo");
    await view.getByLabel("Member role").selectOption("Viewer");
    await view.getByRole("button", { name: "Add member" }).click();
    await view.getByText("Added Bo as Viewer.").waitFor();
    await members.locator("[data-member='Bo'][data-presence='offline']").getByText("not seen yet").waitFor();

    // The shared workspace.
    const shared = view.getByRole("region", { name: "Shared workspace" });
    await shared.getByLabel("What to share").fill("We deploy with pnpm.");
    await shared.getByRole("button", { name: "Share" }).click();
    await view.getByText("Shared project memory with Core.").waitFor();
    await shared.locator("[data-share='project_memory']").getByText("We deploy with pnpm.").waitFor();
    await shared.locator("[data-share='project_memory']").getByText(work).waitFor();

    // A review Ann asks of Bo, which only Bo resolves.
    const reviews = view.getByRole("region", { name: "Reviews" });
    await reviews.getByLabel("Review target", { exact: true }).fill("src/parser.ts");
    await reviews.getByLabel("Review summary").fill("check the parser");
    await reviews.getByRole("button", { name: "Request review" }).click();
    const review = reviews.locator("[data-review='src/parser.ts']");
    await review.locator("[data-status]").getByText("requested").waitFor();
    await review.getByRole("button", { name: "Approve" }).click();
    await view.getByText("Only Bo can resolve this review; you are acting as Ann.").waitFor();

    // The team's memory, searched by words.
    const memory = view.getByRole("region", { name: "Team memory" });
    await memory.getByLabel("Memory title").fill("Use pnpm");
    await memory.getByLabel("Memory text").fill("Faster installs in CI");
    await memory.getByRole("button", { name: "Remember" }).click();
    await view.getByText('Saved "Use pnpm" to the team\'s memory.').waitFor();
    await memory.getByLabel("Search the team's memory").fill("ci installs");
    await memory.getByRole("list", { name: "Team memories" }).getByText("Faster installs in CI").waitFor();
    await memory.getByLabel("Search the team's memory").fill("kubernetes");
    await memory.getByText("Nothing matches.").waitFor();

    // Bo in a second window: present there, and shown as present here.
    const second = await openPage({ context });
    const otherView = await extensionsView(second.page, "Team");
    await otherView.getByLabel("Acting as").selectOption({ label: "Bo (Viewer)" });
    await members.locator("[data-member='Bo'][data-presence='online']").waitFor();
    await members.locator("[data-member='Ann'][data-presence='online']").waitFor();
    const otherShared = otherView.getByRole("region", { name: "Shared workspace" });
    await otherShared.getByLabel("Share type").selectOption("agent_findings");
    await otherShared.getByLabel("What to share").fill("XSS in search");
    await otherShared.getByRole("button", { name: "Share" }).click();
    await otherView.getByText('Bo (Viewer) may not share agent findings: that needs the "agents" permission.').waitFor();
    const otherReview = otherView.locator("[data-review='src/parser.ts']");
    await otherReview.getByLabel("Note for src/parser.ts").fill("looks right");
    await otherReview.getByRole("button", { name: "Approve" }).click();
    await review.locator("[data-status]").getByText("approved").waitFor();
    await review.getByText("by Bo: looks right").waitFor();
    // Closing the window, as the user does, lets it say goodbye.
    await second.page.close({ runBeforeUnload: true });
    await members.locator("[data-member='Bo'][data-presence='offline']").waitFor();

    const activity = await view.getByRole("list", { name: "Team activity" }).innerText();
    for (const line of ["approved: check the parser", "requested: check the parser", "Shared project_memory", "Added Bo as Viewer", "Created team Core"]) assert.ok(activity.includes(line), activity);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
