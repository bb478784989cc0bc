/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { policyPages } from "./policyPages";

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
  // Suites that load their modules afresh for each case spend seconds on an
  // import when the machine is busy; the cases themselves are quick.
  test: { testTimeout: 30_000 },
});
