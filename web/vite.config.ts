import { loadEnv, type Plugin } from "vite";
import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";
import { TEST_BUILD_CONNECT_SOURCES, contentSecurityPolicy } from "./contentSecurityPolicy.ts";

// Build settings of the page are environment variables with these prefixes.
// HUB_TEST_HOOKS exposes the controller to end-to-end tests (automation builds).
// Only the page's own settings reach the bundle; any other variable of the
// build machine stays out of it.
const envPrefix = ["SOFTWARE_CENTER_", "HUB_UPDATE_MOCK_", "HUB_TEST_HOOKS"];
// The native build hands the settings over as a dotenv file in a folder of its own.
const envDir = process.env.HUB_UI_ENV_DIR ?? ".";

/**
 * Writes the page's content security policy into the built index.html, from
 * the same settings the bundle is built with. The development server's page
 * goes without: its module reloading needs inline scripts.
 */
function contentSecurityPolicyMeta(): Plugin {
  let policy = "";
  return {
    name: "zelvanor-content-security-policy",
    apply: "build",
    configResolved(config) {
      const settings = loadEnv(config.mode, envDir, envPrefix);
      const testBuild = settings.HUB_TEST_HOOKS === "true";
      policy = contentSecurityPolicy(settings.SOFTWARE_CENTER_API_URL, testBuild ? TEST_BUILD_CONNECT_SOURCES : []);
    },
    transformIndexHtml: {
      order: "pre",
      handler: () => [
        {
          tag: "meta",
          attrs: { "http-equiv": "Content-Security-Policy", content: policy },
          injectTo: "head-prepend",
        },
      ],
    },
  };
}

// The native host embeds dist/ in the executable; the development build loads
// the same page from this server on the loopback address.
export default defineConfig({
  plugins: [preact(), contentSecurityPolicyMeta()],
  envPrefix,
  envDir,
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Every asset stays a file of the page's own origin: the policy allows no data: addresses.
    assetsInlineLimit: 0,
    // The web view loads module preloads itself; the fallback would fetch them from script.
    modulePreload: { polyfill: false },
  },
  test: {
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    environment: "node",
  },
});
