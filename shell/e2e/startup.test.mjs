import assert from "node:assert/strict";
import { test } from "node:test";

import { freshUserDirs, hubExe, startProcess } from "./hub_driver.mjs";

test("without a display the program exits with 101 and says why on standard error", async () => {
  const dirs = freshUserDirs();
  try {
    const env = { ...process.env, ...dirs.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const hub = startProcess(hubExe, [], env);
    const exit = await hub.exited;
    assert.deepEqual(exit, { code: 101, signal: null });
    assert.match(hub.stderr, /^error while running Zelvanor Hub: /m);
  } finally {
    dirs.remove();
  }
});
