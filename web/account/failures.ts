// Failures as the user sees them. No raw error reaches the screen alone: each
// is turned into a kind, a short title, a sentence and whether install and
// update actions are blocked. Account-service errors are classified by status;
// native failures arrive as message text only, so they are classified by words.

import { isApiRequestError } from "./client";

export type FailureKind =
  | "expired-login"
  | "missing-ownership"
  | "invalid-manifest-signature"
  | "generic"
  | "checksum-failure"
  | "unsupported-os"
  | "download-quota"
  | "installer-launch-failure";

export interface Failure {
  kind: FailureKind;
  title: string;
  message: string;
  blocksInstall: boolean;
}

/** Every failure the page shows, with its texts. */
export const FAILURES = {
  expiredLogin: {
    kind: "expired-login",
    title: "Session expired",
    message: "Sign in again to refresh your account ownership.",
    blocksInstall: true,
  },
  missingOwnership: {
    kind: "missing-ownership",
    title: "No owned products",
    message: "This account has no products available yet.",
    blocksInstall: true,
  },
  invalidManifestSignature: {
    kind: "invalid-manifest-signature",
    title: "Release manifest blocked",
    message:
      "The release manifest signature could not be verified, so install and update actions are blocked.",
    blocksInstall: true,
  },
  libraryGeneric: {
    kind: "generic",
    title: "Library unavailable",
    message: "The product library could not be loaded.",
    blocksInstall: true,
  },
  checksumFailure: {
    kind: "checksum-failure",
    title: "Checksum verification failed",
    message: "The downloaded installer did not match the trusted release manifest and was not launched.",
    blocksInstall: true,
  },
  unsupportedPlatform: {
    kind: "unsupported-os",
    title: "Unsupported platform",
    message: "This release is not supported on the current operating system.",
    blocksInstall: true,
  },
  downloadQuota: {
    kind: "download-quota",
    title: "Download limit reached",
    message:
      "This account reached the download limit for now. Try again later or contact support if this blocks a normal install.",
    blocksInstall: false,
  },
  installerLaunchFailure: {
    kind: "installer-launch-failure",
    title: "Installer could not launch",
    message:
      "The installer was downloaded, but the operating system did not launch it. Try again or open the downloaded file manually.",
    blocksInstall: false,
  },
  installGeneric: {
    kind: "generic",
    title: "Installer download failed",
    message: "The installer could not be downloaded. Check the connection and try again.",
    blocksInstall: false,
  },
} as const satisfies Record<string, Failure>;

function unsupportedPlatformMessage(platform: string): string {
  return `No trusted release is available for ${platform}. Install and update actions are blocked on this machine.`;
}

function failure(template: Failure, message = template.message): Failure {
  return { ...template, message };
}

/** The message of an error value, or any other raised value as text ("" when absent). */
export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error === undefined || error === null) return "";
  if (typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export function missingOwnershipFailure(): Failure {
  return failure(FAILURES.missingOwnership);
}

export function unsupportedPlatformFailure(platform?: string): Failure {
  if (!platform) return failure(FAILURES.unsupportedPlatform);
  return failure(FAILURES.unsupportedPlatform, unsupportedPlatformMessage(platform));
}

export function isManifestTrustMessage(text: string): boolean {
  const lower = text.toLowerCase();
  return (
    lower.includes("manifest") &&
    (lower.includes("signature") || lower.includes("trusted") || lower.includes("verification key"))
  );
}

/** Takes the message already lower-cased. */
export function isUnsupportedPlatformMessage(lowerMessage: string): boolean {
  return (
    lowerMessage.includes("unsupported platform") ||
    lowerMessage.includes("does not match this machine") ||
    lowerMessage.includes("no trusted release is available")
  );
}

/** Takes the message already lower-cased. */
export function isDownloadQuotaMessage(lowerMessage: string): boolean {
  return (
    lowerMessage.includes("download limit") ||
    lowerMessage.includes("download quota") ||
    lowerMessage.includes("too many downloads")
  );
}

export function classifyLibraryFailure(error: unknown): Failure {
  if (isApiRequestError(error) && error.status === 401) return failure(FAILURES.expiredLogin);
  if (isApiRequestError(error) && error.status === 403) return missingOwnershipFailure();
  const message = messageOf(error);
  if (isManifestTrustMessage(message)) return failure(FAILURES.invalidManifestSignature);
  return failure(FAILURES.libraryGeneric, message || FAILURES.libraryGeneric.message);
}

export type InstallStage = "download" | "launch";

/** The stage an install workflow error records; any other error failed while downloading. */
function stageOf(error: unknown): InstallStage {
  if (typeof error === "object" && error !== null) {
    const { name, stage } = error as { name?: unknown; stage?: unknown };
    if (name === "InstallerWorkflowError" && stage === "launch") return "launch";
  }
  return "download";
}

export function classifyInstallFailure(error: unknown, stage: InstallStage = stageOf(error)): Failure {
  const message = messageOf(error);
  const lower = message.toLowerCase();
  if (lower.includes("checksum")) return failure(FAILURES.checksumFailure);
  if (isUnsupportedPlatformMessage(lower)) return unsupportedPlatformFailure();
  if (isDownloadQuotaMessage(lower)) return failure(FAILURES.downloadQuota);
  if (stage === "launch") return failure(FAILURES.installerLaunchFailure);
  return failure(FAILURES.installGeneric, message || FAILURES.installGeneric.message);
}
