import assert from "node:assert/strict";
import { after, test } from "node:test";

import { HubSession, freshUserDirs, waitFor } from "./hub_driver.mjs";

const dirs = freshUserDirs();
let hub;
after(async () => {
  await hub?.dispose();
  dirs.remove();
});

test("a value put in local storage is still there after a restart", async () => {
  const value = `kept-${process.pid}-${Date.now()}`;
  hub = await HubSession.start(dirs.env);
  await hub.execute(`localStorage.setItem("e2e-kept", arguments[0]);`, value);
  assert.deepEqual(await hub.closeWindow(), { code: 0, signal: null });

  hub = await HubSession.start(dirs.env);
  assert.equal(await hub.execute(`return localStorage.getItem("e2e-kept")`), value);
  assert.deepEqual(await hub.closeWindow(), { code: 0, signal: null });
});

test("restarting through the process facility starts the program anew and keeps local storage", async () => {
  const restartDirs = freshUserDirs();
  const session = await HubSession.start({ ...restartDirs.env, G_MESSAGES_DEBUG: "zelvanor-hub" });
  try {
    const loads = () => (session.hub.stdout.match(/Page loaded at/g) ?? []).length;
    await waitFor("the first page load", () => loads() >= 1);
    await session.execute(`localStorage.setItem("e2e-restart", "kept")`);
    // The promise never settles: the window closes and the program starts again.
    await session
      .execute(`window.__SHELL_INTERNALS__.invoke("plugin:process|restart"); return true;`)
      .catch(() => {});
    await waitFor("the restarted program's page", () => loads() >= 2);
    assert.equal(session.hub.exit, null, "the same process runs on");
    await session.reattach();
    assert.equal(await session.execute(`return localStorage.getItem("e2e-restart")`), "kept");
    assert.deepEqual(await session.closeWindow(), { code: 0, signal: null });
  } finally {
    await session.dispose();
    restartDirs.remove();
  }
});
