// The library without a connection, in the real window: a user who signed in
// and saw the library once closes the Hub, the account service goes away, and
// the next start shows the kept library marked "Offline" with the time of its
// last load, installing held back; a kept file altered on disk is refused like
// a tampered manifest from the service. ctest runs this file inside a private
// session bus with a fresh keyring (shell/testing/with_test_keyring.sh), so
// the session restored at each start is the real stored one.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { HubSession, freshUserDirs, startDevService, waitFor } from "./hub_driver.mjs";
import { LibraryScreen } from "./library_screen.mjs";

const password = "e2e-offline-password";
const email = "producer@zelvanor.test";
const productNames = ["Ostrel", "Quivet", "Dunmere", "Halvern", "Tarnwick", "Morrow"];

let root;
let service;
let settings; // the page's settings, pointing at the service (gone or not)
let dirs;
let hubEnv;
let hub;
let screen;
let keptFile;
let screenshotsDir;

async function startHub() {
  hub = await HubSession.start(hubEnv);
  screen = new LibraryScreen(hub);
  await screen.resizeWindow(1120, 720);
}

async function closeHub() {
  assert.deepEqual(await hub.closeWindow(), { code: 0, signal: null });
  hub = null;
}

/** The page's own way of writing a moment, for comparing with what it shows. */
const shownTime = (iso) =>
  hub.execute(
    `return new Date(arguments[0]).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });`,
    iso,
  );

before(async () => {
  if (process.env.HUB_TEST_SECRET_SERVICE !== "keyring") throw new Error("run this under shell/testing/with_test_keyring.sh");
  root = mkdtempSync(join(tmpdir(), "hub-e2e-offline-"));
  const home = join(root, "home");
  mkdirSync(home);
  screenshotsDir = process.env.HUB_SCREENSHOTS_DIR ?? join(root, "screenshots");
  mkdirSync(screenshotsDir, { recursive: true });
  service = await startDevService({ password, stateDir: join(root, "service"), quiet: true });
  settings = service.pageSettings({ SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK: "true" });
  dirs = freshUserDirs();
  keptFile = join(dirs.env.XDG_DATA_HOME, "zelvanor-hub", "offline-library.json");
  hubEnv = { ...dirs.env, HOME: home, HUB_DEV_CA_FILE: service.caFile };
  await startHub();
  await hub.usePageSettings(settings);
});

after(async () => {
  await hub?.dispose();
  await service?.stop();
  dirs?.remove();
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test("with the service gone, the next start shows the kept library marked Offline, and installing waits", async () => {
  await screen.signInWithPassword(email, password);
  await waitFor("the library", async () => (await screen.products()).length === productNames.length);
  assert.equal(await screen.textOf(".service-pill"), "Connected");
  const kept = await waitFor("the library to be kept", () => {
    try {
      return JSON.parse(readFileSync(keptFile, "utf8"));
    } catch {
      return null;
    }
  });
  assert.equal(kept.account, email);
  assert.equal(statSync(keptFile).mode & 0o777, 0o600);
  await closeHub();
  await service.stop();

  await startHub();
  await waitFor("the Offline pill", async () => (await screen.textOf(".service-pill")) === "Offline", 30000);
  assert.deepEqual((await screen.products()).map((p) => p.name), productNames);
  const expectedTime = `Last updated ${await shownTime(kept.savedAt)}`;
  assert.equal(await screen.textOf(".last-updated"), expectedTime);
  assert.equal(await hub.execute(`return document.querySelector(".service-pill").title;`), expectedTime);
  assert.equal(await screen.statusLine(), "Offline: showing the library from the last connection");
  assert.deepEqual(await screen.alerts(), []);
  assert.ok(!(await screen.button("Update all")).shown, "no Update all while offline");

  await screen.selectProduct("Dunmere");
  assert.deepEqual(await screen.button("Install"), { shown: true, enabled: false });
  assert.equal(await screen.textOf(".offline-note p"),
    "Installing needs a connection to the Zelvanor account service.");
  assert.deepEqual(await screen.button("Try again"), { shown: true, enabled: true });
  await hub.evaluate("() => document.fonts.ready.then(() => true)");
  writeFileSync(join(screenshotsDir, "offline-library-1120x720.png"), await hub.screenshot());

  // Trying again while the service is still gone keeps the kept library.
  await screen.click("button", "Try again");
  await waitFor("the library after trying again", async () =>
    (await screen.statusLine()) === "Offline: showing the library from the last connection" &&
    (await screen.products()).length === productNames.length);
  assert.equal(await screen.textOf(".service-pill"), "Offline");
  await closeHub();
});

test("a kept library altered on disk is refused as a blocked manifest, with nothing shown from it", async () => {
  const kept = JSON.parse(readFileSync(keptFile, "utf8"));
  const release = JSON.parse(kept.manifestText).releases[0];
  const flipped = release.sha256.slice(0, -1) + (release.sha256.endsWith("0") ? "1" : "0");
  assert.equal(kept.manifestText.split(release.sha256).length, 2, "the digest appears once");
  kept.manifestText = kept.manifestText.replace(release.sha256, flipped);
  writeFileSync(keptFile, JSON.stringify(kept), { mode: 0o600 });

  await startHub();
  const alert = await waitFor("the refusal", async () => (await screen.alerts())[0], 30000);
  assert.match(alert, /^Release manifest blocked\n/);
  assert.match(alert, /The release manifest signature could not be verified/);
  assert.equal(await screen.statusLine(), "Release manifest blocked");
  assert.deepEqual(await screen.products(), [], "no row from the altered file");
  assert.notEqual(await screen.textOf(".service-pill"), "Offline");
  assert.equal(await screen.textOf(".last-updated"), null);
  await closeHub();
});
