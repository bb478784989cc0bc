import { describe, expect, it } from "vitest";
import { fuzzyMatch, listWorkspaceFiles, parseQuickOpen, rankFiles } from "./quickOpen";

describe("Go to File", () => {
  it.each([
    ["cart", { text: "cart", line: 0 }],
    ["cart.js:12", { text: "cart.js", line: 12 }],
    [":12", { text: "", line: 12 }],
    ["src/a.ts:3:9", { text: "src/a.ts", line: 3 }],
    ["a:b", { text: "a:b", line: 0 }],
  ])("%j reads as %j", (raw, want) => expect(parseQuickOpen(raw)).toEqual(want));

  const files = ["src/cart.js", "src/components/CartView.tsx", "docs/carton.md", "src/lib/chart.ts", "README.md", "src/app.ts"];

  it.each([
    ["cart", ["src/cart.js", "docs/carton.md", "src/components/CartView.tsx", "src/lib/chart.ts"]],
    ["cv", ["src/components/CartView.tsx"]],
    ["readme", ["README.md"]],
    ["zzz", []],
  ])("%j ranks %j", (q, want) => expect(rankFiles(q, files, []).map((r) => r.path)).toEqual(want));

  it("puts recent files first: alone with no query, ahead of an equal match with one", () => {
    expect(rankFiles("", files, ["src/app.ts", "gone.ts", "README.md"]).map((r) => [r.path, r.recent]).slice(0, 3)).toEqual([
      ["src/app.ts", true],
      ["README.md", true],
      ["docs/carton.md", false],
    ]);
    const two = ["a/util.ts", "b/util.ts"];
    expect(rankFiles("util", two, ["b/util.ts"]).map((r) => r.path)).toEqual(["b/util.ts", "a/util.ts"]);
  });

  it("marks the matched letters, in the file name where it can", () => {
    expect(fuzzyMatch("ca", "src/cart.js")!.positions).toEqual([4, 5]);
    expect(fuzzyMatch("sc", "src/cart.js")!.positions).toEqual([0, 2]);
    expect(fuzzyMatch("x", "src/cart.js")).toBeNull();
  });

  it("lists files relative to the root without the repository's own folders", async () => {
    const listed = await listWorkspaceFiles("/w/", async (pattern, path) => {
      expect([pattern, path]).toEqual(["**", "/w"]);
      return ["/w/a.ts", "/w/.git/HEAD", "/w/node_modules/x/i.js", "/w/src/.zemra/s.json", "/w/src/b.ts"];
    });
    expect(listed).toEqual(["a.ts", "src/b.ts"]);
  });
});
