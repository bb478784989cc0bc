// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost } from "../../lib/testHost";
import { describeWorkspaceContext, detectProject, type RootEntry } from "./projectScan";

const dir = (name: string): RootEntry => ({ name, isDir: true });
const file = (name: string): RootEntry => ({ name, isDir: false });

let loaded: typeof import("./workspaceState") | null = null;

beforeEach(() => localStorage.clear());
// Syncs still on their way finish against the host they started with.
afterEach(async () => {
  await loaded?.syncActiveWorkspaceBackend();
  loaded = null;
  removeHost();
});

async function webState() {
  vi.resetModules();
  return import("./workspaceState");
}

// A desktop page whose host answers the file commands from `files`.
async function desktopState(files: Record<string, string> = {}, dirs: string[] = []) {
  vi.resetModules();
  const host = fakeHost();
  host.answer = (cmd, args) => {
    const p = String(args.path ?? args.root ?? "");
    if (cmd === "read_file") {
      if (p in files) return files[p];
      throw `File not found: ${p}`;
    }
    if (cmd === "write_file") return void (files[p] = String(args.content));
    if (cmd === "create_dir_cmd") return void dirs.push(p);
    if (cmd === "read_dir") return { entries: [], path: p };
    if (cmd === "set_active_workspace_path") return args.path;
    return null;
  };
  host.install();
  const ws = await import("./workspaceState");
  loaded = ws;
  return { ws, host, files, dirs };
}

describe("path normalisation and containment", () => {
  it.each([
    ["C:\\Users\\me\\Proj\\.zemra", "C:/Users/me/Proj"],
    ["\\\\?\\C:\\Proj\\src\\..\\lib", "C:/Proj/lib"],
    ["  /home/me/app/.ZEMRA/.zemra/  ", "/home/me/app"],
    ["/home/me/app:agentws", "/home/me/app"],
    ["/home/./me//app/", "/home/me/app"],
    ["/", "/"],
    ["rel/./a/../b", "rel/b"],
  ])("%j → %j", async (input, output) => {
    const { normalizeWorkspacePath } = await webState();
    expect(normalizeWorkspacePath(input)).toBe(output);
  });

  it.each([
    ["/home/me/app", "/home/me/app/src/x.ts", true],
    ["/home/me/app", "/home/me/app", true],
    ["/home/me/app", "/home/me/application", false],
    ["/home/me/app", "/home/me/App/src", false],
    ["/home/me/app", "/home/me/app/../other", false],
    ["C:/Proj", "c:\\proj\\src", true],
    ["/", "/etc", true],
  ])("inside(%j, %j) is %s", async (root, path, inside) => {
    const { isInsideWorkspace } = await webState();
    expect(isInsideWorkspace(root, path)).toBe(inside);
  });
});

describe("the workspace state", () => {
  it("in web mode a path other than /zemora has no kind and no reference", async () => {
    const ws = await webState();
    expect(ws.inferKind("/home/me/app")).toBe("");
    expect(ws.makeRef("/home/me/app")).toBeNull();
    expect(ws.makeRef("/zemora")).toMatchObject({ kind: "demo", writable: false, id: "demo:/zemora" });
    expect(ws.makeRef("/x", { cloudId: "c1" })).toMatchObject({ kind: "cloud", id: "c1" });
  });

  it("syncs the root, then the folders, to the native side", async () => {
    const { ws, host } = await desktopState();
    ws.setActiveWorkspace("/home/me/app/.zemra");
    ws.addWorkspaceFolder("/home/me/lib");
    await ws.syncActiveWorkspaceBackend();
    const sync = host.calls.filter((c) => /workspace/.test(c.cmd));
    expect(sync.slice(-2)).toEqual([
      { cmd: "set_active_workspace_path", args: { path: "/home/me/app" } },
      { cmd: "set_workspace_folders", args: { paths: ["/home/me/app", "/home/me/lib"] } },
    ]);
    // With its last folder gone the workspace is closed on the native side too.
    ws.removeWorkspaceFolder("/home/me/lib");
    ws.removeWorkspaceFolder("/home/me/app");
    await ws.syncActiveWorkspaceBackend();
    expect(host.calls.slice(-2)).toEqual([
      { cmd: "clear_active_workspace_path", args: {} },
      { cmd: "set_workspace_folders", args: { paths: [] } },
    ]);
  });

  it("keeps 12 recent projects, newest first, unique by path", async () => {
    const { ws } = await desktopState();
    for (let i = 1; i <= 13; i++) ws.setActiveWorkspace(`/p/${i}`);
    ws.setActiveWorkspace("/p/5");
    const paths = ws.getWorkspaceState().recentProjects.map((r) => r.path);
    expect(paths).toHaveLength(12);
    expect(paths[0]).toBe("/p/5");
    expect(paths).not.toContain("/p/1");
    expect(new Set(paths).size).toBe(12);
  });

  it("removing a folder also hides a recent project of the same base name, and stays removed", async () => {
    const { ws } = await desktopState();
    ws.setActiveWorkspace("/elsewhere/app");
    ws.setActiveWorkspace("/work/App");
    ws.addWorkspaceFolder("/work/lib");
    ws.removeWorkspaceFolder("/work/App");
    const s = ws.getWorkspaceState();
    expect(s.workspaceFolders.map((f) => [f.path, f.isPrimary])).toEqual([
      ["/work/lib", true],
    ]);
    expect(s.recentProjects.map((r) => r.path)).not.toContain("/elsewhere/app");
    expect(s.workspaceFolders.some((f) => f.path === "/work/App")).toBe(false);
    expect(s.activeWorkspacePath).toBe(s.workspaceFolders.find((f) => f.isPrimary)?.path ?? "");
    // A page loaded afresh reads the same.
    const stored = async () => (await desktopState()).ws.getWorkspaceState().workspaceFolders.some((f) => f.path === "/work/App");
    expect(await stored()).toBe(false);
    // Opening it again brings it back.
    (await desktopState()).ws.setActiveWorkspace("/work/App");
    expect(await stored()).toBe(true);
  });

  it("switches the primary folder", async () => {
    const { ws } = await desktopState();
    ws.addWorkspaceFolder("/a");
    ws.addWorkspaceFolder("/b");
    expect(ws.getActiveWorkspace()).toBe("/a");
    ws.setActiveProject("/b");
    expect(ws.getWorkspaceFolders().map((f) => f.isPrimary)).toEqual([false, true]);
    expect(ws.getActiveWorkspace()).toBe("/b");
  });

  it("snapshots files of the root only, never under .zemra, never empty ones", async () => {
    const { ws, files } = await desktopState({ "/w/src/a b.ts": "old" });
    ws.setActiveWorkspace("/w");
    const taken = await ws.captureWorkspaceSnapshot("/w/src/a b.ts");
    expect(taken).toMatch(/^\/w\/\.zemra\/snapshots\/\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\/src\/a_b\.ts\.snap$/);
    expect(files[taken!]).toBe("old");
    expect(await ws.captureWorkspaceSnapshot("/w/.zemra/workspace.json", "x")).toBeNull();
    expect(await ws.captureWorkspaceSnapshot("/other/x.ts", "x")).toBeNull();
    expect(await ws.captureWorkspaceSnapshot("/w/new.ts", "")).toBeNull();
  });

  it("keeps the last 500 history items and prepares the project folder", async () => {
    const { ws, files, dirs } = await desktopState({ "/w/.zemra/prompts.json": "not json" });
    ws.setActiveWorkspace("/w");
    let list: unknown[] = [];
    files["/w/.zemra/engineer-history.json"] = JSON.stringify(Array.from({ length: 500 }, (_, i) => ({ i })));
    list = await ws.appendWorkspaceJsonArray("engineer-history.json", { i: 500, at: "then" });
    expect(list).toHaveLength(500);
    expect(list.at(-1)).toEqual({ i: 500, at: "then" });
    expect((list[0] as { i: number }).i).toBe(1);
    await ws.ensureProjectFolder("/w");
    expect(dirs).toEqual(expect.arrayContaining(["/w/.zemra", "/w/.zemra/snapshots", "/w/.zemra/logs"]));
    expect(JSON.parse(files["/w/.zemra/prompts.json"])).toEqual([]);
    expect(JSON.parse(files["/w/.zemra/preview.json"])).toEqual({});
    expect(files["/w/.zemra/workspace.json"]).toMatch(/^\{\n {2}"root": "\/w"/);
  });

  it("keeps the app's records out of the workspace's repository, unless the user's own ignore file says otherwise", async () => {
    const { ws, files } = await desktopState({ "/mine/.zemra/.gitignore": "" });
    ws.setActiveWorkspace("/w");
    await ws.ensureProjectFolder("/w");
    expect(files["/w/.zemra/.gitignore"]).toBe("*\n");
    ws.setActiveWorkspace("/mine");
    await ws.ensureProjectFolder("/mine");
    expect(files["/mine/.zemra/.gitignore"]).toBe("");
  });

  it("still writes the records when the ignore file cannot be written", async () => {
    const { ws, files, host } = await desktopState();
    const answer = host.answer;
    host.answer = (cmd, args) => {
      if (cmd === "write_file" && String(args.path).endsWith("/.gitignore")) throw "Permission denied";
      return answer(cmd, args);
    };
    ws.setActiveWorkspace("/ro");
    await ws.ensureProjectFolder("/ro");
    expect(files["/ro/.zemra/.gitignore"]).toBeUndefined();
    expect(JSON.parse(files["/ro/.zemra/prompts.json"])).toEqual([]);
  });
});

describe("stack detection", () => {
  const scripts = [
    { name: "dev", command: "vite" },
    { name: "build", command: "build --prod" },
  ];
  it.each([
    [
      "vite react app",
      [file("package.json"), file("vite.config.ts"), dir("src"), dir(".git"), file("pnpm-lock.yaml")],
      { dependencies: { react: "19" } },
      { type: "frontend", stack: ["React", "Vite"], packageManager: "pnpm", hasGit: true, suggestedRunCommand: "npm run dev", suggestedBuildCommand: "build --prod" },
    ],
    [
      "full stack with prisma and tailwind",
      [file("package.json"), dir("src"), dir("server"), dir("prisma"), file("tailwind.config.js"), file("yarn.lock")],
      { dependencies: { react: "19", fastify: "5" } },
      { type: "full-stack", stack: ["React", "Fastify", "Prisma", "Tailwind"], packageManager: "yarn", hasDatabase: true },
    ],
    [
      "express backend on sqlite",
      [file("package.json"), file("data.sqlite3"), file("package-lock.json")],
      { dependencies: { express: "4" } },
      { type: "backend", stack: ["Express", "SQLite"], packageManager: "npm", hasSQLite: true },
    ],
    ["database only", [dir("db"), file("README.md")], null, { type: "database", stack: [], packageManager: "", hasReadme: true }],
    ["plain folder", [file("notes.txt")], null, { type: "workspace", stack: [] }],
    [
      "desktop app",
      [file("package.json"), dir("src-tauri"), dir("src")],
      { devDependencies: { vite: "8" } },
      { type: "frontend", stack: ["Vite", "Tauri"] },
    ],
  ])("%s", (_name, entries, pkg, expected) => {
    expect(detectProject("/p", entries as RootEntry[], pkg as never, scripts)).toMatchObject(expected);
  });

  it("an empty root detects nothing", () => {
    expect(detectProject("", [], null, [])).toMatchObject({ name: "", root: "", type: "none", stack: [], scripts: [] });
  });

  it("describes the context", () => {
    const meta = detectProject("/p", [dir("src"), dir("server"), file("vite.config.js")], null, []);
    expect(describeWorkspaceContext(meta, false)).toBe("Workspace detected: React + Vite + Express (Web) app with frontend and backend.");
    expect(describeWorkspaceContext(null, true)).toBe("Workspace not scanned yet.");
    expect(describeWorkspaceContext(detectProject("/p", [file("x")], null, []), true)).toBe("Workspace detected: workspace app.");
  });
});

describe("the workspace manager", () => {
  it("opens a folder, keeps the recent list and builds the agent context", async () => {
    const { host, files } = await desktopState({
      "/w/package.json": JSON.stringify({ name: "shop", dependencies: { react: "19" } }),
      "/w/.git/HEAD": "ref: refs/heads/main\n",
    });
    host.answer = ((base) => (cmd: string, args: Record<string, unknown>) => {
      if (cmd === "read_dir") return { entries: [{ name: "package.json", path: "/w/package.json", is_dir: false }, { name: ".git", path: "/w/.git", is_dir: true }], path: "/w" };
      if (cmd === "package_scripts") return [{ name: "dev", command: "vite" }];
      return base(cmd, args);
    })(host.answer);
    const { workspaceManager } = await import("./workspaceManager");
    const heard: string[] = [];
    const stop = workspaceManager.on((event) => heard.push(event));
    expect(await workspaceManager.setWorkspace("/w/.zemra")).toBe("/w");
    expect(localStorage.getItem("zem_cur_ws")).toBe("/w");
    expect(JSON.parse(localStorage.getItem("zem_ws_v2")!)[0]).toMatchObject({ name: "w", path: "/w", kind: "desktop" });
    expect(JSON.parse(files["/w/.zemra/workspace.json"])).toMatchObject({ root: "/w", type: "frontend" });
    expect(files["/w/.zemra/.gitignore"]).toBe("*\n");
    expect(heard).toEqual(["workspace-changed", "recent-changed", "workspace-changed"]);
    expect(workspaceManager.buildAgentContext()).toBe(
      [
        "## Active Workspace: shop",
        "Root: /w",
        "Stack: React",
        "- Git repository detected",
        "- Available scripts: dev",
        "Workspace detected: React (Desktop) app with frontend.",
      ].join("\n"),
    );
    workspaceManager.addFolderToWorkspace("/lib");
    expect(workspaceManager.buildAgentContext().split("\n").slice(0, 4)).toEqual([
      "## Multi-Project Workspace (2 projects running in same window):",
      "- Project 1: w [/w] (Active/Primary) [Stack: React]",
      "- Project 2: lib [/lib]",
      "Primary Project Root: /w",
    ]);
    stop();
    for (let i = 0; i < 11; i++) await workspaceManager.openByPath(`/r/${i}`);
    expect(workspaceManager.getRecent()).toHaveLength(10);
    expect(workspaceManager.getRecent()[0].path).toBe("/r/10");
  });
});
