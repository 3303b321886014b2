import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadResult } from "../bridge";
import {
  InstallerWorkflowError,
  installerFailureStage,
  isDownloadCancelled,
  isRetryableInstallerError,
  runInstallerWorkflow,
  scheduleRefreshes,
  toWorkflowError,
  workflowErrorMessage,
  type InstallerWorkflowOptions,
  type InstallerWorkflowState,
} from "./installer";
import { ostrelRelease } from "../testing/releases";

const release = ostrelRelease({ sizeBytes: 1024, minOs: "12.0" });

const stored = (n: number): DownloadResult => ({ path: `/Downloads/Zelvanor/Hub/try-${n}.pkg`, sha256: "a".repeat(64), sizeBytes: 1024 });

const CONNECTION = new Error("error sending request for url (https://downloads.example.test/x.pkg)");
const CHECKSUM = "Checksum mismatch for ostrel-1.0.13.pkg: expected aaaa, got bbbb";

/** What each download attempt does: a raised value (`fail`), or an answer. */
type Outcome = { fail: unknown } | { answer: DownloadResult | null };

interface Run {
  states: string[];
  /** Fake-clock time of each download attempt, from the start. */
  attemptTimes: number[];
  launches: string[];
  result?: DownloadResult;
  error?: InstallerWorkflowError;
}

async function run(
  outcomes: Outcome[],
  options: Partial<InstallerWorkflowOptions> & { launchFailure?: unknown } = {},
): Promise<Run> {
  const started = Date.now();
  const record: Run = { states: [], attemptTimes: [], launches: [] };
  const { launchFailure, ...rest } = options;
  const promise = runInstallerWorkflow({
    release,
    async downloadInstaller(given) {
      expect(given).toBe(release);
      const outcome = outcomes[record.attemptTimes.length];
      record.attemptTimes.push(Date.now() - started);
      if (!outcome) throw new Error("unexpected attempt");
      if ("fail" in outcome) throw outcome.fail;
      return outcome.answer;
    },
    async launchInstaller(path) {
      record.launches.push(path);
      if (launchFailure !== undefined) throw launchFailure;
    },
    onState: (s: InstallerWorkflowState) => record.states.push(`${s.stage} ${s.attempt}/${s.maxAttempts}`),
    ...rest,
  }).then(
    (result) => {
      record.result = result;
    },
    (error: InstallerWorkflowError) => {
      record.error = error;
    },
  );
  await vi.runAllTimersAsync();
  await promise;
  return record;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("runInstallerWorkflow", () => {
  it.each([
    {
      name: "a connection failure, then success",
      outcomes: [{ fail: CONNECTION }, { answer: stored(2) }],
      options: {},
      states: ["downloading 1/3", "downloading 2/3", "launching 1/1"],
      attemptTimes: [0, 300],
      result: stored(2),
    },
    {
      name: "three retryable failures",
      outcomes: [{ fail: "HTTP status 502" }, { fail: "HTTP status 503" }, { fail: new Error("HTTP status 504") }],
      options: {},
      states: ["downloading 1/3", "downloading 2/3", "downloading 3/3"],
      attemptTimes: [0, 300, 600],
      error: { stage: "download", message: "HTTP status 504" },
    },
    {
      name: "the checksum failure is final",
      outcomes: [{ fail: CHECKSUM }],
      options: {},
      states: ["downloading 1/3"],
      attemptTimes: [0],
      error: { stage: "download", message: CHECKSUM },
    },
    {
      name: "a download refusal in any letter case is final",
      outcomes: [{ fail: new Error("Too Many Downloads for this account today") }],
      options: {},
      states: ["downloading 1/3"],
      attemptTimes: [0],
      error: { stage: "download", message: "Too Many Downloads for this account today" },
    },
    {
      name: "outside the native host nothing is retried",
      outcomes: [{ fail: new Error("Installer launch requires the native desktop shell.") }],
      options: {},
      states: ["downloading 1/3"],
      attemptTimes: [0],
      error: { stage: "download", message: "Installer launch requires the native desktop shell." },
    },
    {
      name: "zero attempts make one",
      outcomes: [{ fail: CONNECTION }],
      options: { maxDownloadAttempts: 0 },
      states: ["downloading 1/1"],
      attemptTimes: [0],
      error: { stage: "download", message: CONNECTION.message },
    },
    {
      name: "negative attempts make one",
      outcomes: [{ fail: CONNECTION }],
      options: { maxDownloadAttempts: -4 },
      states: ["downloading 1/1"],
      attemptTimes: [0],
      error: { stage: "download", message: CONNECTION.message },
    },
    {
      name: "no pause with a zero delay",
      outcomes: [{ fail: CONNECTION }, { fail: CONNECTION }, { answer: stored(3) }],
      options: { retryDelayMs: 0 },
      states: ["downloading 1/3", "downloading 2/3", "downloading 3/3", "launching 1/1"],
      attemptTimes: [0, 0, 0],
      result: stored(3),
    },
    {
      name: "an empty answer with no failure before it",
      outcomes: [{ answer: null }],
      options: {},
      states: ["downloading 1/3"],
      attemptTimes: [0],
      error: { stage: "download", message: "Installer workflow failed" },
    },
    {
      name: "an empty answer after a failure carries that failure",
      outcomes: [{ fail: "connection reset" }, { answer: null }],
      options: {},
      states: ["downloading 1/3", "downloading 2/3"],
      attemptTimes: [0, 300],
      error: { stage: "download", message: "connection reset" },
    },
  ])("$name", async ({ outcomes, options, states, attemptTimes, result, error }) => {
    const outcome = await run(outcomes as Outcome[], options);
    expect(outcome.states).toEqual(states);
    expect(outcome.attemptTimes).toEqual(attemptTimes);
    if (result) {
      expect(outcome.result).toEqual(result);
      expect(outcome.launches).toEqual([result.path]);
    } else {
      expect(outcome.error).toBeInstanceOf(InstallerWorkflowError);
      expect(outcome.error).toMatchObject({ name: "InstallerWorkflowError", ...error });
      expect(outcome.launches).toEqual([]);
    }
  });

  it("launches once and reports a launch failure with its bare text kept", async () => {
    const outcome = await run([{ answer: stored(1) }], { launchFailure: "Installer not found: /tmp/x.pkg" });
    expect(outcome.states).toEqual(["downloading 1/3", "launching 1/1"]);
    expect(outcome.launches).toEqual([stored(1).path]);
    expect(outcome.error).toMatchObject({
      stage: "launch",
      message: "Installer not found: /tmp/x.pkg",
      originalError: "Installer not found: /tmp/x.pkg",
    });
  });
});

describe("failure words", () => {
  it.each([
    ["error sending request for url", true],
    ["Installer downloads require a valid HTTPS URL", true],
    [CHECKSUM, false],
    ["Download LIMIT reached", false],
    ["download quota exhausted", false],
    ["too many downloads", false],
    ["Unsupported platform", false],
    ["Release platform windows-x64 does not match this machine (macos-universal)", false],
    ["Installer launch requires the native desktop shell.", false],
    ["Download cancelled", false],
  ])("%s is retryable: %s", (text, retryable) => {
    expect(isRetryableInstallerError(text)).toBe(retryable);
    expect(isRetryableInstallerError(new Error(text))).toBe(retryable);
  });

  it.each([
    [new Error("broken pipe"), "broken pipe"],
    ["bare text", "bare text"],
    [null, "Installer workflow failed"],
    [undefined, "Installer workflow failed"],
    [404, "404"],
  ])("message of %s", (value, text) => {
    expect(workflowErrorMessage(value)).toBe(text);
  });

  it("tells a stopped download from a failed one, wrapped or bare", () => {
    expect(isDownloadCancelled("Download cancelled")).toBe(true);
    expect(isDownloadCancelled(toWorkflowError("Download cancelled", "download"))).toBe(true);
    expect(isDownloadCancelled(toWorkflowError(new Error("Download cancelled"), "download"))).toBe(true);
    expect(isDownloadCancelled(toWorkflowError("error sending request", "download"))).toBe(false);
    expect(isDownloadCancelled(null)).toBe(false);
  });

  it("knows the stage only of a workflow error", () => {
    expect(installerFailureStage(toWorkflowError("x", "launch"))).toBe("launch");
    expect(installerFailureStage(toWorkflowError(new Error("x"), "download"))).toBe("download");
    expect(installerFailureStage(new Error("launch"))).toBe("download");
    expect(installerFailureStage("launch")).toBe("download");
  });
});

describe("scheduleRefreshes", () => {
  it("refreshes at 4, 15 and 45 seconds, and cancelled timers stay silent", async () => {
    const fired: number[] = [];
    const handles = scheduleRefreshes(() => fired.push(Date.now()), (callback, delay) => setTimeout(callback, delay));
    expect(handles).toHaveLength(3);
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(20000);
    for (const handle of handles) clearTimeout(handle);
    await vi.advanceTimersByTimeAsync(60000);
    expect(fired.map((time) => time - start)).toEqual([4000, 15000]);
  });
});
