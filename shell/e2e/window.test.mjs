import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { HubSession, freshUserDirs, waitFor } from "./hub_driver.mjs";

let dirs;
let hub;
before(async () => {
  dirs = freshUserDirs();
  hub = await HubSession.start(dirs.env);
});
after(async () => {
  await hub?.dispose();
  dirs?.remove();
});

test("the page loads from the embedded assets on the application's own origin, under its policy", async () => {
  assert.equal(await hub.command("GET", "/url"), "zelvanor://localhost/index.html");
  assert.equal(await hub.command("GET", "/title"), "Zelvanor Hub");
  const page = await hub.evaluate(`async () => {
    const script = document.querySelector('script[type="module"]').getAttribute("src");
    // The page talks to the account service only, not even to its own origin.
    const refused = await fetch("/index.html").then(() => false, () => true);
    return {
      origin: location.origin,
      secure: isSecureContext,
      script,
      policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? null,
      ownOriginRequestRefused: refused,
    };
  }`);
  assert.equal(page.ok, true, JSON.stringify(page));
  assert.deepEqual(page.value, {
    origin: "zelvanor://localhost",
    secure: true,
    script: page.value.script,
    policy: page.value.policy,
    ownOriginRequestRefused: true,
  });
  // The bundle ran as a module, so it was served as JavaScript.
  assert.match(page.value.script, /^\/assets\/.+\.js$/);
  assert.match(page.value.policy, /^default-src 'none'; script-src 'self';/);

  // A path that names nothing serves the page.
  await hub.command("POST", "/url", { url: "zelvanor://localhost/no/such/page" });
  await hub.waitForAppReady();
  assert.equal(await hub.command("GET", "/title"), "Zelvanor Hub");
  await hub.command("POST", "/url", { url: "zelvanor://localhost/index.html" });
  await hub.waitForAppReady();
});

test("the automation build hands the page's controller to tests, and it learns who the host is", async () => {
  const identity = await waitFor("the controller to hear the platform and version", async () => {
    const state = await hub.execute(`const c = window.__HUB_CONTROLLER__;
      return c ? { platform: c.state.platform.value, version: c.state.appVersion.value,
                   restored: c.state.sessionRestored.value, signedIn: c.state.session.value !== null } : null;`);
    return state && state.version !== "dev" && state.restored ? state : null;
  });
  assert.deepEqual(identity, { platform: "macos-universal", version: "0.1.9", restored: true, signedIn: false });
});

test("the window opens at 1120 by 720 and refuses to shrink below 900 by 640", async () => {
  const opened = await hub.command("GET", "/window/rect");
  assert.equal(opened.width, 1120);
  assert.equal(opened.height, 720);

  await hub.command("POST", "/window/rect", { width: 600, height: 400 });
  const shrunk = await waitFor("the window to settle", async () => {
    const rect = await hub.command("GET", "/window/rect");
    return rect.width !== 1120 || rect.height !== 720 ? rect : null;
  });
  assert.equal(shrunk.width, 900);
  assert.equal(shrunk.height, 640);

  await hub.command("POST", "/window/rect", { width: 1300, height: 900 });
  const grown = await waitFor("the window to grow", async () => {
    const rect = await hub.command("GET", "/window/rect");
    return rect.width === 1300 && rect.height === 900 ? rect : null;
  });
  assert.equal(grown.width, 1300);
});

test("closing the window ends the program with exit code 0", async () => {
  const exit = await hub.closeWindow();
  assert.deepEqual(exit, { code: 0, signal: null });
});
