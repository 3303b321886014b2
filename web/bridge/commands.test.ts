import { afterEach, describe, expect, it, vi } from "vitest";
import {
  clearOfflineLibrary,
  downloadInstaller,
  getAppVersion,
  getPlatform,
  launchInstaller,
  loadOfflineLibrary,
  openExternalUrl,
  saveOfflineLibrary,
  scanInstalledProducts,
  showDownloadFolder,
} from "./commands";
import { installFakeShell, removeWindow } from "../testing/fakeShell";
import type { InstalledProduct, OfflineLibraryEntry, Product } from "./records";
import { invokeCommand, isNativeShell } from "./shell";
import { ostrelRelease } from "../testing/releases";

const product = (id: string): Product => ({
  id,
  name: id.toUpperCase(),
  type: "Audio Effect",
  tagline: "",
  accent: "#d6a743",
  formats: ["VST3", "AU"],
  installTargets: [],
});

const release = ostrelRelease({ sizeBytes: 28_102_042 });

const kept: OfflineLibraryEntry = {
  account: "ana@example.test",
  savedAt: "2026-12-15T14:00:00.000Z",
  manifestText: '{"schemaVersion":1}',
  remote: true,
  products: [product("ostrel")],
};

const originalNavigator = Object.getOwnPropertyDescriptor(globalThis, "navigator");
function setBrowserPlatform(platform: string | undefined): void {
  Object.defineProperty(globalThis, "navigator", {
    value: platform === undefined ? undefined : { platform },
    configurable: true,
    writable: true,
  });
}

afterEach(() => {
  removeWindow();
  if (originalNavigator) Object.defineProperty(globalThis, "navigator", originalNavigator);
  else delete (globalThis as { navigator?: unknown }).navigator;
});

describe("inside the native host", () => {
  const scanned: InstalledProduct = {
    productId: "ostrel",
    installed: true,
    version: "1.0.12",
    path: "/Library/Audio/Plug-Ins/VST3/Ostrel.vst3",
    format: "VST3",
    problems: [],
  };
  const downloaded = { path: "/Users/a/Downloads/Zelvanor/Hub/ostrel-1.0.13.pkg", sha256: "a".repeat(64), sizeBytes: 3 };

  const cases = [
    { call: () => getPlatform(), cmd: "get_platform", args: {}, reply: "macos-universal", result: "macos-universal" },
    { call: () => getAppVersion(), cmd: "get_app_version", args: {}, reply: "0.1.9", result: "0.1.9" },
    {
      call: () => scanInstalledProducts([product("ostrel")]),
      cmd: "scan_installed_products",
      args: { products: [product("ostrel")] },
      reply: [scanned],
      result: [scanned],
    },
    {
      call: () => downloadInstaller(release, "https://cdn.example.test/signed?token=1"),
      cmd: "download_installer",
      args: { release, downloadUrl: "https://cdn.example.test/signed?token=1" },
      reply: downloaded,
      result: downloaded,
    },
    {
      call: () => downloadInstaller(release),
      cmd: "download_installer",
      args: { release, downloadUrl: null },
      reply: downloaded,
      result: downloaded,
    },
    {
      call: () => launchInstaller(downloaded.path),
      cmd: "launch_installer",
      args: { path: downloaded.path },
      reply: null,
      result: undefined,
    },
    {
      call: () => openExternalUrl("https://zelvanor.example.test/help"),
      cmd: "open_external_url",
      args: { url: "https://zelvanor.example.test/help" },
      reply: null,
      result: undefined,
    },
    { call: () => showDownloadFolder(), cmd: "plugin:installers|show_folder", args: {}, reply: null, result: undefined },
    { call: () => loadOfflineLibrary(), cmd: "plugin:library_cache|load", args: {}, reply: kept, result: kept },
    { call: () => loadOfflineLibrary(), cmd: "plugin:library_cache|load", args: {}, reply: null, result: null },
    {
      call: () => saveOfflineLibrary(kept),
      cmd: "plugin:library_cache|save",
      args: { entry: kept },
      reply: null,
      result: undefined,
    },
    { call: () => clearOfflineLibrary(), cmd: "plugin:library_cache|clear", args: {}, reply: null, result: undefined },
  ];

  it.each(cases)("$cmd sends its arguments and answers the result", async ({ call, cmd, args, reply, result }) => {
    const shell = installFakeShell({ [cmd]: () => reply });
    const open = vi.fn();
    (globalThis as unknown as { window: { open: unknown } }).window.open = open;
    await expect(call()).resolves.toEqual(result);
    expect(shell.calls).toEqual([{ cmd, args, options: undefined }]);
    expect(open).not.toHaveBeenCalled();
  });

  // The native commands' own texts, word for word.
  it.each([
    [
      "download_installer",
      () => downloadInstaller(release),
      `Checksum mismatch for ostrel 1.0.13. Expected ${"a".repeat(64)}, got ${"b".repeat(64)}`,
    ],
    ["launch_installer", () => launchInstaller("/missing.pkg"), "Installer not found: /missing.pkg"],
    ["open_external_url", () => openExternalUrl("http://plain.test"), "Only HTTPS URLs can be opened externally"],
    ["plugin:installers|show_folder", () => showDownloadFolder(), "The download folder does not exist yet"],
    [
      "plugin:library_cache|save",
      () => saveOfflineLibrary(kept),
      "The offline library could not be kept: /home/ana/.local/share/zelvanor-hub: Permission denied (os error 13)",
    ],
  ])("%s rejects with the command's bare message text", async (cmd, call, message) => {
    installFakeShell({
      [cmd]: () => {
        throw message;
      },
    });
    await expect(call()).rejects.toBe(message);
  });

  it("loadOfflineLibrary answers null when the call fails, so the page simply has no offline library", async () => {
    installFakeShell({
      "plugin:library_cache|load": () => {
        throw "plugin:library_cache|load not allowed on window \"main\"";
      },
    });
    await expect(loadOfflineLibrary()).resolves.toBeNull();
  });

  it("invokeCommand defaults the arguments and hands the options on unchanged", async () => {
    const shell = installFakeShell({ "plugin:updater|check": () => null });
    const options = { headers: { "X-Trace": "1" } };
    await expect(invokeCommand("plugin:updater|check")).resolves.toBeNull();
    await invokeCommand("plugin:updater|check", { timeout: 7000 }, options);
    expect(shell.calls).toEqual([
      { cmd: "plugin:updater|check", args: {}, options: undefined },
      { cmd: "plugin:updater|check", args: { timeout: 7000 }, options },
    ]);
  });
});

describe("isNativeShell", () => {
  it("follows the bridge object at each call", async () => {
    expect(isNativeShell()).toBe(false);
    (globalThis as unknown as { window: object }).window = {};
    expect(isNativeShell()).toBe(false);
    installFakeShell({ get_app_version: () => "0.1.9" });
    expect(isNativeShell()).toBe(true);
    expect(await getAppVersion()).toBe("0.1.9");
    delete (globalThis as unknown as { window: Record<string, unknown> }).window.__SHELL_INTERNALS__;
    expect(isNativeShell()).toBe(false);
    expect(await getAppVersion()).toBe("dev");
  });
});

describe("outside the native host", () => {
  it.each([
    ["MacIntel", "macos-universal"],
    ["Macintosh", "macos-universal"],
    ["Win32", "windows-x64"],
    ["Linux x86_64", "windows-x64"],
    ["", "windows-x64"],
    [undefined, "windows-x64"],
  ])("platform text %j gives %s", async (text, platform) => {
    setBrowserPlatform(text);
    await expect(getPlatform()).resolves.toBe(platform);
  });

  it("reports the version dev", async () => {
    await expect(getAppVersion()).resolves.toBe("dev");
  });

  it("answers the sample scan for each product in the order given", async () => {
    const answer = await scanInstalledProducts(["dunmere", "not-in-samples", "quivet", "ostrel"].map(product));
    expect(answer).toEqual([
      {
        productId: "dunmere",
        installed: true,
        version: "1.0.0",
        path: "C:\\Program Files\\Common Files\\VST3\\Dunmere.vst3",
        format: "VST3",
        problems: [],
      },
      { productId: "not-in-samples", installed: false, problems: [] },
      { productId: "quivet", installed: false, problems: [] },
      {
        productId: "ostrel",
        installed: true,
        version: "1.0.9",
        path: "C:\\Program Files\\Common Files\\VST3\\Ostrel.vst3",
        format: "VST3",
        problems: [],
      },
    ]);
    await expect(scanInstalledProducts([])).resolves.toEqual([]);
  });

  it("hands out sample answers that a caller cannot change for later scans", async () => {
    const [first] = await scanInstalledProducts([product("ostrel")]);
    first!.version = "9.9.9";
    first!.problems.push("edited");
    const [again] = await scanInstalledProducts([product("ostrel")]);
    expect(again).toMatchObject({ version: "1.0.9", problems: [] });
  });

  it.each([
    ["downloadInstaller", () => downloadInstaller(release, "https://cdn.example.test/x")],
    ["launchInstaller", () => launchInstaller("/tmp/ostrel.pkg")],
  ])("%s refuses with an error", async (_name, call) => {
    const failure = await call().then(
      () => undefined,
      (error: unknown) => error,
    );
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("Installer launch requires the native desktop shell.");
  });

  it("shows no folder and keeps no offline library", async () => {
    await expect(showDownloadFolder()).resolves.toBeUndefined();
    await expect(saveOfflineLibrary(kept)).resolves.toBeUndefined();
    await expect(loadOfflineLibrary()).resolves.toBeNull();
    await expect(clearOfflineLibrary()).resolves.toBeUndefined();
  });

  it("opens external links in a new tab without a way back to the page", async () => {
    const open = vi.fn(() => null);
    (globalThis as unknown as { window: object }).window = { open };
    await expect(openExternalUrl("https://zelvanor.example.test/account")).resolves.toBeUndefined();
    expect(open).toHaveBeenCalledExactlyOnceWith("https://zelvanor.example.test/account", "_blank", "noopener,noreferrer");
  });

  it("refuses a bare command with a clear message", async () => {
    await expect(invokeCommand("get_platform")).rejects.toThrow(
      'The command "get_platform" requires the native desktop shell.',
    );
  });
});
