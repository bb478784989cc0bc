// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { createShellAdapter, createWorkspaceAdapter, getCommandRisk, validateCommand } from "./adapters";

beforeEach(() => localStorage.clear());

describe("shell adapter", () => {
  it.each([
    ["rm -rf build", "critical"],
    ["sudo rm x", "critical"],
    ["chmod -R 777 .", "critical"],
    ["git push origin main", "medium"],
    ["node script.js", "medium"],
    ["nodemon", "low"],
    ["ls -la", "low"],
  ])("%s is %s risk", (command, risk) => {
    expect(getCommandRisk(command)).toBe(risk);
  });

  it.each([
    ["", { valid: false, reason: "Empty command" }],
    ["rm -rf /", { valid: false, reason: "Dangerous command blocked while Full Computer Control is OFF" }],
    ["npm test", { valid: true, reason: "Command requires approval before execution" }],
  ])("validates %j", (command, expected) => {
    expect(validateCommand(command)).toMatchObject(expected);
  });

  it("runs only with approval, and reports a failing command as an error", async () => {
    let ran = 0;
    const shell = createShellAdapter({
      rootPath: "/w",
      runCommand: async () => (++ran, { success: false, code: 2, stdout: "", stderr: "boom" }),
    });
    expect(await shell.runCommand("rm -rf /", { approved: true, doubleConfirmed: true })).toMatchObject({ status: "blocked", exitCode: 1 });
    expect(await shell.runCommand("npm test")).toMatchObject({ status: "approval_required", exitCode: null, preview: { type: "shell", command: "npm test" } });
    expect(ran).toBe(0);
    expect(await shell.runCommand("npm test", { approved: true })).toEqual({ status: "error", stdout: "", stderr: "boom", exitCode: 2 });
  });
});

describe("workspace adapter", () => {
  const failing = async () => {
    throw new Error("No such file or directory");
  };

  it("falls back to an open file, else answers simulated with the error", async () => {
    const ws = createWorkspaceAdapter({ rootPath: "/w", readFile: failing, openedFiles: [{ path: "/w/src/a.ts", content: "A" }] });
    expect(await ws.readFile("src/a.ts")).toEqual({ path: "src/a.ts", content: "A" });
    expect(await ws.readFile("b.ts")).toEqual({ path: "b.ts", content: "", simulated: true, message: "No such file or directory" });
  });

  it("never reads .env files in bulk", async () => {
    const read: string[] = [];
    const ws = createWorkspaceAdapter({ rootPath: "/w", readFile: async (p) => (read.push(p), "x") });
    const out = await ws.readManyFiles(["a.ts", ".env", "conf/.env.local", "envy.ts"]);
    expect(out.map((r) => r.path)).toEqual(["a.ts", "envy.ts"]);
    expect(read).toEqual(["/w/a.ts", "/w/envy.ts"]);
  });

  it("searches open files with a preview around the first match", async () => {
    const content = "x".repeat(200) + "NEEDLE" + "y".repeat(300);
    const ws = createWorkspaceAdapter({ openedFiles: [{ path: "a.ts", content }, { path: "b.ts", content: "none" }] });
    const { matches } = await ws.searchCode("needle");
    expect(matches).toHaveLength(1);
    expect(matches[0].preview).toHaveLength(220);
    expect(matches[0].preview!.indexOf("NEEDLE")).toBe(80);
    expect((await ws.searchCode("  ")).matches).toEqual([]);
  });

  it("writes only with approval and rolls back to the snapshot", async () => {
    const files = new Map([["/w/a.txt", "old"]]);
    const ws = createWorkspaceAdapter({ rootPath: "/w", readFile: async (p) => files.get(p) ?? "", writeFile: async (p, c) => void files.set(p, c) });
    expect(await ws.writeFile("a.txt", "new")).toEqual({ status: "approval_required", message: "writeFile requires approval metadata." });
    const snap = await ws.createSnapshot("a.txt");
    await ws.writeFile("a.txt", "new", { approved: true });
    expect(await ws.rollbackWrite(snap, { approved: true })).toMatchObject({ status: "rolled_back" });
    expect(files.get("/w/a.txt")).toBe("old");
    expect(await ws.rollbackWrite("snapshot:nope")).toEqual({ status: "error", error: "Snapshot not found" });
  });
});
