import { describe, expect, it } from "vitest";
import { ApiRequestError } from "./client";
import {
  classifyInstallFailure,
  classifyLibraryFailure,
  isDownloadQuotaMessage,
  isManifestTrustMessage,
  isUnsupportedPlatformMessage,
  messageOf,
  missingOwnershipFailure,
  unsupportedPlatformFailure,
  type Failure,
} from "./failures";
import { MANIFEST_REFUSALS } from "./manifestTrust";

const EXPIRED: Failure = {
  kind: "expired-login",
  title: "Session expired",
  message: "Sign in again to refresh your account ownership.",
  blocksInstall: true,
};
const NO_PRODUCTS: Failure = {
  kind: "missing-ownership",
  title: "No owned products",
  message: "This account has no products available yet.",
  blocksInstall: true,
};
const BLOCKED: Failure = {
  kind: "invalid-manifest-signature",
  title: "Release manifest blocked",
  message: "The release manifest signature could not be verified, so install and update actions are blocked.",
  blocksInstall: true,
};
const libraryGeneric = (message: string): Failure => ({ kind: "generic", title: "Library unavailable", message, blocksInstall: true });
const CHECKSUM: Failure = {
  kind: "checksum-failure",
  title: "Checksum verification failed",
  message: "The downloaded installer did not match the trusted release manifest and was not launched.",
  blocksInstall: true,
};
const UNSUPPORTED: Failure = {
  kind: "unsupported-os",
  title: "Unsupported platform",
  message: "This release is not supported on the current operating system.",
  blocksInstall: true,
};
const QUOTA: Failure = {
  kind: "download-quota",
  title: "Download limit reached",
  message: "This account reached the download limit for now. Try again later or contact support if this blocks a normal install.",
  blocksInstall: false,
};
const LAUNCH: Failure = {
  kind: "installer-launch-failure",
  title: "Installer could not launch",
  message: "The installer was downloaded, but the operating system did not launch it. Try again or open the downloaded file manually.",
  blocksInstall: false,
};
const installGeneric = (message: string): Failure => ({ kind: "generic", title: "Installer download failed", message, blocksInstall: false });

class InstallerWorkflowError extends Error {
  override readonly name = "InstallerWorkflowError";
  constructor(readonly stage: "download" | "launch", readonly originalError: unknown) {
    super(messageOf(originalError));
  }
}

describe("messageOf", () => {
  it.each<[unknown, string]>([
    [new Error("boom"), "boom"],
    [new TypeError(""), ""],
    ["bare text", "bare text"],
    [42, "42"],
    [undefined, ""],
    [null, ""],
  ])("reads %j as %j", (value, expected) => {
    expect(messageOf(value)).toBe(expected);
  });
});

describe("classifyLibraryFailure", () => {
  it.each<[string, unknown, Failure]>([
    ["a 401 from the product list", new ApiRequestError(401, "", "/me/products"), EXPIRED],
    ["a 403", new ApiRequestError(403, "Forbidden", "/me/products"), NO_PRODUCTS],
    ["a 401 that mentions a manifest signature", new ApiRequestError(401, "manifest signature", "/x"), EXPIRED],
    ["a missing signature", new Error(MANIFEST_REFUSALS.signatureRequired), BLOCKED],
    ["a missing key", new Error(MANIFEST_REFUSALS.publicKeyRequired), BLOCKED],
    ["a failed verification", new Error(MANIFEST_REFUSALS.verificationFailed), BLOCKED],
    ["an untrusted manifest as bare text", "Manifest is not TRUSTED", BLOCKED],
    ["a manifest message without the other words", new Error("manifest could not be parsed"), libraryGeneric("manifest could not be parsed")],
    ["a 500", new ApiRequestError(500, "Request failed with 500", "/me/products"), libraryGeneric("Request failed with 500")],
    ["a network failure", new TypeError("fetch failed"), libraryGeneric("fetch failed")],
    ["an error without a message", new Error(""), libraryGeneric("The product library could not be loaded.")],
    ["nothing at all", undefined, libraryGeneric("The product library could not be loaded.")],
  ])("turns %s into its failure", (_, error, expected) => {
    expect(classifyLibraryFailure(error)).toEqual(expected);
  });

  it("gives the missing-ownership failure on its own too", () => {
    expect(missingOwnershipFailure()).toEqual(NO_PRODUCTS);
  });
});

describe("classifyInstallFailure", () => {
  // Failures as the native commands word them (the download's and the launch's own texts).
  const checksumMismatch = `Checksum mismatch for ostrel 1.0.13. Expected ${"a".repeat(64)}, got ${"b".repeat(64)}`;
  const platformRefusal = "Release platform 'windows-x64' does not match this machine 'macos-universal'";
  const httpStatus = "HTTP status client error (404 Not Found) for url (https://downloads.zelvanor.test/ostrel-1.0.13.pkg)";
  const unreachable = "error sending request for url (https://downloads.zelvanor.test/ostrel-1.0.13.pkg)";
  const noInstaller = "Installer not found: /Users/a/Downloads/Zelvanor/Hub/ostrel-1.0.13.pkg";
  const noOpener = "No such file or directory (os error 2)";

  it.each<[string, unknown, "download" | "launch" | undefined, Failure]>([
    ["the native checksum mismatch", checksumMismatch, "download", CHECKSUM],
    ["a launch-stage message that mentions a checksum", new Error("the CHECKSUM did not match"), "launch", CHECKSUM],
    ["the native platform refusal", platformRefusal, "download", UNSUPPORTED],
    ["an unsupported platform", new Error("Unsupported platform"), "launch", UNSUPPORTED],
    ["too many downloads", new ApiRequestError(429, "Too Many Downloads today", "/downloads/start"), "download", QUOTA],
    ["a download quota", "download quota exhausted", "launch", QUOTA],
    ["the native failure for an HTTP error status", httpStatus, "download", installGeneric(httpStatus)],
    ["the same failure at launch", httpStatus, "launch", LAUNCH],
    ["a missing installer at launch", noInstaller, "launch", LAUNCH],
    ["a missing opener at launch", noOpener, "launch", LAUNCH],
    ["an empty message", new Error(""), "download", installGeneric("The installer could not be downloaded. Check the connection and try again.")],
    ["a launch stage recorded by the workflow", new InstallerWorkflowError("launch", noInstaller), undefined, LAUNCH],
    ["a download stage recorded by the workflow", new InstallerWorkflowError("download", unreachable), undefined, installGeneric(unreachable)],
    ["a plain error", new Error(unreachable), undefined, installGeneric(unreachable)],
  ])("turns %s into its failure", (_, error, stage, expected) => {
    expect(classifyInstallFailure(error, stage)).toEqual(expected);
  });
});

describe("word tests", () => {
  it("names the platform when there is one", () => {
    expect(unsupportedPlatformFailure("windows-x64").message).toBe(
      "No trusted release is available for windows-x64. Install and update actions are blocked on this machine.",
    );
    expect(unsupportedPlatformFailure()).toEqual(UNSUPPORTED);
  });

  it("recognises the platform failure's own text as a platform failure", () => {
    expect(isUnsupportedPlatformMessage(unsupportedPlatformFailure("macos-universal").message.toLowerCase())).toBe(true);
  });

  it.each([
    ["release manifest signature verification failed", true],
    ["The MANIFEST verification key is missing", true],
    ["manifest not trusted", true],
    ["signature verification failed", false],
    ["manifest download failed", false],
  ])("reads %j as a trust failure: %s", (text, expected) => {
    expect(isManifestTrustMessage(text)).toBe(expected);
  });

  it.each([
    ["download limit reached", true],
    ["too many downloads", true],
    ["download quota", true],
    ["downloads limited", false],
  ])("reads %j as a quota failure: %s", (text, expected) => {
    expect(isDownloadQuotaMessage(text)).toBe(expected);
  });
});
