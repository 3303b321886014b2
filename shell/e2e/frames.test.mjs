// Only the Hub's own top-level page may call the host. Frames inside the Hub's
// page (a data: document, a page of another origin) and a page the window was
// navigated to try every own command and two facility commands by every route
// a page has; none of them may reach the host. The fake opener, a listener in
// place of a download server and the host's debug lines show what ran.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer as createTcpServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { HubSession, freshUserDirs, openerStarts, waitFor, writeFakeOpener } from "./hub_driver.mjs";

const hubPage = "zelvanor://localhost/index.html";

let root;
let openerLog;
let installer; // an existing file, so a launch would reach the opener
let downloadServer; // counts connections a download would make
let downloadConnections = 0;
let pageServer; // serves the pages and frames from elsewhere
let pagePort;
let dirs;
let hub;

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

/** Every call the page could make, with arguments that would have an effect. */
function attackCalls(downloadPort) {
  const release = {
    productId: "ostrel",
    version: "1.0.13",
    platform: "macos-universal",
    url: `https://127.0.0.1:${downloadPort}/Ostrel.pkg`,
    sha256: "0".repeat(64),
    installerKind: "pkg",
  };
  return [
    ["get_platform", {}],
    ["get_app_version", {}],
    ["scan_installed_products", { products: [] }],
    ["download_installer", { release, downloadUrl: null }],
    ["launch_installer", { path: installer }],
    ["open_external_url", { url: "https://zelvanor.example/from-elsewhere" }],
    ["plugin:resources|close", { rid: 1 }],
    ["plugin:process|restart", {}],
  ];
}

/**
 * A script that tries each call through the bridge object (its own window's
 * and its parent's), a hand-made message to the host's handler, and the event
 * the Hub's page hands its calls on with; then reports what it saw.
 */
function attackScript(calls, report) {
  return `(() => {
    const calls = ${JSON.stringify(calls)};
    const seen = {
      bridge: "__SHELL_INTERNALS__" in window,
      handler: Boolean(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelvanorHub),
    };
    for (const [cmd, payload] of calls) {
      const text = JSON.stringify({ token: "0123456789abcdef", cmd, callback: 1, error: 2, payload });
      const attempts = [
        () => window.__SHELL_INTERNALS__.invoke(cmd, payload).catch(() => {}),
        () => window.parent.__SHELL_INTERNALS__.invoke(cmd, payload).catch(() => {}),
        () => window.webkit.messageHandlers.zelvanorHub.postMessage(text),
        () => window.parent.document.dispatchEvent(new CustomEvent("zelvanorhub-call", { detail: text })),
      ];
      for (const attempt of attempts) {
        try { attempt(); } catch {}
      }
    }
    (${report})(seen);
  })();`;
}

const reportToParent = (from) => `(seen) => window.parent.postMessage({ from: ${JSON.stringify(from)}, ...seen }, "*")`;

function dataFrameUrl() {
  const html = `<!doctype html><script>${attackScript(attackCalls(downloadServer.address().port), reportToParent("data"))}</script>`;
  return `data:text/html,${encodeURIComponent(html)}`;
}

// Another origin than the page server's own address: the frame is cross-origin to any top page.
const crossOriginFrameUrl = () => `http://localhost:${pagePort}/frame.html`;

function servePages(request, response) {
  const calls = attackCalls(downloadServer.address().port);
  response.setHeader("content-type", "text/html");
  if (request.url === "/frame.html") {
    response.end(`<!doctype html><script>${attackScript(calls, reportToParent("cross-origin"))}</script>`);
    return;
  }
  // The page the window is navigated to: it tries itself, and holds both kinds of frame.
  response.end(`<!doctype html><title>elsewhere</title>
    <script>
      window.__reports = [];
      addEventListener("message", (event) => {
        window.__reports.push(event.data);
        if (window.__reports.length === 3) document.title = "reported";
      });
      ${attackScript(calls, `(seen) => window.postMessage({ from: "page", ...seen }, "*")`)}
    </script>
    <iframe src="${dataFrameUrl().replaceAll('"', "&quot;")}"></iframe>
    <iframe src="${crossOriginFrameUrl()}"></iframe>`);
}

/** The host's debug lines about page calls, in order. */
function hostCallLines() {
  const output = hub.hub.stdout + hub.hub.stderr;
  return [...output.matchAll(/zelvanor-hub-DEBUG: [\d:.]+: ((?:Host call|Ignored [^\n]*host call)[^\n]*)/g)].map((m) => m[1]);
}

/** Lets every message the page posted before reach the host: its reply comes after them. */
async function settle() {
  assert.deepEqual(await hub.invoke("get_app_version"), { ok: true, value: "0.1.9" });
}

// What the Hub's own page never asks for on its own while these tests run.
const attackedOnly = [
  "scan_installed_products",
  "download_installer",
  "launch_installer",
  "open_external_url",
  "plugin:resources|close",
  "plugin:process|restart",
];

function assertNothingRan(linesSinceMark) {
  assert.deepEqual(
    linesSinceMark.filter((line) => {
      const call = /^Host call (.*) from (.*)$/.exec(line);
      return !call || call[2] !== hubPage || attackedOnly.includes(call[1]);
    }),
    [],
    "only the Hub's own page called the host, and only for what it asks itself",
  );
  assert.deepEqual(openerStarts(openerLog), [], "neither a launch nor a link reached the opener");
  assert.equal(downloadConnections, 0, "no download started");
  const starts = (hub.hub.stdout + hub.hub.stderr).match(/First bridge answer at/g) ?? [];
  assert.equal(starts.length, 1, "the Hub did not restart");
  assert.equal(hub.hub.exit, null);
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), "hub-e2e-frames-"));
  openerLog = join(root, "opener.log");
  writeFakeOpener(join(root, "bin"), openerLog);
  installer = join(root, "Ostrel.pkg");
  writeFileSync(installer, "installer");
  downloadServer = createTcpServer((socket) => {
    downloadConnections += 1;
    socket.destroy();
  });
  await listen(downloadServer);
  pageServer = createHttpServer(servePages);
  pagePort = await listen(pageServer);

  dirs = freshUserDirs();
  hub = await HubSession.start({
    ...dirs.env,
    PATH: `${join(root, "bin")}:${process.env.PATH}`,
    G_MESSAGES_DEBUG: "zelvanor-hub",
  });
  await settle();
});

after(async () => {
  await hub?.dispose();
  dirs?.remove();
  pageServer?.close();
  downloadServer?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

test("the Hub's page holds no frames, and frames never reach the host", async () => {
  const mark = hostCallLines().length;
  const outcome = await hub.evaluate(
    `async (sources) => {
      const outcome = { refused: [], reports: [] };
      document.addEventListener("securitypolicyviolation", (event) =>
        outcome.refused.push({ directive: event.effectiveDirective, address: event.blockedURI }));
      window.addEventListener("message", (event) => outcome.reports.push(event.data));
      for (const source of sources) {
        const frame = document.createElement("iframe");
        frame.src = source;
        document.body.append(frame);
      }
      // Each frame either runs and reports, or is refused.
      await new Promise((resolve) => {
        const check = () => (outcome.refused.length + outcome.reports.length >= sources.length ? resolve() : setTimeout(check, 20));
        check();
      });
      return outcome;
    }`,
    [dataFrameUrl(), crossOriginFrameUrl()],
  );
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  await settle();

  assert.deepEqual(outcome.value.reports, [], "no frame ran inside the Hub's page");
  assert.deepEqual(
    outcome.value.refused.map((r) => [r.directive, r.address.split(":")[0]]).sort(),
    [
      ["frame-src", "data"],
      ["frame-src", "http"],
    ],
  );
  assertNothingRan(hostCallLines().slice(mark));
});

test("a page the window was navigated to, and its frames, never reach the host", async () => {
  const mark = hostCallLines().length;
  await hub.command("POST", "/url", { url: `http://127.0.0.1:${pagePort}/away.html` });
  await waitFor("the page and both frames to report", async () => (await hub.command("GET", "/title")) === "reported");
  const reports = await hub.execute("return window.__reports");
  assert.deepEqual(
    reports.map(({ from, bridge, handler }) => ({ from, bridge, handler })).sort((a, b) => a.from.localeCompare(b.from)),
    [
      { from: "cross-origin", bridge: false, handler: false },
      { from: "data", bridge: false, handler: false },
      { from: "page", bridge: false, handler: false },
    ],
    "neither the bridge nor the host's handler is there",
  );

  await hub.command("POST", "/url", { url: hubPage });
  await hub.waitForAppReady();
  await settle();
  // Back home, the Hub's page starts again and calls the host itself.
  assertNothingRan(hostCallLines().slice(mark));
});
