// The bridge module as a real browser runs it: built by Vite into a temporary
// folder, served from the loopback address, and driven in headless chromium.
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NATIVE_SHELL_REQUIRED_MESSAGE } from "./commands";

const CHROMIUM = "/usr/bin/chromium";
const haveChromium = existsSync(CHROMIUM);
if (!haveChromium) console.warn(`Skipping the bridge checks in a real browser: ${CHROMIUM} is missing.`);
const webRoot = fileURLToPath(new URL("..", import.meta.url));

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>bridge</title>
<script type="module">import * as bridge from "/bridge/bridge.js"; window.bridge = bridge; window.bridgeReady = true;</script>
</head><body></body></html>`;

// A stand-in bridge object that a page sets up for itself, as the native host
// would before any page script runs.
const PAGE_FAKE_SHELL = `(() => {
  const callbacks = new Map();
  const calls = [];
  let nextId = 1;
  window.__SHELL_INTERNALS__ = {
    invoke(cmd, args = {}) {
      const sent = JSON.parse(JSON.stringify(args));
      calls.push([cmd, sent]);
      if (cmd === "plugin:updater|check")
        return Promise.resolve({ rid: 5, currentVersion: "0.1.9", version: "0.2.0", date: null, body: "notes", rawJson: {} });
      if (cmd === "plugin:updater|download_and_install") {
        const deliver = callbacks.get(Number(String(sent.onEvent).split(":")[1]));
        deliver({ index: 1, message: { event: "Finished" } });
        deliver({ index: 2, end: true });
        deliver({ index: 0, message: { event: "Started", data: { contentLength: null } } });
        return Promise.resolve(null);
      }
      return Promise.reject("command " + cmd + " not found");
    },
    transformCallback(fn) { const id = nextId++; callbacks.set(id, fn); return id; },
    unregisterCallback(id) { callbacks.delete(id); },
  };
  window.fakeShell = { calls, callbacks };
})()`;

describe.skipIf(!haveChromium)(
  haveChromium ? "bridge in headless chromium" : `bridge in headless chromium (skipped: ${CHROMIUM} is missing)`,
  () => {
    let buildDir = "";
    let profileDir = "";
    let server: Server;
    let origin = "";
    let context: BrowserContext;
    const requests: { path: string; referer: string | undefined }[] = [];

    beforeAll(async () => {
      buildDir = await mkdtemp(join(tmpdir(), "bridge-build-"));
      profileDir = await mkdtemp(join(tmpdir(), "bridge-chromium-"));
      await build({
        configFile: false,
        logLevel: "warn",
        root: webRoot,
        build: {
          outDir: buildDir,
          emptyOutDir: true,
          minify: false,
          lib: { entry: join(webRoot, "bridge/index.ts"), formats: ["es"], fileName: "bridge" },
        },
      });

      server = createServer((request, response) => {
        const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
        requests.push({ path, referer: request.headers.referer });
        const file = /^\/bridge\/([\w.-]+\.js)$/.exec(path);
        if (file) {
          readFile(join(buildDir, file[1]!)).then(
            (body) => response.writeHead(200, { "Content-Type": "text/javascript" }).end(body),
            () => response.writeHead(404).end(),
          );
        } else if (path === "/") {
          response.writeHead(200, { "Content-Type": "text/html" }).end(PAGE);
        } else if (path === "/elsewhere") {
          response.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><title>elsewhere</title>");
        } else {
          response.writeHead(404).end();
        }
      });
      await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
      origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

      context = await chromium.launchPersistentContext(profileDir, {
        executablePath: CHROMIUM,
        headless: true,
        args: [
          "--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
        ],
      });
    }, 120_000);

    afterAll(async () => {
      await context?.close();
      await new Promise((resolve) => (server ? server.close(resolve) : resolve(undefined)));
      await Promise.all([buildDir, profileDir].filter(Boolean).map((dir) => rm(dir, { recursive: true, force: true })));
    });

    async function openBridgePage(): Promise<Page> {
      const page = await context.newPage();
      await page.goto(`${origin}/`);
      await page.waitForFunction("window.bridgeReady === true");
      return page;
    }

    it("answers with the browser fallbacks outside the native host", async () => {
      const page = await openBridgePage();
      const answers = await page.evaluate(`(async () => {
        const b = window.bridge;
        const refusal = (promise) => promise.then(
          () => "resolved",
          (error) => ({ isError: error instanceof Error, message: error.message }));
        const browserPlatformText = navigator.platform;
        const platform = await b.getPlatform();
        Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel", configurable: true });
        const platformOnMac = await b.getPlatform();
        const products = ["ostrel", "unknown-product", "dunmere", "quivet"].map((id) => ({ id, installTargets: [] }));
        return {
          native: b.isNativeShell(),
          browserPlatformText,
          platform,
          platformOnMac,
          version: await b.getAppVersion(),
          scan: await b.scanInstalledProducts(products),
          download: await refusal(b.downloadInstaller({ productId: "ostrel" }, null)),
          launch: await refusal(b.launchInstaller("/tmp/ostrel.pkg")),
        };
      })()`);
      const refused = { isError: true, message: NATIVE_SHELL_REQUIRED_MESSAGE };
      expect(answers).toEqual({
        native: false,
        browserPlatformText: expect.not.stringMatching(/mac/i),
        platform: "windows-x64",
        platformOnMac: "macos-universal",
        version: "dev",
        scan: [
          {
            productId: "ostrel",
            installed: true,
            version: "1.0.9",
            path: "C:\\Program Files\\Common Files\\VST3\\Ostrel.vst3",
            format: "VST3",
            problems: [],
          },
          { productId: "unknown-product", installed: false, problems: [] },
          {
            productId: "dunmere",
            installed: true,
            version: "1.0.0",
            path: "C:\\Program Files\\Common Files\\VST3\\Dunmere.vst3",
            format: "VST3",
            problems: [],
          },
          { productId: "quivet", installed: false, problems: [] },
        ],
        download: refused,
        launch: refused,
      });
      await page.close();
    });

    it("opens an external link in a new tab that cannot reach back", async () => {
      const page = await openBridgePage();
      const opened = context.waitForEvent("page");
      const result = await page.evaluate(`window.bridge.openExternalUrl(${JSON.stringify(`${origin}/elsewhere`)})`);
      expect(result).toBeUndefined();
      const tab = await opened;
      await tab.waitForLoadState();
      expect(tab.url()).toBe(`${origin}/elsewhere`);
      expect(await tab.evaluate("window.opener")).toBeNull();
      expect(requests.filter((r) => r.path === "/elsewhere")).toEqual([{ path: "/elsewhere", referer: undefined }]);
      await Promise.all([tab.close(), page.close()]);
    });

    it("loads the update module on first use and shares the bridge with it", async () => {
      const page = await openBridgePage();
      await page.evaluate(PAGE_FAKE_SHELL);
      const updaterChunk = (r: { path: string }) => /^\/bridge\/updater-[\w-]+\.js$/.test(r.path);
      expect(requests.filter(updaterChunk)).toEqual([]);
      const outcome = await page.evaluate(`(async () => {
        const b = window.bridge;
        const updater = await b.loadUpdaterModule();
        const update = await updater.check({ timeout: 7000 });
        const events = [];
        await update.downloadAndInstall((event) => events.push(event.event), { timeout: 120000 });
        return {
          native: b.isNativeShell(),
          sharedResource: update instanceof b.Resource,
          version: update.version,
          events,
          calls: window.fakeShell.calls.map(([cmd]) => cmd),
          registrationsLeft: window.fakeShell.callbacks.size,
        };
      })()`);
      expect(outcome).toEqual({
        native: true,
        sharedResource: true,
        version: "0.2.0",
        events: ["Started", "Finished"],
        calls: ["plugin:updater|check", "plugin:updater|download_and_install"],
        registrationsLeft: 0,
      });
      expect(requests.filter(updaterChunk)).toHaveLength(1);
      await page.close();
    });
  },
  120_000,
);
