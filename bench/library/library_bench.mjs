// Time to a ready library: from the Hub's process start, with a stored session
// in the Secret Service, to the library's rows being committed in the page (50
// products from the development account service, the manifest's signature
// checked in the page, the installed-product scan done), against WebKitGTK's
// sample browser showing a plain page (to the page's inline script having run).
// Run under a display and a private keyring (scripts/bench library wraps it in
// xvfb-run and shell/testing/with_test_keyring.sh). Needs an automation build:
// the test settings point the page at the service, and the page records when
// its rows were first committed (window.__HUB_LIBRARY_READY_AT__).
//
// Set-up, once: a catalogue of 50 products and one account owning them all, a
// development service on free ports serving it, half the products installed in
// the bench's home, and one preparation run of the Hub through WebDriver that
// writes the page's test settings into local storage and the session into the
// credential store. Each measured run starts from a copy of that user data.
// Both programs run with the web inspector server on (the Hub needs it to be
// read over WebDriver afterwards); the driver attaches 1.5 s after the service
// has answered the product list, and the moment read is the page's own.
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  freePort,
  sleep,
  startDevService,
  startProcess,
  stopTree as stop,
  waitFor as waitForWithin,
  webDriverRequest,
} from "../../shell/e2e/hub_driver.mjs";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith("--") ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []),
);
const hubExe = args.hub;
const serviceExe = args.service;
const runnerExe = args.runner;
const runs = Number(args.runs ?? 5);
const productCount = Number(args.products ?? 50);
const miniBrowser = args.plain ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
if (!hubExe || !serviceExe || !runnerExe) throw new Error("usage: --hub EXE --service EXE --runner EXE [--runs N]");
if (process.env.HUB_TEST_SECRET_SERVICE !== "keyring") throw new Error("run this under shell/testing/with_test_keyring.sh");

const trace = (...a) => process.env.HUB_BENCH_TRACE && console.error(...a);
const email = "bench@zelvanor.test";
const password = "bench-library-password";
const root = mkdtempSync(join(tmpdir(), "hub-bench-library-"));

// The service and the Hub start slower on a loaded machine: a minute each, polled often.
const waitFor = (what, probe, timeoutMs = 60000) => waitForWithin(what, probe, timeoutMs, 20);

// ---- the catalogue: 50 products with a stable release each, one account owning them ----

const name = (i) => `Bench${String(i + 1).padStart(2, "0")}`;
function writeCatalogue(dataDir) {
  const products = [];
  const releases = [];
  for (let i = 0; i < productCount; i++) {
    const id = name(i).toLowerCase();
    products.push({
      id,
      name: name(i),
      type: i % 2 ? "Instrument" : "Audio Effect",
      tagline: `Bench product ${i + 1}`,
      accent: "#4fa3c7",
      formats: ["VST3", "AU"],
      installTargets: [
        {
          platform: "macos-universal",
          bundleName: `${name(i)}.vst3`,
          formats: ["VST3", "AU"],
          macosVst3Path: `/Library/Audio/Plug-Ins/VST3/${name(i)}.vst3`,
          macosAuPath: `/Library/Audio/Plug-Ins/Components/${name(i)}.component`,
          installerKind: "pkg",
        },
        {
          platform: "windows-x64",
          bundleName: `${name(i)}.vst3`,
          formats: ["VST3"],
          windowsVst3Path: `C:\\Program Files\\Common Files\\VST3\\${name(i)}.vst3`,
          installerKind: "exe",
        },
      ],
    });
    for (const [platform, installerKind] of [["macos-universal", "pkg"], ["windows-x64", "exe"]]) {
      releases.push({
        productId: id,
        version: `1.${i}.2`,
        channel: "stable",
        platform,
        releaseDate: "2026-05-12",
        minOs: platform === "windows-x64" ? "Windows 10" : "macOS 11",
        installerKind,
        notes: ["Bench release"],
      });
    }
  }
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, "catalogue.json"), JSON.stringify({ products, releases }, null, 2));
  writeFileSync(join(dataDir, "accounts.json"), JSON.stringify({
    accounts: [{ email, displayName: "Bench Account", products: products.map((p) => p.id) }],
  }, null, 2));
}

// ---- WebDriver on a Hub started with the inspector server ----

async function attachDriver(inspectorPort) {
  const port = await freePort();
  const driver = startProcess("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], process.env);
  const base = `http://127.0.0.1:${port}`;
  const request = (method, path, body) => webDriverRequest(base, method, path, body);
  await waitFor("the WebDriver service", async () => (await request("GET", "/status")).ready);
  const { sessionId } = await waitFor("a WebDriver session", async () => {
    const answer = await request("POST", "/session", { capabilities: { alwaysMatch: { browserName: "zelvanor-hub" } } });
    return answer.sessionId ? answer : null;
  });
  return {
    execute: (script, ...a) => request("POST", `/session/${sessionId}/execute/sync`, { script, args: a }),
    executeAsync: (script, ...a) => request("POST", `/session/${sessionId}/execute/async`, { script, args: a }),
    refresh: () => request("POST", `/session/${sessionId}/refresh`, {}),
    // The way a user closes the window: the program ends cleanly, its local storage written.
    closeWindow: () => request("DELETE", `/session/${sessionId}/window`).catch(() => {}),
    close: async () => {
      await request("DELETE", `/session/${sessionId}`).catch(() => {});
      await stop(driver);
    },
  };
}

function hubEnv(profile, inspectorPort) {
  return {
    ...process.env,
    HOME: join(root, "home"),
    XDG_DATA_HOME: join(profile, "data"),
    XDG_CACHE_HOME: join(profile, "cache"),
    XDG_CONFIG_HOME: join(profile, "config"),
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
  };
}

// ---- set-up ----

writeCatalogue(join(root, "data"));
const service = await startDevService({
  exe: serviceExe,
  password,
  stateDir: join(root, "service"),
  args: ["--data-dir", join(root, "data")],
});
const api = service.api;
const productListAnswers = () => (service.proc.stderr.match(/^api GET \/me\/products 200$/gm) ?? []).length;

mkdirSync(join(root, "home"));
for (let i = 0; i < productCount; i += 2) {
  const seeded = startProcess(runnerExe, ["--seed", name(i), `1.${i}.1`], { ...process.env, HOME: join(root, "home") });
  if ((await seeded.exited).code !== 0) throw new Error(`seeding ${name(i)} failed: ${seeded.stderr}`);
}

const login = await fetch(`${api}/auth/login`, {
  method: "POST",
  headers: { "content-type": "application/json" },
  body: JSON.stringify({ email, password }),
});
if (!login.ok) throw new Error(`the bench account cannot sign in: ${login.status}`);
const session = await login.json();

const settings = {
  SOFTWARE_CENTER_API_URL: api,
  SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: "true",
  SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST: "false",
  SOFTWARE_CENTER_MANIFEST_KEY_ID: "production",
  SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: readFileSync(join(root, "service", "manifest-public-key.pem"), "utf8"),
  SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "false",
};

// The preparation run: test settings into local storage, the session into the credential store.
const template = join(root, "template");
{
  const inspectorPort = await freePort();
  const hub = startProcess(hubExe, [], hubEnv(template, inspectorPort));
  const driver = await attachDriver(inspectorPort);
  await waitFor("the page", () => driver.execute(`return document.querySelector("main[data-app-ready]") !== null;`));
  await driver.execute(`localStorage.setItem("hub-test-settings", arguments[0]);`, JSON.stringify(settings));
  const stored = await driver.executeAsync(`const done = arguments[arguments.length - 1];
    window.__SHELL_INTERNALS__.invoke("plugin:credentials|set", { entry: "zv-software-center-session", secret: arguments[0] })
      .then(() => done("stored"), (e) => done(String(e)));`, JSON.stringify(session));
  if (stored !== "stored") throw new Error(`the session could not be stored: ${stored}`);
  // Check the set-up once: the page loads all rows from the service.
  await driver.refresh();
  const rows = await waitFor("the prepared library", () =>
    driver.execute(`const c = window.__HUB_CONTROLLER__; return c && c.derived.rows.value.length;`), 60000);
  if (rows !== productCount) throw new Error(`the prepared library has ${rows} rows`);
  await driver.closeWindow();
  await Promise.race([hub.exited, sleep(10000)]);
  await driver.close();
  await stop(hub);
}

// ---- measured runs ----

async function runHub() {
  const profile = join(root, `run-${Date.now()}`);
  cpSync(template, profile, { recursive: true });
  const inspectorPort = await freePort();
  const answered = productListAnswers();
  const start = Date.now();
  const hub = startProcess(hubExe, [], hubEnv(profile, inspectorPort));
  await waitFor("the product list request", () => {
    if (hub.exit) throw new Error(`the Hub ended: ${JSON.stringify(hub.exit)} ${hub.stderr}`);
    return productListAnswers() > answered;
  });
  const listedAt = Date.now();
  // The driver's session costs the web process work of its own: let the
  // manifest check and the scan finish first, so it does not slow the commit.
  await sleep(1500);
  const driver = await attachDriver(inspectorPort);
  trace(`  product list answered at ${listedAt - start} ms, driver attached at ${Date.now() - start} ms`);
  const result = await waitFor("the library's rows", () =>
    driver.execute(`const c = window.__HUB_CONTROLLER__;
      return window.__HUB_LIBRARY_READY_AT__ === undefined ? null
        : { at: window.__HUB_LIBRARY_READY_AT__, rows: c.derived.rows.value.length, source: c.state.manifestSource.value,
            failure: c.state.libraryFailure.value, shown: document.querySelectorAll(".product-item").length };`));
  await driver.close();
  await stop(hub);
  rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  if (result.rows !== productCount || result.source !== "remote" || result.failure) {
    throw new Error(`the library did not load as expected: ${JSON.stringify(result)}`);
  }
  return { ms: Math.round(result.at - start) };
}

let readyAt = null;
let onReady = () => {};
const plainServer = http.createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  if (url.pathname === "/__ready") {
    readyAt = Number(url.searchParams.get("t"));
    onReady();
    response.end();
    return;
  }
  response.setHeader("content-type", "text/html; charset=utf-8");
  response.end(`<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Plain page</title></head>
<body><p>A plain page.</p><script>fetch("/__ready?t=" + (performance.timeOrigin + performance.now()))</script></body></html>`);
});
await new Promise((resolve) => plainServer.listen(0, "127.0.0.1", resolve));
const plainUrl = `http://127.0.0.1:${plainServer.address().port}/`;

async function runPlain() {
  const profile = mkdtempSync(join(root, "plain-"));
  readyAt = null;
  const seen = new Promise((resolve) => (onReady = resolve));
  const start = Date.now();
  const browser = startProcess(miniBrowser, ["--geometry=1120x720", plainUrl], hubEnv(profile, await freePort()));
  await Promise.race([seen, sleep(30000)]);
  await stop(browser);
  rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  if (readyAt === null) throw new Error("the sample browser never ran the page");
  return { ms: Math.round(readyAt - start) };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const hub = [];
const plain = [];
try {
  trace("warm-up");
  await runHub();
  await runPlain();
  for (let i = 0; i < runs; i++) {
    hub.push(await runHub());
    plain.push(await runPlain());
    trace(`run ${i + 1}: hub ${hub.at(-1).ms} ms, plain ${plain.at(-1).ms} ms`);
  }
} finally {
  plainServer.close();
  await service.stop();
  rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

const hubMs = median(hub.map((r) => r.ms));
const plainMs = median(plain.map((r) => r.ms));
console.log(`runs ${runs} (each program, alternating; one warm-up run each not counted)`);
console.log(`products ${productCount} (${Math.ceil(productCount / 2)} installed)`);
console.log(`hub_library_ready_ms ${hub.map((r) => r.ms).join(" ")}`);
console.log(`plain_webview_ready_ms ${plain.map((r) => r.ms).join(" ")}`);
console.log(`hub_library_ready_ms_median ${hubMs} (to: the rows committed, stored session, signed manifest, scan)`);
console.log(`plain_webview_ready_ms_median ${plainMs} (to: a plain page's inline script having run)`);
// Each Hub run beside the plain run that follows it: steadier when the machine's load drifts.
const paired = median(hub.map((r, i) => r.ms / plain[i].ms));
console.log(`paired_ratio_median ${paired.toFixed(3)} (each Hub run over the plain run after it)`);
console.log(`library_ready_vs_plain_webview_ratio ${(hubMs / plainMs).toFixed(3)}`);
