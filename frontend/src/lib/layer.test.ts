// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost, type FakeHost } from "./testHost";

type Ctx = typeof import("./workspaceContext");

async function layer(desktop: boolean, host?: FakeHost) {
  vi.resetModules();
  removeHost();
  if (desktop) (host ?? fakeHost()).install();
  const ctx: Ctx = await import("./workspaceContext");
  return { ctx, guards: await import("./guards"), fs: await import("./fileFunctions"), invoke: await import("./invoke") };
}

function workspace(ctx: Ctx, root: string, folders: Array<{ name: string; path: string }> = [], fullControl = false) {
  ctx.installWorkspaceContext({
    activePath: () => root,
    activeRef: () => (root ? { id: `desktop:${root}`, kind: "desktop", name: "p", rootPath: root, writable: true } : null),
    folders: () => folders,
    fullControl: () => fullControl,
  });
}

afterEach(() => {
  removeHost();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("workspace guards", () => {
  const cases: Array<[string, string, string | null]> = [
    ["/home/u/proj/src/a.ts", "/home/u/proj", null],
    ["/home/u/proj/../secret", "/home/u/proj", 'Blocked write file: "/home/u/proj/../secret" is outside active workspace ("/home/u/proj").'],
    ["../../etc/passwd", "/home/u/proj", 'Blocked write file: "../../etc/passwd" is outside active workspace ("/home/u/proj").'],
    ["src/a.ts", "/home/u/proj", null],
    ["/home/u/Proj/a.ts", "/home/u/proj", 'Blocked write file: "/home/u/Proj/a.ts" is outside active workspace ("/home/u/proj").'],
    ["c:\\Work\\a.ts", "C:/work", null],
    ["C:\\other\\a.ts", "C:/work", 'Blocked write file: "C:\\other\\a.ts" is outside active workspace ("C:/work").'],
    ["/etc/x", "", "Workspace required: cannot write file until a folder is opened."],
    ["local://zemora/notes.md", "local://zemora", null],
  ];
  it.each(cases)("path guard %s in %j", async (path, root, message) => {
    const { ctx, guards } = await layer(true);
    workspace(ctx, root);
    const run = () => guards.guardPath(path, "write file");
    if (message) expect(run).toThrow(message);
    else expect(run).not.toThrow();
  });

  it("lists the folders of a multi-folder workspace", async () => {
    const { ctx, guards } = await layer(true);
    workspace(ctx, "/a", [
      { name: "a", path: "/a" },
      { name: "b", path: "/b" },
    ]);
    expect(() => guards.guardPath("/b/x", "delete path")).not.toThrow();
    expect(() => guards.guardPath("/c/x", "delete path")).toThrow(
      'Blocked delete path: "/c/x" is outside active workspace ("a" (/a), "b" (/b)).',
    );
  });

  it("lets full control through on the desktop only", async () => {
    let l = await layer(true);
    workspace(l.ctx, "/a", [], true);
    expect(() => l.guards.guardPath("/etc/x", "write file")).not.toThrow();
    expect(() => l.guards.guardRoot("/etc", "search files")).not.toThrow();
    l = await layer(false);
    workspace(l.ctx, "/a", [], true);
    expect(() => l.guards.guardPath("/etc/x", "write file")).toThrow(/^Blocked write file/);
  });

  it.each([
    ["/home/u/proj/sub", null],
    ["src", null],
    ["..", 'Blocked search files: ".." is outside active workspace "/home/u/proj".'],
    ["/tmp", 'Blocked search files: "/tmp" is outside active workspace "/home/u/proj".'],
  ])("root guard %s", async (root, message) => {
    const { ctx, guards } = await layer(true);
    workspace(ctx, "/home/u/proj");
    const run = () => guards.guardRoot(root, "search files");
    if (message) expect(run).toThrow(message);
    else expect(run).not.toThrow();
  });

  it("refuses before any command is sent", async () => {
    const host = fakeHost();
    const { ctx, fs } = await layer(true, host);
    workspace(ctx, "/home/u/proj");
    await expect(fs.writeFile("/etc/passwd", "x")).rejects.toThrow(/^Blocked write file/);
    await expect(fs.gitStatus("/tmp")).rejects.toThrow('Blocked read git status: "/tmp" is outside active workspace "/home/u/proj".');
    await expect(fs.runToolCommand("/home/u/proj", "python3", ["/etc/x.py"])).rejects.toThrow(/^Blocked run python file/);
    expect(host.calls).toEqual([]);
  });
});

describe("desktop file routing", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = fakeHost();
  });

  it("sends absolute paths and the workspace root, and reports mutations", async () => {
    host.answer = (cmd) =>
      cmd === "read_dir"
        ? {
            entries: [
              { name: "src", path: "/w/p/src", is_dir: true, size: 0, ext: "", modified: 1 },
              { name: "node_modules", path: "/w/p/node_modules", is_dir: true, size: 0, ext: "", modified: 1 },
              { name: "a.ts", path: "/w/p/a.ts", is_dir: false, size: 3, ext: "ts", modified: 2 },
            ],
            path: "/w/p",
          }
        : cmd === "read_file"
          ? "text"
          : null;
    const { ctx, fs } = await layer(true, host);
    workspace(ctx, "/w/p");
    const changes: unknown[] = [];
    const written: unknown[] = [];
    window.addEventListener("zem:fs_change", (e) => changes.push((e as CustomEvent).detail));
    window.addEventListener("zemra-file-written", (e) => written.push((e as CustomEvent).detail));

    const entries = await fs.readDir("");
    expect(entries.map((e) => [e.path, e.type, e.ext])).toEqual([
      ["src", "directory", ""],
      ["a.ts", "file", "ts"],
    ]);
    expect(await fs.readFile("a.ts")).toBe("text");
    await fs.writeFile("src/b.ts", "x");
    await fs.renamePath("a.ts", "c.ts");
    expect(host.calls).toEqual([
      { cmd: "read_dir", args: { path: "/w/p", showHidden: false, workspaceRoot: "/w/p" } },
      { cmd: "read_file", args: { path: "/w/p/a.ts", workspaceRoot: "/w/p" } },
      { cmd: "write_file", args: { path: "/w/p/src/b.ts", content: "x", workspaceRoot: "/w/p" } },
      { cmd: "rename_path", args: { from: "/w/p/a.ts", to: "/w/p/c.ts", workspaceRoot: "/w/p" } },
    ]);
    expect(changes).toEqual([
      { command: "write_file", path: "src/b.ts" },
      { command: "rename_path", path: "a.ts" },
    ]);
    expect(written).toEqual([{ path: "src/b.ts", content: "x" }]);
  });

  it.each([
    ["Read error: No such file or directory (os error 2)", 'Cannot open "gone.ts".\nFile may have been moved or deleted. Try refreshing the file tree.'],
    ["Access denied: /x is outside workspace", 'Access blocked: "gone.ts" is outside the workspace.\nOpen the correct folder first.'],
    ["File too large to read (max 50 MB)", "File too large to read (max 50 MB)"],
  ])("read failure %j", async (native, shown) => {
    host.answer = () => Promise.reject(native);
    const { ctx, fs } = await layer(true, host);
    workspace(ctx, "/w/p");
    await expect(fs.readFile("gone.ts")).rejects.toThrow(shown);
  });

  it("passes other commands to the host unchanged", async () => {
    host.answer = () => ({ branch: "main", staged: [], unstaged: [], untracked: [], conflicts: [], clean: true, raw: "" });
    const { ctx, fs } = await layer(true, host);
    workspace(ctx, "/w/p");
    await fs.gitStatus("/w/p");
    await fs.searchFiles("src", "a", 5).catch(() => {});
    await fs.runCommandLine("/w/p", "ls", 10);
    expect(host.calls.map((c) => [c.cmd, c.args])).toContainEqual(["git_status", { root: "/w/p" }]);
    expect(host.calls.map((c) => [c.cmd, c.args])).toContainEqual(["run_tool_command", { cwd: "/w/p", command: "ls", timeoutSecs: 10 }]);
  });
});

describe("web mode", () => {
  function api(status: number, body: string | null, type = "application/json") {
    const fetchMock = vi.fn(async (_url: string, _init: RequestInit) =>
      new Response(body, { status, headers: body == null ? {} : { "content-type": type } }),
    );
    vi.stubGlobal("fetch", fetchMock);
    return fetchMock;
  }

  it("posts to the product API with the stored token", async () => {
    (window as unknown as { __ZEMORA_CONFIG__: unknown }).__ZEMORA_CONFIG__ = { apiBase: "https://api.test/" };
    localStorage.setItem("zem-auth", JSON.stringify({ token: "t0k" }));
    const fetchMock = api(200, '{"ok":1}');
    const { invoke } = await layer(false);
    expect(await invoke.invoke("git status", { root: "/x" })).toEqual({ ok: 1 });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("https://api.test/fs/git%20status");
    expect(init.method).toBe("POST");
    expect(init.body).toBe('{"root":"/x"}');
    expect(init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer t0k" });
    expect(init.redirect).toBe("manual");
  });

  it.each([
    [500, '{"message":"x"}', "application/json", "x"],
    [500, '{"error":"e","message":"m","code":"E1"}', "application/json", "e"],
    [404, null, "", "Server error: 404"],
    [502, "bad gateway", "text/plain", "Server error: 502"],
  ])("reply %d %s rejects with %j", async (status, body, type, message) => {
    api(status, body, type);
    const { invoke } = await layer(false);
    const error = await invoke.invoke("read_file", {}).catch((e) => e);
    expect(error.message).toBe(message);
    expect(error.status).toBe(status);
  });

  it("reads a text reply as {text}", async () => {
    api(200, "plain", "text/plain");
    const { invoke } = await layer(false);
    expect(await invoke.invoke("x")).toEqual({ text: "plain" });
  });

  it("never sends the token to another origin", async () => {
    const { productUrl } = await import("./productApi");
    expect(productUrl("/fs/x", "https://api.test")).toBe("https://api.test/fs/x");
    expect(new URL(productUrl("//evil.test/x", "https://api.test")).host).toBe("api.test");
    expect(() => productUrl("/../x", "https://api.test/v1")).toThrow(/outside the product API/);
    expect(() => productUrl("@evil.test/x", "https://api.test")).toThrow(/start with/);
    expect(() => productUrl(".evil.test/x", "https://api.test")).toThrow();
  });

  it("desktop-only wrappers fail at once with their module's message", async () => {
    vi.resetModules();
    removeHost();
    const c = await import("./nativeCommands");
    await expect(c.codexCli.detect()).rejects.toThrow("Codex CLI requires the desktop app.");
    await expect(c.brainTools.sqlQuery({ dbPath: "a", query: "q" })).rejects.toThrow("sql_query is only available in the desktop app.");
    expect(await c.screenEye.capture()).toBeNull();
  });
});

describe("web-mode routing", () => {
  async function webLayer(kind: "demo" | "none") {
    const l = await layer(false);
    l.ctx.installWorkspaceContext({
      activePath: () => (kind === "demo" ? "/zemora" : ""),
      activeRef: () => (kind === "demo" ? { id: "demo:/zemora", kind: "demo", name: "zemora", rootPath: "/zemora", writable: false } : null),
      folders: () => (kind === "demo" ? [{ name: "zemora", path: "/zemora" }] : []),
    });
    return l;
  }

  it("answers from the demonstration project", async () => {
    const { fs } = await webLayer("demo");
    const top = await fs.readDir("/zemora");
    expect(top[0].is_dir).toBe(true);
    expect(top.some((e) => e.name === ".gitignore")).toBe(false);
    expect((await fs.readDir("/zemora", true)).some((e) => e.name === ".gitignore")).toBe(true);
    expect(await fs.readFile("/zemora/README.md")).toMatch(/^# Zemora demo/);
    await expect(fs.readFile("/zemora/src")).rejects.toThrow('Cannot read: "/zemora/src" is a folder, not a file.');
    await expect(fs.readFile("/zemora/nope.txt")).rejects.toThrow(/^File not found: \/zemora\/nope.txt\nHint: Web mode/);
    await fs.writeFile("/zemora/src/new.ts", "n");
    expect(await fs.readFile("/zemora/src/../src/new.ts")).toBe("n");
    expect((await fs.searchFiles("/zemora", "new")).map((e) => e.path)).toEqual(["/zemora/src/new.ts"]);
    expect(await fs.gitLog("/zemora", 2)).toHaveLength(2);
    expect(await fs.gitCommit("/zemora", "m")).toBe("git commit simulated");
    expect((await fs.gitStatus("/zemora")).branch).toBe("main");
    expect(await fs.getHomeDir()).toBe("/zemora");
    const run = await fs.runToolCommand("/zemora", "npm", ["test"]);
    expect(run).toMatchObject({ success: false, code: 1, stderr: "Cloud command execution is disabled for this workspace. Command not run: npm test" });
  });

  it("refuses file and git commands without a workspace provider", async () => {
    const { fs, ctx } = await webLayer("none");
    ctx.installWorkspaceContext({ activePath: () => "/x", folders: () => [{ name: "x", path: "/x" }] });
    await expect(fs.gitStatus("/x")).rejects.toThrow("No workspace provider is active. Open a local folder or choose demo mode.");
  });
});

describe("IndexedDB file store", () => {
  it("writes, lists, renames and deletes", async () => {
    vi.resetModules();
    removeHost();
    const { LocalFS } = await import("./localFs");
    const store = new LocalFS();
    await store.init();
    expect(store.mode).toBe("indexeddb");
    expect(store.ready).toBe(true);
    await store.write("local://zemora/src/a.ts", "aa");
    await store.write("src/lib/b.ts", "bbb");
    await store.write("top.md", "t");
    await store.write("node_modules/x.js", "x");
    expect((await store.list("")).map((e) => `${e.type}:${e.path}`)).toEqual(["directory:src", "file:top.md"]);
    expect((await store.list("src")).map((e) => `${e.path}:${e.size}`)).toEqual(["src/lib:0", "src/a.ts:2"]);
    await store.rename("src", "code");
    expect(await store.read("code/lib/b.ts")).toBe("bbb");
    await expect(store.read("src/a.ts")).rejects.toThrow("Not found: src/a.ts");
    await store.remove("code");
    expect(await store.exists("code/a.ts")).toBe(false);
    expect(await store.exists("")).toBe(true);
    await store.writeJSON("cfg.json", { a: 1 });
    expect(await store.read("cfg.json")).toBe('{\n  "a": 1\n}');
    await expect(store.write("../escape.txt", "x")).rejects.toThrow(/leaves the local workspace/);
  });
});

describe("address probe and development server", () => {
  it("retries a silent localhost address once on 127.0.0.1", async () => {
    vi.resetModules();
    removeHost();
    const { checkUrlAlive } = await import("./urlProbe");
    const seen: string[] = [];
    const fetcher = async (url: string) => {
      seen.push(url);
      if (url.includes("localhost")) throw new TypeError("Failed to fetch");
      return {};
    };
    expect(await checkUrlAlive("http://localhost:5173/", fetcher)).toBe(true);
    expect(seen).toEqual(["http://localhost:5173/", "http://127.0.0.1:5173/"]);
    seen.length = 0;
    expect(await checkUrlAlive("http://example.test/", async (u) => (seen.push(u), Promise.reject(new Error("x"))))).toBe(false);
    expect(seen).toEqual(["http://example.test/"]);
  });

  it("settles on the first local address, on exit, or after the wait", async () => {
    const host = fakeHost();
    const { ctx } = await layer(true, host);
    workspace(ctx, "/w/p");
    const dev = await import("./devServer");
    expect(dev.firstLocalUrl("\u001b[32m  ➜  Local:   \u001b[1mhttp://localhost:\u001b[22m5174\u001b[39m/")).toEqual({ url: "http://localhost:5174/", port: 5174 });
    const lastRun = async () => {
      await new Promise((r) => setTimeout(r, 0));
      return host.calls.filter((c) => c.cmd === "dev_runner_run").at(-1)!.args;
    };

    const started = dev.startDevServer("/w/p", {}, 5000);
    const run = await lastRun();
    expect(run).toMatchObject({ kind: "npm-script", cwd: "/w/p", target: "dev" });
    // Another run's lines are not this server's.
    host.deliver("dev-runner-output", { callId: "other", line: "  Local:   http://127.0.0.1:9999/" });
    host.deliver("dev-runner-output", { callId: run.callId, line: "  Local:   http://127.0.0.1:5180/" });
    expect(await started).toMatchObject({ success: true, port: 5180, url: "http://127.0.0.1:5180/", command: "npm run dev" });
    expect(await dev.startDevServer("/w/p", { port: 5180 })).toMatchObject({ success: true, reused: true });

    const exits = dev.startDevServer("/w/p", { port: 6000 }, 5000);
    const second = await lastRun();
    host.deliver("dev-runner-output", { callId: second.callId, line: "boom" });
    host.deliver("dev-runner-output", { callId: second.callId, text: "at a\nat b" });
    host.deliver("dev-runner-done", { callId: second.callId, success: false, exitCode: 1 });
    expect(await exits).toMatchObject({ success: false, port: 6000, stderr: "boom\nat a\nat b" });

    // A batch of lines: the address is found in the middle of it.
    const batched = dev.startDevServer("/w/p", { port: 6050 }, 5000);
    const third = await lastRun();
    host.deliver("dev-runner-output", { callId: third.callId, text: "> vite\n  Local:   http://127.0.0.1:6051/\n  Network: off" });
    expect(await batched).toMatchObject({ success: true, port: 6051, url: "http://127.0.0.1:6051/" });

    expect(await dev.startDevServer("/w/p", { port: 6100 }, 20)).toMatchObject({ success: true, port: 6100 });
    expect((await dev.startDevServer("/w/p", { port: 6100 }, 20)).url).toBeUndefined();
    // A server of another project on the port is stopped first.
    workspace(ctx, "/w/q");
    await dev.startDevServer("/w/q", { port: 6100 }, 20);
    expect(host.calls.filter((c) => c.cmd === "dev_runner_cancel")).toHaveLength(1);
    expect(await dev.startDevServer("", {})).toMatchObject({ success: false, stderr: "Project path is required" });
  });

});
