// Every module the front end ships is one the app loads, and every exported
// function or class one the app calls: a module only tests import is dead
// weight that looks alive. The same check runs on the real tree and on
// scratch trees that plant one fault each, so a rule that stops biting shows
// here. It runs as a test of its own (ZEM_UNUSED_CHECK=1): knip walks the
// whole tree, which the rest of the suite need not wait for.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { checkUnused, type UnusedRules } from "./architecture/checkUnused";

// Build and test tooling: only tests and tools load these, by design.
const TOOLING = [
  // The import and unused-module checkers and the command-declaration reader.
  "src/architecture/",
  // The host stand-in the DOM tests install.
  "src/lib/testHost.ts",
  // Loopback fakes of the services the connectors call.
  "src/services/connectors/fakeServer.test-support.ts",
  // A template catalogue small enough to read in a test.
  "src/services/workflows/fixtures/testCatalog.ts",
];

const PENDING_FILE = "unused-pending.json";

function rulesFor(root: string, pending: Record<string, string[]>, tooling: string[] = TOOLING): UnusedRules {
  return { root, config: "knip.json", tooling, pending, pendingFile: PENDING_FILE, moduleRoots: ["src", "shared"] };
}

describe("the modules the front end ships", () => {
  const root = process.cwd();
  const pending = JSON.parse(readFileSync(join(root, PENDING_FILE), "utf8")) as Record<string, string[]>;
  const report = checkUnused(rulesFor(root, pending));

  it("are all loaded by the app, and their functions called, unless another open issue wires them", () => {
    expect(report.findings.map((f) => f.message)).toEqual([]);
  });

  it("are seen by the check", () => {
    // The checkers themselves are tooling only tests load.
    expect(report.files).toContain("src/architecture/checkImports.ts");
    expect(report.files).not.toContain("src/main.tsx");
  });
});

// Each case runs the tool on its own tree, a process of several seconds that
// takes much longer on a busy machine.
describe("the check on a scratch tree", { timeout: 300_000 }, () => {
  const made: string[] = [];
  afterAll(() => made.forEach((d) => rmSync(d, { recursive: true, force: true })));

  // A tree the check passes: the entry calls a function, a test reads a
  // constant and a type; vitest in the manifest tells knip what a test is.
  const base: Record<string, string> = {
    "package.json": JSON.stringify({ name: "scratch", private: true, type: "module", devDependencies: { vitest: "*" } }),
    "knip.json": JSON.stringify({ entry: ["src/main.ts!"], project: ["src/**/*.ts!"], ignoreExportsUsedInFile: true }),
    "src/main.ts": 'import { used } from "./lib/used";\nused();\n',
    "src/lib/used.ts": "export function used() { return 1; }\nexport const LIMIT = 3;\nexport type Limit = number;\nexport interface Shape { n: Limit }\n",
    "src/lib/used.test.ts": 'import { LIMIT, type Shape } from "./used";\nconst s: Shape = { n: LIMIT };\nconsole.log(s);\n',
  };

  function check(files: Record<string, string | null>, pending: Record<string, string[]> = {}, tooling: string[] = []) {
    const dir = mkdtempSync(join(tmpdir(), "zem-unused-"));
    made.push(dir);
    for (const [path, text] of Object.entries({ ...base, ...files })) {
      if (text === null) continue;
      mkdirSync(dirname(join(dir, path)), { recursive: true });
      writeFileSync(join(dir, path), text);
    }
    return checkUnused(rulesFor(dir, pending, tooling)).findings;
  }

  it("passes a tree whose tests read only constants and types", () => {
    expect(check({})).toEqual([]);
  });

  it("fails a module that only a test imports, and one that nothing imports", () => {
    const findings = check({
      "src/lib/helper.ts": "export function helper() { return 2; }\n",
      "src/lib/helper.test.ts": 'import { helper } from "./helper";\nhelper();\n',
      "src/lib/orphan.ts": "export const orphan = 1;\n",
    });
    expect(findings.map((f) => [f.rule, f.entry])).toEqual([
      ["file", "src/lib/helper.ts"],
      ["file", "src/lib/orphan.ts"],
    ]);
    expect(findings[0].message).toMatch(/no module the app loads imports it/);
  });

  it("fails an exported function or class that only a test calls, whatever form it takes", () => {
    const findings = check({
      "src/lib/used.ts": [
        "export function used() { return 1; }",
        "export function declared() { return 2; }",
        "export const arrow = () => 3;",
        "export const expression = function () { return 4; };",
        "export class Thing {}",
        "function local() { return 5; }",
        "export { local as renamed };",
        "export const alias = local;",
        "export const LIMIT = 3;",
        "export const TABLE = { a: 1 };",
        "export enum Colour { Red }",
        "export type Limit = number;",
        "",
      ].join("\n"),
      "src/lib/used.test.ts": 'import * as m from "./used";\nconsole.log(m);\n',
    });
    expect(findings.map((f) => f.entry).sort()).toEqual(
      ["alias", "arrow", "declared", "expression", "renamed", "Thing"].map((n) => `src/lib/used.ts#${n}`).sort(),
    );
    expect(findings.find((f) => f.entry.endsWith("#Thing"))!.message).toMatch(/exported class Thing is called by nothing but tests/);
  });

  it("follows a barrel's re-export to the function it names, and names both ends", () => {
    const findings = check({
      "src/lib/index.ts": 'export { used, spare } from "./used";\n',
      "src/main.ts": 'import { used } from "./lib";\nused();\n',
      "src/lib/used.ts": "export function used() { return 1; }\nexport function spare() { return 2; }\n",
    });
    expect(findings.map((f) => [f.rule, f.entry])).toEqual([
      ["export", "src/lib/index.ts#spare"],
      ["export", "src/lib/used.ts#spare"],
    ]);
  });

  it("lets a pending module or function wait, and fails a pending entry the app now uses", () => {
    const planted = {
      "src/lib/later.ts": "export const later = 1;\n",
      "src/lib/used.ts": "export function used() { return 1; }\nexport function soon() { return 2; }\n",
    };
    const subject = "Wire the later module";
    expect(check(planted, { [subject]: ["src/lib/later.ts", "src/lib/used.ts#soon"] })).toEqual([]);

    const stale = check(planted, { [subject]: ["src/lib/later.ts", "src/lib/used.ts#soon", "src/lib/used.ts#used", "src/lib/gone.ts"] });
    expect(stale.map((f) => [f.rule, f.entry])).toEqual([
      ["stale", "src/lib/used.ts#used"],
      ["stale", "src/lib/gone.ts"],
    ]);
    expect(stale[0].message).toContain(`remove it from ${PENDING_FILE}, where "${subject}" waited to wire it`);
  });

  it("leaves build and test tooling alone", () => {
    expect(check({ "src/tools/fixture.ts": "export function makeFixture() { return 1; }\n" }, {}, ["src/tools/"])).toEqual([]);
  });

  it("lets a test-tooling reset stay only while the app does not call it", () => {
    const reset = "let n = 0;\nexport function used() { return ++n; }\nexport function resetForTests() { n = 0; }\n";
    expect(check({ "src/lib/used.ts": reset })).toEqual([]);
    const called = check({ "src/lib/used.ts": reset, "src/main.ts": 'import { used, resetForTests } from "./lib/used";\nused();\nresetForTests();\n' });
    expect(called.map((f) => [f.rule, f.entry])).toEqual([["tooling", "src/lib/used.ts#resetForTests"]]);
  });
});
