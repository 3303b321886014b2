// The Hub updating itself, end to end: the Hub installed from its Debian
// package into a temporary folder (version A) is offered the next version (B)
// by the development service; the update is checked, downloaded with progress
// events, verified, installed and restarted into, all through the page's
// self-update wrappers; a bad signature leaves A installed and running.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { HubSession, freshUserDirs, startDevService, waitFor } from "./hub_driver.mjs";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must be set (see shell/CMakeLists.txt)`);
  return value;
};
const nextExe = env("HUB_NEXT_EXE");
const versionA = env("HUB_VERSION");
const versionB = env("HUB_NEXT_VERSION");
const cpackConfig = env("HUB_CPACK_CONFIG");
const uiDist = join(dirname(cpackConfig), "shell", "ui-dist");

const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

let root;
let installed; // the installed program inside the temporary prefix
let service;
let publicKey;
let dirs;
let hub;

async function admin(method, body) {
  const response = await fetch(`${service.api}/admin/hub-update`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(response.status, 200);
  return response.json();
}

/** The page's self-update wrapper module as the build emitted it, when the page loads it as a chunk of its own. */
function updaterChunk() {
  const assets = join(uiDist, "assets");
  if (!existsSync(assets)) return null;
  return readdirSync(assets).find((name) => /^updater-[\w-]+\.js$/.test(name)) ?? null;
}

/**
 * Runs check and downloadAndInstall in the page: through the page's own wrapper
 * module (web/bridge/updater.ts) when the build emits it as a chunk, otherwise
 * through the bridge object with the wrapper's wire format. Answers
 * {version, currentVersion, events, error}.
 */
function updateThroughThePage(session, timeoutMs) {
  return session.evaluate(`async (chunk, timeout) => {
    const events = [];
    let update;
    try {
      if (chunk) {
        const updater = await import("/assets/" + chunk);
        update = await updater.check({ timeout: 7000 });
        if (!update) return { none: true };
        await update.downloadAndInstall((event) => events.push(event), { timeout });
      } else {
        const internals = window.__SHELL_INTERNALS__;
        update = await internals.invoke("plugin:updater|check", { timeout: 7000 });
        if (!update) return { none: true };
        const id = internals.transformCallback((raw) => { if (!("end" in raw)) events[raw.index] = raw.message; });
        await internals.invoke("plugin:updater|download_and_install",
          { timeout, onEvent: "__CHANNEL__:" + id, rid: update.rid });
      }
      return { version: update.version, currentVersion: update.currentVersion, events };
    } catch (error) {
      return { version: update?.version, events, error: typeof error === "string" ? error : String(error) };
    }
  }`, updaterChunk(), timeoutMs);
}

function checkEventOrder(events) {
  assert.ok(events.length >= 3, `events: ${JSON.stringify(events)}`);
  assert.equal(events[0].event, "Started");
  assert.equal(typeof events[0].data.contentLength, "number");
  assert.deepEqual(events.at(-1), { event: "Finished" });
  const pieces = events.slice(1, -1);
  assert.ok(pieces.every((e) => e.event === "Progress" && e.data.chunkLength > 0));
  assert.equal(pieces.reduce((sum, e) => sum + e.data.chunkLength, 0), events[0].data.contentLength);
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), "hub-e2e-selfupdate-"));
  // Version A from its package, unpacked into a folder of its own.
  execFileSync("cpack", ["-G", "DEB", "-B", join(root, "package"), "--config", cpackConfig], { stdio: "ignore" });
  const deb = readdirSync(join(root, "package")).find((name) => name.endsWith(".deb"));
  assert.ok(deb, "cpack made a Debian package");
  const debPath = join(root, "package", deb);
  assert.equal(execFileSync("dpkg-deb", ["-f", debPath, "Version"], { encoding: "utf8" }).trim(), versionA);
  assert.equal(execFileSync("dpkg-deb", ["-f", debPath, "Package"], { encoding: "utf8" }).trim(), "zelvanor-software-center");
  mkdirSync(join(root, "prefix"));
  execFileSync("dpkg-deb", ["-x", debPath, join(root, "prefix")]);
  installed = join(root, "prefix", "usr", "bin", "zelvanor-hub");
  for (const file of [
    "usr/share/applications/com.zelvanor.softwarecenter.desktop",
    "usr/share/icons/hicolor/16x16/apps/zelvanor-hub.png",
    "usr/share/icons/hicolor/512x512/apps/zelvanor-hub.png",
    "usr/share/doc/zelvanor-software-center/EULA.txt",
  ])
    assert.ok(existsSync(join(root, "prefix", file)), `the package holds ${file}`);

  service = await startDevService({
    password: "e2e-selfupdate",
    stateDir: join(root, "service"),
    args: ["--hub-program", nextExe, "--hub-newer-version", versionB],
  });
  publicKey = (await admin("GET")).publicKey;
  dirs = freshUserDirs();
  hub = await HubSession.start({
    ...dirs.env,
    HUB_DEV_CA_FILE: service.caFile,
    HUB_DEV_UPDATE_FEED: `${service.files}/hub/latest.json`,
    HUB_DEV_UPDATE_PUBKEY: publicKey,
    G_MESSAGES_DEBUG: "zelvanor-hub",
  }, installed);
});

after(async () => {
  await hub?.dispose();
  await service?.stop();
  dirs?.remove();
  if (root) rmSync(root, { recursive: true, force: true });
});

test("a bad signature leaves version A installed and running, and reports the failure", async () => {
  const before = sha256(installed);
  await admin("POST", { archive: "bad-signature" });
  try {
    const answer = await updateThroughThePage(hub, 120000);
    assert.equal(answer.value.version, versionB);
    assert.equal(answer.value.error, "the update's signature does not match the downloaded archive");
    checkEventOrder(answer.value.events);
  } finally {
    await admin("DELETE");
  }
  assert.equal(sha256(installed), before, "the installed program is unchanged");
  assert.deepEqual(await hub.invoke("get_app_version"), { ok: true, value: versionA });
  assert.equal(hub.hub.exit, null, "version A still runs");
});

test("a stalled download fails at the page's time-out and installs nothing", async () => {
  const before = sha256(installed);
  await admin("POST", { archive: "stalled" });
  try {
    const answer = await updateThroughThePage(hub, 1500);
    assert.match(answer.value.error, /^the update could not be downloaded: operation timed out after 1500 ms/);
  } finally {
    await admin("DELETE");
  }
  assert.equal(sha256(installed), before);
});

test("version B is downloaded with progress events, installed, and runs after the restart", async () => {
  assert.deepEqual(await hub.invoke("get_app_version"), { ok: true, value: versionA });
  const answer = await updateThroughThePage(hub, 120000);
  assert.equal(answer.value.error, undefined);
  assert.equal(answer.value.version, versionB);
  assert.equal(answer.value.currentVersion, versionA);
  checkEventOrder(answer.value.events);
  assert.equal(sha256(installed), sha256(nextExe), "the installed program is version B");

  // The page's relaunch: the process facility's restart runs the installed program anew.
  const loads = () => (hub.hub.stdout.match(/Page loaded at/g) ?? []).length;
  const loadsBefore = loads();
  await hub
    .execute(`window.__SHELL_INTERNALS__.invoke("plugin:process|restart"); return true;`)
    .catch(() => {});
  await waitFor("the restarted program's page", () => loads() > loadsBefore);
  await hub.reattach();
  assert.deepEqual(await hub.invoke("get_app_version"), { ok: true, value: versionB });
  assert.equal(hub.hub.exit, null, "the same process runs on, as version B");
  // B is current now: the feed's newest version is the running one.
  const again = await hub.invoke("plugin:updater|check", { timeout: 7000 });
  assert.deepEqual(again, { ok: true, value: null });
});
