import { describe, expect, it } from "vitest";
import { evaluateArithmetic, NUMERIC_ONLY } from "./arithmetic";
import { calculateTable, NO_ROWS, splitDelimited } from "./tables";
import { applyPatch, structuredPatch } from "diff";
import { createUnifiedDiff, summarizeDiff } from "./unifiedDiff";

describe("evaluateArithmetic", () => {
  it.each([
    ["2+3*4", 14],
    ["(2+3)*4", 20],
    ["10 / 4", 2.5],
    ["-3 + 5", 2],
    ["2 * -3", -6],
    ["50%", 0.5],
    ["200 * 15%", 30],
    ["1,250 * 2", 2500],
    [".5 + .25", 0.75],
    ["8 - 2 - 1", 5],
    ["16 / 4 / 2", 2],
  ])("%s = %s", (expression, value) => {
    expect(evaluateArithmetic(expression)).toEqual({ ok: true, value });
  });

  it.each([["2^3"], ["alert(1)"], ["2 +"], ["(1"], ["1)"], [""], ["3 4"], ["Math.PI"], ["1..2"], ["(".repeat(100) + "1" + ")".repeat(100)]])(
    "refuses %s",
    (expression) => {
      expect(evaluateArithmetic(expression)).toEqual({ ok: false, error: NUMERIC_ONLY });
    },
  );

  it("reports a division by zero instead of Infinity", () => {
    expect(evaluateArithmetic("1/0").ok).toBe(false);
  });
});

describe("tables", () => {
  it("splits on tabs when the text holds a tab anywhere, else on commas", () => {
    expect(splitDelimited("name\tprice\n\"Chair, oak\"\t12.5").rows).toEqual([{ name: "Chair, oak", price: 12.5 }]);
    expect(splitDelimited("name,price\nlamp,3").rows).toEqual([{ name: "lamp", price: 3 }]);
  });

  const csv = "item,price,qty\nchair,10,2\ntable,30,1\nlamp,n/a,4\nrug,20,3";
  it.each([
    [{ data: csv, column: "price", operation: "average price" }, "AVERAGE(price)", 20, 3],
    [{ data: csv, column: "price" }, "SUM(price)", 60, 3],
    [{ table: csv, col: "price", op: "max" }, "MAX(price)", 30, 3],
    [{ data: csv, op: "median" }, "MEDIAN(qty)", 2.5, 4],
    [{ rows: [{ v: 1 }, { v: 2 }, { v: "x" }], formula: "count" }, "COUNT(v)", 2, 2],
    [{ data: '[{"a":1},{"a":2},{"a":4}]', operation: "mean" }, "AVERAGE(a)", 2.3333, 3],
    [{ data: { a: 7 }, op: "min" }, "MIN(a)", 7, 1],
  ])("%j → %s = %s", (args, formula, result, numeric) => {
    const answer = calculateTable(args as Record<string, unknown>);
    expect(answer).toMatchObject({ success: true, formula, result, numericValuesCount: numeric });
  });

  it.each([[{}], [{ data: "" }], [{ data: "[]" }], [{ data: "only,headers" }]])("no rows in %j fails", (args) => {
    expect(() => calculateTable(args)).toThrow(NO_ROWS);
  });
});

describe("unified diff", () => {
  it("marks changed lines and counts them", () => {
    const diff = createUnifiedDiff("a\r\nb\nc", "a\nB\nc\nd", "src/x.ts");
    expect(diff.split("\n")).toEqual(["--- a/src/x.ts", "+++ b/src/x.ts", "@@ -1,3 +1,4 @@", " a", "-b", "+B", " c", "+d"]);
    expect(summarizeDiff(diff)).toEqual({ added: 2, removed: 1, files: ["src/x.ts"], summary: "2 additions, 1 deletions" });
  });

  // A line-by-position diff marks every line after an insertion as changed.
  it.each([
    ["one inserted line", "a\nb\nc\nd\n", "a\nX\nb\nc\nd\n", 1, 0],
    ["one removed line", "a\nb\nc\nd\n", "a\nc\nd\n", 0, 1],
    ["unchanged", "a\nb\n", "a\nb\n", 0, 0],
  ])("%s is diffed by common lines", (_n, a, b, added, removed) => {
    const s = summarizeDiff(createUnifiedDiff(a, b, "f"));
    expect([s.added, s.removed]).toEqual([added, removed]);
  });

  it("keeps only three lines of context around a change far down a file", () => {
    const old = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`).join("\n");
    const diff = createUnifiedDiff(old, old.replace("line 30", "line thirty"), "f");
    expect(diff.split("\n")[2]).toBe("@@ -27,7 +27,7 @@");
    expect(diff).not.toContain("line 1\n");
  });

  it("a new file is all additions", () => {
    expect(summarizeDiff(createUnifiedDiff("", "one\ntwo")).summary).toBe("2 additions, 0 deletions");
  });

  // Only the span between the shared start and end is compared; the hunks
  // must still be those of the whole files, at the right line numbers.
  const file = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`);
  const text = (ls: string[]) => (ls.length ? `${ls.join("\n")}\n` : "");
  it.each<[string, number, (ls: string[]) => string[] | void, number]>([
    ["first line changed", 30, (l) => void (l[0] = "first"), 3],
    ["last line changed", 30, (l) => void (l[29] = "last"), 3],
    ["inserted at the start", 30, (l) => void l.unshift("new"), 3],
    ["appended at the end", 30, (l) => void l.push("new"), 3],
    ["removed in the middle", 30, (l) => void l.splice(14, 2), 3],
    ["two changes far apart", 60, (l) => void ((l[5] = "x"), (l[50] = "y")), 3],
    ["two changes close together", 60, (l) => void ((l[20] = "x"), (l[25] = "y")), 3],
    ["everything replaced", 8, (l) => l.map((x) => `${x}!`), 3],
    ["emptied", 8, () => [], 3],
    ["inserted with no context lines", 30, (l) => void l.splice(10, 0, "new"), 0],
  ])("%s gives the whole files' hunks", (_name, n, edit, context) => {
    const lines = file(n);
    const before = text(file(n));
    const next = text(edit(lines) ?? lines);
    const whole = structuredPatch("a/f", "b/f", before, next, "", "", { context });
    const ours = createUnifiedDiff(before, next, "f", context);
    expect(ours.split("\n").filter((l) => l.startsWith("@@"))).toEqual(
      whole.hunks.map((h) => `@@ -${h.oldLines ? h.oldStart : h.oldStart - 1},${h.oldLines} +${h.newLines ? h.newStart : h.newStart - 1},${h.newLines} @@`),
    );
    expect(applyPatch(before, ours)).toBe(next);
  });

  // Random edits (seeded, so a failure repeats): with lines that are all
  // different the diff is unique, so it must equal the library's own.
  it("random edits give the same hunks as the library's patch", () => {
    let seed = 7;
    const next = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    for (let round = 0; round < 300; round++) {
      const size = next(40);
      const before = file(size);
      const after = before.slice();
      for (let e = next(4); e >= 0; e--) {
        const at = next(after.length + 1);
        const kind = next(3);
        if (kind === 0) after.splice(at, 0, `new ${round}.${e}`);
        else if (kind === 1 && after.length) after.splice(Math.min(at, after.length - 1), 1 + next(3));
        else if (after.length) after[Math.min(at, after.length - 1)] = `changed ${round}.${e}`;
      }
      const context = next(4);
      const whole = structuredPatch("a/f", "b/f", text(before), text(after), "", "", { context });
      const expected = ["--- a/f", "+++ b/f"];
      for (const h of whole.hunks) {
        expected.push(`@@ -${h.oldLines ? h.oldStart : h.oldStart - 1},${h.oldLines} +${h.newLines ? h.newStart : h.newStart - 1},${h.newLines} @@`);
        expected.push(...h.lines.filter((l) => !l.startsWith("\\")));
      }
      expect(createUnifiedDiff(text(before), text(after), "f", context), `round ${round}`).toBe(expected.join("\n"));
    }
  });

  it("a file of repeated lines still patches back to the new text", () => {
    const before = "x\nx\ny\nx\nx\nx\ny\nx\n";
    const after = "x\nx\ny\nx\nx\ny\nx\nx\n";
    expect(applyPatch(before, createUnifiedDiff(before, after, "f"))).toBe(after);
  });
});
