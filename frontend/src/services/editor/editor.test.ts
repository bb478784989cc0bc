import { describe, expect, it } from "vitest";
import { disposeClosedModels, findModelFor, liveMarkers, toModelUriPath } from "./models";
import { NO_SYMBOL, ZemLSPTool, wordAt } from "./ZemLSPTool";

class FakeModel {
  disposed = false;
  constructor(
    readonly uri: { path: string; toString(): string },
    private readonly lines: string[],
    private readonly language = "typescript",
  ) {}
  getLineCount() {
    return this.lines.length;
  }
  getLineContent(n: number) {
    return this.lines[n - 1];
  }
  getLanguageId() {
    return this.language;
  }
  isDisposed() {
    return this.disposed;
  }
  dispose() {
    this.disposed = true;
    api.models = api.models.filter((m) => m !== this);
  }
}

const uri = (path: string) => ({ path, toString: () => `file://${path}` });
const api = {
  models: [] as FakeModel[],
  Uri: { file: uri },
  editor: {
    getModel: (u: { path: string }) => api.models.find((m) => m.uri.path === u.path) ?? null,
    getModels: () => api.models,
  },
};

function open(path: string, text: string): FakeModel {
  const m = new FakeModel(uri(toModelUriPath(path)), text.split("\n"));
  api.models.push(m);
  return m;
}

describe("editor models", () => {
  it.each([
    ["C:\\work\\a.ts", "/C:/work/a.ts"],
    ["src/a.ts", "/src/a.ts"],
    ["/home/u/a.ts", "/home/u/a.ts"],
  ])("%s is keyed as %s", (path, key) => expect(toModelUriPath(path)).toBe(key));

  it("drops a closed file's markers, and finds nothing for it when it reopens", () => {
    api.models = [];
    open("/p/a.ts", "x");
    open("/p/b.ts", "y");
    const markers = [{ resource: uri("/p/a.ts"), message: "stale" }, { resource: uri("/p/b.ts"), message: "live" }];
    expect(disposeClosedModels(api, ["/p/b.ts"])).toBe(1);
    expect(findModelFor(api, "/p/a.ts")).toBeNull();
    expect(liveMarkers(api, markers).map((m) => m.message)).toEqual(["live"]);
    open("/p/c.ts", "z");
    expect(disposeClosedModels(api, ["/p/b.ts"])).toBe(1);
    expect(api.models.map((m) => m.uri.path)).toEqual(["/p/b.ts"]);
  });
});

describe("language bridge", () => {
  const source = [
    "button.onclick = () => handleSave();",
    "function other() { return handleSave; }",
    "const handleSave = async () => {",
    "  await write(handleSaved);",
    "};",
  ].join("\n");

  it("finds the declaration before an earlier call site and moves the cursor there", () => {
    api.models = [];
    const model = open("/p/app.ts", source);
    const moves: unknown[] = [];
    const editor = { getModel: () => model, setPosition: (p: unknown) => moves.push(p), revealLineInCenter: (l: number) => moves.push(l) };
    const lsp = new ZemLSPTool(editor, api);
    const r = lsp.goToDefinition("app.ts", 1, 26);
    expect(r.symbol).toBe("handleSave");
    expect(r.definition).toMatchObject({ line: 3, character: 7, text: "const handleSave = async () => {" });
    expect(moves).toEqual([{ lineNumber: 3, column: 7 }, 3]);
    // Whole words only: "handleSaved" is not a reference.
    expect(lsp.findReferences("", 1, 26).references.map((x) => x.line)).toEqual([1, 2, 3]);
    expect(lsp.hover("/p/app.ts", 2, 30)).toMatchObject({ symbol: "handleSave", text: "const handleSave = async () => {", language: "typescript" });
    expect(lsp.goToDefinition("app.ts", 5, 2)).toEqual({ operation: "goToDefinition", symbol: "", found: false, reason: NO_SYMBOL });
  });

  it("reads a model other than the active one when the path names it", () => {
    api.models = [];
    const a = open("/p/a.ts", "let alpha = 1;");
    open("/p/lib/b.ts", "export const beta = 2;\nbeta;");
    const lsp = new ZemLSPTool({ getModel: () => a }, api);
    expect(lsp.goToDefinition("lib/b.ts", 2, 1)).toMatchObject({ symbol: "beta", found: true, definition: { line: 1 } });
    expect(lsp.getModel("missing.ts")).toBe(a);
  });

  it.each([
    ["foo.bar(x)", 1, "foo"],
    ["foo.bar(x)", 5, "bar"],
    ["foo.bar(x)", 8, "bar"],
    ["  ", 1, ""],
    ["$el_1 = 2", 3, "$el_1"],
  ])("the word in %j at %i is %j", (line, ch, word) => expect(wordAt(line, ch)).toBe(word));
});
