// The library: each product on the account joined with what this machine has
// installed and the newest release for this platform and channel. Pure logic;
// rows are derived again whenever one of their inputs changes.

import { unsupportedPlatformFailure, type Failure } from "./failures";
import type { ReleaseManifest } from "./records";
import type { InstalledProduct, Product, ProductRelease } from "../bridge";

export type RowStatus = "missing-release" | "not-installed" | "update" | "newer-local" | "installed";

export interface LibraryRow {
  product: Product;
  installed?: InstalledProduct;
  release?: ProductRelease;
  status: RowStatus;
}

/** The first run of digits with dot-separated digit groups after it; [0] when there is none. */
export function parseVersion(text: string): number[] {
  return versionGroups(text).map((group) => Number.parseInt(group, 10));
}

/** The digit groups of the version, without leading zeros ("0" for a group of zeros). */
function versionGroups(text: string): string[] {
  const run = /\d+(?:\.\d+)*/.exec(text);
  if (!run) return ["0"];
  return run[0].split(".").map((group) => group.replace(/^0+(?=\d)/, ""));
}

/** Compares two digit groups as whole numbers, however long (a double would round long build stamps). */
function compareGroups(x: string, y: string): number {
  if (x.length !== y.length) return x.length - y.length;
  return x < y ? -1 : x > y ? 1 : 0;
}

export function compareVersions(a: string | null | undefined, b: string | null | undefined): -1 | 0 | 1 {
  if (!a && !b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  const left = versionGroups(a);
  const right = versionGroups(b);
  for (let index = 0; index < Math.max(left.length, right.length); index += 1) {
    const order = compareGroups(left[index] ?? "0", right[index] ?? "0");
    if (order !== 0) return order > 0 ? 1 : -1;
  }
  return 0;
}

/** The newest matching release; among equal versions the one listed first wins. */
export function selectRelease(
  manifest: ReleaseManifest,
  productId: string,
  platform: string,
  channel: string,
): ProductRelease | undefined {
  let best: ProductRelease | undefined;
  for (const release of manifest.releases ?? []) {
    if (release.productId !== productId || release.platform !== platform || release.channel !== channel) {
      continue;
    }
    if (!best || compareVersions(release.version, best.version) > 0) best = release;
  }
  return best;
}

export function rowStatus(installed: InstalledProduct | undefined, release: ProductRelease | undefined): RowStatus {
  if (!release) return "missing-release";
  if (!installed || !installed.installed) return "not-installed";
  // An unknown installed version compares as older, so the row offers an update.
  const order = compareVersions(installed.version, release.version);
  if (order < 0) return "update";
  return order > 0 ? "newer-local" : "installed";
}

export function buildLibraryRows(
  manifest: ReleaseManifest | null | undefined,
  products: Product[],
  scanResults: InstalledProduct[],
  platform: string,
  channel: string,
): LibraryRow[] {
  if (!manifest) return [];
  return products.map((product) => {
    const installed = scanResults.find((result) => result.productId === product.id);
    const release = selectRelease(manifest, product.id, platform, channel);
    const row: LibraryRow = { product, status: rowStatus(installed, release) };
    if (installed) row.installed = installed;
    if (release) row.release = release;
    return row;
  });
}

/** How each status reads and looks in the product list. */
export const ROW_STATUS_DISPLAY = {
  update: { actionLabel: "Update", glyph: "download", classes: "status update" },
  installed: { actionLabel: "Re-install", glyph: "circle-check", classes: "status ok" },
  "not-installed": { actionLabel: "Install", glyph: "package", classes: "status muted" },
  "newer-local": { actionLabel: "Re-install", glyph: "shield-check", classes: "status ok" },
  "missing-release": { actionLabel: "Unavailable", glyph: "triangle-alert", classes: "status warn" },
} as const satisfies Record<RowStatus, { actionLabel: string; glyph: string; classes: string }>;

/** The status glyph is drawn this many units square. */
export const STATUS_GLYPH_SIZE = 17;

export type StatusGlyph = (typeof ROW_STATUS_DISPLAY)[RowStatus]["glyph"];

export function statusGlyph(row: LibraryRow): { glyph: StatusGlyph; classes: string; size: number } {
  const { glyph, classes } = ROW_STATUS_DISPLAY[row.status];
  return { glyph, classes, size: STATUS_GLYPH_SIZE };
}

export function actionLabel(row: LibraryRow): string {
  return ROW_STATUS_DISPLAY[row.status].actionLabel;
}

const ROW_SUBTITLES = {
  missingRelease: "No release for platform",
  notInstalled: "Not installed",
  installed: "Installed",
  local: "Local",
} as const;

export function rowSubtitle(row: LibraryRow): string {
  const installedVersion = row.installed?.version;
  switch (row.status) {
    case "update":
      return `${installedVersion ?? ROW_SUBTITLES.installed} -> ${row.release?.version ?? ""}`.trim();
    case "installed":
      return `${ROW_SUBTITLES.installed} ${installedVersion ?? ""}`.trim();
    case "newer-local":
      return `${ROW_SUBTITLES.local} ${installedVersion ?? ""}`.trim();
    case "missing-release":
      return ROW_SUBTITLES.missingRelease;
    case "not-installed":
      return ROW_SUBTITLES.notInstalled;
  }
}

export function rowFailure(row: LibraryRow, platform: string): Failure | undefined {
  return row.status === "missing-release" ? unsupportedPlatformFailure(platform) : undefined;
}

/** A newer local version is never replaced by an older release, though its button reads "Re-install". */
export function canInstall(row: LibraryRow, platform: string): boolean {
  if (!row.release) return false;
  if (row.status !== "not-installed" && row.status !== "installed" && row.status !== "update") return false;
  return !(rowFailure(row, platform)?.blocksInstall ?? false);
}
