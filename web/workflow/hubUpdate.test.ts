import { afterEach, describe, expect, it } from "vitest";
import { fixedBuildSettings, useBuildSettings } from "../account/settings";
import { FakeShell, installFakeShell, removeWindow } from "../bridge/fakeShell";
import type { DownloadEvent, UpdateRecord } from "../bridge/updater";
import {
  fetchHubUpdateStatus,
  hubUpdateButtonLabel,
  hubUpdateProgressText,
  hubUpdateStatusText,
  installHubUpdate,
  mockHubUpdateResult,
  parseMockAvailability,
  readHubUpdateMockSettings,
  type HubUpdateState,
  type HubUpdateStatus,
} from "./hubUpdate";

let restoreSettings = () => {};
afterEach(() => {
  removeWindow();
  restoreSettings();
  restoreSettings = () => {};
});

const offered: UpdateRecord = {
  rid: 5,
  currentVersion: "0.1.9",
  version: "0.2.0",
  date: "2026-05-20T10:00:00Z",
  body: "Faster scans.",
  rawJson: {},
};

const query = (text: string) => readHubUpdateMockSettings(new URLSearchParams(text));

describe("mock mode", () => {
  it.each([
    ["true", true],
    [" Yes ", true],
    ["1", true],
    ["AVAILABLE", true],
    ["false", false],
    ["0", false],
    ["no", false],
    ["none", false],
    ["Current", false],
    ["unavailable", false],
    ["maybe", undefined],
    ["", undefined],
    ["   ", undefined],
    [undefined, undefined],
  ])("availability %j reads %s", (text, flag) => {
    expect(parseMockAvailability(text)).toBe(flag);
  });

  it.each([
    {
      query: "hub_update_mock=yes",
      result: {
        available: true,
        source: "mock",
        version: "0.1.6",
        currentVersion: "0.1.0",
        notes: "Mock Hub update available for deterministic harness checks.",
      },
    },
    {
      query: "hub_update_mock=1&hub_update_version=%200.3.0%20&hub_update_current_version=0.2.9&hub_update_notes=Hi",
      result: { available: true, source: "mock", version: "0.3.0", currentVersion: "0.2.9", notes: "Hi" },
    },
    {
      query: "hub_update_mock=1&hub_update_version=%20%20",
      result: expect.objectContaining({ version: "0.1.6" }),
    },
    {
      query: "hub_update_mock=current",
      result: { available: false, source: "mock", currentVersion: "0.1.0", message: "Hub is up to date." },
    },
    { query: "hub_update_mock=maybe&hub_update_version=9.9.9", result: undefined },
    { query: "", result: undefined },
  ])("query $query", ({ query: text, result }) => {
    expect(mockHubUpdateResult(query(text))).toEqual(result);
  });

  it("takes a build setting before the query key", () => {
    restoreSettings = useBuildSettings(
      fixedBuildSettings({ HUB_UPDATE_MOCK_AVAILABLE: "yes", HUB_UPDATE_MOCK_INSTALL_ERROR: "No space" }),
    );
    expect(query("hub_update_mock=no&hub_update_version=0.4.0&hub_update_install_error=Disk%20full")).toEqual({
      available: "yes",
      version: "0.4.0",
      installError: "No space",
    });
  });

  it("installs without the facility and never restarts", async () => {
    const shell = installFakeShell({});
    const reports: string[] = [];
    await expect(installHubUpdate((t) => reports.push(t), query("hub_update_mock=yes"))).resolves.toEqual({
      installed: true,
      source: "mock",
      version: "0.1.6",
      message: "Hub update installed.",
    });
    expect(reports).toEqual(["Installing Hub update 0.1.6"]);
    await expect(installHubUpdate(() => {}, query("hub_update_mock=none"))).resolves.toEqual({
      installed: false,
      source: "mock",
      message: "Hub is up to date.",
    });
    await expect(
      installHubUpdate(() => {}, query("hub_update_mock=1&hub_update_install_error=%20Disk%20full%20")),
    ).rejects.toThrow(new Error("Disk full"));
    expect(shell.calls).toEqual([]);
  });
});

describe("outside the native host", () => {
  it("answers unsupported and refuses to install", async () => {
    const unsupported = { available: false, source: "unsupported", message: "Hub updates are available in the installed desktop app." };
    await expect(fetchHubUpdateStatus(query(""))).resolves.toEqual(unsupported);
    await expect(fetchHubUpdateStatus(query("hub_update_mock=maybe"))).resolves.toEqual(unsupported);
    await expect(installHubUpdate(() => {}, query(""))).rejects.toThrow(
      new Error("Hub updates are available in the installed desktop app."),
    );
  });
});

describe("the native facility", () => {
  it("checks with the 7000 ms time-out", async () => {
    const shell = installFakeShell({ "plugin:updater|check": () => offered });
    await expect(fetchHubUpdateStatus({})).resolves.toEqual({
      available: true,
      source: "native",
      version: "0.2.0",
      currentVersion: "0.1.9",
      notes: "Faster scans.",
    });
    expect(shell.calls.map((call) => [call.cmd, call.args])).toEqual([["plugin:updater|check", { timeout: 7000 }]]);
    installFakeShell({ "plugin:updater|check": () => null });
    await expect(fetchHubUpdateStatus({})).resolves.toEqual({
      available: false,
      source: "native",
      message: "Hub is up to date.",
    });
  });

  it("passes a refusal through as its bare text", async () => {
    installFakeShell({ "plugin:updater|check": () => Promise.reject("not available in this build") });
    await expect(fetchHubUpdateStatus({})).rejects.toBe("not available in this build");
  });

  function nativeInstall(events: DownloadEvent[]) {
    const shell: FakeShell = installFakeShell({
      "plugin:updater|check": () => offered,
      "plugin:updater|download_and_install": (args) => {
        const id = FakeShell.channelId(args.onEvent);
        events.forEach((message, index) => shell.emit(id, { index, message }));
        shell.emit(id, { index: events.length, end: true });
        return null;
      },
      "plugin:process|restart": () => null,
    });
    return shell;
  }

  it.each([
    {
      name: "an announced length",
      contentLength: 1000,
      chunks: [100, 400, 500],
      percents: ["10%", "50%", "99%"],
    },
    { name: "no announced length", contentLength: null, chunks: [100, 400], percents: ["99%", "99%"] },
    { name: "a first piece under half a percent", contentLength: 1000, chunks: [4], percents: ["1%"] },
  ])("reports progress with $name, then restarts", async ({ contentLength, chunks, percents }) => {
    const events: DownloadEvent[] = [
      { event: "Started", data: { contentLength } },
      ...chunks.map((chunkLength): DownloadEvent => ({ event: "Progress", data: { chunkLength } })),
      { event: "Finished" },
    ];
    const shell = nativeInstall(events);
    const reports: string[] = [];
    await expect(installHubUpdate((t) => reports.push(t), {})).resolves.toEqual({
      installed: true,
      source: "native",
      version: "0.2.0",
      message: "Hub update installed. Restarting.",
    });
    expect(reports).toEqual([
      "Downloading Hub update 0.2.0",
      ...percents.map((p) => `Downloading Hub update ${p}`),
      "Installing Hub update",
      "Hub update installed. Restarting.",
    ]);
    expect(shell.calls.map((call) => call.cmd)).toEqual([
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:process|restart",
    ]);
    expect(shell.calls[1]?.args).toMatchObject({ timeout: 120000, rid: 5 });
  });

  it("installs nothing when the second check finds nothing", async () => {
    const shell = installFakeShell({ "plugin:updater|check": () => null });
    await expect(installHubUpdate(() => {}, {})).resolves.toEqual({
      installed: false,
      source: "native",
      message: "Hub is up to date.",
    });
    expect(shell.calls.map((call) => call.cmd)).toEqual(["plugin:updater|check"]);
  });
});

describe("texts", () => {
  it.each([
    [0, 0, 0, "Downloading Hub update"],
    [0, 1000, 125, "Downloading Hub update 13%"],
    [0, 1000, 5, "Downloading Hub update 1%"],
    [990, 1000, 5, "Downloading Hub update 99%"],
    [900, 1000, 100, "Downloading Hub update 99%"],
    [0, 0, 7, "Downloading Hub update 99%"],
  ])("progress from %i of %i with a piece of %i", (soFar, total, chunk, text) => {
    expect(hubUpdateProgressText({ event: "Progress", data: { chunkLength: chunk } }, "0.2.0", soFar, total)).toBe(text);
  });

  it("names the version only when it is known", () => {
    expect(hubUpdateProgressText({ event: "Started", data: { contentLength: 5 } }, undefined, 0, 0)).toBe(
      "Downloading Hub update",
    );
  });

  it.each<[HubUpdateStatus, string | undefined, string | undefined, string, string]>([
    ["idle", undefined, undefined, "Check for Hub update", "Library ready"],
    ["checking", undefined, undefined, "Checking Hub update", "Checking Hub update"],
    ["available", "0.2.0", undefined, "Install Hub update 0.2.0", "Hub update 0.2.0 available"],
    ["available", undefined, undefined, "Install Hub update", "Hub update available"],
    ["current", undefined, "Hub is up to date.", "Check for Hub update", "Library ready"],
    ["installing", "0.2.0", undefined, "Installing Hub update", "Installing Hub update"],
    ["installed", "0.2.0", undefined, "Check for Hub update", "Hub update installed. Restarting."],
    ["error", undefined, "Feed unreachable", "Retry Hub update check", "Feed unreachable"],
    ["error", undefined, undefined, "Retry Hub update check", "Hub update check unavailable"],
  ])("%s (%s, %s): button and status line", (status, version, message, label, line) => {
    const state: HubUpdateState = { status, version, message };
    expect(hubUpdateButtonLabel(state)).toBe(label);
    expect(hubUpdateStatusText(state)).toBe(line);
  });
});
