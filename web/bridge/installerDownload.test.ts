import { afterEach, describe, expect, it } from "vitest";
import { FakeShell, installFakeShell, removeWindow } from "../testing/fakeShell";
import { DOWNLOAD_CANCELLED_MESSAGE, downloadInstaller } from "./commands";
import type { DownloadResult, InstallerDownloadEvent } from "./records";
import { ostrelRelease } from "../testing/releases";

afterEach(removeWindow);

const release = ostrelRelease();
const downloaded: DownloadResult = { path: "/home/ana/Downloads/Zelvanor/Hub/ostrel-1.0.13.pkg", sha256: "a".repeat(64), sizeBytes: 2048 };

const event = (name: InstallerDownloadEvent["event"], receivedBytes: number): InstallerDownloadEvent => ({
  event: name,
  data: { receivedBytes, totalBytes: 2048, resumedFrom: 0 },
});

// A download the test finishes itself, as the native side would: events on
// the call's channel, then the answer, then the end marker.
function pendingDownload() {
  const running: { resolve: (result: unknown) => void; reject: (message: string) => void }[] = [];
  const shell: FakeShell = installFakeShell({
    download_installer: () => new Promise((resolve, reject) => running.push({ resolve, reject })),
    "plugin:installers|cancel": () => true,
  });
  const channelId = (call = 0) => FakeShell.channelId(shell.calls[call]!.args.onEvent);
  return {
    shell,
    channelId,
    finish: (result: unknown, call = 0) => running[call]!.resolve(result),
    fail: (message: string, call = 0) => running[call]!.reject(message),
  };
}

describe("downloadInstaller with options", () => {
  it("delivers the channel's events in index order before the result and unregisters the channel at its end", async () => {
    const { shell, channelId, finish } = pendingDownload();
    const seen: InstallerDownloadEvent[] = [];
    const result = downloadInstaller(release, "https://cdn.example.test/x.pkg", { onEvent: (e) => seen.push(e) });
    expect(shell.calls[0]).toMatchObject({
      cmd: "download_installer",
      args: { release, downloadUrl: "https://cdn.example.test/x.pkg" },
    });
    const id = channelId();
    shell.emit(id, { index: 1, message: event("progress", 1024) });
    shell.emit(id, { index: 0, message: event("started", 0) });
    shell.emit(id, { index: 2, message: event("verifying", 2048) });
    finish(downloaded);
    await expect(result).resolves.toEqual(downloaded);
    shell.emit(id, { index: 3, end: true });
    expect(seen).toEqual([event("started", 0), event("progress", 1024), event("verifying", 2048)]);
    expect(shell.callbacks.has(id)).toBe(false);
  });

  it("asks the native side to stop this call's download when the signal aborts", async () => {
    const { shell, channelId, finish, fail } = pendingDownload();
    const controller = new AbortController();
    const other = downloadInstaller(release, null, { signal: new AbortController().signal });
    const result = downloadInstaller(release, null, { signal: controller.signal });
    controller.abort();
    expect(channelId(1)).not.toBe(channelId(0));
    expect(shell.calls.map((c) => c.cmd)).toEqual(["download_installer", "download_installer", "plugin:installers|cancel"]);
    expect(shell.calls[2]!.args).toEqual({ onEvent: channelId(1) });
    fail(DOWNLOAD_CANCELLED_MESSAGE, 1);
    await expect(result).rejects.toBe("Download cancelled");
    finish(downloaded, 0);
    await expect(other).resolves.toEqual(downloaded);
  });

  it("does not start a download for a signal that has already aborted", async () => {
    const { shell } = pendingDownload();
    const controller = new AbortController();
    controller.abort();
    await expect(downloadInstaller(release, null, { signal: controller.signal })).rejects.toBe("Download cancelled");
    expect(shell.calls).toEqual([]);
  });

  it("stops listening to the signal once the download has ended", async () => {
    const { shell, finish } = pendingDownload();
    const controller = new AbortController();
    const result = downloadInstaller(release, null, { signal: controller.signal });
    finish(downloaded);
    await result;
    controller.abort();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["download_installer"]);
  });

  it("sends exactly the plain call when given neither events nor a signal", async () => {
    const shell = installFakeShell({ download_installer: () => downloaded });
    await expect(downloadInstaller(release, undefined, {})).resolves.toEqual(downloaded);
    expect(shell.calls[0]!.args).toEqual({ release, downloadUrl: null });
    expect(shell.callbacks.size).toBe(0);
  });
});
