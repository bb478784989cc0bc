// The analysis tools read a file's structure with the syntax parser where a
// grammar covers the language, and by patterns elsewhere: driven through the
// tools as the agent calls them, with the real grammars.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fakeHost, removeHost } from "../../../lib/testHost";
import { setSyntaxAssetsForTests } from "../../memory/syntaxParser";
import { ZEMRA_TOOLS } from "./catalogue";
import type { ZemraToolContext } from "./types";

const modules = join(process.cwd(), "node_modules");

const FILES: Record<string, string> = {
  // A method and a function whose names the patterns alone would miss or
  // misread: `load` is a method, `if (` sits inside a string.
  "/w/src/a.ts": 'import { b } from "./b";\nexport class Store { load() { return b(); } }\nexport function save() { const s = "if (x)"; return s; }\n',
  "/w/src/b.py": "import os\ndef load():\n    if os:\n        return 1\n",
  "/w/src/c.ts": "export function save() { for (;;) break; }\n",
  "/w/src/notes.md": "# notes\n",
};

function context(): ZemraToolContext {
  return {
    workspacePath: "/w",
    readFile: async (p: string) => {
      if (!(p in FILES)) throw new Error(`No such file or directory: ${p}`);
      return FILES[p];
    },
  } as unknown as ZemraToolContext;
}

const run = (name: string, args: Record<string, unknown>) => ZEMRA_TOOLS.find((t) => t.name === name)!.execute(args, context());

beforeAll(() => {
  (globalThis as { window?: unknown }).window ??= globalThis;
  const host = fakeHost();
  // The native glob for the one pattern form the tools use: "**/*.{ext,…}".
  host.answer = (cmd, args) => {
    if (cmd !== "glob_files") return null;
    const exts = /\{([^}]*)\}/.exec(String(args.pattern))![1].split(",");
    return Object.keys(FILES).filter((p) => p.startsWith(String(args.path)) && exts.some((e) => p.endsWith(`.${e}`)));
  };
  host.install();
  setSyntaxAssetsForTests({
    runtime: async () => join(modules, "web-tree-sitter/tree-sitter.wasm"),
    grammar: async (name) => new Uint8Array(readFileSync(join(modules, `tree-sitter-wasms/out/tree-sitter-${name}.wasm`))),
  });
});
afterAll(() => {
  removeHost();
  setSyntaxAssetsForTests(null);
});

describe("a file's structure for the agent", () => {
  it.each([
    ["src/a.ts", { imports: ["./b"], exports: ["Store", "save"], functions: ["load", "save"], branches: 0, parser: "typescript" }],
    ["src/b.py", { imports: ["os"], exports: ["load"], functions: ["load"], branches: 1, parser: "python" }],
  ])("ASTAnalyze reads %s with the parser", async (file, shape) => {
    expect(await run("ASTAnalyze", { filePath: file })).toEqual({ file, ...shape });
  });

  it("ASTAnalyze reads given code, which has no language, by patterns", async () => {
    expect(await run("ASTAnalyze", { code: "export function f() { if (a) return 1; }" })).toEqual({
      file: "the given code",
      imports: [],
      exports: ["f"],
      functions: ["f"],
      branches: 1,
    });
  });

  it("DuplicateFinder names a function defined in two files of its languages", async () => {
    expect(await run("DuplicateFinder", { path: "src" })).toBe("save: src/a.ts, src/c.ts");
  });
});
