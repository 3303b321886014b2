import { describe, expect, it } from "vitest";
import {
  actionLabel,
  buildLibraryRows,
  canInstall,
  compareVersions,
  parseVersion,
  rowFailure,
  rowStatus,
  rowSubtitle,
  selectRelease,
  statusGlyph,
  type LibraryRow,
  type RowStatus,
} from "./library";
import type { ReleaseManifest } from "./records";
import type { InstalledProduct, Product, ProductRelease } from "../bridge";

const MAC = "macos-universal";

function release(productId: string, version: string, extra: Partial<ProductRelease> = {}): ProductRelease {
  return { productId, version, channel: "stable", platform: MAC, url: `https://d.example/${productId}-${version}`, ...extra } as ProductRelease;
}

function manifest(releases: ProductRelease[]): ReleaseManifest {
  return { schemaVersion: 1, generatedAt: "2026-05-12", products: [], releases };
}

function product(id: string): Product {
  return { id, name: id.toUpperCase() } as Product;
}

function scan(productId: string, installed: boolean, version?: string | null): InstalledProduct {
  return { productId, installed, version, problems: [] };
}

describe("versions", () => {
  it.each([
    ["1.0.13", [1, 0, 13]],
    ["v2.1-beta3", [2, 1]],
    ["1.2.", [1, 2]],
    ["abc", [0]],
    ["", [0]],
    ["release 10.04.2 build 7", [10, 4, 2]],
    ["..3..4", [3]],
  ])("parses %j as %j", (text, expected) => {
    expect(parseVersion(text)).toEqual(expected);
  });

  it.each([
    ["1.0", "1.0.0", 0],
    ["1.0.13", "1.0.9", 1],
    ["2", "1.9.9", 1],
    ["1.9.9", "2", -1],
    ["1.1.0-beta.2", "1.1.0", 0],
    [undefined, undefined, 0],
    ["", null, 0],
    ["", "0", -1],
    ["abc", "", 1],
    ["abc", "0.0", 0],
    ["1.0.007", "1.0.7", 0],
    ["1.20261215093000124", "1.20261215093000123", 1],
    ["1.9007199254740992", "1.9007199254740993", -1],
  ] as const)("compares %j with %j as %i", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

describe("selectRelease", () => {
  it("takes the newest release of the product, platform and channel, the first of equal versions", () => {
    const first = release("ostrel", "1.0");
    const releases = [
      release("ostrel", "0.9"),
      first,
      release("ostrel", "1.0.0"),
      release("ostrel", "9.0", { platform: "windows-x64" }),
      release("ostrel", "9.1", { channel: "beta" }),
      release("quivet", "9.2"),
    ];
    expect(selectRelease(manifest(releases), "ostrel", MAC, "stable")).toBe(first);
    expect(selectRelease(manifest(releases), "ostrel", MAC, "beta")?.version).toBe("9.1");
    expect(selectRelease(manifest(releases), "Ostrel", MAC, "stable")).toBeUndefined();
    expect(selectRelease(manifest(releases), "ostrel", "macOS-universal", "stable")).toBeUndefined();
  });
});

describe("rows", () => {
  const stable = release("ostrel", "1.0.13");

  it.each<[string, InstalledProduct | undefined, ProductRelease | undefined, RowStatus, string, string, boolean]>([
    ["an older installed version", scan("ostrel", true, "1.0.9"), stable, "update", "1.0.9 -> 1.0.13", "Update", true],
    ["an unknown installed version", scan("ostrel", true, null), release("ostrel", "1.2.0"), "update", "Installed -> 1.2.0", "Update", true],
    ["an empty installed version", scan("ostrel", true, ""), release("ostrel", "1.2.0"), "update", "-> 1.2.0", "Update", true],
    ["the same version", scan("ostrel", true, "1.0.13.0"), stable, "installed", "Installed 1.0.13.0", "Re-install", true],
    ["a newer local version", scan("ostrel", true, "2.0.0"), release("ostrel", "1.9.0"), "newer-local", "Local 2.0.0", "Re-install", false],
    ["nothing installed", undefined, stable, "not-installed", "Not installed", "Install", true],
    ["a scan that found nothing but has a version", scan("ostrel", false, "1.0.13"), stable, "not-installed", "Not installed", "Install", true],
    ["no release", scan("ostrel", true, "1.0.0"), undefined, "missing-release", "No release for platform", "Unavailable", false],
  ])("with %s", (_, installed, chosen, status, subtitle, label, installable) => {
    expect(rowStatus(installed, chosen)).toBe(status);
    const row: LibraryRow = { product: product("ostrel"), installed, release: chosen, status };
    expect(rowSubtitle(row)).toBe(subtitle);
    expect(actionLabel(row)).toBe(label);
    expect(canInstall(row, MAC)).toBe(installable);
  });

  it("blocks a product without a release for this machine with the platform's failure", () => {
    const rows = buildLibraryRows(manifest([release("halvern", "3.0.4", { platform: "windows-x64" })]), [product("halvern")], [], MAC, "stable");
    expect(rows[0]!.status).toBe("missing-release");
    expect(rowFailure(rows[0]!, MAC)).toEqual({
      kind: "unsupported-os",
      title: "Unsupported platform",
      message: "No trusted release is available for macos-universal. Install and update actions are blocked on this machine.",
      blocksInstall: true,
    });
    const installable = buildLibraryRows(manifest([stable]), [product("ostrel")], [], MAC, "stable");
    expect(rowFailure(installable[0]!, MAC)).toBeUndefined();
  });

  it.each<[RowStatus, string, string]>([
    ["update", "download", "status update"],
    ["installed", "circle-check", "status ok"],
    ["newer-local", "shield-check", "status ok"],
    ["missing-release", "triangle-alert", "status warn"],
    ["not-installed", "package", "status muted"],
  ])("draws a %s row with the %s glyph and classes %j", (status, glyph, classes) => {
    expect(statusGlyph({ product: product("x"), status })).toEqual({ glyph, classes, size: 17 });
  });
});

describe("buildLibraryRows", () => {
  const releases = [
    release("ostrel", "1.0.13"),
    release("ostrel", "1.1.0", { channel: "beta" }),
    release("quivet", "2.3.1"),
  ];

  it("makes one row per account product in the account's order, joining scan results by id", () => {
    const results = [scan("quivet", true, "2.3.1"), scan("ostrel", true, "1.0.9"), scan("ostrel", true, "9.9.9")];
    const rows = buildLibraryRows(manifest(releases), [product("quivet"), product("ostrel"), product("unlisted")], results, MAC, "stable");
    expect(rows.map((row) => [row.product.id, row.status, row.installed?.version, row.release?.version])).toEqual([
      ["quivet", "installed", "2.3.1", "2.3.1"],
      ["ostrel", "update", "1.0.9", "1.0.13"],
      ["unlisted", "missing-release", undefined, undefined],
    ]);
    expect(rows[2]).not.toHaveProperty("installed");
    expect(rows[2]).not.toHaveProperty("release");
  });

  it("chooses the newer beta release only on the beta channel", () => {
    const results = [scan("ostrel", true, "1.0.13")];
    expect(buildLibraryRows(manifest(releases), [product("ostrel")], results, MAC, "stable")[0]!.status).toBe("installed");
    const beta = buildLibraryRows(manifest(releases), [product("ostrel")], results, MAC, "beta")[0]!;
    expect([beta.status, rowSubtitle(beta)]).toEqual(["update", "1.0.13 -> 1.1.0"]);
  });

  it("has no rows without products or without a manifest", () => {
    expect(buildLibraryRows(manifest(releases), [], [], MAC, "stable")).toEqual([]);
    expect(buildLibraryRows(null, [product("ostrel")], [], MAC, "stable")).toEqual([]);
  });
});
