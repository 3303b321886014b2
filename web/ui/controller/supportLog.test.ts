import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { FAILURES, type LibraryRow, type Product, type ProductRelease } from "../../account";
import {
  buildSupportLog,
  saveSupportLog,
  supportLogFileName,
  supportLogText,
  type DownloadSurface,
  type SupportLogValues,
} from "./supportLog";

const fixtureFolder = fileURLToPath(new URL("../../../testdata/support-log/", import.meta.url));
const GENERATED_AT = "2026-05-22T09:45:45.906Z";

const ostrel: Product = {
  id: "ostrel",
  name: "Ostrel",
  type: "Audio Effect",
  tagline: "Tape delay",
  accent: "#d6a743",
  formats: ["VST3", "AU"],
};
// No `type`: the entry carries no `type` member. A non-ASCII name stays unescaped.
const dune = { id: "dune", name: "Düne Réverb", tagline: "Space", accent: "#5fb3a1", formats: ["VST3"] } as unknown as Product;
const quivet: Product = { ...ostrel, id: "quivet", name: "Quivet", type: "Instrument", formats: ["Standalone"] };

const ostrelRelease: ProductRelease = {
  productId: "ostrel",
  version: "1.0.13",
  channel: "stable",
  platform: "macos-universal",
  url: "https://downloads.example.test/ostrel-1.0.13.pkg",
  sha256: "0f".repeat(32),
  sizeBytes: 48213504,
  sizeLabel: "46 MB",
  releaseDate: "2026-05-12",
  minOs: "12.0",
  installerKind: "pkg",
  notes: ["Faster preset loading", "Fixes a crash on sample-rate change"],
};
// No `sizeLabel` (written as null) and no `minOs` (left out).
const duneRelease = {
  productId: "dune",
  version: "2.1.0",
  channel: "stable",
  platform: "macos-universal",
  url: "https://downloads.example.test/dune-2.1.0.pkg",
  sha256: "ab".repeat(32),
  sizeBytes: 1000,
  releaseDate: "2026-04-01",
  installerKind: "pkg",
  notes: [],
} as unknown as ProductRelease;

const rows: LibraryRow[] = [
  {
    product: ostrel,
    release: ostrelRelease,
    installed: { productId: "ostrel", installed: true, version: "1.0.9", format: "VST3", path: "/Library/Audio/Plug-Ins/VST3/Ostrel.vst3", problems: [] },
    status: "update",
  },
  // A scan result without version, format and path, as the sample scan answers.
  { product: dune, release: duneRelease, installed: { productId: "dune", installed: false, problems: ["unreadable Info.plist"] }, status: "not-installed" },
  { product: quivet, status: "missing-release" },
];

const cases: Record<string, SupportLogValues> = {
  library: {
    email: "ada@example.com",
    appVersion: "0.1.9",
    loadMode: "api",
    manifestSource: "remote",
    platform: "macos-universal",
    channel: "stable",
    message: "Checksum verification failed",
    libraryError: "",
    shownLibraryFailure: null,
    actionFailure: { ...FAILURES.checksumFailure },
    actionState: "failed",
    busyProductId: null,
    actionFailureProductId: "ostrel",
    hubUpdate: { status: "available", source: "native", version: "0.2.0", currentVersion: "0.1.9", notes: "Not written" },
    rows,
    generatedAt: GENERATED_AT,
  },
  "failed-load": {
    email: "ada@example.com",
    appVersion: "0.1.9",
    loadMode: "api",
    manifestSource: "preview",
    platform: "macos-universal",
    channel: "beta",
    message: "Session expired",
    libraryError: FAILURES.expiredLogin.message,
    shownLibraryFailure: { ...FAILURES.expiredLogin },
    actionFailure: null,
    actionState: "idle",
    busyProductId: null,
    actionFailureProductId: null,
    hubUpdate: { status: "error", message: "Hub update check unavailable" },
    rows: [],
    generatedAt: GENERATED_AT,
  },
  "empty-account": {
    email: undefined,
    appVersion: undefined,
    loadMode: "preview",
    manifestSource: "local",
    platform: "windows-x64",
    channel: "stable",
    message: "",
    libraryError: "",
    shownLibraryFailure: { ...FAILURES.missingOwnership },
    actionFailure: null,
    actionState: "idle",
    hubUpdate: { status: "idle" },
    rows: [],
    generatedAt: GENERATED_AT,
  },
};

describe("buildSupportLog", () => {
  it.each(Object.keys(cases))("%s matches its golden document", (name) => {
    const expected = readFileSync(`${fixtureFolder}${name}.json`, "utf8");
    expect(supportLogText(buildSupportLog(cases[name]!))).toBe(expected);
  });

  it("stamps the current time when none is given", () => {
    const before = Date.now();
    const stamp = Date.parse(buildSupportLog({ hubUpdate: { status: "idle" }, rows: [] }).generatedAt);
    expect(stamp).toBeGreaterThanOrEqual(before);
    expect(stamp).toBeLessThanOrEqual(Date.now());
  });
});

describe("saveSupportLog", () => {
  it("hands a JSON file over through a temporary link and releases its address on a later turn", async () => {
    const events: string[] = [];
    const blobs: Blob[] = [];
    const later: (() => void)[] = [];
    const surface: DownloadSurface = {
      createObjectURL(blob) {
        blobs.push(blob);
        return "blob:hub/1";
      },
      revokeObjectURL: (url) => events.push(`revoke ${url}`),
      clickDownloadLink: (url, fileName) => events.push(`click ${url} ${fileName}`),
      later: (callback) => later.push(callback),
    };
    const document = buildSupportLog(cases.library!);
    saveSupportLog(document, surface);
    expect(events).toEqual(["click blob:hub/1 zelvanor-support-2026-05-22T09-45-45-906Z.json"]);
    later.forEach((callback) => callback());
    expect(events).toEqual([
      "click blob:hub/1 zelvanor-support-2026-05-22T09-45-45-906Z.json",
      "revoke blob:hub/1",
    ]);
    expect(blobs[0]!.type).toBe("application/json");
    expect(await blobs[0]!.text()).toBe(supportLogText(document));
    expect(supportLogFileName(document).replace(/\.json$/, "")).not.toMatch(/[:.]/);
  });
});
