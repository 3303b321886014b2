// Builds the bridge script that the native host injects into its window: one
// self-contained classic script (no module syntax, no exports), minified.
// Run from web/: vite build --config bridge/injected.config.ts --outDir <dir>
import { defineConfig } from "vite";

export default defineConfig({
  publicDir: false,
  logLevel: "warn",
  build: {
    target: "es2022",
    emptyOutDir: true,
    copyPublicDir: false,
    minify: true,
    rollupOptions: {
      input: "bridge/injected.ts",
      output: { format: "iife", entryFileNames: "injected.js" },
    },
  },
});
