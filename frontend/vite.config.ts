import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Pages load from the desktop host's asset table, so every address stays
// relative to the entry page.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
  },
});
