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
});
