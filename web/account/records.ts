// The records of the account service: the release manifest and the session.
// The catalogue records it carries are the bridge's (import them from "bridge").

import type { Product, ProductRelease } from "../bridge";

export interface ManifestSignature {
  algorithm: string;
  keyId: string;
  value: string;
}

export interface ReleaseManifest {
  schemaVersion: number;
  generatedAt: string;
  products: Product[];
  releases: ProductRelease[];
  signature?: ManifestSignature | null;
  [member: string]: unknown;
}

/** The signed-in session; members beyond the three named ones are kept as received. */
export interface Session {
  accessToken: string;
  email: string;
  displayName: string;
  [member: string]: unknown;
}

/** Where library data came from: the account service or the built-in preview catalogue. */
export type LoadMode = "api" | "preview";

/** "remote" and "local" manifests come from the service; "preview" is built in. */
export type ManifestSource = "remote" | "local" | "preview";
