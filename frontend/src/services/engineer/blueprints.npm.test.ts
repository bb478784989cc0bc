// Every starter with real npm from the registry: installed with
// --ignore-scripts, its own tests run and its production build made, with
// the exact argument lists the engine uses. Starters with the same package
// list share one install (checked below), so the run stays short.
// @vitest-environment node
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { buildProjectBlueprint, isFullStackProfile, SCAFFOLD_PROFILES } from "./blueprints";
import { BUILD_ARGS, INSTALL_ARGS, TEST_ARGS } from "./engine";
import { generateAppPlan } from "./plan";
import { TEMPLATES } from "./intent";

const work = mkdtempSync(join(tmpdir(), "zem-blueprints-"));
afterAll(() => rmSync(work, { recursive: true, force: true }), 60_000);

// One prompt per scaffold profile, plus the two record sets of the
// generic full-stack profile.
const PROMPTS: Array<[string, string]> = [
  ["build a snake game", "game-snake"],
  ["build a ludo game", "game-ludo"],
  ["build a memory match game", "game-memory"],
  ["build a chess game", "game-chess"],
  ["build an expense tracker", "full-stack-financial"],
  ["build a notes app", "full-stack-notes"],
  ["build an online store", "full-stack-ecommerce"],
  ["build a crm for my team", "full-stack-app"],
  ["build an inventory app", "full-stack-app"],
  ["build an analytics dashboard", "dashboard-web"],
  ["build a portfolio website", "website-static"],
  ["build a business website", "website-business"],
  ["build a landing page", "landing-page"],
  ["build a pomodoro timer", "web-app-generic"],
];

function write(root: string, prompt: string): Record<string, unknown> {
  const plan = generateAppPlan(prompt);
  for (const f of buildProjectBlueprint({ projectName: plan.slug, plan, port: 5400 }).files) {
    const path = join(root, f.path);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, f.content);
  }
  return JSON.parse(readFileSync(join(root, "package.json"), "utf8")) as Record<string, unknown>;
}

const npm = (root: string, args: readonly string[]) =>
  execFileSync("npm", [...args], { cwd: root, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, CI: "1", NO_COLOR: "1" }, timeout: 240_000 });

// The first project of each package list installs; the others use its
// node_modules, which holds exactly what their own install would.
const installed = new Map<string, string>();

describe("the starters with real npm", () => {
  it("every template's profile has a prompt here", () => {
    const covered = new Set(PROMPTS.map(([p]) => generateAppPlan(p).scaffoldProfile));
    for (const t of TEMPLATES) expect(covered, t.scaffoldProfile).toContain(t.scaffoldProfile);
    for (const [prompt, profile] of PROMPTS) expect(generateAppPlan(prompt).scaffoldProfile, prompt).toBe(profile);
    expect(SCAFFOLD_PROFILES).toEqual(expect.arrayContaining([...covered]));
  });

  it.each(PROMPTS)("%s (%s) installs, passes its tests and builds", (prompt, profile) => {
    const root = join(work, prompt.replace(/\W+/g, "-"));
    const pkg = write(root, prompt);
    const key = JSON.stringify([pkg.dependencies, pkg.devDependencies]);
    const first = installed.get(key);
    if (first) symlinkSync(join(first, "node_modules"), join(root, "node_modules"), "dir");
    else {
      npm(root, INSTALL_ARGS);
      installed.set(key, root);
    }
    const tests = npm(root, TEST_ARGS);
    expect(tests).toMatch(/passed/);
    expect(tests).not.toMatch(/failed/i);
    if (isFullStackProfile(profile)) expect(tests).toMatch(/server\/app\.test\.js/);
    npm(root, BUILD_ARGS);
    expect(existsSync(join(root, "dist", "index.html"))).toBe(true);
  }, 300_000);
});
