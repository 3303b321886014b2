// Records that cross the command bridge, as plain objects parsed from JSON with
// camelCase members. The page keeps them exactly as received and hands catalogue
// records to the native commands unchanged; nothing here validates them.

export type PlatformId = "macos-universal" | "windows-x64";
export type ReleaseChannel = "stable" | "beta";
export type ProductFormat = "VST3" | "AU" | "Standalone";
export type InstallerKind = "pkg" | "exe";

/** How a product lands on one platform. Only the native scan reads it. */
export interface ProductInstallTarget {
  platform: PlatformId;
  /** File name of the installed bundle, e.g. "Ostrel.vst3". */
  bundleName: string;
  formats: ProductFormat[];
  windowsVst3Path?: string | null;
  macosVst3Path?: string | null;
  macosAuPath?: string | null;
  /** Carried by catalogue targets for people; neither half reads it. */
  installerKind?: InstallerKind;
}

/** One product of the catalogue. */
export interface Product {
  /** Stable lower-case identifier, e.g. "ostrel". */
  id: string;
  name: string;
  /** Category shown above the name, e.g. "Audio Effect". */
  type: string;
  tagline: string;
  /** CSS colour such as "#d6a743". */
  accent: string;
  /** Formats for display, in the order to show them. */
  formats: ProductFormat[];
  /**
   * Every product of the release manifest carries its targets; the account's
   * product list need not, since the page never reads them.
   */
  installTargets?: ProductInstallTarget[];
}

/** One downloadable installer. */
export interface ProductRelease {
  productId: string;
  /** Dotted decimal version, e.g. "1.0.13". */
  version: string;
  channel: ReleaseChannel;
  platform: PlatformId;
  url: string;
  /** 64 hexadecimal digits. */
  sha256: string;
  sizeBytes: number;
  sizeLabel?: string | null;
  /** Year-month-day, e.g. "2026-05-12". */
  releaseDate: string;
  minOs: string;
  installerKind: InstallerKind;
  notes: string[];
}

/**
 * The scan's answer for one product. The sample answers used outside the
 * native host leave out `version`, `path` and `format`; absent means null.
 */
export interface InstalledProduct {
  productId: string;
  installed: boolean;
  /** May be an empty text when the bundle carries an empty version. */
  version?: string | null;
  path?: string | null;
  format?: ProductFormat | null;
  problems: string[];
}

/** The answer of the installer download. */
export interface DownloadResult {
  /** Full path of the stored installer file; handed to `launchInstaller`. */
  path: string;
  sha256: string;
  sizeBytes: number;
}

/** One report of a running installer download. */
export interface InstallerDownloadEvent {
  event: "started" | "progress" | "verifying" | "reused";
  data: { receivedBytes: number; totalBytes: number | null; resumedFrom: number };
}

/** The library of the last successful load, kept for use without a connection. */
export interface OfflineLibraryEntry {
  account: string;
  /** ISO date and time of the load. */
  savedAt: string;
  /** The manifest exactly as received, so its signature can be checked again. */
  manifestText: string;
  remote: boolean;
  products: Product[];
}
