/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { defaultExclude, type TestProjectInlineConfiguration } from "vitest/config";
import react from "@vitejs/plugin-react";
import { policyPages } from "./policyPages";

// The suites that install and build real projects with npm run as a test of
// their own (ZEM_NPM_SUITES=1), so the test runner can overlap them with the
// rest instead of one run holding both.
const NPM_SUITES = "src/**/*.npm.test.ts";
const npmSuitesOnly = process.env.ZEM_NPM_SUITES === "1";
// The unused-module check walks the whole tree with knip: a test of its own
// too (ZEM_UNUSED_CHECK=1).
const UNUSED_CHECK = "src/unused.test.ts";
const unusedCheckOnly = process.env.ZEM_UNUSED_CHECK === "1";
const ownSuite = npmSuitesOnly ? NPM_SUITES : unusedCheckOnly ? UNUSED_CHECK : null;

// The test files that declare the DOM environment, found the way Vitest
// finds a file's environment (the first `@vitest-environment` in it).
function domTestFiles(): string[] {
  const here = fileURLToPath(new URL(".", import.meta.url));
  const found: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== "node_modules" && !entry.name.startsWith(".")) walk(path);
      } else if (/\.(test|spec)\.[cm]?[jt]sx?$/.test(entry.name)) {
        const env = readFileSync(path, "utf8").match(/@(?:vitest|jest)-environment\s+([\w-]+)\b/)?.[1];
        if (env === "jsdom") found.push(relative(here, path).split("\\").join("/"));
      }
    }
  };
  for (const root of ["src", "test", "shared"]) walk(join(here, root));
  return found;
}

// Pages load from the desktop host's asset table, so every address stays
// relative to the entry page.
export default defineConfig({
  base: "./",
  plugins: [react(), policyPages()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    rollupOptions: { input: { main: "index.html", corvantaSignIn: "corvanta-sign-in.html", zemoraSignIn: "zemora-sign-in.html" } },
  },
  test: {
    // Suites that load their modules afresh for each case spend seconds on an
    // import when the machine is busy; the cases themselves are quick.
    testTimeout: 30_000,
    ...(ownSuite ? { include: [ownSuite] } : { exclude: [...defaultExclude, NPM_SUITES, UNUSED_CHECK] }),
    // Many files spend their time waiting on real npm installs, builds,
    // ffmpeg and loopback servers rather than on the processor. Vitest's
    // default of one worker fewer than the cores runs a two-core machine one
    // file at a time, every file queued behind the slowest; three workers keep
    // both cores busy while one file waits.
    maxWorkers: Math.max(3, availableParallelism() - 1),
    // Setting up jsdom for a file costs about two processor-seconds, most of
    // it loading jsdom itself, and a fresh process per file loads it afresh:
    // over a hundred DOM files spent more time there than in their tests.
    // They run in VM contexts instead (a fresh window and fresh modules per
    // file, jsdom loaded once per worker); test/domGlobals.ts lends such a
    // window the Node globals a DOM file also sees in a process of its own.
    // The other files keep a process each, as before. Only a test run looks
    // for the DOM files; a build does not walk the sources for them.
    ...(ownSuite || !process.env.VITEST ? {} : {
      projects: (() => {
        const dom = domTestFiles();
        const node: TestProjectInlineConfiguration = { extends: true, test: { name: "node", exclude: [...defaultExclude, NPM_SUITES, UNUSED_CHECK, ...dom] } };
        if (!dom.length) return [node];
        return [{ extends: true, test: { name: "dom", include: dom, pool: "vmForks", setupFiles: ["./test/domGlobals.ts"] } }, node];
      })(),
    }),
  },
});
