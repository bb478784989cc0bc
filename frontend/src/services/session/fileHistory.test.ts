import { describe, expect, it } from "vitest";
import { ZemFileHistory, type HistoryFs } from "./fileHistory";

function memoryFs(initial: Record<string, string>): HistoryFs & { files: Map<string, string> } {
  const files = new Map(Object.entries(initial));
  return {
    files,
    readFile: async (p) => {
      if (!files.has(p)) throw new Error(`No such file or directory: ${p}`);
      return files.get(p)!;
    },
    writeFile: async (p, c) => void files.set(p, c),
    createDir: async () => {},
    deleteEntry: async (p) => void files.delete(p),
  };
}

describe("file history", () => {
  it("keeps a file before an edit and puts it back", async () => {
    const fs = memoryFs({ "/w/src/a b.ts": "v1" });
    const history = new ZemFileHistory("chat 1", "/w/", fs);
    const entry = (await history.snapshotFile("src/a b.ts", "m1"))!;
    expect(entry).toMatchObject({ relativePath: "src/a_b.ts", path: "/w/src/a b.ts", size: 2, sessionId: "chat 1" });
    expect(entry.snapshotPath).toMatch(/^\/w\/\.zemra\/file-history\/snapshots\/chat_1\/\d+_m1_src_a_b\.ts\.snap$/);
    fs.files.set("/w/src/a b.ts", "v2");
    await history.restoreSnapshot(entry.id.slice(0, 6));
    expect(fs.files.get("/w/src/a b.ts")).toBe("v1");
    expect((await history.listSnapshots()).map((e) => e.id)).toEqual([entry.id]);
  });

  it.each([["../outside.txt"], ["/etc/passwd"], [".zemra/file-history/index.json"], ["missing.ts"]])("keeps nothing for %s", async (path) => {
    const fs = memoryFs({ "/etc/passwd": "x", "/outside.txt": "x", "/w/.zemra/file-history/index.json": "[]" });
    expect(await new ZemFileHistory("s", "/w", fs).snapshotFile(path)).toBeNull();
  });

  it.each([
    ["", "Snapshot id is required."],
    ["nope", "Snapshot not found: nope"],
  ])("restore %j fails with %s", async (id, message) => {
    await expect(new ZemFileHistory("s", "/w", memoryFs({})).restoreSnapshot(id)).rejects.toThrow(message);
  });

  // The index is a project file a cloned repository may ship.
  it.each([
    ["a path outside the workspace", { path: "/etc/passwd", snapshotPath: "/w/.zemra/file-history/snapshots/s/x.snap" }, /outside the workspace: \/etc\/passwd/],
    ["a path climbing out", { path: "/w/../home/u/.bashrc", snapshotPath: "/w/.zemra/file-history/snapshots/s/x.snap" }, /outside the workspace: \/home\/u\/\.bashrc/],
    ["the file-history index itself", { path: "/w/.zemra/file-history/index.json", snapshotPath: "/w/.zemra/file-history/snapshots/s/x.snap" }, /outside the workspace/],
    ["a copy read from elsewhere", { path: "/w/a.ts", snapshotPath: "/home/u/.ssh/id_ed25519" }, /outside the snapshots folder: \/home\/u\/\.ssh\/id_ed25519/],
    ["a copy climbing out of the snapshots", { path: "/w/a.ts", snapshotPath: "/w/.zemra/file-history/snapshots/../../../secret.txt" }, /outside the snapshots folder/],
  ])("restore refuses an index entry naming %s", async (_what, entry, message) => {
    const fs = memoryFs({
      "/w/.zemra/file-history/index.json": JSON.stringify([{ id: "1_evil", sessionId: "s", ...entry }]),
      "/w/.zemra/file-history/snapshots/s/x.snap": "payload",
      "/home/u/.ssh/id_ed25519": "KEY",
      "/w/secret.txt": "s",
      "/w/a.ts": "mine",
    });
    await expect(new ZemFileHistory("s", "/w", fs).restoreSnapshot("1_evil")).rejects.toThrow(message);
    expect(fs.files.get("/etc/passwd")).toBeUndefined();
    expect(fs.files.get("/w/a.ts")).toBe("mine");
  });

  // Undoing a creation removes the file only while it holds what the agent wrote.
  it.each([
    ["untouched since", "made by the agent", undefined, null],
    ["changed since", "edited by the user", "edited by the user", /src\/new\.ts was changed after the agent created it, so it was kept/],
  ])("undoing a created file %s", async (_what, onDisk, kept, refusal) => {
    const fs = memoryFs({});
    const history = new ZemFileHistory("s", "/w", fs);
    fs.files.set("/w/src/new.ts", "made by the agent");
    const entry = (await history.recordCreated("/w/src/new.ts", "made by the agent", "m1"))!;
    expect(entry.kind).toBe("created");
    fs.files.set("/w/src/new.ts", onDisk);
    if (refusal) await expect(history.restoreSnapshot(entry.id)).rejects.toThrow(refusal);
    else expect(await history.restoreSnapshot(entry.id)).toMatchObject({ removed: true, path: "/w/src/new.ts" });
    expect(fs.files.get("/w/src/new.ts")).toBe(kept);
  });

  it("puts back a file that was deleted since, with its folder", async () => {
    const dirs: string[] = [];
    const fs = { ...memoryFs({ "/w/lib/a.ts": "v1" }), createDir: async (p: string) => void dirs.push(p) };
    const history = new ZemFileHistory("s", "/w", fs);
    const entry = (await history.snapshotFile("lib/a.ts"))!;
    fs.files.delete("/w/lib/a.ts");
    await history.restoreSnapshot(entry.id);
    expect(fs.files.get("/w/lib/a.ts")).toBe("v1");
    expect(dirs).toContain("/w/lib");
  });
});
