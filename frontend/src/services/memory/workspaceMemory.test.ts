// @vitest-environment jsdom
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import { entryShape } from "../../lib/entries";
import { ZemSession } from "../session/conversations";
import { dreamKey, runDreamConsolidation, ZemAutoDream } from "./dream";
import { ZemMagicDocs } from "./magicDocs";
import type { MemoryFs } from "./workspaceFiles";
import { memoryKey, ZemMemory } from "./zemMemory";

const made: string[] = [];
afterAll(() => made.forEach((d) => rmSync(d, { recursive: true, force: true })));
beforeEach(() => localStorage.clear());

function workspace(tree: Record<string, string> = {}): string {
  const root = mkdtempSync(join(tmpdir(), "zem-mem-"));
  made.push(root);
  for (const [rel, body] of Object.entries(tree)) {
    mkdirSync(dirname(join(root, rel)), { recursive: true });
    writeFileSync(join(root, rel), body);
  }
  return root;
}

const disk: MemoryFs = {
  async readDir(path) {
    return readdirSync(path, { withFileTypes: true })
      .sort((a, b) => a.name.localeCompare(b.name))
      .map((d) => entryShape({ path: join(path, d.name), name: d.name, is_dir: d.isDirectory(), modified: statSync(join(path, d.name)).mtimeMs }));
  },
  readFile: async (p) => readFileSync(p, "utf8"),
  writeFile: async (p, c) => writeFileSync(p, c),
  createDir: async (p) => void mkdirSync(p, { recursive: true }),
};

const NOW = Date.UTC(2026, 11, 16, 9, 0, 0);
const DAY = 86_400_000;

describe("ZemMemory", () => {
  it.each([
    ["Build Notes!", "build-notes"],
    ["--a  b--c", "a-b-c"],
    ["ok.v2_x", "ok.v2_x"],
    ["???", "note"],
  ])("key %j → %j", (key, expected) => {
    expect(memoryKey(key)).toBe(expected);
  });

  it("ages notes, marks the old ones stale and warns about them", async () => {
    const root = workspace({
      [`.zemra/memory/${NOW - 10 * DAY}_old.md`]: "# old\nUses yarn.",
      [`.zemra/memory/${NOW - DAY}_yday.md`]: "# yday\nTabs.",
      [`.zemra/memory/${NOW - 3600_000}_fresh.md`]: "# fresh\nVite 8.",
      ".zemra/memory/readme.txt": "not a note",
    });
    const memory = new ZemMemory(root, disk, () => NOW);
    const notes = await memory.load();
    expect(notes.map((n) => [n.name.replace(/^\d+_/, ""), n.age, n.stale])).toEqual([
      ["fresh", "today", false],
      ["yday", "yesterday", false],
      ["old", "10 days ago", true],
    ]);
    expect(notes[2].note).toBe("This memory is 10 days old. Verify it against current files before relying on it.");
    expect(notes[1].note).toBe("");
    const section = memory.toPromptSection();
    expect(section.startsWith("## Saved Memories\n### ")).toBe(true);
    expect(section.split("\n---\n")).toHaveLength(3);
    expect(section).toContain("(10 days ago)\nThis memory is 10 days old.");
    expect(memory.list()[0]).toEqual({ name: `${NOW - 3600_000}_fresh`, age: "today", stale: false, size: 15 });
  });

  it("saves a note in its format, creating the folder, with secrets hidden", async () => {
    const root = workspace();
    const memory = new ZemMemory(root, disk, () => NOW);
    const path = await memory.save("Deploy Steps", "Run make deploy; token=abcd1234efgh");
    expect(path).toBe(`${root}/.zemra/memory/${NOW}_deploy-steps.md`);
    const body = readFileSync(path, "utf8");
    expect(body.startsWith(`# deploy-steps\nSaved: ${new Date(NOW).toISOString()}\n\nRun make deploy; `)).toBe(true);
    expect(body).not.toContain("abcd1234efgh");
    expect(memory.list()).toHaveLength(1);
  });

  it.each([
    ["NONE", 4, false],
    ["## Package manager\nThe project uses pnpm.", 4, true],
    ["## Too early", 2, false],
  ])("extraction answering %j after %i messages saves: %s", async (reply, count, saved) => {
    const root = workspace();
    const prompts: string[] = [];
    const memory = new ZemMemory(root, disk, () => NOW);
    const messages = Array.from({ length: count }, (_, i) => ({ role: i % 2 ? "assistant" : "user", content: `message ${i} ${"x".repeat(400)}` }));
    const out = await memory.autoExtract(messages, async (p) => (prompts.push(p), reply));
    expect(!!out).toBe(saved);
    if (count >= 3) expect(prompts[0]).toContain(`user: message 0 ${"x".repeat(240 - 10)}\n`);
    if (saved) expect(readFileSync(out!, "utf8")).toContain("# auto-extract\n");
  });
});

describe("ZemMagicDocs", () => {
  it("rewrites a tracked document only when the reply keeps its header", async () => {
    const root = workspace({
      "docs/STATUS.md": "# MAGIC DOC: Status\nNothing yet.\n",
      "AUDIT_REPORT.md": "# MAGIC DOC: Audit\nNo findings.\n",
      "notes.md": "# Plain\n",
    });
    const replies: Record<string, string> = {
      Status: "# MAGIC DOC: Status\nLogin page done.",
      Audit: "Sure! Here is the report without a header.",
    };
    const docs = new ZemMagicDocs(root, async (p) => replies[/"# MAGIC DOC: (\w+)"/.exec(p)![1]], disk);
    expect(docs.detectAndTrack(join(root, "docs/STATUS.md"), readFileSync(join(root, "docs/STATUS.md"), "utf8"))).toEqual({
      path: `${root}/docs/STATUS.md`,
      title: "Status",
    });
    expect(docs.detectAndTrack(join(root, "notes.md"), "# Plain\n")).toBeNull();
    expect(docs.detectAndTrack("/etc/elsewhere.md", "# MAGIC DOC: X")).toBeNull();
    expect(docs.detectAndTrack(join(root, "../outside.md"), "# MAGIC DOC: X")).toBeNull();
    const written = await docs.updateAll([{ role: "user", content: "build the login page" }, { role: "assistant", content: "done" }]);
    expect(written).toEqual([`${root}/docs/STATUS.md`]);
    expect(readFileSync(join(root, "docs/STATUS.md"), "utf8")).toBe("# MAGIC DOC: Status\nLogin page done.\n");
    expect(readFileSync(join(root, "AUDIT_REPORT.md"), "utf8")).toBe("# MAGIC DOC: Audit\nNo findings.\n");
    expect(docs.getTrackedDocs().map((d) => d.title).sort()).toEqual(["Audit", "Status"]);
  });
});

describe("dream consolidation", () => {
  it("folds notes and chats into one note, and refuses an empty answer", async () => {
    const root = workspace({ ".zemra/memory/1_a.md": "# a\nUses pnpm.", ".zem-sessions/s.json": '{"x":1}' });
    ZemSession.save("s1", { messages: [{ role: "user", content: "remember: deploy with make" }], projectPath: root });
    let prompt = "";
    const path = await runDreamConsolidation(root, async (p) => ((prompt = p), "## Durable Project Memory\n- pnpm"), disk, () => NOW);
    expect(prompt).toContain("Uses pnpm.");
    expect(prompt).toContain("remember: deploy with make");
    expect(path).toBe(`${root}/.zemra/memory/${NOW}_dream-consolidation.md`);
    expect(readFileSync(path, "utf8")).toBe(`# Dream Consolidation\nSaved: ${new Date(NOW).toISOString()}\n\n## Durable Project Memory\n- pnpm`);
    await expect(runDreamConsolidation(root, async () => "  ", disk)).rejects.toThrow("Dream consolidation returned empty output.");
    await expect(runDreamConsolidation("", async () => "x", disk)).rejects.toThrow("Open a workspace folder before running /dream.");
  });

  it("runs automatically at most once per interval, marking the time first", async () => {
    const root = workspace();
    let calls = 0;
    let now = NOW;
    const auto = new ZemAutoDream(root, async () => (calls++, "## Durable Project Memory\n- x"), { fs: disk, now: () => now });
    const first = auto.maybeConsolidate();
    expect(localStorage.getItem(dreamKey(root))).toBe(String(NOW));
    expect(auto.maybeConsolidate()).toBeNull();
    await first;
    now += 6 * 3600_000 - 1;
    expect(auto.maybeConsolidate()).toBeNull();
    now += 1;
    await auto.maybeConsolidate();
    expect(calls).toBe(2);
    expect(dreamKey("/Home/Me/Proj/")).toBe("zem-autodream-last:/home/me/proj");
  });
});
