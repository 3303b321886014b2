// The whole install path through the real Hub and the development account
// service: a download address from the service, the native download over HTTPS
// with its checksum, the hand-over to the system's opener and the rescan.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { HubSession, freshUserDirs, openerStarts, startDevService, waitFor, writeFakeOpener } from "./hub_driver.mjs";

const password = "e2e-install-password";
const email = "producer@zelvanor.test";

let root; // temporary folder for everything below
let home; // the Hub's home folder
let openerLog; // what the fake opener was started with
let service; // the development service (hub_driver's startDevService)
let dirs;
let hub;
let manifest;
let accessToken;

const api = (method, path, body, token) => service.admin(method, path, body, token);

function findRelease(productId, platform, channel) {
  const release = manifest.releases.find(
    (r) => r.productId === productId && r.platform === platform && r.channel === channel,
  );
  assert.ok(release, `the manifest has a ${channel} ${platform} release of ${productId}`);
  return release;
}

async function downloadAddress(release) {
  const { productId, platform, channel, version } = release;
  const answer = await api("POST", "/downloads/start", { productId, platform, channel, version }, accessToken);
  assert.match(answer.downloadUrl, /^https:\/\/127\.0\.0\.1:\d+\//);
  return answer.downloadUrl;
}

const sha256Of = (bytes) => createHash("sha256").update(bytes).digest("hex");

before(async () => {
  root = mkdtempSync(join(tmpdir(), "hub-e2e-install-"));
  home = join(root, "home");
  mkdirSync(home);
  openerLog = join(root, "opener.log");
  writeFakeOpener(join(root, "bin"), openerLog);

  service = await startDevService({ password, stateDir: join(root, "service") });

  dirs = freshUserDirs();
  hub = await HubSession.start({
    ...dirs.env,
    HOME: home,
    HUB_DEV_CA_FILE: service.caFile,
    PATH: `${join(root, "bin")}:${process.env.PATH}`,
  });

  accessToken = (await api("POST", "/auth/login", { email, password })).accessToken;
  assert.ok(accessToken, "the service signs the account in");
  manifest = await api("GET", "/releases/manifest");
});

after(async () => {
  await hub?.dispose();
  await service?.stop();
  dirs?.remove();
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test("the download folder cannot be shown before the first download", async () => {
  assert.deepEqual(await hub.invoke("plugin:installers|show_folder"), {
    ok: false,
    error: "The download folder does not exist yet",
    type: "string",
  });
  assert.deepEqual(openerStarts(openerLog), []);
});

test("an installer from a download link is checked, stored in the download folder and handed to the opener", async () => {
  const release = findRelease("ostrel", "macos-universal", "stable");
  const downloadUrl = await downloadAddress(release);

  const downloaded = await hub.invoke("download_installer", { release, downloadUrl });
  assert.equal(downloaded.ok, true, JSON.stringify(downloaded));
  const result = downloaded.value;
  const folder = join(home, "Downloads", "Zelvanor", "Hub");
  // The name comes from the release's own address, never from the short-lived link.
  const fileName = new URL(release.url).pathname.split("/").pop();
  assert.equal(result.path, join(folder, fileName));
  assert.equal(result.sha256, release.sha256.toLowerCase());
  const bytes = readFileSync(result.path);
  assert.equal(result.sizeBytes, bytes.length);
  assert.equal(result.sizeBytes, statSync(result.path).size);
  assert.equal(sha256Of(bytes), result.sha256);
  if (release.sizeBytes !== undefined) assert.equal(result.sizeBytes, release.sizeBytes);
  assert.deepEqual(readdirSync(folder), [fileName], "no staging file is left beside the installer");

  const launched = await hub.invoke("launch_installer", { path: result.path });
  assert.deepEqual(launched, { ok: true, value: null });
  const starts = await waitFor("the opener to be started", () => {
    const recorded = openerStarts(openerLog);
    return recorded.length > 0 ? recorded : null;
  });
  assert.deepEqual(starts, [[result.path]], "the opener gets the stored file as its one argument");
});

test("the download folder is handed to the opener, and a cancel for no running download answers false", async () => {
  const before = openerStarts(openerLog).length;
  assert.deepEqual(await hub.invoke("plugin:installers|show_folder"), { ok: true, value: null });
  const starts = await waitFor("the opener to be started", () => {
    const recorded = openerStarts(openerLog);
    return recorded.length > before ? recorded : null;
  });
  assert.deepEqual(starts.at(-1), [join(home, "Downloads", "Zelvanor", "Hub")]);
  assert.deepEqual(await hub.invoke("plugin:installers|cancel", { onEvent: 4242 }), { ok: true, value: false });
});

test("the offline library is kept in the Hub's data folder for the user alone, and cleared", async () => {
  const entry = {
    account: email,
    savedAt: new Date(0).toISOString(),
    manifestText: JSON.stringify(manifest),
    remote: true,
    products: [{ id: "ostrel", name: "Ostrel" }],
  };
  const file = join(dirs.env.XDG_DATA_HOME, "zelvanor-hub", "offline-library.json");
  assert.deepEqual(await hub.invoke("plugin:library_cache|load"), { ok: true, value: null });
  assert.deepEqual(await hub.invoke("plugin:library_cache|save", { entry }), { ok: true, value: null });
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.deepEqual(await hub.invoke("plugin:library_cache|load"), { ok: true, value: entry });
  assert.deepEqual(await hub.invoke("plugin:library_cache|clear"), { ok: true, value: null });
  assert.deepEqual(await hub.invoke("plugin:library_cache|load"), { ok: true, value: null });
});

test("a body that does not match the manifest and a plain-HTTP address are refused, keeping the stored installer", async () => {
  const release = findRelease("ostrel", "macos-universal", "stable");
  // A first good download, so there is a stored file to keep.
  const first = await hub.invoke("download_installer", { release, downloadUrl: await downloadAddress(release) });
  assert.equal(first.ok, true, JSON.stringify(first));
  const good = readFileSync(first.value.path);
  // A checked copy on disk would be used without fetching: stand in an older
  // installer of the same name, which the download must neither use nor lose.
  const stored = Buffer.from("an older installer kept under the same name\n");
  writeFileSync(first.value.path, stored);
  const storedTime = statSync(first.value.path).mtimeMs;

  // The Hub's own requests carry no drill: set one for the next ostrel download.
  await api("POST", "/admin/drills", { download: "checksum-mismatch", downloadTimes: 1, downloadProductId: "ostrel" });
  try {
    const mismatch = await hub.invoke("download_installer", { release, downloadUrl: await downloadAddress(release) });
    assert.equal(mismatch.ok, false, JSON.stringify(mismatch));
    assert.equal(mismatch.type, "string");
    // The drill flips bits of the middle byte and keeps the length.
    const altered = Buffer.from(good);
    altered[Math.floor(altered.length / 2)] ^= 0x5a;
    assert.equal(
      mismatch.error,
      `Checksum mismatch for ostrel ${release.version}. Expected ${release.sha256}, got ${sha256Of(altered)}`,
    );
  } finally {
    await api("DELETE", "/admin/drills");
  }
  assert.deepEqual(readFileSync(first.value.path), stored, "the installer stored before is unchanged");
  assert.deepEqual(readdirSync(dirname(first.value.path)), [basename(first.value.path)], "nothing else was written");
  assert.equal(statSync(first.value.path).mtimeMs, storedTime);

  const plain = { ...release, url: release.url.replace(/^https:/, "http:") };
  assert.match(plain.url, /^http:\/\//);
  for (const args of [{ release: plain }, { release: plain, downloadUrl: null }, { release, downloadUrl: plain.url }]) {
    assert.deepEqual(await hub.invoke("download_installer", args), {
      ok: false,
      error: "Installer downloads require a valid HTTPS URL",
      type: "string",
    }, JSON.stringify(args));
  }
  assert.deepEqual(readFileSync(first.value.path), stored);
});

test("the scan finds the bundle in the user's VST3 folder with its version, and nothing else", async () => {
  const bundle = join(home, "Library", "Audio", "Plug-Ins", "VST3", "Ostrel.vst3");
  mkdirSync(join(bundle, "Contents"), { recursive: true });
  writeFileSync(
    join(bundle, "Contents", "Info.plist"),
    `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key>
  <string>com.zelvanor.ostrel.vst3</string>
  <key>CFBundleShortVersionString</key>
  <string>1.0.7</string>
</dict>
</plist>
`,
  );

  const scanned = await hub.invoke("scan_installed_products", { products: manifest.products });
  assert.equal(scanned.ok, true, JSON.stringify(scanned));
  assert.deepEqual(
    scanned.value.map((answer) => answer.productId),
    manifest.products.map((product) => product.id),
    "one answer per product, in order",
  );
  for (const answer of scanned.value) {
    if (answer.productId === "ostrel") {
      assert.deepEqual(answer, {
        productId: "ostrel",
        installed: true,
        version: "1.0.7",
        path: bundle,
        format: "VST3",
        problems: [],
      });
    } else {
      assert.deepEqual(answer, {
        productId: answer.productId,
        installed: false,
        version: null,
        path: null,
        format: null,
        problems: [],
      });
    }
  }
  assert.ok(scanned.value.length >= 2, "the manifest lists more than one product");
});
