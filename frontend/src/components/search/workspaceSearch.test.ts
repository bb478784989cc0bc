import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  applyReplace,
  CHANGED_SINCE_PREVIEW,
  exactPosition,
  globTest,
  pageMatcher,
  parseGrepOutput,
  planReplace,
  replaceInText,
  searchPattern,
  searchWorkspace,
  type SearchIo,
  type SearchOptions,
} from "./workspaceSearch";

const plain: SearchOptions = { caseSensitive: false, wholeWord: false, regex: false, include: "", exclude: "" };

let root = "";
beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), "zem-search-"));
  mkdirSync(join(root, "src"));
  writeFileSync(join(root, "src/app.ts"), "const total = price(a.b);\n  if (Total > 1) axb(c);\nsubtotal(x)\n");
  writeFileSync(join(root, "src/odd:12:name.ts"), "let total = 0;\n");
  writeFileSync(join(root, "notes.md"), "Total: a.b(c) [x]\n");
});
afterAll(() => rmSync(root, { recursive: true, force: true }));

// The line search exactly as the native command starts it.
const rg = (pattern: string, glob?: string): string => {
  try {
    return execFileSync("rg", ["--color=never", "--line-number", "--no-heading", "-e", pattern, ...(glob ? ["--glob", glob] : []), "--", root], { encoding: "utf8" });
  } catch (e) {
    if ((e as { status?: number }).status === 1) return "";
    throw e;
  }
};
const io = (): SearchIo => ({ grep: async (p, _path, glob) => rg(p, glob), names: async () => [], readFile: async () => "", writeFile: async () => {} });
const found = async (query: string, o: Partial<SearchOptions> = {}) => {
  const a = await searchWorkspace(root, query, { ...plain, ...o }, io());
  return a.files.flatMap((f) => f.hits.map((h) => `${f.path.slice(root.length + 1)}:${h.line}:${h.column}`)).sort();
};

describe("find in files against rg", () => {
  it.each([
    ["total", {}, ["notes.md:1:1", "src/app.ts:1:7", "src/app.ts:2:7", "src/app.ts:3:4", "src/odd:12:name.ts:1:5"]],
    ["total", { caseSensitive: true }, ["src/app.ts:1:7", "src/app.ts:3:4", "src/odd:12:name.ts:1:5"]],
    ["total", { wholeWord: true }, ["notes.md:1:1", "src/app.ts:1:7", "src/app.ts:2:7", "src/odd:12:name.ts:1:5"]],
    // The query's punctuation is text, not syntax.
    ["a.b(c)", {}, ["notes.md:1:8"]],
    ["[x]", {}, ["notes.md:1:15"]],
    ["a.b", { regex: true }, ["notes.md:1:8", "src/app.ts:1:21", "src/app.ts:2:18"]],
    ["total", { include: "*.md" }, ["notes.md:1:1"]],
    ["total", { include: "*.md, src/app.ts" }, ["notes.md:1:1", "src/app.ts:1:7", "src/app.ts:2:7", "src/app.ts:3:4"]],
    ["total", { exclude: "src" }, ["notes.md:1:1"]],
    ["total", { include: "src/**", exclude: "*:12:*" }, ["src/app.ts:1:7", "src/app.ts:2:7", "src/app.ts:3:4"]],
    ["nothing-like-this", {}, []],
  ])("%j with %j", async (q, o, hits) => {
    expect(await found(q, o)).toEqual(hits);
  });

  it("keeps the matched line's text and groups by file", async () => {
    const a = await searchWorkspace(root, "axb", plain, io());
    expect(a.total).toBe(1);
    expect(a.files).toEqual([{ path: join(root, "src/app.ts"), hits: [{ line: 2, text: "  if (Total > 1) axb(c);", column: 18 }] }]);
  });
});

describe("reading the search output", () => {
  it.each([
    [{ caseSensitive: false, wholeWord: false, regex: false }, "a.b", "(?i)a\\.b"],
    [{ caseSensitive: true, wholeWord: true, regex: false }, "f(x)", "\\b(?:f\\(x\\))\\b"],
    [{ caseSensitive: true, wholeWord: false, regex: true }, "fo+|ba?r", "fo+|ba?r"],
  ])("options %j make %j the pattern %j", (o, q, p) => expect(searchPattern(q, o)).toBe(p));

  it("the cut-off note and lines outside the root are kept apart from hits", () => {
    const out = "/w/a.ts:3:x\n[12 more matching lines not shown: the search output is limited to 65537 bytes]\n";
    const got = parseGrepOutput(out, pageMatcher("x", plain));
    expect(got.total).toBe(1);
    expect(got.notes).toEqual(["[12 more matching lines not shown: the search output is limited to 65537 bytes]"]);
  });

  it("an invalid regular expression in the page still lists the hits at the line start", () => {
    const got = parseGrepOutput("/w/a.ts:2:foo(?<x>", pageMatcher("(?P<x>foo)", { ...plain, regex: true }));
    expect(got.files[0].hits[0]).toEqual({ line: 2, text: "foo(?<x>", column: 1 });
  });

  it.each([
    ["the file's own line gives the column of a trimmed report", async () => "a\n\t\tlet total = 1\n", { line: 2, column: 7 }],
    ["an unreadable file keeps the reported column", async () => Promise.reject(new Error("gone")), { line: 2, column: 5 }],
  ])("%s", async (_n, readFile, pos) => {
    expect(await exactPosition("/w/a.ts", { line: 2, text: "let total = 1", column: 5 }, pageMatcher("total", plain), { readFile })).toEqual(pos);
  });
});

describe("include and exclude lists", () => {
  it.each([
    ["*.ts", "src/a.ts", true],
    ["*.ts", "a.tsx", false],
    ["*.{js,json}", "deep/x.json", true],
    ["node_modules", "node_modules/p/index.js", true],
    ["node_modules", "src/node_modules/p.js", true],
    ["src/*.ts", "src/a.ts", true],
    ["src/*.ts", "lib/src/a.ts", false],
    ["src/**/*.ts", "src/a/b/c.ts", true],
    ["src/**/*.ts", "src/c.ts", true],
    ["dist, *.min.js", "web/app.min.js", true],
    ["a?c.md", "abc.md", true],
    ["a.b", "axb", false],
  ])("%j against %j is %j", (g, path, want) => expect(globTest(g)!(path)).toBe(want));

  it("an empty list names nothing", () => expect(globTest(" , ")).toBeNull());
});

describe("replace across files", () => {
  it.each([
    ["plain text is literal, every match, case-insensitive", "Total total a.b", "total", plain, "$1sum", "$1sum $1sum a.b", 2],
    ["case and whole word", "total subtotal Total", "total", { ...plain, caseSensitive: true, wholeWord: true }, "sum", "sum subtotal Total", 1],
    ["punctuation in the query is text", "a.b axb", "a.b", plain, "c", "c axb", 1],
    ["a regular expression names its groups", "get(a) get(b)", "get\\((\\w)\\)", { ...plain, regex: true }, "set($1, $&)", "set(a, get(a)) set(b, get(b))", 2],
  ])("%s", (_n, text, q, o, r, want, count) => {
    const got = replaceInText(text, q, o, r);
    expect(got.text).toBe(want);
    expect(got.count).toBe(count);
  });

  it("previews line by line and writes only files unchanged since the preview", async () => {
    const disk: Record<string, string> = { "/w/a.js": "let n = 1;\nn++;\n", "/w/b.js": "n\n", "/w/c.js": "x\n" };
    const io = { readFile: async (p: string) => disk[p], writeFile: async (p: string, c: string) => void (disk[p] = c) };
    const files = Object.keys(disk).map((path) => ({ path, hits: [] }));
    const plan = await planReplace(files, "n", { ...plain, wholeWord: true }, "count", io);
    expect(plan.map((f) => [f.path, f.count, f.lines])).toEqual([
      ["/w/a.js", 2, [{ line: 1, before: "let n = 1;", after: "let count = 1;" }, { line: 2, before: "n++;", after: "count++;" }]],
      ["/w/b.js", 1, [{ line: 1, before: "n", after: "count" }]],
    ]);
    disk["/w/b.js"] = "n n\n";
    const done = await applyReplace(plan, io);
    expect(done).toEqual({ written: ["/w/a.js"], skipped: [{ path: "/w/b.js", reason: CHANGED_SINCE_PREVIEW }] });
    expect(disk).toEqual({ "/w/a.js": "let count = 1;\ncount++;\n", "/w/b.js": "n n\n", "/w/c.js": "x\n" });
  });
});
