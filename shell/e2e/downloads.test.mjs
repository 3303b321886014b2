// Files the page hands to the web view's download facility (the support log)
// arrive in the user's download folder, through the real window.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { HubSession, freshUserDirs, waitFor } from "./hub_driver.mjs";

const dirs = freshUserDirs();
// The XDG download folder, named the way a desktop session names it.
const downloads = join(dirs.env.XDG_DATA_HOME, "..", "Downloads here");
let hub;
before(async () => {
  mkdirSync(dirs.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(dirs.env.XDG_CONFIG_HOME, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  hub = await HubSession.start(dirs.env);
});
after(async () => {
  await hub?.dispose();
  dirs.remove();
});

function listing() {
  try {
    return readdirSync(downloads);
  } catch {
    return [];
  }
}

/** Makes a blob of `text` in the page, kept for `clickDownload`. */
function makeBlob(text) {
  return hub.execute(`window.e2eBlobUrl = URL.createObjectURL(new Blob([arguments[0]], { type: "application/json" }));`,
    text);
}

/** Clicks a temporary download link to the blob, the way the page saves its support log. */
function clickDownload(name) {
  return hub.execute(`
    const link = document.createElement("a");
    link.href = window.e2eBlobUrl;
    link.download = arguments[0];
    document.body.appendChild(link);
    link.click();
    link.remove();`, name);
}

const hasFile = (file, text) => listing().includes(file) && readFileSync(join(downloads, file), "utf8") === text;

test("a blob saved twice arrives twice, intact, the second under a new name; nothing is overwritten", async () => {
  const name = "zelvanor-support-2026-05-22T09-45-45-906Z.json";
  const numbered = (n) => `zelvanor-support-2026-05-22T09-45-45-906Z (${n}).json`;
  const text = `${JSON.stringify({ app: "Zelvanor Hub", account: { email: "ana@example.com" }, note: "Grüße" }, null, 2)}\n`;
  await makeBlob(text);
  // One click at a time: WebKit drops a download link's navigation that a
  // second click overtakes before the download has started.
  await clickDownload(name);
  await waitFor("the first file, complete", () => hasFile(name, text));
  await clickDownload(name);
  await waitFor("the second file, complete", () => hasFile(numbered(1), text));
  assert.equal(readFileSync(join(downloads, name), "utf8"), text);

  // A name already taken by someone else's file is skipped, and that file kept.
  writeFileSync(join(downloads, numbered(2)), "kept");
  await clickDownload(name);
  await waitFor("the third file, complete", () => hasFile(numbered(3), text));
  assert.equal(readFileSync(join(downloads, numbered(2)), "utf8"), "kept");
  await hub.execute(`URL.revokeObjectURL(window.e2eBlobUrl)`);
  // Nothing else: no partial file left under another name.
  assert.deepEqual(listing().sort(), [name, numbered(1), numbered(2), numbered(3)].sort());
});

test("a blob whose address is released on the next turn, as the page does, still arrives intact", async () => {
  const text = "released right after the click\n";
  await hub.execute(`
    const url = URL.createObjectURL(new Blob([arguments[0]], { type: "application/json" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = "zelvanor-support-released.json";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 0);`, text);
  await waitFor("the file, complete", () => hasFile("zelvanor-support-released.json", text));
});

test("a download that is not the page's own blob is refused", async () => {
  const before = listing().length;
  await hub.execute(`
    const link = document.createElement("a");
    link.href = "data:application/octet-stream,not%20ours";
    link.download = "not-ours.bin";
    document.body.appendChild(link);
    link.click();
    link.remove();`);
  await waitFor("the refusal", () => hub.hub.stderr.includes("Refused a download of data:application/octet-stream"));
  assert.equal(listing().length, before);
  assert.equal(listing().includes("not-ours.bin"), false);
});
