// RSA-3072 key pairs made for the tests, and a signer that signs a manifest the
// way the account service does: the canonical text without the signature.

import { generateKeyPairSync, sign, type KeyObject } from "node:crypto";
import { manifestSigningText } from "../account/manifestTrust";
import type { ReleaseManifest } from "../account/records";

export interface TestKeyPair {
  privateKey: KeyObject;
  publicKeyPem: string;
}

export function makeTestKeyPair(): TestKeyPair {
  const { privateKey, publicKey } = generateKeyPairSync("rsa", { modulusLength: 3072 });
  return { privateKey, publicKeyPem: publicKey.export({ type: "spki", format: "pem" }).toString() };
}

export function signatureOf(document: unknown, privateKey: KeyObject): string {
  const text = manifestSigningText(document as ReleaseManifest);
  return sign("sha256", Buffer.from(text, "utf8"), privateKey).toString("base64");
}

export function signedManifest<T extends object>(document: T, privateKey: KeyObject, keyId = "production") {
  return {
    ...document,
    signature: { algorithm: "RSASSA-PKCS1-v1_5-SHA256", keyId, value: signatureOf(document, privateKey) },
  };
}
