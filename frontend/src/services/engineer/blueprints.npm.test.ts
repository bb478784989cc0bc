// Every starter with real npm from the registry: installed with
// --ignore-scripts, its own tests run and its production build made, with
// the exact argument lists the engine uses. One install serves all three
// starters (they share their package list), so the run stays short.
// @vitest-environment node
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { buildProjectBlueprint } from "./blueprints";
import { BUILD_ARGS, INSTALL_ARGS, TEST_ARGS } from "./engine";
import { generateAppPlan } from "./plan";

const work = mkdtempSync(join(tmpdir(), "zem-blueprints-"));
afterAll(() => rmSync(work, { recursive: true, force: true }), 60_000);

function write(root: string, prompt: string): void {
  const plan = generateAppPlan(prompt);
  for (const f of buildProjectBlueprint({ projectName: plan.slug, plan }).files) {
    const path = join(root, f.path);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, f.content);
  }
}

const npm = (root: string, args: readonly string[]) =>
  execFileSync("npm", [...args], { cwd: root, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, CI: "1", NO_COLOR: "1" }, timeout: 240_000 });

describe("the starters with real npm", () => {
  const first = join(work, "first");
  it.each([
    ["build a snake game", "game"],
    ["build a portfolio website", "website"],
    ["an inventory app", "web app"],
  ])("%s (%s) installs, passes its tests and builds", (prompt) => {
    const root = existsSync(first) ? join(work, prompt.replace(/\W+/g, "-")) : first;
    write(root, prompt);
    if (root === first) npm(root, INSTALL_ARGS);
    else symlinkSync(join(first, "node_modules"), join(root, "node_modules"), "dir");
    const tests = npm(root, TEST_ARGS);
    expect(tests).toMatch(/passed/);
    npm(root, BUILD_ARGS);
    expect(existsSync(join(root, "dist", "index.html"))).toBe(true);
  }, 300_000);
});
