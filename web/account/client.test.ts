import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  apiBaseUrl,
  apiRequest,
  apiRequestBody,
  ApiRequestError,
  errorMessageFromBody,
  fetchOwnedProducts,
  fetchReleaseManifest,
  getBrowserSignInStatus,
  isNetworkFailure,
  isPreviewModeAllowed,
  loginWithPassword,
  startBrowserSignIn,
  startInstallerDownload,
} from "./client";
import { PREVIEW_ACCESS_TOKEN, previewManifest, previewProducts } from "./preview";
import type { ProductRelease } from "../bridge";
import { fixedBuildSettings, readSwitchSetting, useBuildSettings } from "./settings";
import { startTestAccountService, unreachableServiceUrl, type TestAccountService } from "../testing/testAccountService";
import { makeTestKeyPair, signedManifest, type TestKeyPair } from "../testing/testManifestKeys";

const PREVIEW_CREDENTIALS = {
  SOFTWARE_CENTER_PREVIEW_EMAIL: "demo@zelvanor.example",
  SOFTWARE_CENTER_PREVIEW_PASSWORD: "Preview-Pass 1",
};

let service: TestAccountService;
let restoreSettings: (() => void) | undefined;

function settings(values: Record<string, string | undefined>, flags: { isDevelopment?: boolean } = {}) {
  restoreSettings?.();
  restoreSettings = useBuildSettings(
    fixedBuildSettings({ SOFTWARE_CENTER_API_URL: service.url, ...values }, { isDevelopment: flags.isDevelopment ?? false }),
  );
}

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error("expected the call to fail");
}

beforeEach(async () => {
  service = await startTestAccountService();
  settings({});
});

afterEach(async () => {
  restoreSettings?.();
  restoreSettings = undefined;
  await service.close();
});

describe("build settings", () => {
  it.each([
    ["true", false, true],
    [" YES ", false, true],
    ["1", false, true],
    ["on", true, false],
    ["false", true, false],
    ["0", true, false],
    [undefined, true, true],
    [undefined, false, false],
    ["", true, true],
    ["   ", false, false],
  ] as const)("reads the switch %j in a build with development %s as %s", (value, isDevelopment, expected) => {
    settings({ SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: value }, { isDevelopment });
    expect(readSwitchSetting("SOFTWARE_CENTER_ALLOW_PREVIEW_MODE")).toBe(expected);
    expect(isPreviewModeAllowed()).toBe(expected);
  });

  it("sends requests to port 8787 of the loopback address when no base is given", () => {
    restoreSettings?.();
    restoreSettings = useBuildSettings(fixedBuildSettings({}));
    expect(apiBaseUrl()).toBe("http://127.0.0.1:8787");
    settings({ SOFTWARE_CENTER_API_URL: "" });
    expect(apiBaseUrl()).toBe("");
  });
});

describe("apiRequest", () => {
  it("returns the parsed body and headers, sending the JSON content type on GET too", async () => {
    service.route("GET /releases/manifest", { body: { ok: [1, 2] }, headers: { "X-Extra": "yes" } });
    const { body, headers } = await apiRequest("/releases/manifest");
    expect(body).toEqual({ ok: [1, 2] });
    expect(headers.get("x-extra")).toBe("yes");
    expect(service.requests[0]).toMatchObject({ method: "GET", path: "/releases/manifest", body: "" });
    expect(service.requests[0]!.headers["content-type"]).toBe("application/json");
  });

  it("lets the caller's headers win, whatever their letter case", async () => {
    service.route("POST /x", { body: {} });
    await apiRequestBody("/x", { method: "POST", headers: { "content-type": "text/plain", "X-A": "b" }, body: "{}" });
    expect(service.requests[0]!.headers["content-type"]).toBe("text/plain");
    expect(service.requests[0]!.headers["x-a"]).toBe("b");
  });

  it.each([
    [400, '{"error":"Email is not valid"}', "Email is not valid"],
    [422, '{"error":7,"message":"Password too short"}', "Password too short"],
    [409, '{"message":"Already used","error":"Taken"}', "Taken"],
    [502, "<html>Bad gateway</html>", "<html>Bad gateway</html>"],
    [503, "null", "null"],
    [418, '{"error":null}', '{"error":null}'],
    [400, '["error"]', '["error"]'],
    [500, "", "Request failed with 500"],
    [404, '{"error":""}', "Request failed with 404"],
  ])("turns status %i with body %j into an ApiRequestError saying %j", async (status, body, message) => {
    service.route("GET /me/products", { status, body });
    const error = await failureOf(apiRequest("/me/products"));
    expect(error).toBeInstanceOf(ApiRequestError);
    expect(error).toMatchObject({ name: "ApiRequestError", status, path: "/me/products", message });
    expect(isNetworkFailure(error)).toBe(false);
  });

  it("raises the parse failure of a success body that is not JSON, which is no network failure", async () => {
    service.route("GET /me/products", { body: "<html>" });
    const error = await failureOf(apiRequest("/me/products"));
    expect(error).toBeInstanceOf(SyntaxError);
    expect(isNetworkFailure(error)).toBe(false);
  });

  it("reports an unreachable service as a network failure", async () => {
    settings({ SOFTWARE_CENTER_API_URL: await unreachableServiceUrl() });
    const error = await failureOf(apiRequest("/me/products"));
    expect(error).toBeInstanceOf(TypeError);
    expect(isNetworkFailure(error)).toBe(true);
  });
});

describe("errorMessageFromBody", () => {
  it.each([
    ['{"error":"a","message":"b"}', "a"],
    ['{"error":1,"message":"b"}', "b"],
    ['{"error":{},"message":[]}', '{"error":{},"message":[]}'],
    ['"text"', '"text"'],
    ["plain words", "plain words"],
    ["", ""],
  ])("reads %j as %j", (text, expected) => {
    expect(errorMessageFromBody(text)).toBe(expected);
  });
});

describe("loginWithPassword", () => {
  it("posts the e-mail as typed and answers the service's session whole", async () => {
    const session = { accessToken: "t-1", email: "ada@example.com", displayName: "Ada", plan: { tier: 2 } };
    service.route("POST /auth/login", { body: session });
    expect(await loginWithPassword(" Ada@Example.com ", "pw")).toEqual({ session, mode: "api" });
    expect(service.requests[0]!.body).toBe('{"email":" Ada@Example.com ","password":"pw"}');
  });

  it("signs in to the preview account when the service refuses the preview credentials", async () => {
    settings({ SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true", ...PREVIEW_CREDENTIALS });
    service.route("POST /auth/login", { status: 401, body: { error: "Unknown account" } });
    expect(await loginWithPassword("Demo@Zelvanor.EXAMPLE", "Preview-Pass 1")).toEqual({
      session: { accessToken: PREVIEW_ACCESS_TOKEN, email: "Demo@Zelvanor.EXAMPLE", displayName: "Demo User" },
      mode: "preview",
    });
  });

  it("signs in to the preview account when the service cannot be reached", async () => {
    settings({
      SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "yes",
      SOFTWARE_CENTER_API_URL: await unreachableServiceUrl(),
      ...PREVIEW_CREDENTIALS,
    });
    expect((await loginWithPassword("demo@zelvanor.example", "Preview-Pass 1")).mode).toBe("preview");
  });

  it.each<[string, Record<string, string | undefined>, string, string]>([
    ["preview mode off", { ...PREVIEW_CREDENTIALS, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "false" }, "demo@zelvanor.example", "Preview-Pass 1"],
    ["a wrong password", { ...PREVIEW_CREDENTIALS, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true" }, "demo@zelvanor.example", "preview-pass 1"],
    ["a password with a space added", { ...PREVIEW_CREDENTIALS, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true" }, "demo@zelvanor.example", "Preview-Pass 1 "],
    ["no preview password set", { SOFTWARE_CENTER_PREVIEW_EMAIL: "demo@zelvanor.example", SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true" }, "demo@zelvanor.example", ""],
  ])("raises the service's refusal with %s", async (_, values, email, password) => {
    settings(values);
    service.route("POST /auth/login", { status: 401, body: { error: "Wrong e-mail or password" } });
    const error = await failureOf(loginWithPassword(email, password));
    expect(error).toMatchObject({ name: "ApiRequestError", status: 401, message: "Wrong e-mail or password", path: "/auth/login" });
  });
});

describe("browser sign-in requests", () => {
  it("starts a flow with the e-mail trimmed and answers the flow as received", async () => {
    const flow = { flowId: "f1", pollToken: "p1", authorizeUrl: "https://shop.example/a", expiresAt: "2026-01-01T00:10:00Z", extra: 1 };
    service.route("POST /auth/shopify/start", { body: flow });
    expect(await startBrowserSignIn("  ada@example.com \n")).toEqual(flow);
    expect(service.requests[0]!.body).toBe('{"email":"ada@example.com"}');
  });

  it.each([
    [200, { status: "pending" }, { status: "pending" }],
    [200, { status: "authenticated", session: { accessToken: "a", email: "e", displayName: "d" } }, { status: "authenticated", session: { accessToken: "a", email: "e", displayName: "d" } }],
    [404, { error: "No such flow" }, { status: "not_found" }],
    [410, { error: "Gone" }, { status: "expired" }],
    [400, { error: "The shop refused the sign-in" }, { status: "failed", error: "The shop refused the sign-in" }],
    [400, "", { status: "failed", error: "Request failed with 400" }],
  ])("maps status %i with body %j to %j", async (status, body, expected) => {
    service.route("POST /auth/shopify/status", { status, body });
    expect(await getBrowserSignInStatus("f1", "p1")).toEqual(expected);
    expect(service.requests[0]!.body).toBe('{"flowId":"f1","pollToken":"p1"}');
  });

  it("raises other statuses and network failures", async () => {
    service.route("POST /auth/shopify/status", { status: 500, body: { error: "Broken" } });
    expect(await failureOf(getBrowserSignInStatus("f", "p"))).toMatchObject({ status: 500, message: "Broken" });
    settings({ SOFTWARE_CENTER_API_URL: await unreachableServiceUrl() });
    expect(isNetworkFailure(await failureOf(getBrowserSignInStatus("f", "p")))).toBe(true);
  });
});

describe("fetchReleaseManifest", () => {
  let key: TestKeyPair;
  const document = { schemaVersion: 1, generatedAt: "2026-05-12", products: [], releases: [] };

  beforeAll(() => {
    key = makeTestKeyPair();
  });

  function shippedTrust(values: Record<string, string> = {}) {
    settings({
      SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: "true",
      SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST: "false",
      SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: key.publicKeyPem,
      ...values,
    });
  }

  it("checks a manifest marked remote and answers it with its source and its text exactly as sent", async () => {
    shippedTrust();
    const manifest = signedManifest(document, key.privateKey);
    // White space and member order are not covered by the signature; the kept text must still be the one received.
    const sent = `{ "signature": ${JSON.stringify(manifest.signature)},\n  ${JSON.stringify(document).slice(1)}`;
    service.route("GET /releases/manifest", { body: sent, headers: { "X-Software-Center-Manifest-Source": "remote" } });
    expect(await fetchReleaseManifest()).toEqual({ manifest, mode: "api", source: "remote", text: sent });
    expect(service.requests[0]!.headers.authorization).toBeUndefined();
  });

  it.each([
    ["remote", "release manifest signature is required"],
    ["Remote", null],
    ["local", null],
    [undefined, null],
  ])("with the source header %j refuses an unsigned manifest with %j", async (header, refusal) => {
    shippedTrust();
    service.route("GET /releases/manifest", {
      body: document,
      headers: header === undefined ? {} : { "X-Software-Center-Manifest-Source": header },
    });
    const result = fetchReleaseManifest();
    if (refusal) await expect(result).rejects.toThrow(refusal);
    else expect(await result).toEqual({ manifest: document, mode: "api", source: "local", text: JSON.stringify(document) });
  });

  it("does not fall back to the preview manifest on a trust failure or an HTTP error", async () => {
    shippedTrust({ SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true" });
    service.route("GET /releases/manifest", { body: document, headers: { "X-Software-Center-Manifest-Source": "remote" } });
    await expect(fetchReleaseManifest()).rejects.toThrow("release manifest signature is required");
    service.route("GET /releases/manifest", { status: 503, body: { error: "Down for maintenance" } });
    await expect(fetchReleaseManifest()).rejects.toMatchObject({ status: 503, message: "Down for maintenance" });
  });

  it("answers the preview manifest for an unreachable service only when preview mode is allowed", async () => {
    const url = await unreachableServiceUrl();
    settings({ SOFTWARE_CENTER_API_URL: url, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "false" });
    expect(isNetworkFailure(await failureOf(fetchReleaseManifest()))).toBe(true);
    settings({ SOFTWARE_CENTER_API_URL: url, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true" });
    expect(await fetchReleaseManifest()).toEqual({ manifest: previewManifest(), mode: "preview", source: "preview" });
  });
});

describe("fetchOwnedProducts", () => {
  const products = [{ id: "ostrel", name: "Ostrel" }];

  it("asks with the bearer token and answers the account's products", async () => {
    service.route("GET /me/products", { body: { products, total: 1 } });
    expect(await fetchOwnedProducts("tok-9")).toEqual({ products, mode: "api" });
    expect(service.requests[0]!.headers.authorization).toBe("Bearer tok-9");
  });

  it("reads an answer without a product list as no products", async () => {
    service.route("GET /me/products", { body: {} });
    expect(await fetchOwnedProducts("tok")).toEqual({ products: [], mode: "api" });
  });

  it("answers the preview products for the preview token without a request when preview mode is allowed", async () => {
    settings({ SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "1" });
    expect(await fetchOwnedProducts(PREVIEW_ACCESS_TOKEN)).toEqual({ products: previewProducts(), mode: "preview" });
    expect(service.requests).toHaveLength(0);
  });

  it("sends the preview token to the service when preview mode is not allowed", async () => {
    settings({ SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "no" });
    service.route("GET /me/products", { status: 401, body: { error: "Unknown token" } });
    await expect(fetchOwnedProducts(PREVIEW_ACCESS_TOKEN)).rejects.toMatchObject({ status: 401 });
    expect(service.requests[0]!.headers.authorization).toBe(`Bearer ${PREVIEW_ACCESS_TOKEN}`);
  });

  it("answers the preview products for an unreachable service only when preview mode is allowed", async () => {
    const url = await unreachableServiceUrl();
    settings({ SOFTWARE_CENTER_API_URL: url, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "false" });
    expect(isNetworkFailure(await failureOf(fetchOwnedProducts("tok")))).toBe(true);
    settings({ SOFTWARE_CENTER_API_URL: url, SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true" });
    expect(await fetchOwnedProducts("tok")).toEqual({ products: previewProducts(), mode: "preview" });
  });

  it("raises a refusal even when preview mode is allowed", async () => {
    settings({ SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true" });
    service.route("GET /me/products", { status: 403, body: { error: "No products" } });
    await expect(fetchOwnedProducts("tok")).rejects.toMatchObject({ status: 403, path: "/me/products" });
  });
});

describe("startInstallerDownload", () => {
  it("posts the release's product, platform, channel and version in that order, with the bearer token", async () => {
    const release = {
      version: "1.0.13",
      url: "https://downloads.example/o.pkg",
      channel: "stable",
      platform: "macos-universal",
      productId: "ostrel",
      sha256: "ab",
    } as ProductRelease;
    service.route("POST /downloads/start", { body: { downloadUrl: "https://cdn.example/o.pkg?sig=1" } });
    expect(await startInstallerDownload("tok", release)).toEqual({ downloadUrl: "https://cdn.example/o.pkg?sig=1" });
    expect(service.requests[0]!.body).toBe(
      '{"productId":"ostrel","platform":"macos-universal","channel":"stable","version":"1.0.13"}',
    );
    expect(service.requests[0]!.headers.authorization).toBe("Bearer tok");
  });

  it("raises the service's refusal with its words", async () => {
    service.route("POST /downloads/start", { status: 429, body: { error: "Too many downloads today" } });
    await expect(startInstallerDownload("tok", { productId: "x" } as ProductRelease)).rejects.toMatchObject({
      status: 429,
      message: "Too many downloads today",
      path: "/downloads/start",
    });
  });
});

describe("preview catalogue", () => {
  it("lists the four products in order, each with macOS and Windows targets and known releases", () => {
    const manifest = previewManifest();
    expect(manifest.products.map((product) => product.id)).toEqual(["ostrel", "quivet", "dunmere", "halvern"]);
    expect(previewProducts()).toEqual(manifest.products);
    for (const product of manifest.products) {
      expect(product.installTargets?.map((target) => target.platform)).toEqual(["macos-universal", "windows-x64"]);
    }
    const ids = new Set(manifest.products.map((product) => product.id));
    for (const release of manifest.releases) {
      expect(ids.has(release.productId)).toBe(true);
      expect(release.sha256).toMatch(/^[0-9a-f]{64}$/);
      expect(release.installerKind).toBe(release.platform === "windows-x64" ? "exe" : "pkg");
    }
    expect(manifest.releases.filter((release) => release.platform === "windows-x64").length).toBeGreaterThanOrEqual(2);
  });

  it("hands out copies that callers cannot change", () => {
    previewManifest().products[0]!.name = "changed";
    expect(previewManifest().products[0]!.name).toBe("Ostrel");
  });
});
