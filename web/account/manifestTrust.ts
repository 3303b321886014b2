// Trust in the release manifest. The installer check trusts the SHA-256 that
// the manifest gives, so a manifest that the service marks as remote must carry
// an RSA signature over its canonical JSON text, made by the key built into the
// page. Pure logic over a parsed document and the build settings.

import { decodeBase64 } from "./base64";
import { canonicalJson } from "./canonicalJson";
import type { ManifestSource, ReleaseManifest } from "./records";
import { buildSettings, readSetting } from "./settings";

export const MANIFEST_SIGNATURE_ALGORITHM = "RSASSA-PKCS1-v1_5-SHA256";
export const DEFAULT_MANIFEST_KEY_ID = "production";

/** The refusals; their words are how a failed library load is recognised as a trust failure. */
export const MANIFEST_REFUSALS = {
  signatureRequired: "release manifest signature is required",
  publicKeyRequired: "release manifest public verification key is required",
  verificationFailed: "release manifest signature verification failed",
} as const;

const PEM_BEGIN = "-----BEGIN PUBLIC KEY-----";
const PEM_END = "-----END PUBLIC KEY-----";

export interface ManifestPublicKey {
  keyId: string;
  pem: string;
}

export type SettingValue = string | boolean | undefined;

export interface ManifestTrustSettings {
  isProduction: boolean;
  requireSignedManifest?: SettingValue;
  allowUnsignedRemoteManifest?: SettingValue;
  publicKeyId?: string;
  publicKeyPem?: string;
}

/** The trust settings of this build, read now. */
export function buildManifestTrustSettings(): ManifestTrustSettings {
  return {
    isProduction: buildSettings().isProduction,
    requireSignedManifest: readSetting("SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST"),
    allowUnsignedRemoteManifest: readSetting("SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST"),
    publicKeyId: readSetting("SOFTWARE_CENTER_MANIFEST_KEY_ID"),
    publicKeyPem: readSetting("SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM"),
  };
}

/** Only the exact word "true" (any letter case, not trimmed) is on. */
export function readBooleanSetting(value: SettingValue | null): boolean {
  if (typeof value === "boolean") return value;
  return typeof value === "string" && value.toLowerCase() === "true";
}

export function isSignatureRequired(settings: ManifestTrustSettings): boolean {
  if (readBooleanSetting(settings.allowUnsignedRemoteManifest)) return false;
  if (settings.requireSignedManifest === undefined || settings.requireSignedManifest === null) {
    return settings.isProduction;
  }
  return readBooleanSetting(settings.requireSignedManifest);
}

export function manifestPublicKeys(settings: ManifestTrustSettings): ManifestPublicKey[] {
  // A key given on one line carries "\n" sequences in place of its line breaks.
  const pem = (settings.publicKeyPem ?? "").replaceAll("\\n", "\n").trim();
  if (pem === "") return [];
  const keyId = settings.publicKeyId?.trim() || DEFAULT_MANIFEST_KEY_ID;
  return [{ keyId, pem }];
}

export function decodePemPublicKey(pem: string): Uint8Array {
  const body = pem.replaceAll(PEM_BEGIN, "").replaceAll(PEM_END, "").replace(/\s/g, "");
  return decodeBase64(body);
}

/** The text the service signs: the manifest without its top-level signature, in canonical form. */
export function manifestSigningText(manifest: ReleaseManifest | Record<string, unknown>): string {
  const { signature: _signature, ...signed } = manifest as Record<string, unknown>;
  return canonicalJson(signed);
}

function hasSignature(manifest: ReleaseManifest): boolean {
  // A body that is not an object at all has no signature either.
  const signature = (manifest as { signature?: unknown } | null)?.signature;
  if (signature === undefined || signature === null || signature === "") return false;
  return !(typeof signature === "object" && Object.keys(signature).length === 0);
}

/** Answers whether the signature verifies with the named key; never raises. */
export async function verifyManifestSignature(
  manifest: ReleaseManifest,
  publicKeys: ManifestPublicKey[],
): Promise<boolean> {
  try {
    const signature = manifest?.signature;
    if (!signature || signature.algorithm !== MANIFEST_SIGNATURE_ALGORITHM) return false;
    const key = publicKeys.find((candidate) => candidate.keyId === signature.keyId);
    if (!key) return false;
    const algorithm = { name: "RSASSA-PKCS1-v1_5", hash: "SHA-256" };
    const cryptoKey = await crypto.subtle.importKey(
      "spki",
      decodePemPublicKey(key.pem) as Uint8Array<ArrayBuffer>,
      algorithm,
      false,
      ["verify"],
    );
    const signatureBytes = decodeBase64(signature.value) as Uint8Array<ArrayBuffer>;
    const signedBytes = new TextEncoder().encode(manifestSigningText(manifest));
    return await crypto.subtle.verify(algorithm, cryptoKey, signatureBytes, signedBytes);
  } catch {
    return false;
  }
}

export async function enforceManifestSignature(
  manifest: ReleaseManifest,
  options: { requireSignature: boolean; publicKeys: ManifestPublicKey[] },
): Promise<void> {
  if (!options.requireSignature) return;
  if (!hasSignature(manifest)) throw new Error(MANIFEST_REFUSALS.signatureRequired);
  if (options.publicKeys.length === 0) throw new Error(MANIFEST_REFUSALS.publicKeyRequired);
  if (!(await verifyManifestSignature(manifest, options.publicKeys))) {
    throw new Error(MANIFEST_REFUSALS.verificationFailed);
  }
}

/** Checks a remote manifest and raises on refusal; local and preview manifests pass unchecked. */
export async function checkManifestTrust(
  manifest: ReleaseManifest,
  source: ManifestSource,
  settings: ManifestTrustSettings = buildManifestTrustSettings(),
): Promise<void> {
  if (source !== "remote") return;
  await enforceManifestSignature(manifest, {
    requireSignature: isSignatureRequired(settings),
    publicKeys: manifestPublicKeys(settings),
  });
}
