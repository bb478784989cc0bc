/// <reference types="vitest/config" />
import { availableParallelism } from "node:os";
import { defineConfig } from "vite";
import { defaultExclude } from "vitest/config";
import react from "@vitejs/plugin-react";
import { policyPages } from "./policyPages";

// The suites that install and build real projects with npm run as a test of
// their own (ZEM_NPM_SUITES=1), so the test runner can overlap them with the
// rest instead of one run holding both.
const NPM_SUITES = "src/**/*.npm.test.ts";
const npmSuitesOnly = process.env.ZEM_NPM_SUITES === "1";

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
    ...(npmSuitesOnly ? { include: [NPM_SUITES] } : { exclude: [...defaultExclude, NPM_SUITES] }),
    // Many files spend their time waiting on real npm installs, builds,
    // ffmpeg and loopback servers rather than on the processor. Vitest's
    // default of one worker fewer than the cores runs a two-core machine one
    // file at a time, every file queued behind the slowest; three workers keep
    // both cores busy while one file waits.
    maxWorkers: Math.max(3, availableParallelism() - 1),
  },
});
