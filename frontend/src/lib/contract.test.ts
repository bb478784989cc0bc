// @vitest-environment jsdom
// The wrappers send the keys the native commands read, held against the
// native declaration of every command (src/ipc/commands.def).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { parseCommandDeclarations, wrapperDisagreements, type DeclaredCommand } from "../architecture/commandDeclarations";
import { fakeHost, removeHost } from "./testHost";
import { LOCAL_ROUTE_COMMANDS } from "./fsRouting";
import { COMMAND_DEFINITIONS, pickKeys } from "./nativeCommands";

// Tests run in the front-end folder; the native sources sit beside it.
const DECLARATIONS = join(process.cwd(), "..", "src", "ipc", "commands.def");

// Throws when the file is missing or declares nothing, so every check that
// needs it fails instead of passing over an empty list.
let loaded: Map<string, DeclaredCommand> | null = null;
function declared(): Map<string, DeclaredCommand> {
  if (!loaded) {
    let text: string;
    try {
      text = readFileSync(DECLARATIONS, "utf8");
    } catch (error) {
      throw new Error(`The wrappers cannot be checked without the native declarations: ${(error as Error).message}`);
    }
    loaded = parseCommandDeclarations(text);
  }
  return loaded;
}

const SAMPLE = `// Workspace
ZEM_COMMAND(read_file, Workspace, Sync, "", "path workspaceRoot?")
ZEM_COMMAND(git_stage, Workspace, Sync, "ActiveWorkspaceState", "root path")  // stages one path

#ifdef ZEM_WITH_BRIDGE
ZEM_COMMAND( creative_bridge_start , Bridge , Async , "BridgeState shell::Tray" , "" )
#endif
`;

describe("the command declarations", () => {
  it("reads each declaration line", () => {
    const d = parseCommandDeclarations(SAMPLE);
    expect([...d.values()].map((c) => [c.name, c.subsystem, c.mode, c.states, [...c.keys], c.line])).toEqual([
      ["read_file", "Workspace", "Sync", [], [["path", true], ["workspaceRoot", false]], 2],
      ["git_stage", "Workspace", "Sync", ["ActiveWorkspaceState"], [["root", true], ["path", true]], 3],
      ["creative_bridge_start", "Bridge", "Async", ["BridgeState", "shell::Tray"], [], 6],
    ]);
  });

  it.each([
    ["", "commands.def declares no command"],
    ["// only a comment\n\n", "commands.def declares no command"],
    ['ZEM_COMMAND(read_file, Workspace, Sync, "", "path")\nregistry.bind("x")', "commands.def line 2: not a ZEM_COMMAND"],
    ['ZEM_COMMAND(read_file, Workspace, Sync, "path")', "commands.def line 1: not a ZEM_COMMAND"],
    ['ZEM_COMMAND(read_file, Files, Sync, "", "path")', "commands.def line 1: unknown subsystem Files"],
    ['ZEM_COMMAND(read_file, Workspace, Blocking, "", "path")', "commands.def line 1: not a ZEM_COMMAND"],
    ['ZEM_COMMAND(read-file, Workspace, Sync, "", "path")', "commands.def line 1: not a ZEM_COMMAND"],
    ['ZEM_COMMAND(a, Shell, Sync, "", "")\nZEM_COMMAND(a, Shell, Async, "", "")', "commands.def line 2: a is declared again (first on line 1)"],
    ['ZEM_COMMAND(a, Shell, Sync, "", "path path?")', "commands.def line 1: key path is listed twice"],
    ['ZEM_COMMAND(a, Shell, Sync, "", "?path")', 'commands.def line 1: key "?path" is not an identifier'],
    ['ZEM_COMMAND(a, Shell, Sync, "State<int>", "")', 'commands.def line 1: state "State<int>" is not a type name'],
  ])("refuses %j", (text, message) => {
    expect(() => parseCommandDeclarations(text)).toThrow(message);
  });

  it("names every way a wrapper can disagree", () => {
    const d = parseCommandDeclarations(SAMPLE);
    const wrappers = [
      { name: "read_file", keys: ["path"], module: "ok" },
      { name: "read_file", keys: ["path", "workspaceRoot", "encoding"], module: "extra" },
      { name: "git_stage", keys: ["path"], module: "short" },
      { name: "git_unstage", keys: ["root", "path"], module: "unknown" },
    ];
    expect(wrapperDisagreements(wrappers, d)).toEqual([
      "read_file (extra): sends encoding, which the command does not read",
      "git_stage (short): never sends root, which the command requires",
      "git_unstage (unknown): no such command is declared",
    ]);
  });
});

describe("native command keys", () => {
  it("every wrapper names a declared command, sends only its keys and every key it requires", () => {
    expect(wrapperDisagreements(COMMAND_DEFINITIONS, declared())).toEqual([]);
  });

  it("a wrapper passes only its declared keys and leaves out undefined ones", () => {
    expect(pickKeys({ root: "/a", max: undefined, extra: 1 }, ["root", "max"])).toEqual({ root: "/a" });
  });
});

describe("file function keys", () => {
  it("each file function sends the keys its native command reads", async () => {
    const native = declared();
    vi.resetModules();
    const host = fakeHost();
    host.answer = (cmd) => (cmd === "read_dir" ? { entries: [], path: "/w" } : cmd === "read_file" ? "" : null);
    host.install();
    const ctx = await import("./workspaceContext");
    ctx.installWorkspaceContext({ activePath: () => "/w", folders: () => [{ name: "w", path: "/w" }] });
    const fs = await import("./fileFunctions");
    await fs.readDir("/w");
    await fs.readFile("/w/a");
    await fs.writeFile("/w/a", "x");
    await fs.createFile("/w/b");
    await fs.createDir("/w/c");
    await fs.deleteEntry("/w/c");
    await fs.renamePath("/w/a", "/w/d");
    await fs.searchFiles("/w", "q");
    await fs.packageScripts("/w");
    await fs.runToolCommand("/w", "npm", ["test"]);
    await fs.gitStatus("/w");
    await fs.gitLog("/w");
    await fs.gitStage("/w", "a");
    await fs.gitUnstage("/w", "a");
    await fs.gitCommit("/w", "m");
    await fs.gitPush("/w");
    await fs.gitPull("/w");
    await fs.gitDiff("/w", "a");
    removeHost();
    // The routing adds the workspace root to every file command it sends;
    // a command that does not read it ignores it.
    const routed = (cmd: string, key: string) =>
      key === "workspaceRoot" && LOCAL_ROUTE_COMMANDS.has(cmd) && !native.get(cmd)?.keys.has(key);
    const calls = host.calls.map((c) => ({
      name: c.cmd,
      keys: Object.keys(c.args).filter((k) => !routed(c.cmd, k)),
      module: "file functions",
    }));
    expect(new Set(calls.map((c) => c.name)).size).toBeGreaterThan(15);
    expect(wrapperDisagreements(calls, native)).toEqual([]);
  });
});
