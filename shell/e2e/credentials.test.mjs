// The stored session in the system's credential store, through the real
// window. ctest runs this file inside a private session bus with a fresh,
// unlocked keyring (shell/testing/with_test_keyring.sh).
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, test } from "node:test";

import { HubSession, filesContaining, freshUserDirs, waitFor } from "./hub_driver.mjs";

const entry = "zv-software-center-session";
const dirs = freshUserDirs();
let hub;
after(async () => {
  await hub?.dispose();
  dirs.remove();
});

test("a stored session survives a restart, is removed at sign-out, and never reaches local storage or a log", async () => {
  if (process.env.HUB_TEST_SECRET_SERVICE !== "keyring") throw new Error("run this under shell/testing/with_test_keyring.sh");
  const token = `e2e-token-${process.pid}-${Date.now()}`;
  const session = JSON.stringify({ accessToken: token, email: "ana@example.com", displayName: "Ana Müller" });

  hub = await HubSession.start({ ...dirs.env, G_MESSAGES_DEBUG: "zelvanor-hub" });
  assert.deepEqual(await hub.invoke("plugin:credentials|get", { entry }), { ok: true, value: null });
  assert.deepEqual(await hub.invoke("plugin:credentials|set", { entry, secret: session }), { ok: true, value: null });

  const loads = () => (hub.hub.stdout.match(/Page loaded at/g) ?? []).length;
  await waitFor("the first page load", () => loads() >= 1);
  await hub.execute(`window.__SHELL_INTERNALS__.invoke("plugin:process|restart"); return true;`).catch(() => {});
  await waitFor("the restarted program's page", () => loads() >= 2);
  await hub.reattach();

  assert.deepEqual(await hub.invoke("plugin:credentials|get", { entry }), { ok: true, value: session });
  assert.equal(await hub.execute(`return JSON.stringify(Object.assign({}, localStorage)).includes(arguments[0])`, token),
    false);

  const other = await hub.invoke("plugin:credentials|get", { entry: "login" });
  assert.equal(other.ok, false);
  assert.equal(other.error,
    'credential entry "login" is not available: only "zv-software-center-session" may be used');

  assert.deepEqual(await hub.invoke("plugin:credentials|delete", { entry }), { ok: true, value: null });
  assert.deepEqual(await hub.invoke("plugin:credentials|get", { entry }), { ok: true, value: null });
  assert.deepEqual(await hub.invoke("plugin:credentials|delete", { entry }), { ok: true, value: null });

  assert.deepEqual(await hub.closeWindow(), { code: 0, signal: null });
  assert.deepEqual(filesContaining(join(dirs.env.XDG_DATA_HOME, ".."), token), [],
    "the web data store (local storage included) holds no trace of the session");
  assert.equal(hub.hub.stdout.includes(token) || hub.hub.stderr.includes(token), false, "no log carries the secret");
});
