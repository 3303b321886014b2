// Installer downloads a user can watch, stop and survive, in the real window
// against the development account service with its files held to a slow rate:
// the progress bar and percentage while bytes arrive, Cancel leaving the
// download folder as it was, and a Hub killed halfway that fetches only the
// rest on its next start. ctest runs this file inside a private session bus
// with a fresh keyring (shell/testing/with_test_keyring.sh): the session kept
// across the kill is the real stored one.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { HubSession, freshUserDirs, openerStarts, startDevService, waitFor, writeFakeOpener } from "./hub_driver.mjs";
import { LibraryScreen } from "./library_screen.mjs";

const password = "e2e-transfers-password";
const email = "producer@zelvanor.test";
// Every throttled download lasts about this long, whatever its installer's size.
const throttledSeconds = 20;
// Quivet's installer is made large here (about 20 MB), far beyond what the
// Hub holds in memory before writing, so a kill halfway leaves half on disk.
const largeBinaryBytes = 16 * 1024 * 1024;
const catalogueDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "devservice", "data");

let root;
let downloads; // the Hub's download folder under the test's home
let openerLog;
let service;
let dirs;
let hubEnv;
let hub;
let screen;
let manifest;
let screenshotsDir;

const listing = () => {
  try {
    return readdirSync(downloads).sort();
  } catch {
    return [];
  }
};
const sha256Of = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

/** The stable macOS release of a product and its installer's file name. */
function releaseOf(productId) {
  const release = manifest.releases.find(
    (r) => r.productId === productId && r.platform === "macos-universal" && r.channel === "stable",
  );
  assert.ok(release, `the manifest has a stable macOS release of ${productId}`);
  return { release, file: new URL(release.url).pathname.split("/").pop() };
}

/** Holds every installer body to a rate that makes this release's download last about `throttledSeconds`. */
async function throttleFor(release) {
  const rate = Math.max(1024, Math.floor(release.sizeBytes / throttledSeconds));
  await service.admin("POST", "/admin/drills", { throttleBytesPerSecond: rate });
}

/** How many requests for this installer the service has finished (its log line comes after the body). */
const finishedRequests = (file) =>
  service.proc.stderr.split("\n").filter((line) => /^files GET \/d\/<link>\/(\S+) \d+$/.exec(line)?.[1] === file).length;

const transfersOf = async (file) =>
  (await service.admin("GET", "/admin/transfers")).files[file] ?? { bodyBytes: 0, requests: 0 };

async function startHub() {
  hub = await HubSession.start(hubEnv);
  screen = new LibraryScreen(hub);
  // Automation builds read the service's address from local storage: put it
  // there again, since a killed Hub may not have written it out.
  await hub.usePageSettings(service.pageSettings({ SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK: "true" }));
  await screen.resizeWindow(1120, 720);
}

before(async () => {
  if (process.env.HUB_TEST_SECRET_SERVICE !== "keyring") throw new Error("run this under shell/testing/with_test_keyring.sh");
  root = mkdtempSync(join(tmpdir(), "hub-e2e-transfers-"));
  const home = join(root, "home");
  mkdirSync(home);
  downloads = join(home, "Downloads", "Zelvanor", "Hub");
  openerLog = join(root, "opener.log");
  writeFakeOpener(join(root, "bin"), openerLog);
  screenshotsDir = process.env.HUB_SCREENSHOTS_DIR ?? join(root, "screenshots");
  mkdirSync(screenshotsDir, { recursive: true });
  const dataDir = join(root, "data");
  mkdirSync(dataDir);
  const catalogue = JSON.parse(readFileSync(join(catalogueDir, "catalogue.json"), "utf8"));
  const quivet = catalogue.releases.find(
    (r) => r.productId === "quivet" && r.platform === "macos-universal" && r.channel === "stable",
  );
  quivet.installerBinaryBytes = largeBinaryBytes;
  writeFileSync(join(dataDir, "catalogue.json"), JSON.stringify(catalogue));
  writeFileSync(join(dataDir, "accounts.json"), readFileSync(join(catalogueDir, "accounts.json")));
  // Not quiet: the request log tells when the service is done with a request.
  service = await startDevService({ password, stateDir: join(root, "service"), args: ["--data-dir", dataDir] });
  manifest = await service.admin("GET", "/releases/manifest");
  dirs = freshUserDirs();
  hubEnv = {
    ...dirs.env,
    HOME: home,
    HUB_DEV_CA_FILE: service.caFile,
    PATH: `${join(root, "bin")}:${process.env.PATH}`,
  };
  await startHub();
  await screen.signInWithPassword(email, password);
});

after(async () => {
  await hub?.dispose();
  await service?.stop();
  dirs?.remove();
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test("a throttled install shows a rising progress bar and a percentage; Cancel puts everything back", async () => {
  const { release } = releaseOf("dunmere");
  const before = listing();
  await throttleFor(release);
  try {
    await screen.selectProduct("Dunmere");
    assert.deepEqual(await screen.button("Install"), { shown: true, enabled: true });
    await screen.click("button", "Install");

    const first = await waitFor("the progress bar to move", async () => {
      const bar = await screen.progressBar("Dunmere");
      return bar && bar.now > 0 ? bar : null;
    });
    assert.equal(first.max, 100);
    assert.ok(first.now < 100, JSON.stringify(first));
    assert.match(first.text, /^[\d.]+ [kMG]?B of [\d.]+ [kMG]?B · /, "the bar tells how much of how much");
    const risen = await waitFor("the progress bar to rise", async () => {
      const bar = await screen.progressBar("Dunmere");
      return bar && bar.now > first.now ? bar : null;
    });
    assert.ok(risen.now < 100, "still downloading when the value rose");
    const status = await screen.statusLine();
    assert.match(status, /^Downloading Dunmere.*\b\d{1,3}%/, status);
    assert.deepEqual(await screen.button("Install"), { shown: false, enabled: false }, "the action reads Downloading");
    assert.deepEqual(await screen.button("Downloading"), { shown: true, enabled: false });
    writeFileSync(join(screenshotsDir, "progress-1120x720.png"), await hub.screenshot());

    const cancelledAt = Date.now();
    await screen.click("button", "Cancel");
    await waitFor("the row's action back", async () => (await screen.button("Install")).enabled);
    console.log(`the row offered Install again ${Date.now() - cancelledAt} ms after Cancel`);
    assert.equal(await screen.progressBar("Dunmere"), null, "the bar is gone");
    assert.deepEqual(await screen.button("Cancel"), { shown: false, enabled: false });
    assert.equal(await screen.statusLine(), "Download of Dunmere cancelled");
    assert.deepEqual(await screen.alerts(), [], "a cancel is no failure");
    assert.equal(await screen.textOf(".inline-failure"), null);
    assert.deepEqual((await screen.products()).find((p) => p.name === "Dunmere"),
      { name: "Dunmere", status: "Not installed", selected: true });
  } finally {
    await service.admin("DELETE", "/admin/drills");
  }
  assert.deepEqual(listing(), before, "the download folder is as it was: no installer, no hidden partial");
  assert.deepEqual(openerStarts(openerLog), [], "nothing was opened");
});

test("a Hub killed halfway keeps only hidden partial data; the next start fetches the rest and installs", async () => {
  const { release, file } = releaseOf("quivet");
  assert.ok(release.sizeBytes > largeBinaryBytes, `a large installer: ${release.sizeBytes} bytes`);
  await service.admin("DELETE", "/admin/transfers");
  await throttleFor(release);
  await screen.selectProduct("Quivet");
  await screen.click("button", "Install");
  await waitFor("half the installer to be sent", async () =>
    (await transfersOf(file)).bodyBytes >= release.sizeBytes / 2, throttledSeconds * 1000);
  await waitFor("the bar to show the half", async () => (await screen.progressBar("Quivet"))?.now >= 40);
  assert.equal((await hub.kill()).signal, "SIGKILL");
  hub = null;

  assert.deepEqual(listing(), [`.${file}.partial`, `.${file}.partial.json`], "only hidden names, never the final one");
  const kept = statSync(join(downloads, `.${file}.partial`)).size;
  // The service notices the closed connection at its next slice.
  await waitFor("the service to end the cut-off request", () => finishedRequests(file) === 1);
  const sent = (await transfersOf(file)).bodyBytes;
  // What arrived last may have been in memory only: most of the half stays.
  assert.ok(kept >= release.sizeBytes / 4 && kept <= sent && sent < release.sizeBytes,
    `kept ${kept} of ${sent} sent, ${release.sizeBytes} in all`);

  await service.admin("DELETE", "/admin/drills");
  await startHub();
  await waitFor("the library from the stored session", async () => (await screen.products()).length === 6, 30000);
  await screen.selectProduct("Quivet");
  await screen.click("button", "Install");
  await waitFor("the installer to be launched", async () =>
    (await screen.statusLine()) === "Installer launched. Hub will refresh when you return.", 30000);

  assert.deepEqual(listing(), [file], "the finished installer alone, the partial and its sidecar gone");
  assert.equal(sha256Of(join(downloads, file)), release.sha256.toLowerCase());
  assert.deepEqual(openerStarts(openerLog), [[join(downloads, file)]]);
  const total = await transfersOf(file);
  assert.equal(total.requests, 2);
  assert.equal(total.bodyBytes - sent, release.sizeBytes - kept, "the second request carries only the missing bytes");
  assert.ok(total.bodyBytes < 1.5 * release.sizeBytes, `${total.bodyBytes} bytes sent for ${release.sizeBytes}`);
});
