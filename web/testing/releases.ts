import type { ProductRelease } from "../bridge/records";

/** A stable release of Ostrel for this machine, as the tests of the bridge and the workflow use it. */
export function ostrelRelease(overrides: Partial<ProductRelease> = {}): ProductRelease {
  return {
    productId: "ostrel",
    version: "1.0.13",
    channel: "stable",
    platform: "macos-universal",
    url: "https://downloads.example.test/ostrel-1.0.13.pkg",
    sha256: "a".repeat(64),
    sizeBytes: 2048,
    releaseDate: "2026-05-12",
    minOs: "macOS 12",
    installerKind: "pkg",
    notes: [],
    ...overrides,
  };
}
