import { afterEach, describe, expect, it } from "vitest";
import { FakeShell, installFakeShell, removeWindow } from "../testing/fakeShell";
import { relaunch } from "./process";
import { Resource } from "./resource";
import { check, type DownloadEvent, type UpdateRecord } from "./updater";

afterEach(removeWindow);

const record: UpdateRecord = {
  rid: 11,
  currentVersion: "0.1.9",
  version: "0.2.0",
  date: "2026-05-12T09:30:00Z",
  body: "Faster library scan.",
  rawJson: { version: "0.2.0", notes: "Faster library scan." },
};

const closeOk = { "plugin:resources|close": () => null };

describe("check", () => {
  it("answers null when no update is offered", async () => {
    const shell = installFakeShell({ "plugin:updater|check": () => null });
    await expect(check({ timeout: 7000 })).resolves.toBeNull();
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([["plugin:updater|check", { timeout: 7000 }]]);
  });

  it("turns an offered update into a handle on the native update", async () => {
    installFakeShell({ "plugin:updater|check": () => record });
    const update = await check();
    expect(update).toBeInstanceOf(Resource);
    expect(update).toMatchObject({
      rid: 11,
      available: true,
      currentVersion: "0.1.9",
      version: "0.2.0",
      date: "2026-05-12T09:30:00Z",
      body: "Faster library scan.",
      rawJson: { version: "0.2.0", notes: "Faster library scan." },
    });
  });

  it("passes the facility's failure through as the bare text", async () => {
    installFakeShell({
      "plugin:updater|check": () => {
        throw "Could not fetch a valid release JSON from the remote";
      },
    });
    await expect(check({ timeout: 7000 })).rejects.toBe("Could not fetch a valid release JSON from the remote");
  });

  it.each([
    ["a record", { "X-Channel": "beta", Accept: "application/json" }],
    ["a list of pairs", [["X-Channel", "beta"], ["Accept", "application/json"]] as [string, string][]],
    ["a Headers object", new Headers({ "X-Channel": "beta", Accept: "application/json" })],
  ])("sends headers given as %s as [name, value] pairs", async (_form, headers) => {
    const shell = installFakeShell({ "plugin:updater|check": () => null });
    const options = { timeout: 7000, headers };
    await check(options);
    expect(shell.calls[0]!.args).toEqual({
      timeout: 7000,
      headers: [
        ["accept", "application/json"],
        ["x-channel", "beta"],
      ],
    });
    expect(options.headers).toBe(headers);
  });
});

describe("update object", () => {
  async function offeredUpdate(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
    const shell = installFakeShell({ "plugin:updater|check": () => record, ...closeOk, ...handlers });
    const update = (await check())!;
    shell.calls.length = 0;
    return { shell, update };
  }

  it("downloads and installs in one call, with events in order on a channel", async () => {
    const events: DownloadEvent[] = [];
    let channelId = 0;
    const { shell, update } = await offeredUpdate({
      "plugin:updater|download_and_install": (args) => {
        channelId = FakeShell.channelId(args.onEvent);
        // The host may deliver out of order; the page must see them in order.
        shell.emit(channelId, { index: 1, message: { event: "Progress", data: { chunkLength: 400 } } });
        shell.emit(channelId, { index: 3, end: true });
        shell.emit(channelId, { index: 0, message: { event: "Started", data: { contentLength: 400 } } });
        shell.emit(channelId, { index: 2, message: { event: "Finished" } });
        return null;
      },
    });
    await expect(
      update.downloadAndInstall((event) => events.push(event), { timeout: 120000, headers: { "X-A": "1" } }),
    ).resolves.toBeUndefined();
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      [
        "plugin:updater|download_and_install",
        { timeout: 120000, headers: [["x-a", "1"]], onEvent: `__CHANNEL__:${channelId}`, rid: 11 },
      ],
    ]);
    expect(events).toEqual([
      { event: "Started", data: { contentLength: 400 } },
      { event: "Progress", data: { chunkLength: 400 } },
      { event: "Finished" },
    ]);
    expect(shell.callbacks.has(channelId)).toBe(false);
  });

  it("installs what it downloaded, once", async () => {
    const { shell, update } = await offeredUpdate({
      "plugin:updater|download": () => 27,
      "plugin:updater|install": () => null,
    });
    await update.download(undefined, { timeout: 120000 });
    await update.install();
    await expect(update.install()).rejects.toThrow("Update.install called before Update.download");
    await update.close();
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:updater|download", { timeout: 120000, onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/), rid: 11 }],
      ["plugin:updater|install", { updateRid: 11, bytesRid: 27 }],
      ["plugin:resources|close", { rid: 11 }],
    ]);
  });

  it("refuses to install before a download without asking the host", async () => {
    const { shell, update } = await offeredUpdate({});
    await expect(update.install()).rejects.toThrow("Update.install called before Update.download");
    expect(shell.calls).toEqual([]);
  });

  it("keeps the downloaded bytes after a failed install, and closes them before the update", async () => {
    const { shell, update } = await offeredUpdate({
      "plugin:updater|download": () => 27,
      "plugin:updater|install": () => {
        throw "signature verification failed";
      },
    });
    await update.download();
    await expect(update.install()).rejects.toBe("signature verification failed");
    await update.close();
    await update.close();
    expect(shell.calls.filter((c) => c.cmd === "plugin:resources|close").map((c) => c.args)).toEqual([
      { rid: 27 },
      { rid: 11 },
      { rid: 11 },
    ]);
  });
});

describe("relaunch", () => {
  it("asks the host to restart the program", async () => {
    const shell = installFakeShell({ "plugin:process|restart": () => null });
    await relaunch();
    expect(shell.calls).toEqual([{ cmd: "plugin:process|restart", args: {}, options: undefined }]);
  });
});
