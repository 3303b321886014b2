import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";

// The native host embeds dist/ in the executable; the development build loads
// the same page from this server on the loopback address.
export default defineConfig({
  plugins: [preact()],
  // Build settings of the page are environment variables with these prefixes.
  // HUB_TEST_HOOKS exposes the controller to end-to-end tests (automation builds).
  // Only the page's own settings reach the bundle; any other variable of the
  // build machine stays out of it.
  envPrefix: ["SOFTWARE_CENTER_", "HUB_UPDATE_MOCK_", "HUB_TEST_HOOKS"],
  // The native build hands the settings over as a dotenv file in a folder of its own.
  envDir: process.env.HUB_UI_ENV_DIR ?? ".",
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true, target: "es2022" },
  test: {
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    environment: "node",
  },
});
