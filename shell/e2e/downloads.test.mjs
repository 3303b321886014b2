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

/** Saves `text` the way the page saves its support log: a blob clicked through temporary download links. */
function saveFromPage(name, text, times) {
  return hub.execute(`
    const [name, text, times] = arguments;
    const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
    for (let i = 0; i < times; i++) {
      const link = document.createElement("a");
      link.href = url;
      link.download = name;
      document.body.appendChild(link);
      link.click();
      link.remove();
    }
    setTimeout(() => URL.revokeObjectURL(url), 0);`, name, text, times);
}

test("a blob saved twice arrives twice, intact, the second under a new name", async () => {
  const name = "zelvanor-support-2026-05-22T09-45-45-906Z.json";
  const text = `${JSON.stringify({ app: "Zelvanor Hub", account: { email: "ana@example.com" }, note: "Grüße" }, null, 2)}\n`;
  await saveFromPage(name, text, 2);

  const expected = [name, "zelvanor-support-2026-05-22T09-45-45-906Z (1).json"];
  await waitFor("both files, complete", () =>
    expected.every((file) => listing().includes(file) && readFileSync(join(downloads, file), "utf8") === text));
  // Nothing else: no partial file left under another name.
  await waitFor("the download folder to hold only the two files", () => listing().length === 2);
  assert.deepEqual(listing().sort(), expected.sort());

  // A third save never overwrites: it gets the next free number.
  writeFileSync(join(downloads, "zelvanor-support-2026-05-22T09-45-45-906Z (2).json"), "kept");
  await saveFromPage(name, "third\n", 1);
  const third = join(downloads, "zelvanor-support-2026-05-22T09-45-45-906Z (3).json");
  await waitFor("the third file", () => listing().includes("zelvanor-support-2026-05-22T09-45-45-906Z (3).json") &&
    readFileSync(third, "utf8") === "third\n");
  assert.equal(readFileSync(join(downloads, "zelvanor-support-2026-05-22T09-45-45-906Z (2).json"), "utf8"), "kept");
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
