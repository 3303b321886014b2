import assert from "node:assert/strict";
import { after, test } from "node:test";

import { HubSession, freshUserDirs } from "./hub_driver.mjs";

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
