// The account and catalogue client: the account service, sign-in and the stored
// session, trust in the release manifest, the library model and the failures.
export * from "./records";
export * from "./settings";
export * from "./client";
export { PREVIEW_ACCESS_TOKEN, previewManifest, previewProducts } from "./preview";
export * from "./sessionStore";
export * from "./credentialStore";
export * from "./signIn";
export { canonicalJson, type JsonValue } from "./canonicalJson";
export { decodeBase64 } from "./base64";
export * from "./manifestTrust";
export * from "./library";
export * from "./failures";
export * from "./offlineLibrary";
