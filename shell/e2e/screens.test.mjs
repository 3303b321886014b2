// The screens in the real Hub window: signing in, choosing a product and
// installing it from the development account service, once with the pointer
// and once with the keyboard alone; the window's look (glass, masks, fonts);
// and screenshots of both screens at two window sizes.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { HubSession, freshUserDirs, startDevService, waitFor } from "./hub_driver.mjs";

const password = "e2e-screens-password";
const email = "producer@zelvanor.test";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const KEYS = { Tab: "\uE004", Enter: "\uE007", Space: "\uE00D", ArrowDown: "\uE015" };

let root;
let home;
let openerLog;
let service;
let dirs;
let hub;
let screenshotsDir;

/**
 * A stand-in for the system's opener that records what it opened and then does
 * what the maker's installer would: puts the product's bundle, with the version
 * from the installer's name (Name-1.2.0-platform.pkg), into the user's VST3 folder.
 */
function writeInstallingOpener(binDir) {
  mkdirSync(binDir, { recursive: true });
  const script = join(binDir, "xdg-open");
  writeFileSync(
    script,
    `#!/bin/sh
printf '%s\\n' "$1" >> '${openerLog}'
base=$(basename "$1")
name=\${base%%-*}
rest=\${base#*-}
version=\${rest%%-*}
bundle="$HOME/Library/Audio/Plug-Ins/VST3/$name.vst3"
mkdir -p "$bundle/Contents"
cat > "$bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleShortVersionString</key><string>$version</string>
</dict></plist>
PLIST
`,
  );
  chmodSync(script, 0o755);
}

// ---- WebDriver helpers over the Hub session ----

async function find(selector) {
  const found = await hub.command("POST", "/element", { using: "css selector", value: selector });
  const id = found?.[ELEMENT];
  if (!id) throw new Error(`no element for ${selector}: ${JSON.stringify(found)}`);
  return id;
}

async function click(selector) {
  await hub.command("POST", `/element/${await find(selector)}/click`, {});
}

async function typeInto(selector, text) {
  const id = await find(selector);
  await hub.command("POST", `/element/${id}/clear`, {});
  await hub.command("POST", `/element/${id}/value`, { text });
}

async function press(...keys) {
  const actions = keys.flatMap((key) => [
    { type: "keyDown", value: KEYS[key] },
    { type: "keyUp", value: KEYS[key] },
  ]);
  await hub.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await hub.command("DELETE", "/actions");
}

const read = (script, ...args) => hub.execute(script, ...args);

/** Presses Tab until the named control has the focus; fails after `most` presses. */
async function tabTo(name, most = 12) {
  for (let i = 0; i < most; i += 1) {
    await press("Tab");
    if ((await focused()) === name) return i + 1;
  }
  throw new Error(`Tab never reached ${name}; the focus is on ${await focused()}`);
}
const textOf = (selector) =>
  read(`const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : null;`, selector);
const statusLine = () => textOf(".status-line");
const focused = () =>
  read(`const e = document.activeElement; return e ? (e.getAttribute("aria-label") || e.innerText.split("\\n")[0]).trim() : "";`);
const rowText = (name) =>
  read(
    `return [...document.querySelectorAll(".product-item")].map((e) => e.innerText.trim())
       .find((t) => t.startsWith(arguments[0] + "\\n")) ?? null;`,
    name,
  );

async function screenshot(name) {
  const png = Buffer.from(await hub.command("GET", "/screenshot"), "base64");
  writeFileSync(join(screenshotsDir, `${name}.png`), png);
  return png;
}

async function resizeWindow(width, height) {
  await hub.command("POST", "/window/rect", { width, height });
  await waitFor(`a ${width} px wide page`, () => read("return window.innerWidth === arguments[0];", width));
}

/** Points the page at this test's service (automation builds read this entry) and reloads it. */
async function useService() {
  await hub.usePageSettings(service.pageSettings({ SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK: "true" }));
  await waitFor("the sign-in form", () => textOf(".auth-form"));
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), "hub-e2e-screens-"));
  home = join(root, "home");
  mkdirSync(home);
  openerLog = join(root, "opener.log");
  writeInstallingOpener(join(root, "bin"));
  screenshotsDir = process.env.HUB_SCREENSHOTS_DIR ?? join(root, "screenshots");
  mkdirSync(screenshotsDir, { recursive: true });

  service = await startDevService({ password, stateDir: join(root, "service"), quiet: true });
  dirs = freshUserDirs();
  hub = await HubSession.start({
    ...dirs.env,
    HOME: home,
    HUB_DEV_CA_FILE: service.caFile,
    PATH: `${join(root, "bin")}:${process.env.PATH}`,
  });
  // The sign-in screen as a release build shows it, before the test settings are in place.
  await hub.evaluate("() => document.fonts.ready.then(() => true)");
  await resizeWindow(1120, 720);
  await screenshot("sign-in-1120x720");
  await resizeWindow(1000, 700);
  await screenshot("sign-in-1000x700");
  await resizeWindow(1120, 720);
  await useService();
});

after(async () => {
  await hub?.dispose();
  await service?.stop();
  dirs?.remove();
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test("the window draws the styled page: glass, masks, the conic ring and Inter", async () => {
  await hub.evaluate("() => document.fonts.ready.then(() => true)");
  const look = await read(`
    const style = (selector, pseudo) => getComputedStyle(document.querySelector(selector), pseudo ?? null);
    const panel = style(".auth-panel");
    const ring = style(".auth-form .primary-button", "::after");
    return {
      blur: panel.backdropFilter || panel.webkitBackdropFilter,
      font: style("body").fontFamily,
      interLoaded: document.fonts.check("600 16px Inter"),
      radius: panel.borderTopLeftRadius,
      ringShown: ring.display !== "none",
      ringImage: ring.backgroundImage,
      ringComposite: ring.maskComposite || ring.webkitMaskComposite,
      blurSupported: CSS.supports("backdrop-filter: blur(1px)") || CSS.supports("-webkit-backdrop-filter: blur(1px)"),
      maskSupported: CSS.supports("mask-composite: exclude") || CSS.supports("-webkit-mask-composite: xor"),
      angleRegistered: style(".auth-form .primary-button").getPropertyValue("--button-angle").trim(),
    };`);
  console.log(`the window's look: ${JSON.stringify(look)}`);
  assert.equal(look.blurSupported, true, "the web view blurs behind elements");
  assert.equal(look.blur, "blur(34px) saturate(1.55)");
  assert.match(look.font, /^Inter, -apple-system/);
  assert.equal(look.interLoaded, true, "the Inter files load from the program");
  assert.equal(look.radius, "22px");
  assert.equal(look.ringShown, look.maskSupported, "the conic ring shows exactly where masks composite");
  if (look.ringShown) assert.match(look.ringImage, /conic-gradient/);
  assert.equal(look.angleRegistered, "135deg", "the button angle is a registered angle");
});

test("sign in, choose a product and install it; the status line and the row follow", async () => {
  await typeInto('input[type="email"]', email);
  await typeInto('input[type="password"]', password);
  await click(".auth-form .secondary-button");
  await waitFor("the library", () => rowText("Dunmere"));
  assert.equal(await textOf(".service-pill"), "Connected");
  assert.equal(await textOf(".platform-pill"), "macOS");
  assert.equal(await rowText("Dunmere"), "Dunmere\nNot installed");

  await click('.product-item:nth-child(3)');
  await waitFor("Dunmere's panel", async () => (await textOf(".product-heading h2")) === "Dunmere");
  await hub.evaluate("() => document.fonts.ready.then(() => true)");
  await screenshot("library-1120x720");
  await resizeWindow(1000, 700);
  await screenshot("library-1000x700");
  await resizeWindow(1120, 720);

  assert.equal(await textOf(".action-row .primary-button"), "Install");
  await click(".action-row .primary-button");
  await waitFor("the installer to be launched", async () =>
    (await statusLine()) === "Installer launched. Hub will refresh when you return.");
  const opened = readFileSync(openerLog, "utf8").trim().split("\n");
  assert.match(opened.at(-1), /Zelvanor\/Hub\/Dunmere-1\.2\.0-macos-universal\.pkg$/);
  // The refresh 4 s after the launch finds the new bundle.
  await waitFor("Dunmere's row to show the installed version", async () =>
    (await rowText("Dunmere")) === "Dunmere\nInstalled 1.2.0", 20000);
  assert.equal(await textOf(".action-row .primary-button"), "Re-install");
});

test("the same path with the keyboard alone", async () => {
  // Sign out: the toolbar's last button, reached with Tab from the top of the page.
  await read("document.activeElement?.blur();");
  await tabTo("Sign out");
  await press("Enter");
  await waitFor("the sign-in screen", () => textOf(".auth-form"));

  // The form kept what was typed; Enter in the e-mail field signs in with the password.
  await press("Tab");
  assert.equal(await read("return document.activeElement?.type;"), "email");
  await press("Enter");
  await waitFor("the library", () => rowText("Ostrel"));

  await read("document.activeElement?.blur();");
  await tabTo("Ostrel");
  await press("ArrowDown");
  assert.equal(await focused(), "Quivet");
  await waitFor("Quivet's panel", async () => (await textOf(".product-heading h2")) === "Quivet");
  assert.equal(
    await read(`return getComputedStyle(document.activeElement).outlineStyle;`),
    "solid",
    "the focused row shows its focus ring",
  );
  await press("Tab");
  assert.equal(await focused(), "Install");
  await press("Space");
  await waitFor("the installer to be launched", async () =>
    (await statusLine()) === "Installer launched. Hub will refresh when you return.");
  await waitFor("Quivet's row to show the installed version", async () =>
    (await rowText("Quivet")) === "Quivet\nInstalled 2.3.1", 20000);
});
