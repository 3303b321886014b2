import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createServer as createTcpServer } from "node:net";
import { after, before, test } from "node:test";

import { HubSession, freshUserDirs, waitFor } from "./hub_driver.mjs";

let dirs;
let hub;
before(async () => {
  dirs = freshUserDirs();
  hub = await HubSession.start({ ...dirs.env, G_MESSAGES_DEBUG: "zelvanor-hub" });
});
after(async () => {
  await hub?.dispose();
  dirs?.remove();
});

const release = {
  productId: "ostrel",
  version: "1.0.13",
  platform: "windows-x64",
  url: "https://127.0.0.1:9/Ostrel.exe",
  sha256: "0".repeat(64),
  installerKind: "exe",
};

test("the bridge object is there before page scripts and answers platform and version", async () => {
  assert.equal(await hub.execute(`return "__SHELL_INTERNALS__" in window`), true);
  // The host's handler lives in a script world of its own, out of the page's reach.
  assert.equal(await hub.execute(`return Boolean(window.webkit?.messageHandlers?.zelvanorHub)`), false);
  assert.deepEqual(await hub.invoke("get_platform"), { ok: true, value: "macos-universal" });
  assert.deepEqual(await hub.invoke("get_app_version"), { ok: true, value: "0.1.9" });
});

test("scan_installed_products answers a list for a list and refuses a product without id", async () => {
  assert.deepEqual(await hub.invoke("scan_installed_products", { products: [] }), { ok: true, value: [] });

  const product = {
    id: "ostrel-e2e-not-installed",
    name: "Ostrel",
    accent: "#d6a743",
    formats: ["VST3"],
    installTargets: [],
  };
  const scanned = await hub.invoke("scan_installed_products", { products: [product] });
  assert.equal(scanned.ok, true, JSON.stringify(scanned));
  assert.deepEqual(scanned.value, [
    { productId: "ostrel-e2e-not-installed", installed: false, version: null, path: null, format: null, problems: [] },
  ]);

  const refused = await hub.invoke("scan_installed_products", { products: [{ name: "Ostrel", installTargets: [] }] });
  assert.equal(refused.ok, false);
  assert.equal(refused.type, "string", "rejections carry the bare message");
  assert.match(refused.error, /scan_installed_products/);
  assert.match(refused.error, /products/);
  assert.match(refused.error, /missing field `id`/);
});

test("unknown commands and exiting through the process facility are refused", async () => {
  for (const name of ["delete_everything", "Get_Platform", "get_platform "]) {
    const answer = await hub.invoke(name);
    assert.equal(answer.ok, false, name);
    assert.equal(answer.type, "string");
    assert.ok(answer.error.includes(name), answer.error);
  }
  const exit = await hub.invoke("plugin:process|exit", { code: 3 });
  assert.equal(exit.ok, false);
  assert.equal(exit.type, "string");
  assert.match(exit.error, /plugin:process\|exit/);
  // The program is still there to answer.
  assert.deepEqual(await hub.invoke("get_platform"), { ok: true, value: "macos-universal" });
});

test("the installer commands answer with their own messages", async () => {
  assert.deepEqual(await hub.invoke("launch_installer", { path: "/nonexistent/Ostrel.pkg" }), {
    ok: false,
    error: "Installer not found: /nonexistent/Ostrel.pkg",
    type: "string",
  });
  assert.deepEqual(await hub.invoke("open_external_url", { url: "http://example.com" }), {
    ok: false,
    error: "Only HTTPS URLs can be opened externally",
    type: "string",
  });
  // Runs on the worker pool and comes back through the main thread.
  const [wrongPlatform, noKind] = await Promise.all([
    hub.invoke("download_installer", { release }),
    hub.invoke("download_installer", { release: { ...release, installerKind: undefined } }),
  ]);
  assert.deepEqual(wrongPlatform, {
    ok: false,
    error: "Release platform 'windows-x64' does not match this machine 'macos-universal'",
    type: "string",
  });
  assert.equal(noKind.ok, false);
  assert.match(noKind.error, /download_installer.*missing field `installerKind`/);
});

test("text the host cannot read as sent is read with replacement characters, and answered", async () => {
  const answers = await hub.evaluate(`async () => {
    const lone = String.fromCharCode(0xd800);
    const bridge = window.__SHELL_INTERNALS__;
    const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    return Promise.all([
      settle(bridge.invoke("get_platform" + lone)),
      settle(bridge.invoke("scan_installed_products", { products: [{ id: "ostrel" + lone, name: lone, installTargets: [] }] })),
    ]);
  }`);
  assert.deepEqual(answers.value, [
    { ok: false, error: "command get_platform\uFFFD not found" },
    {
      ok: true,
      value: [{ productId: "ostrel\uFFFD", installed: false, version: null, path: null, format: null, problems: [] }],
    },
  ]);
});

test("a call that nests deeper than any record is refused with a message, and the Hub lives on", async () => {
  // JSON.stringify cannot write 100000 levels, so the call is written by hand
  // and handed on as the page's own calls are, with the page's token.
  const answer = await hub.evaluate(`async (release) => {
    const bridge = window.__SHELL_INTERNALS__;
    const token = await new Promise((resolve) => {
      document.addEventListener("zelvanorhub-call", (event) => resolve(JSON.parse(event.detail).token), { once: true });
      bridge.invoke("get_app_version");
    });
    const deep = "[".repeat(100000) + "]".repeat(100000);
    return new Promise((resolve, reject) => {
      const callback = bridge.transformCallback(resolve, true);
      const error = bridge.transformCallback(reject, true);
      const text = '{"token":"' + token + '","cmd":"download_installer","callback":' + callback + ',"error":' + error +
        ',"payload":{"release":' + JSON.stringify(release) + ',"unknown":' + deep + '}}';
      document.dispatchEvent(new CustomEvent("zelvanorhub-call", { detail: text }));
    });
  }`, release);
  assert.deepEqual(answer, {
    ok: false,
    error: "command download_installer refused: the call nests deeper than 64 levels",
    type: "string",
  });
  assert.equal(hub.hub.exit, null);
  assert.deepEqual(await hub.invoke("get_app_version"), { ok: true, value: "0.1.9" });
});

test("replies to a page that has gone are dropped, and the new page is answered", async () => {
  // Downloads that hang until the page has been reloaded: their replies come
  // back to a page that is no longer there. Fewer than the worker pool's
  // threads, so all of them start at once.
  const sockets = [];
  const server = createTcpServer((socket) => sockets.push(socket));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const hanging = { ...release, platform: "macos-universal", url: `https://127.0.0.1:${server.address().port}/Ostrel.pkg` };
  const dropped = () => (hub.hub.stdout + hub.hub.stderr).match(/Dropped the reply to a page that has gone/g)?.length ?? 0;
  const droppedBefore = dropped();
  try {
    await hub.execute(`
      for (let i = 0; i < 3; i++) window.__SHELL_INTERNALS__.invoke("download_installer", { release: arguments[0] });
      location.reload();`, hanging);
    await waitFor("the downloads to start", () => sockets.length === 3);
    await hub.waitForAppReady();
    // Anything delivered to the new page's first callbacks would land here.
    await hub.execute(`
      window.__stale = [];
      for (let i = 0; i < 100; i++) window.__SHELL_INTERNALS__.transformCallback((payload) => window.__stale.push(payload));`);
    for (const socket of sockets) socket.destroy();
    await waitFor("the host to drop the three replies", () => dropped() === droppedBefore + 3);
  } finally {
    server.close();
  }
  assert.deepEqual(await hub.invoke("get_app_version"), { ok: true, value: "0.1.9" });
  assert.deepEqual(await hub.execute(`return window.__stale`), []);
});

test("a page from elsewhere gets no bridge, and the Hub's page gets it back", async () => {
  const server = createServer((_request, response) => {
    response.setHeader("content-type", "text/html");
    response.end("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    await hub.command("POST", "/url", { url: `http://127.0.0.1:${server.address().port}/` });
    assert.equal(await hub.command("GET", "/title"), "elsewhere");
    assert.equal(await hub.execute(`return "__SHELL_INTERNALS__" in window`), false);
    // What such a page tries, and that none of it reaches the host: frames.test.mjs.
  } finally {
    server.close();
  }
  await hub.command("POST", "/url", { url: "zelvanor://localhost/index.html" });
  await hub.waitForAppReady();
  assert.deepEqual(await hub.invoke("get_platform"), { ok: true, value: "macos-universal" });
});
