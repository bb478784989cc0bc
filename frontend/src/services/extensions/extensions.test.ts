// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { approvalAnswers, listPendingApprovals } from "../approvals";
import { BUILT_IN_PLUGINS, PluginError, PluginManager, PluginRegistry, PluginSandbox, validateManifest, verifySignature, type PluginManifest, type RegisteredPlugin } from "./plugins";
import { AgentPackLoader } from "./agentPacks";
import { ActivityFeed, PresenceManager, SharedMemory, TeamManager, WorkspaceShare } from "./collaboration";
import {
  checkForUpdates,
  checkRegistryAddress,
  fmtDownloads,
  fmtRating,
  isNewer,
  loadInstalled,
  NO_REGISTRY,
  PUBLIC_REGISTRY,
  getExtDetail,
  type DetailOutcome,
  registryBase,
  renderReadme,
  saveRegistryBase,
  searchOpenVSX,
  starsStr,
} from "./extensionStore";
import { installWorkspaceContext } from "../../lib/workspaceContext";

beforeEach(() => localStorage.clear());

const shipped = (id: string) => structuredClone(BUILT_IN_PLUGINS.find((p) => p.id === id)!) as PluginManifest;
const catchError = (fn: () => unknown) => {
  try {
    fn();
  } catch (e) {
    return e as PluginError;
  }
  throw new Error("no error");
};

describe("plugin manifests", () => {
  it.each([
    ["no version", { id: "x", name: "X" }, "Plugin manifest requires id, name, and version"],
    ["bad version", { id: "x", name: "X", version: "1.0" }, "Invalid plugin version: 1.0"],
    ["unknown permission", { id: "x", name: "X", version: "1.0.0", permissions: ["root"] }, "Unknown plugin permission: root"],
    ["not a built-in", { id: "x", name: "X", version: "1.0.0" }, "Plugin signature could not be verified"],
    ["a built-in with a permission added", { ...shipped("zemra.project-insights"), permissions: ["filesystem_read", "shell_exec"] }, "Plugin signature could not be verified"],
    ["a built-in whose command was renamed", { ...shipped("zemra.project-insights"), commands: [{ command: "/x" }] }, "Plugin signature could not be verified"],
    ["a missing dependency", { ...shipped("zemra.prompter"), dependencies: { "zemra.nope": "1.0.0" } }, "Plugin signature could not be verified"],
  ] as const)("%s → %s", (_n, manifest, message) => {
    expect(catchError(() => validateManifest(manifest as PluginManifest)).message).toBe(message);
  });

  it("trusts each shipped manifest whatever its field order", () => {
    for (const p of BUILT_IN_PLUGINS) {
      const reordered = Object.fromEntries(Object.entries(structuredClone(p)).reverse()) as PluginManifest;
      expect(verifySignature(reordered)).toBe(true);
    }
  });
});

describe("installing a plugin", () => {
  it("waits for the user, ignores a caller's approval claim, and records only what was shown", async () => {
    localStorage.setItem("zemra.systemControlMode.v2", JSON.stringify({ mode: "developer" }));
    const manager = new PluginManager(new PluginRegistry("test.plugins"));
    const claim = { ...shipped("zemra.release-helper"), approved: true, approvedPermissions: ["filesystem_read", "shell_exec"] } as PluginManifest;
    expect(catchError(() => manager.installPlugin(claim)).message).toBe("Plugin signature could not be verified");
    const outcome = manager.installPlugin(shipped("zemra.release-helper"));
    expect(outcome.status).toBe("waiting_approval");
    if (outcome.status !== "waiting_approval") return;
    expect(outcome.approvalId).toMatch(/^plugin-zemra\.release-helper-\d+$/);
    expect(outcome.reason).toBe("plugin_install always requires explicit approval.");
    expect(manager.listPlugins()).toEqual([]);
    const pending = listPendingApprovals().find((p) => p.call.tool === "plugin_install")!;
    expect(approvalAnswers.approve(pending.id, { secondConfirmation: true })).toEqual({ ok: true });
    const done = await outcome.done;
    expect(done.status).toBe("installed");
    expect(manager.listPlugins()[0]).toMatchObject({ id: "zemra.release-helper", enabled: true, approval: { permissions: ["filesystem_read", "shell_exec"] } });
    expect(() => manager.updatePlugin(shipped("zemra.release-helper"))).toThrow("Plugin update must use a new version");
    expect(() => manager.createSandbox("zemra.prompter")).toThrow("Plugin is not enabled: zemra.prompter");
  });

  it("is refused outright in Safe Mode", () => {
    const manager = new PluginManager(new PluginRegistry("test.plugins"));
    expect(manager.installPlugin(shipped("zemra.project-insights")).status).toBe("denied");
  });
});

describe("the plugin sandbox", () => {
  const plugin = (permissions: string[], approved: string[]): RegisteredPlugin => ({
    id: "p",
    name: "P",
    version: "1.0.0",
    author: "a",
    description: "",
    permissions: permissions as RegisteredPlugin["permissions"],
    uiPanels: [],
    commands: [],
    skills: [],
    enabled: true,
    installedAt: "",
    updatedAt: "",
    approval: { permissions: approved as RegisteredPlugin["permissions"], approvedAt: "" },
  });
  beforeEach(() => installWorkspaceContext({ activePath: () => "/w", folders: () => [{ name: "w", path: "/w" }], fullControl: () => false }));

  it.each([
    ["requested but not approved", ["filesystem_read", "shell_exec"], ["filesystem_read"], "shell_exec", "", "Approval required for shell_exec", "PLUGIN_APPROVAL_REQUIRED"],
    ["approved but never requested", ["filesystem_read"], ["filesystem_read", "network_access"], "network_access", "", "Approval required for network_access", "PLUGIN_APPROVAL_REQUIRED"],
    ["an unknown permission", ["filesystem_read"], ["filesystem_read"], "root", "", "Unknown plugin permission: root", "PLUGIN_UNKNOWN_PERMISSION"],
    ["a .env path", ["filesystem_read"], ["filesystem_read"], "filesystem_read", "/w/app/.env", "Plugins cannot access environment values, tokens, or secrets", "PLUGIN_SENSITIVE_RESOURCE"],
    ["a token file", ["filesystem_read"], ["filesystem_read"], "filesystem_read", "/w/github_token.txt", "Plugins cannot access environment values, tokens, or secrets", "PLUGIN_SENSITIVE_RESOURCE"],
    ["an API key text", ["memory_access"], ["memory_access"], "memory_access", "my api-key", "Plugins cannot access environment values, tokens, or secrets", "PLUGIN_SENSITIVE_RESOURCE"],
  ])("%s", (_n, requested, approved, permission, resource, message, code) => {
    const e = catchError(() => new PluginSandbox({ plugin: plugin(requested, approved) }).assertPermission(permission, resource));
    expect([e.message, e.code]).toEqual([message, code]);
  });

  it("keeps reads in the workspace and asks for every write and command", async () => {
    const written: string[] = [];
    let answer = false;
    const ctx = new PluginSandbox({
      plugin: plugin(["filesystem_read", "filesystem_write", "shell_exec", "network_access"], ["filesystem_read", "filesystem_write", "shell_exec", "network_access"]),
      adapters: { readFile: async (p) => `read ${p}`, writeFile: async (p) => void written.push(p), runCommand: async (c) => c, approve: async () => ({ approved: answer, reason: "" }) },
    }).createContext();
    expect(Object.isFrozen(ctx)).toBe(true);
    await expect(ctx.readFile("/w/src/a.ts")).resolves.toBe("read /w/src/a.ts");
    await expect(ctx.readFile("/w/../etc/passwd")).rejects.toThrow("Plugins can only reach files inside the workspace: /w/../etc/passwd");
    await expect(ctx.readFile("/w2/a.ts")).rejects.toThrow("inside the workspace");
    await expect(ctx.writeFile("/w/a.ts", "x")).rejects.toThrow("Plugin file writes require per-action approval");
    await expect(ctx.runCommand("ls")).rejects.toThrow("Plugin shell execution requires per-action approval");
    await expect(ctx.fetch("https://example.test")).rejects.toThrow("No approved network adapter is available");
    expect(written).toEqual([]);
    answer = true;
    await ctx.writeFile("/w/a.ts", "x");
    expect(written).toEqual(["/w/a.ts"]);
  });
});

describe("agent packs and collaboration", () => {
  it("registers an installed pack's agents, now and when the loader starts, and a removed pack no more", () => {
    const seen: string[] = [];
    const registry = { registerAgent: (a: { id?: string }) => (seen.push(String(a.id)), a as never) };
    new AgentPackLoader(registry).install("security_team");
    expect(() => new AgentPackLoader(registry).install("nope")).toThrow("Unknown agent pack: nope");
    expect(seen).toEqual(["pack_security_reviewer", "pack_security_reviewer"]);
    const loader = new AgentPackLoader(registry);
    loader.install("qa_team");
    expect(loader.remove("security_team")).toEqual(["qa_team"]);
    seen.length = 0;
    new AgentPackLoader(registry);
    expect(seen).toEqual(["pack_qa"]);
  });

  it("keeps roles, permissions and the activity feed", () => {
    const teams = new TeamManager();
    expect(() => teams.createTeam({ name: "", owner: { id: "u1" } })).toThrow("Team requires a name and owner");
    const t = teams.createTeam({ id: "t1", name: "Core", owner: { id: "u1", name: "Ann" } });
    teams.addMember(t.id, { id: "u2", name: "Bo" }, "Viewer", "u1");
    expect(() => teams.addMember(t.id, { id: "u3" }, "God")).toThrow("Unknown team role: God");
    expect(teams.can(t.id, "u1", "plugins")).toBe(true);
    expect(teams.can(t.id, "u2", "files")).toBe(false);
    teams.setRole(t.id, "u2", "Developer");
    teams.assignAgent(t.id, { agentId: "qa_agent", memberId: "u2", task: "tests" });
    const share = new WorkspaceShare();
    expect(() => share.share({ teamId: t.id, projectId: "p", type: "secrets", data: 1 })).toThrow("Unknown workspace share type: secrets");
    const review = share.requestReview({ teamId: t.id, targetType: "file", targetId: "a.ts", requesterId: "u2", reviewerId: "u1", summary: "check" });
    share.resolveReview(review.id, "approved", "u1");
    expect(() => share.requestReview({ teamId: t.id, targetType: "file", targetId: "a.ts", requesterId: "u1", reviewerId: "nobody", summary: "x" })).toThrow("Unknown team member: nobody");
    expect(() => teams.requirePermission(t.id, "u2", "plugins", "install plugins")).toThrow('Bo (Developer) may not install plugins: that needs the "plugins" permission.');
    expect(() => teams.requirePermission(t.id, "u1", "plugins", "install plugins")).not.toThrow();
    expect(new ActivityFeed().list({ teamId: t.id }).map((a) => a.summary)).toEqual(["approved: check", "requested: check", "QA Agent assigned to Bo", "Changed role to Developer", "Added Bo as Viewer", "Created team Core"]);
  });

  it("counts presence as online for two minutes and ranks shared memory", () => {
    let now = 1_000_000;
    const presence = new PresenceManager(120_000, () => now);
    presence.updatePresence({ teamId: "t", userId: "u" });
    now += 121_000;
    expect(presence.listPresence("t")).toEqual([]);
    expect(presence.listPresence("t", { includeOffline: true })).toHaveLength(1);
    const mem = new SharedMemory();
    mem.save({ teamId: "t", type: "bug", title: "Parser crash", content: "null token", importance: 0.1 });
    mem.save({ teamId: "t", type: "decision", title: "Use parser v2", content: "faster", importance: 0.9 });
    mem.save({ teamId: "t", type: "decision", title: "Colours", content: "dark" });
    expect(mem.search("t", "parser crash").map((m) => m.title)).toEqual(["Parser crash", "Use parser v2"]);
    expect(mem.search("t", "")).toHaveLength(3);
  });
});

describe("the extension store", () => {
  const down = (async () => {
    throw new TypeError("Failed to fetch");
  }) as unknown as typeof fetch;
  it("falls back to the built-in list offline, by query and category", async () => {
    expect((await searchOpenVSX("python", "All", down)).results.map((e) => e.id)).toEqual(["ms-python.python", "ms-python.pylance"]);
    expect((await searchOpenVSX("*", "Themes", down)).results.map((e) => e.id)).toEqual(["dracula-theme.theme-dracula", "pkief.material-icon-theme"]);
  });

  it("reads the registry's answers and compares versions by three parts", async () => {
    const registry = (async (url: string) => {
      const body = String(url).includes("/-/search") ? { extensions: [{ namespace: "a", name: "b", displayName: "AB", version: "2.0.0", downloadCount: 1_234_567 }] } : { namespace: "a", name: "b", version: "1.10.0" };
      return new Response(JSON.stringify(body), { status: 200 });
    }) as unknown as typeof fetch;
    expect((await searchOpenVSX("ab", "All", registry)).results[0]).toMatchObject({ id: "a.b", name: "AB", downloads: 1_234_567 });
    expect(Object.keys(await checkForUpdates([{ ...(await searchOpenVSX("ab", "All", registry)).results[0], version: "1.9.9" }], registry))).toEqual(["a.b"]);
    expect(isNewer("1.2.3-beta", "1.2.3")).toBe(false);
    localStorage.setItem("zemra_ext_installed_v1", JSON.stringify(["old.plain"]));
    expect(loadInstalled()[0]).toMatchObject({ id: "old.plain", name: "old.plain" });
  });

  it.each([
    [1_234_567, "1.2M"],
    [12_345, "12K"],
    [999, "999"],
  ])("downloads %s → %s", (n, s) => expect(fmtDownloads(n)).toBe(s));

  it("formats ratings and keeps README markup inert", () => {
    expect(fmtRating(4.26)).toBe("4.3");
    expect(starsStr(3.6)).toBe("★★★★☆");
    const html = renderReadme('# Title\n\n<img src=x onerror="alert(1)"><script>alert(2)</script>\n\n[bad](javascript:alert(3)) [good](https://example.test)');
    // Raw HTML comes out as text, never as elements; the javascript: link
    // loses its address.
    expect(html).not.toMatch(/<img|<script|href="javascript:/i);
    expect(html).toContain("&lt;img");
    expect(html).toContain('href="https://example.test/"');
  });
});

describe("the extension registry", () => {
  const answer = (routes: Record<string, { status?: number; body: unknown; headers?: Record<string, string> }>, asked: string[] = []) =>
    (async (url: string) => {
      asked.push(String(url));
      const r = routes[String(url)];
      if (!r) throw new TypeError("Failed to fetch");
      return new Response(typeof r.body === "string" ? r.body : JSON.stringify(r.body), { status: r.status ?? 200, headers: r.headers });
    }) as unknown as typeof fetch;
  const base = "http://127.0.0.1:9/api";
  // How the registry answered for one entry.
  const readExtDetail = async (id: string, fetcher: typeof fetch, at: string) => {
    let outcome: DetailOutcome | null = null;
    await getExtDetail(id, fetcher, { base: at, report: (o) => (outcome = o) });
    return outcome;
  };

  it.each([
    ["https://registry.example.test/api/", { ok: true, base: "https://registry.example.test/api" }],
    ["http://127.0.0.1:8080/api", { ok: true, base: "http://127.0.0.1:8080/api" }],
    ["", { ok: true, base: "" }],
    ["http://registry.example.test/api", { ok: false, error: "The registry address must start with https:// (plain http only to this computer)." }],
    ["https://me:pw@registry.example.test", { ok: false, error: "The registry address may not carry a user name, password, query or fragment." }],
    ["registry", { ok: false, error: "Not an address: registry" }],
  ])("the address %j", (text, outcome) => expect(checkRegistryAddress(text)).toEqual(outcome));

  it("is the public registry until the user sets another, and none when cleared", () => {
    expect(registryBase()).toBe(PUBLIC_REGISTRY);
    expect(saveRegistryBase("ftp://x")).toMatchObject({ ok: false });
    expect(registryBase()).toBe(PUBLIC_REGISTRY);
    saveRegistryBase(`${base}/`);
    expect(registryBase()).toBe(base);
    saveRegistryBase("");
    expect(registryBase()).toBe("");
  });

  it("reads an entry's README and CHANGELOG, linked files from the registry's own origin only", async () => {
    const asked: string[] = [];
    const registry = answer(
      {
        [`${base}/a/b`]: { body: { namespace: "a", name: "b", readme: "# B", files: { changelog: "http://127.0.0.1:9/api/a/b/1.0.0/file/CHANGELOG.md" } } },
        "http://127.0.0.1:9/api/a/b/1.0.0/file/CHANGELOG.md": { body: "## 1.0.0" },
        [`${base}/a/c`]: { body: { namespace: "a", name: "c", files: { readme: "https://elsewhere.example.test/README.md", changelog: `${base}/a/c/big` } } },
        [`${base}/a/c/big`]: { body: "x", headers: { "content-length": "2000000" } },
      },
      asked,
    );
    expect(await readExtDetail("a.b", registry, base)).toMatchObject({ ok: true, ext: { id: "a.b", readme: "# B", changelog: "## 1.0.0", marketplaceUrl: "http://127.0.0.1:9/extension/a/b" }, problems: [] });
    expect(await readExtDetail("a.c", registry, base)).toMatchObject({
      ok: true,
      ext: { readme: "", changelog: "" },
      problems: ["The README could not be read: it is served from https://elsewhere.example.test, not from the registry.", "The CHANGELOG could not be read: it is larger than 1 MB."],
    });
    expect(asked.some((u) => u.includes("elsewhere"))).toBe(false);
    // An update check or the featured list reads no documents.
    asked.length = 0;
    expect(await getExtDetail("a.b", registry, { base, documents: false })).toMatchObject({ readme: "# B", changelog: "" });
    expect(asked).toEqual([`${base}/a/b`]);
  });

  it.each([
    ["an error status", answer({ [`${base}/github/copilot`]: { status: 404, body: {} } }), base, `The extension registry at ${base} gave no entry for github.copilot: it answered HTTP 404.`, "GitHub Copilot"],
    ["no answer", answer({}), base, `The extension registry at ${base} gave no entry for github.copilot: it could not be reached.`, "GitHub Copilot"],
    ["no registry", answer({}), "", NO_REGISTRY, "GitHub Copilot"],
  ])("a detail read with %s says why and keeps the built-in entry", async (_n, registry, at, error, name) => {
    expect(await readExtDetail("github.copilot", registry, at)).toMatchObject({ ok: false, error, fallback: { name } });
  });

  it.each([
    ["an answer", answer({ [`${base}/-/search?query=tidy&size=20&sortBy=relevance`]: { body: { extensions: [{ namespace: "a", name: "tidy" }] } } }), base, "registry", null],
    ["an empty answer", answer({ [`${base}/-/search?query=tidy&size=20&sortBy=relevance`]: { body: { extensions: [] } } }), base, "built-in", "The registry found nothing for this search. Showing the built-in list."],
    ["a failure", answer({}), base, "built-in", `The extension registry at ${base} could not be searched: it could not be reached. Showing the built-in list.`],
    ["no registry", answer({}), "", "built-in", NO_REGISTRY],
  ])("a search with %s", async (_n, registry, at, source, notice) => {
    expect(await searchOpenVSX("tidy", "All", registry, at)).toMatchObject({ source, notice });
  });

  it.each([
    ["a table keeps its text", "| a | b |\n|---|---|\n| 1 | 2 |", /^(?!.*<t(able|d|r)).*a.*b.*1.*2/s],
    ["an image keeps its alt text", "![logo](http://127.0.0.1:9/logo.png)", /^<p>logo<\/p>/],
    ["a mailto link is plain text", "[mail](mailto:a@example.test)", /^<p>mail<\/p>/],
    ["an http link stays a link", "[site](https://example.test)", /<a href="https:\/\/example\.test\/"[^>]*>site<\/a>/],
    ["fenced code keeps its language", "```ts\nlet a = 1;\n```", /<pre><code class="language-ts">let a = 1;/],
  ])("a README: %s", (_n, markdown, shape) => expect(renderReadme(markdown).trim()).toMatch(shape));
});
