import { defineConfig } from "vitest/config";

// The screens in headless chromium against the development account service.
// They need the service built (build/test, or HUB_DEV_SERVICE_EXE) and chromium.
export default defineConfig({
  test: {
    root: new URL("..", import.meta.url).pathname,
    include: ["testing/**/*.spec.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 240000,
  },
});
