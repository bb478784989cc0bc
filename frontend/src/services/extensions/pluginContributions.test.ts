// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { approvalAnswers, listPendingApprovals } from "../approvals";
import { installWorkspaceContext } from "../../lib/workspaceContext";
import { SkillRegistry, setPluginSkills } from "../agents/skillRegistry";
import { ToolRegistry } from "../agents/toolRegistry";
import { BUILT_IN_PLUGINS, PluginManager, PluginRegistry, type PluginManifest } from "./plugins";
import { defaultPluginManager, pluginToolName, runPluginTool, syncPluginContributions } from "./pluginContributions";
import { enabledCommands, enabledPanels, panelResult, PROMPTER_NOT_OPEN, runPluginPanel } from "./pluginPanels";

const shipped = (id: string) => structuredClone(BUILT_IN_PLUGINS.find((p) => p.id === id)!) as PluginManifest;
const TOOL = pluginToolName("zemra.release-helper", "release_check");

let disk: Map<string, string>;
let tools: ToolRegistry;
let manager: PluginManager;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("zemra.systemControlMode.v2", JSON.stringify({ mode: "developer" }));
  installWorkspaceContext({ activePath: () => "/w", folders: () => [{ name: "w", path: "/w" }], fullControl: () => false });
  disk = new Map();
  tools = new ToolRegistry({ builtIns: false });
  const read = async (p: string) => {
    if (!disk.has(p)) throw new Error(`No such file or directory: ${p}`);
    return disk.get(p)!;
  };
  manager = new PluginManager(new PluginRegistry("test.plugins"), (m) => syncPluginContributions(m, { tools, read }));
});

async function install(id: string) {
  const outcome = manager.installPlugin(shipped(id));
  if (outcome.status !== "waiting_approval") throw new Error(outcome.status);
  const pending = listPendingApprovals().find((p) => p.call.tool === "plugin_install")!;
  approvalAnswers.approve(pending.id, { secondConfirmation: true });
  expect((await outcome.done).status).toBe("installed");
}

const pluginSkills = () => new SkillRegistry().listSkills().filter((s) => s.pluginId).map((s) => `${s.pluginId}:${s.id}`);

describe("what an enabled plugin adds to the agents", () => {
  it("its skills and tools come with install and enable, and go with disable and uninstall", async () => {
    expect(tools.getTool(TOOL)).toBeNull();
    await install("zemra.release-helper");
    expect(tools.getTool(TOOL)).toMatchObject({ category: "plugin", riskLevel: "high", requiresApproval: true });
    expect(pluginSkills()).toEqual(["zemra.release-helper:release_check"]);
    manager.disablePlugin("zemra.release-helper");
    expect([tools.getTool(TOOL), pluginSkills()]).toEqual([null, []]);
    manager.enablePlugin("zemra.release-helper");
    expect(tools.getTool(TOOL)).not.toBeNull();
    manager.uninstallPlugin("zemra.release-helper");
    expect([tools.getTool(TOOL), pluginSkills()]).toEqual([null, []]);
  });

  it.each([
    ["a project without release files", { "/w/package.json": JSON.stringify({ version: "1.2.0", scripts: { build: "vite build" } }) }, "/w", { ready: false, problems: ['package.json has no "test" script.', "CHANGELOG.md is missing.", "No LICENSE file."] }],
    ["a ready project", { "/w/package.json": JSON.stringify({ version: "1.2.0", scripts: { build: "b", test: "t" } }), "/w/CHANGELOG.md": "", "/w/LICENSE": "" }, "/w", { ready: true, problems: [] }],
  ])("the tool reads through the sandbox: %s", async (_n, files, rootPath, answer) => {
    for (const [p, c] of Object.entries(files)) disk.set(p, c);
    await install("zemra.release-helper");
    expect(await tools.getTool(TOOL)!.handler({}, { rootPath, approval: { approved: true, doubleConfirmed: false } })).toEqual(answer);
  });

  it("outside the workspace the sandbox refuses, whatever root the caller names", async () => {
    disk.set("/etc/package.json", "{}");
    await install("zemra.release-helper");
    await expect(tools.getTool(TOOL)!.handler({}, { rootPath: "/etc", approval: { approved: true, doubleConfirmed: false } })).rejects.toThrow("Plugins can only reach files inside the workspace: /etc/package.json");
  });

  it("a permission taken out of the approval record is refused at the next call", async () => {
    disk.set("/w/package.json", "{}");
    await install("zemra.project-insights");
    const name = pluginToolName("zemra.project-insights", "project_insights");
    const stored = JSON.parse(localStorage.getItem("test.plugins")!);
    stored[0].approval.permissions = [];
    localStorage.setItem("test.plugins", JSON.stringify(stored));
    await expect(tools.getTool(name)!.handler({}, { rootPath: "/w", approval: { approved: true, doubleConfirmed: false } })).rejects.toThrow("Approval required for filesystem_read");
  });

  it("a plugin's skill never replaces one of the app's", () => {
    setPluginSkills("x", [{ id: "code_review", name: "Code Review", description: "mine now", command: "/review", tools: [] }, { id: "x_only", name: "X", description: "", command: "/x", tools: [] }]);
    const list = new SkillRegistry().listSkills();
    expect(list.filter((s) => s.id === "code_review")).toEqual([expect.objectContaining({ description: "Reviews code and lists findings by severity." })]);
    expect(list.some((s) => s.id === "x_only")).toBe(true);
    setPluginSkills("x", []);
  });
});

describe("the plugins' panels and commands", () => {
  async function installShipped(id: string) {
    const outcome = defaultPluginManager.installPlugin(shipped(id));
    if (outcome.status !== "waiting_approval") throw new Error(outcome.status);
    approvalAnswers.approve(listPendingApprovals().find((p) => p.call.tool === "plugin_install")!.id, { secondConfirmation: true });
    expect((await outcome.done).status).toBe("installed");
  }

  it("come with an enabled plugin, go with it, and a panel runs once at a time", async () => {
    await installShipped("zemra.release-helper");
    expect(enabledPanels("sidebar")).toEqual([{ key: "zemra.release-helper/release-helper", pluginId: "zemra.release-helper", pluginName: "Release Helper", id: "release-helper", placement: "sidebar", title: "Release Helper" }]);
    expect(enabledPanels("dashboard")).toEqual([]);
    expect(enabledCommands()).toMatchObject([{ command: "/release-check", panel: { key: "zemra.release-helper/release-helper" } }]);
    const [panel] = enabledPanels();
    let finish!: (v: unknown) => void;
    const actions = { "zemra.release-helper": () => new Promise((ok) => (finish = ok)) };
    const first = runPluginPanel(panel, { root: "/w", actions });
    expect(panelResult(panel.key)).toEqual({ status: "running" });
    expect(await runPluginPanel(panel, { root: "/w", actions })).toEqual({ status: "running" });
    finish({ ready: true, problems: [] });
    expect(await first).toMatchObject({ status: "done", value: { ready: true } });
    defaultPluginManager.disablePlugin("zemra.release-helper");
    expect([enabledPanels(), enabledCommands()]).toEqual([[], []]);
    defaultPluginManager.uninstallPlugin("zemra.release-helper");
  });

  it.each([
    ["a project check without a folder", "zemra.project-insights", "", "Open a workspace folder first."],
    ["the prompter without the companion window", "zemra.prompter", "/w", PROMPTER_NOT_OPEN],
  ])("%s says why it did nothing", async (_n, pluginId, root, error) => {
    const panel = { key: `${pluginId}/p`, pluginId, pluginName: pluginId, id: "p", placement: "overlay", title: "P" };
    expect(await runPluginPanel(panel, { root })).toMatchObject({ status: "failed", error });
  });

  it("a project check reads the folder through the plugin's sandbox", async () => {
    disk.set("/w/package.json", JSON.stringify({ name: "shop", version: "1.2.0", scripts: { build: "b" } }));
    await installShipped("zemra.project-insights");
    const read = async (p: string) => disk.get(p) ?? Promise.reject(new Error(`No such file: ${p}`));
    expect(await runPluginTool("zemra.project-insights", "project_insights", "/w", { read })).toEqual({ name: "shop", version: "1.2.0", scripts: ["build"], dependencies: 0, devDependencies: 0, readme: false });
    defaultPluginManager.disablePlugin("zemra.project-insights");
    await expect(runPluginTool("zemra.project-insights", "project_insights", "/w", { read })).rejects.toThrow("Plugin is not enabled: zemra.project-insights");
  });
});
