// The library kept for use without a connection: what the last successful load
// received, written down so the Hub can show it when the account service cannot
// be reached. The kept manifest is trusted no more than a fetched one: its
// signature is checked again at every use, whatever the kept entry says of it.

import type { OfflineLibraryEntry, Product } from "../bridge";
import { isNetworkFailure } from "./client";
import {
  buildManifestTrustSettings,
  checkManifestTrust,
  type ManifestTrustSettings,
} from "./manifestTrust";
import type { ReleaseManifest } from "./records";

export interface KeptLibrary {
  manifest: ReleaseManifest;
  products: Product[];
  /** When the kept library was loaded from the account service (ISO time). */
  savedAt: string;
  remote: boolean;
}

function sameAccount(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

/** Only a load that got no answer at all falls back to the kept library: refusals and trust failures stand. */
export function isServiceUnreachable(error: unknown): boolean {
  return isNetworkFailure(error);
}

export function offlineEntry(
  account: string,
  savedAt: Date,
  manifestText: string,
  remote: boolean,
  products: Product[],
): OfflineLibraryEntry {
  return { account, savedAt: savedAt.toISOString(), manifestText, remote, products };
}

function isEntry(value: unknown): value is OfflineLibraryEntry {
  if (typeof value !== "object" || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.account === "string" &&
    typeof entry.savedAt === "string" &&
    typeof entry.manifestText === "string" &&
    Array.isArray(entry.products)
  );
}

/**
 * The kept library of `account`, or null when there is none for it (another
 * account's, or a malformed entry). Raises the usual refusal when the kept
 * manifest does not carry a valid signature: signatures are required here even
 * where the build would let an unsigned manifest through online.
 */
export async function restoreKeptLibrary(
  entry: unknown,
  account: string,
  settings: ManifestTrustSettings = buildManifestTrustSettings(),
): Promise<KeptLibrary | null> {
  if (!isEntry(entry) || !sameAccount(entry.account, account)) return null;
  let manifest: ReleaseManifest;
  try {
    manifest = JSON.parse(entry.manifestText) as ReleaseManifest;
  } catch {
    return null;
  }
  if (typeof manifest !== "object" || manifest === null) return null;
  await checkManifestTrust(manifest, "remote", {
    ...settings,
    requireSignedManifest: "true",
    allowUnsignedRemoteManifest: "false",
  });
  return { manifest, products: entry.products, savedAt: entry.savedAt, remote: entry.remote === true };
}
