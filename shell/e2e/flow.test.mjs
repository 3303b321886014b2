// A user's whole way through the Hub, in the real window against the
// development account service: browser sign-in approved in the "browser", the
// library from the signed manifest (and a tampered one refused), an install
// run by the development installer runner and seen by the next refresh, the
// session kept in the system's credential store across a restart and gone
// after sign-out, and the support log saved into the download folder.
// ctest runs this file inside a private session bus with a fresh, unlocked
// keyring (shell/testing/with_test_keyring.sh), so the credential store is real.
// The page is driven through its controller (window.__HUB_CONTROLLER__, in
// automation builds) and read both from the controller and from the screen.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { HubSession, filesContaining, freshUserDirs, startDevService, startProcess, waitFor } from "./hub_driver.mjs";

const devInstallerExe = process.env.HUB_DEV_INSTALLER_EXE;
if (!devInstallerExe) throw new Error("HUB_DEV_INSTALLER_EXE must name the development installer runner");
const here = dirname(fileURLToPath(import.meta.url));
const devOpener = join(here, "..", "..", "devservice", "opener", "xdg-open");

const password = "e2e-flow-password";
const email = "producer@zelvanor.test";
const entry = "zv-software-center-session";

let root;
let home;
let downloads; // the user's download folder (XDG), where the support log goes
let openerLog;
let service; // the development service (hub_driver's startDevService)
let dirs;
let hubEnv;
let hub;

/** The xdg-open stand-in, first on the Hub's PATH: approves sign-ins, runs installers. */
function writeOpener(binDir) {
  mkdirSync(binDir, { recursive: true });
  const script = join(binDir, "xdg-open");
  const quote = (text) => `'${text.replaceAll("'", `'\\''`)}'`;
  writeFileSync(script, `#!/bin/sh\nexec ${quote(process.execPath)} ${quote(join(here, "approving_opener.mjs"))} "$@"\n`);
  chmodSync(script, 0o755);
}

const openerLines = () => {
  try {
    return readFileSync(openerLog, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
};

// ---- reading the page ----

/** The controller's state that these tests look at, as plain JSON. */
const pageState = () =>
  hub.execute(`
    const c = window.__HUB_CONTROLLER__;
    if (!c) return null;
    const s = c.state, d = c.derived;
    return {
      restored: s.sessionRestored.value,
      session: s.session.value,
      signInError: s.signInError.value,
      signInStatus: s.signInStatus.value,
      waitingForBrowser: s.waitingForBrowser.value,
      loadMode: s.loadMode.value,
      manifestSource: s.manifestSource.value,
      platform: s.platform.value,
      actionState: s.actionState.value,
      message: s.message.value,
      libraryError: s.libraryError.value,
      libraryFailure: d.shownLibraryFailure.value ?? null,
      actionFailure: s.actionFailure.value,
      statusLine: d.statusLine.value,
      rows: d.rows.value.map((r) => ({
        id: r.product.id,
        status: r.status,
        release: r.release ? r.release.version : null,
        installed: r.installed && r.installed.installed ? r.installed.version : null,
      })),
    };`);

/** The product rows as the screen shows them: name and the status text under it. */
const screenRows = () =>
  hub.execute(`return [...document.querySelectorAll(".product-item")].map((e) => e.innerText.trim().split("\\n"));`);
const alertText = () =>
  hub.execute(`const e = document.querySelector('[role="alert"]'); return e ? e.innerText.trim() : null;`);
const statusLine = () =>
  hub.execute(`const e = document.querySelector(".status-line"); return e ? e.innerText.trim() : null;`);

/** Runs a controller operation in the page and waits for it to settle. */
async function operate(body, ...args) {
  const answer = await hub.evaluate(`async (...args) => { const c = window.__HUB_CONTROLLER__; ${body} }`, ...args);
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
}

const storedSession = async () => {
  const answer = await hub.invoke("plugin:credentials|get", { entry });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value === null ? null : JSON.parse(answer.value);
};
const localStorageText = () => hub.execute(`return JSON.stringify(Object.assign({}, localStorage));`);

async function startHub() {
  hub = await HubSession.start(hubEnv);
  await waitFor("the controller", async () => (await pageState())?.restored);
}

/** The library with a row per account product, loaded from the service and committed. */
const libraryLoaded = async () => {
  const state = await pageState();
  return state.rows.length === 6 && state.message === "" && state.loadMode === "api" && state.platform === "macos-universal"
    ? state
    : null;
};

before(async () => {
  if (process.env.HUB_TEST_SECRET_SERVICE !== "keyring") throw new Error("run this under shell/testing/with_test_keyring.sh");
  root = mkdtempSync(join(tmpdir(), "hub-e2e-flow-"));
  home = join(root, "home");
  downloads = join(home, "Downloads");
  mkdirSync(home);
  openerLog = join(root, "opener.log");
  writeOpener(join(root, "bin"));
  service = await startDevService({ password, stateDir: join(root, "service") });

  // Plug-ins already on the machine: Ostrel behind its release, Halvern current.
  for (const [name, version] of [["Ostrel", "1.0.9"], ["Halvern", "3.0.4"]]) {
    const seeded = startProcess(devInstallerExe, ["--seed", name, version], { ...process.env, HOME: home });
    assert.deepEqual(await seeded.exited, { code: 0, signal: null }, seeded.stderr);
  }

  dirs = freshUserDirs();
  mkdirSync(dirs.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(dirs.env.XDG_CONFIG_HOME, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  hubEnv = {
    ...dirs.env,
    HOME: home,
    HUB_DEV_CA_FILE: service.caFile,
    PATH: `${join(root, "bin")}:${process.env.PATH}`,
    ZELVANOR_DEV_OPENER: devOpener,
    ZELVANOR_DEV_INSTALLER: devInstallerExe,
    ZELVANOR_DEV_OPENER_LOG: openerLog,
  };
  await startHub();
  // The page of this build, pointed at this service; it starts signed out.
  await hub.usePageSettings(service.pageSettings());
  await waitFor("the signed-out page", async () => {
    const state = await pageState();
    return state?.restored && state.session === null;
  });
});

after(async () => {
  await hub?.dispose();
  await service?.stop();
  dirs?.remove();
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test("browser sign-in: the browser gets the HTTPS approval address, the user approves, the Hub signs in", async () => {
  assert.equal(await storedSession(), null, "a fresh keyring holds no session");
  await operate(`c.setEmail(args[0]); await c.signInWithBrowser();`, `  ${email}  `);

  const state = await pageState();
  assert.equal(state.signInError, "", JSON.stringify(state));
  assert.equal(state.waitingForBrowser, false);
  assert.equal(state.session?.email, email);
  assert.equal(state.session.displayName, "Mara Producer");
  assert.ok(state.session.accessToken, "the session carries a token");

  // The opener writes its outcome after the service has answered the approval.
  const lines = await waitFor("the opener's record", () => (openerLines().length >= 2 ? openerLines() : null));
  assert.equal(lines.length, 2, lines.join("\n"));
  const opened = JSON.parse(lines[0].slice("open: ".length));
  assert.equal(opened.length, 1);
  const authorize = new URL(opened[0]);
  assert.equal(`${authorize.protocol}//${authorize.host}`, service.files, "the approval page is on the HTTPS port");
  assert.equal(authorize.pathname, "/auth/shopify/authorize");
  assert.equal(lines[1], "approved: 200 Signed in");

  assert.deepEqual(await storedSession(), state.session, "the session is written to the credential store");
});

test("the library loads from the signed manifest, checked in the page, with a status per row", async () => {
  const state = await waitFor("the library", libraryLoaded);
  assert.equal(state.manifestSource, "remote");
  assert.equal(state.libraryFailure, null);
  assert.deepEqual(state.rows, [
    { id: "ostrel", status: "update", release: "1.0.13", installed: "1.0.9" },
    { id: "quivet", status: "not-installed", release: "2.3.1", installed: null },
    { id: "dunmere", status: "not-installed", release: "1.2.0", installed: null },
    { id: "halvern", status: "installed", release: "3.0.4", installed: "3.0.4" },
    { id: "tarnwick", status: "missing-release", release: null, installed: null },
    { id: "morrow", status: "missing-release", release: null, installed: null },
  ]);
  const rows = await waitFor("the rows on screen", async () => {
    const shown = await screenRows();
    return shown.length === 6 ? shown : null;
  });
  assert.deepEqual(rows.map((r) => r[0]), ["Ostrel", "Quivet", "Dunmere", "Halvern", "Tarnwick", "Morrow"]);
  assert.equal(await alertText(), null);
  // Nothing stands in the status message; the line shows what the Hub update check left there.
  const expected = (await pageState()).statusLine;
  assert.ok(!expected.includes("Refreshing"), expected);
  await waitFor("the status line", async () => (await statusLine()) === expected);
});

test("a manifest altered after signing is refused with the signature failure; the next good one loads again", async () => {
  await service.admin("POST", "/admin/drills", { manifest: "tampered", manifestTimes: 1 });
  try {
    await operate(`await c.refreshLibrary();`);
  } finally {
    await service.admin("DELETE", "/admin/drills");
  }
  const state = await pageState();
  assert.deepEqual(state.libraryFailure, {
    kind: "invalid-manifest-signature",
    title: "Release manifest blocked",
    message: "The release manifest signature could not be verified, so install and update actions are blocked.",
    blocksInstall: true,
  });
  assert.equal(state.libraryError, state.libraryFailure.message);
  assert.deepEqual(state.rows, [], "nothing from the refused manifest is shown");
  assert.ok(state.session, "a refused manifest does not sign the user out");
  await waitFor("the alert on screen", async () => (await alertText())?.startsWith("Release manifest blocked\n"));
  assert.equal(await statusLine(), "Release manifest blocked");
  assert.deepEqual(await screenRows(), []);

  await operate(`await c.refreshLibrary();`);
  assert.equal((await libraryLoaded())?.rows.length, 6);
  await waitFor("the alert gone", async () => (await alertText()) === null);
});

test("installing an update: download, checksum, the installer runner, and the refresh 4 s later shows the new version", async () => {
  const before = openerLines().length;
  const answer = await operate(`
    const row = c.derived.rows.value.find((r) => r.product.id === "ostrel");
    const started = Date.now();
    await c.installProduct(row);
    return { launchedAfterMs: Date.now() - started, endedAt: Date.now() };`);
  let state = await pageState();
  assert.equal(state.actionState, "done", JSON.stringify(state.actionFailure));
  assert.equal(state.message, "Installer launched. Hub will refresh when you return.");
  assert.equal(await statusLine(), "Installer launched. Hub will refresh when you return.");

  const installer = join(home, "Downloads", "Zelvanor", "Hub", "Ostrel-1.0.13-macos-universal.pkg");
  assert.ok(statSync(installer).size > 0, "the installer is stored in the Hub's download folder");
  const ran = await waitFor("the installer runner to finish", () => {
    const lines = openerLines().slice(before);
    return lines.some((l) => l.startsWith("runner: ")) ? lines : null;
  });
  assert.equal(JSON.parse(ran[0].slice("open: ".length))[0], installer, "the opener gets the stored installer");
  assert.equal(ran.at(-1), "runner: 0", ran.join("\n"));
  const moduleInfo = join(home, "Library", "Audio", "Plug-Ins", "VST3", "Ostrel.vst3", "Contents", "Resources",
    "moduleinfo.json");
  assert.match(readFileSync(moduleInfo, "utf8"), /"Version": "1\.0\.13"/, "the runner put the new bundle in place");

  // The rows keep the old scan until a refresh: the timer 4 s after the launch.
  assert.equal(state.rows.find((r) => r.id === "ostrel").status, "update");
  state = await waitFor("the refresh after the install", async () => {
    const now = await pageState();
    return now.rows.find((r) => r.id === "ostrel")?.status === "installed" && now.message === "" ? now : null;
  }, 20000);
  const seenAt = await hub.execute("return Date.now();");
  assert.ok(seenAt - answer.endedAt >= 3900, `refreshed ${seenAt - answer.endedAt} ms after the launch`);
  assert.deepEqual(state.rows.find((r) => r.id === "ostrel"),
    { id: "ostrel", status: "installed", release: "1.0.13", installed: "1.0.13" });
  await waitFor("the row on screen", async () =>
    (await screenRows()).some((r) => r[0] === "Ostrel" && r[1] === "Installed 1.0.13"));
});

test("the support log lands in the download folder, names the account and holds no token", async () => {
  const session = (await pageState()).session;
  const existing = new Set(readdirSync(downloads));
  await operate(`c.exportSupportLog();`);
  assert.equal((await pageState()).message, "Support log exported");
  const name = await waitFor("the support log file", () => {
    const added = readdirSync(downloads).filter((n) => !existing.has(n) && n.startsWith("zelvanor-support-"));
    if (added.length !== 1) return null;
    try {
      JSON.parse(readFileSync(join(downloads, added[0]), "utf8"));  // complete
      return added[0];
    } catch {
      return null;
    }
  });
  assert.match(name, /^zelvanor-support-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/);
  const text = readFileSync(join(downloads, name), "utf8");
  const log = JSON.parse(text);
  assert.equal(log.app, "Zelvanor Hub");
  assert.deepEqual(log.account, { email });
  assert.equal(log.runtime.loadMode, "api");
  assert.equal(log.runtime.manifestSource, "remote");
  assert.equal(log.runtime.actionState, "done");
  assert.deepEqual(log.products.map((p) => [p.id, p.status]), [
    ["ostrel", "installed"], ["quivet", "not-installed"], ["dunmere", "not-installed"], ["halvern", "installed"],
    ["tarnwick", "missing-release"], ["morrow", "missing-release"],
  ]);
  assert.equal(text.includes(session.accessToken), false, "the log holds no token");
  assert.equal(/accessToken|password/i.test(text), false);
});

test("the session survives a restart from the credential store, not local storage, and is gone after sign-out", async () => {
  const session = (await pageState()).session;
  assert.equal((await localStorageText()).includes(session.accessToken), false, "local storage holds no token");
  assert.deepEqual(await hub.closeWindow(), { code: 0, signal: null });
  assert.deepEqual(filesContaining(join(dirs.env.XDG_DATA_HOME, ".."), session.accessToken), [],
    "the web data store holds no trace of the token");

  await startHub();
  let state = await pageState();
  assert.deepEqual(state.session, session, "signed in at once, from the credential store");
  assert.equal((await localStorageText()).includes(session.accessToken), false, "local storage still holds no token");
  state = await waitFor("the library after the restart", libraryLoaded);
  assert.equal(state.rows.find((r) => r.id === "ostrel").status, "installed");
  await waitFor("the rows on screen", async () => (await screenRows()).length === 6);

  await operate(`await c.signOut();`);
  state = await pageState();
  assert.equal(state.session, null);
  assert.deepEqual(state.rows, []);
  assert.equal(await storedSession(), null, "sign-out removes the stored session");
  await waitFor("the sign-in screen", () => hub.execute(`return document.querySelector(".auth-form") !== null;`));

  assert.deepEqual(await hub.closeWindow(), { code: 0, signal: null });
  await startHub();
  state = await pageState();
  assert.equal(state.session, null, "a restart after sign-out starts signed out");
  assert.equal(await hub.execute(`return document.querySelector(".auth-form") !== null;`), true);
  assert.deepEqual(await hub.closeWindow(), { code: 0, signal: null });
  hub = null;
});
