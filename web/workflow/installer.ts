// The page-side procedure behind every install, update and re-install button:
// download the installer of one release, retrying a failed download unless its
// words say that retrying cannot help, then hand the file to the operating
// system. It only sequences the operations it is given; it knows nothing of
// products, sessions or the account service.

import type { DownloadResult, ProductRelease } from "../bridge";

/** The library is scanned again this long after a launch, since the Hub cannot see the installer finish. */
export const REFRESH_AFTER_INSTALL_DELAYS_MS = [4000, 15000, 45000] as const;

/** After this long a return to the window no longer refreshes: the last delay plus one second. */
export const REFRESH_RETURN_WINDOW_MS = REFRESH_AFTER_INSTALL_DELAYS_MS[REFRESH_AFTER_INSTALL_DELAYS_MS.length - 1] + 1000;

export const DEFAULT_MAX_DOWNLOAD_ATTEMPTS = 3;
export const DEFAULT_RETRY_DELAY_MS = 300;

/** The message of a failure that carries no text of its own. */
export const WORKFLOW_FAILED_MESSAGE = "Installer workflow failed";

/** How a download that the user stopped ends; it is final and no failure. */
export const DOWNLOAD_CANCELLED_MESSAGE = "Download cancelled";

/**
 * Words that make a download failure final: a checksum mismatch, a refused or
 * rationed download address, a platform refusal, the page running outside the
 * native host, and a download the user stopped. Any other failure (a broken
 * connection, an HTTP error) is tried again.
 */
export const FINAL_DOWNLOAD_FAILURE_PHRASES = [
  "checksum",
  "download limit",
  "download quota",
  "too many downloads",
  "unsupported platform",
  "does not match this machine",
  "requires the native desktop shell",
  "download cancelled",
] as const;

export type InstallerStage = "download" | "launch";

export interface InstallerWorkflowState {
  stage: "downloading" | "launching";
  /** The download attempt about to start, from 1; 1 while launching. */
  attempt: number;
  /** The effective number of download attempts; 1 while launching. */
  maxAttempts: number;
}

export interface InstallerWorkflowOptions {
  release: ProductRelease;
  downloadInstaller: (release: ProductRelease) => Promise<DownloadResult | null | undefined>;
  launchInstaller: (path: string) => Promise<unknown>;
  /** Values below 1 count as 1. */
  maxDownloadAttempts?: number;
  /** The same pause before every repeated attempt; 0 or less means none. */
  retryDelayMs?: number;
  onState?: (state: InstallerWorkflowState) => void;
}

export class InstallerWorkflowError extends Error {
  override readonly name = "InstallerWorkflowError";
  readonly stage: InstallerStage;
  /** The raised value as it was: an error object, or the bare text a native command rejects with. */
  readonly originalError: unknown;

  constructor(message: string, stage: InstallerStage, originalError: unknown) {
    super(message);
    this.stage = stage;
    this.originalError = originalError;
  }
}

export function isInstallerWorkflowError(value: unknown): value is InstallerWorkflowError {
  if (value instanceof InstallerWorkflowError) return true;
  if (typeof value !== "object" || value === null) return false;
  const { name, stage } = value as { name?: unknown; stage?: unknown };
  return name === "InstallerWorkflowError" && (stage === "download" || stage === "launch");
}

/** An error value's message; any other raised value as text; nothing at all reads as a generic failure. */
export function workflowErrorMessage(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (value === null || value === undefined) return WORKFLOW_FAILED_MESSAGE;
  if (typeof value === "object" && typeof (value as { message?: unknown }).message === "string") {
    return (value as { message: string }).message;
  }
  return String(value);
}

export function isRetryableInstallerError(value: unknown): boolean {
  const lower = workflowErrorMessage(value).toLowerCase();
  return !FINAL_DOWNLOAD_FAILURE_PHRASES.some((phrase) => lower.includes(phrase));
}

/** True for a download the user stopped, however deep the workflow wrapped it. */
export function isDownloadCancelled(value: unknown): boolean {
  const original = isInstallerWorkflowError(value) ? value.originalError : value;
  return workflowErrorMessage(original).toLowerCase().includes(DOWNLOAD_CANCELLED_MESSAGE.toLowerCase());
}

export function toWorkflowError(value: unknown, stage: InstallerStage): InstallerWorkflowError {
  return new InstallerWorkflowError(workflowErrorMessage(value), stage, value);
}

/** The stage an install workflow error records; any other failure happened while downloading. */
export function installerFailureStage(value: unknown): InstallerStage {
  return isInstallerWorkflowError(value) ? value.stage : "download";
}

export function waitMs(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Downloads (with retries) and launches; rejects only with an InstallerWorkflowError. */
export async function runInstallerWorkflow(options: InstallerWorkflowOptions): Promise<DownloadResult> {
  const maxAttempts = Math.max(1, options.maxDownloadAttempts ?? DEFAULT_MAX_DOWNLOAD_ATTEMPTS);
  const retryDelayMs = options.retryDelayMs ?? DEFAULT_RETRY_DELAY_MS;
  let result: DownloadResult | null | undefined;
  let lastFailure: unknown;
  for (let attempt = 1; attempt <= maxAttempts; attempt += 1) {
    options.onState?.({ stage: "downloading", attempt, maxAttempts });
    try {
      result = await options.downloadInstaller(options.release);
      break;
    } catch (error) {
      lastFailure = error;
      if (!isRetryableInstallerError(error) || attempt === maxAttempts) throw toWorkflowError(error, "download");
    }
    if (retryDelayMs > 0) await waitMs(retryDelayMs);
  }
  if (result === null || result === undefined) throw toWorkflowError(lastFailure, "download");

  options.onState?.({ stage: "launching", attempt: 1, maxAttempts: 1 });
  try {
    await options.launchInstaller(result.path);
  } catch (error) {
    throw toWorkflowError(error, "launch");
  }
  return result;
}

/** Starts one timer per delay of the post-install schedule; the caller keeps the handles to cancel them. */
export function scheduleRefreshes<Handle>(
  refresh: () => void,
  startTimer: (callback: () => void, delayMs: number) => Handle,
): Handle[] {
  return REFRESH_AFTER_INSTALL_DELAYS_MS.map((delay) => startTimer(() => refresh(), delay));
}
