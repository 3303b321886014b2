import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";

import { HubSession, freshUserDirs } from "./hub_driver.mjs";

let dirs;
let hub;
before(async () => {
  dirs = freshUserDirs();
  hub = await HubSession.start(dirs.env);
});
after(async () => {
  await hub?.dispose();
  dirs?.remove();
});

test("the bridge object is there before page scripts and answers platform and version", async () => {
  assert.equal(await hub.execute(`return "__SHELL_INTERNALS__" in window`), true);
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
  const release = {
    productId: "ostrel",
    version: "1.0.13",
    platform: "windows-x64",
    url: "https://127.0.0.1:9/Ostrel.exe",
    sha256: "0".repeat(64),
    installerKind: "exe",
  };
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

test("replies to a page that has gone are dropped, and the new page is answered", async () => {
  // Calls sent just before a reload must not reach the reloaded page's callbacks.
  await hub.execute(`
    for (let i = 0; i < 20; i++) window.__SHELL_INTERNALS__.invoke("scan_installed_products", { products: [] });
    location.reload();`);
  await hub.waitForAppReady();
  assert.deepEqual(await hub.invoke("get_app_version"), { ok: true, value: "0.1.9" });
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
    // Even a hand-made message to the host gets no answer there.
    await hub.execute(`window.webkit?.messageHandlers?.zelvanorHub?.postMessage(JSON.stringify(
      { token: "00", cmd: "get_platform", callback: 1, error: 2, payload: {} }))`);
  } finally {
    server.close();
  }
  await hub.command("POST", "/url", { url: "zelvanor://localhost/index.html" });
  await hub.waitForAppReady();
  assert.deepEqual(await hub.invoke("get_platform"), { ok: true, value: "macos-universal" });
});
