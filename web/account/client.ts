// The account service client: every request the page makes to the account
// service goes through here. Answers outside 200 to 299 become ApiRequestError
// values; when preview mode is allowed, the built-in preview catalogue stands in
// for data that could not be fetched.

import { DEFAULT_API_BASE } from "./apiBase";
import { checkManifestTrust } from "./manifestTrust";
import { PREVIEW_ACCESS_TOKEN, previewManifest, previewProducts } from "./preview";
import type {
  LoadMode,
  ManifestSource,
  ReleaseManifest,
  Session,
} from "./records";
import type { Product, ProductRelease } from "../bridge";
import { readSetting, readSwitchSetting } from "./settings";

export { DEFAULT_API_BASE };

export const MANIFEST_SOURCE_HEADER = "X-Software-Center-Manifest-Source";

export const PREVIEW_DISPLAY_NAME = "Demo User";

export class ApiRequestError extends Error {
  override readonly name = "ApiRequestError";
  readonly status: number;
  readonly path: string;

  constructor(status: number, message: string, path: string) {
    super(message || `Request failed with ${status}`);
    this.status = status;
    this.path = path;
  }
}

export function isApiRequestError(error: unknown): error is ApiRequestError {
  return (
    error instanceof ApiRequestError ||
    (typeof error === "object" &&
      error !== null &&
      (error as { name?: unknown }).name === "ApiRequestError" &&
      typeof (error as { status?: unknown }).status === "number")
  );
}

/** The base address, read at each request. A given value is used as it stands, even empty. */
export function apiBaseUrl(): string {
  return readSetting("SOFTWARE_CENTER_API_URL") ?? DEFAULT_API_BASE;
}

export function isPreviewModeAllowed(): boolean {
  return readSwitchSetting("SOFTWARE_CENTER_ALLOW_PREVIEW_MODE");
}

export interface ApiRequestOptions {
  method?: string;
  headers?: Record<string, string>;
  /** The request body, a JSON object already written as text. */
  body?: string;
}

export interface ApiResponse<T = unknown> {
  body: T;
  headers: Headers;
  /** The body exactly as received. */
  text: string;
}

export async function apiRequest<T = unknown>(
  path: string,
  options: ApiRequestOptions = {},
): Promise<ApiResponse<T>> {
  // The caller's headers win over the JSON content type, whatever their letter case.
  const headers = new Headers({ "Content-Type": "application/json" });
  for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);
  const response = await fetch(`${apiBaseUrl()}${path}`, {
    method: options.method ?? "GET",
    headers,
    body: options.body,
  });
  if (response.status < 200 || response.status > 299) {
    const text = await response.text();
    throw new ApiRequestError(response.status, errorMessageFromBody(text), path);
  }
  // A success body that is not JSON fails here, as it is: no fallback applies.
  const text = await response.text();
  const body = JSON.parse(text) as T;
  return { body, headers: response.headers, text };
}

export async function apiRequestBody<T = unknown>(
  path: string,
  options: ApiRequestOptions = {},
): Promise<T> {
  return (await apiRequest<T>(path, options)).body;
}

/** The service words its failures for users in `error` (or `message`); anything else is shown raw. */
export function errorMessageFromBody(text: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text;
  }
  if (typeof parsed === "object" && parsed !== null) {
    const { error, message } = parsed as { error?: unknown; message?: unknown };
    if (typeof error === "string") return error;
    if (typeof message === "string") return message;
  }
  return text;
}

export function bearerHeaders(accessToken: string): Record<string, string> {
  return { Authorization: `Bearer ${accessToken}` };
}

/** True when the request got no HTTP answer at all: fetch reports that as a TypeError. */
export function isNetworkFailure(error: unknown): boolean {
  return error instanceof TypeError;
}

function postJson(body: Record<string, unknown>, headers?: Record<string, string>): ApiRequestOptions {
  return { method: "POST", headers, body: JSON.stringify(body) };
}

export interface LoginResult {
  session: Session;
  mode: LoadMode;
}

function matchesPreviewCredentials(email: string, password: string): boolean {
  const previewEmail = readSetting("SOFTWARE_CENTER_PREVIEW_EMAIL");
  const previewPassword = readSetting("SOFTWARE_CENTER_PREVIEW_PASSWORD");
  if (previewEmail === undefined || previewPassword === undefined) return false;
  return email.toLowerCase() === previewEmail && password === previewPassword;
}

export function previewSession(email: string): Session {
  return { accessToken: PREVIEW_ACCESS_TOKEN, email, displayName: PREVIEW_DISPLAY_NAME };
}

export async function loginWithPassword(email: string, password: string): Promise<LoginResult> {
  try {
    const session = await apiRequestBody<Session>("/auth/login", postJson({ email, password }));
    return { session, mode: "api" };
  } catch (error) {
    if (isPreviewModeAllowed() && matchesPreviewCredentials(email, password)) {
      return { session: previewSession(email), mode: "preview" };
    }
    throw error;
  }
}

export interface BrowserSignInFlow {
  flowId: string;
  pollToken: string;
  authorizeUrl: string;
  expiresAt: string;
  [member: string]: unknown;
}

export type BrowserSignInState = "authenticated" | "pending" | "expired" | "not_found" | "failed";

export interface BrowserSignInStatus {
  status: BrowserSignInState | (string & {});
  session?: Session;
  error?: string;
  [member: string]: unknown;
}

export async function startBrowserSignIn(email: string): Promise<BrowserSignInFlow> {
  return apiRequestBody<BrowserSignInFlow>("/auth/shopify/start", postJson({ email: email.trim() }));
}

export async function getBrowserSignInStatus(
  flowId: string,
  pollToken: string,
): Promise<BrowserSignInStatus> {
  try {
    return await apiRequestBody<BrowserSignInStatus>(
      "/auth/shopify/status",
      postJson({ flowId, pollToken }),
    );
  } catch (error) {
    if (isApiRequestError(error)) {
      if (error.status === 404) return { status: "not_found" };
      if (error.status === 410) return { status: "expired" };
      if (error.status === 400) return { status: "failed", error: error.message };
    }
    throw error;
  }
}

export interface ManifestResult {
  manifest: ReleaseManifest;
  mode: LoadMode;
  source: ManifestSource;
  /** The manifest exactly as the account service sent it; absent for the built-in preview. */
  text?: string;
}

export async function fetchReleaseManifest(): Promise<ManifestResult> {
  try {
    const { body, headers, text } = await apiRequest<ReleaseManifest>("/releases/manifest");
    // Only the exact word marks a remote manifest; anything else is the service's own local copy.
    const source: ManifestSource = headers.get(MANIFEST_SOURCE_HEADER) === "remote" ? "remote" : "local";
    await checkManifestTrust(body, source);
    return { manifest: body, mode: "api", source, text };
  } catch (error) {
    if (isNetworkFailure(error) && isPreviewModeAllowed()) {
      return { manifest: previewManifest(), mode: "preview", source: "preview" };
    }
    throw error;
  }
}

export interface OwnedProductsResult {
  products: Product[];
  mode: LoadMode;
}

export async function fetchOwnedProducts(accessToken: string): Promise<OwnedProductsResult> {
  if (accessToken === PREVIEW_ACCESS_TOKEN && isPreviewModeAllowed()) {
    return { products: previewProducts(), mode: "preview" };
  }
  try {
    const body = await apiRequestBody<{ products?: Product[] }>("/me/products", {
      headers: bearerHeaders(accessToken),
    });
    // An answer without a product list is read as an account without products.
    return { products: Array.isArray(body?.products) ? body.products : [], mode: "api" };
  } catch (error) {
    if (isNetworkFailure(error) && isPreviewModeAllowed()) {
      return { products: previewProducts(), mode: "preview" };
    }
    throw error;
  }
}

export interface DownloadStart {
  downloadUrl?: string;
  [member: string]: unknown;
}

export async function startInstallerDownload(
  accessToken: string,
  release: ProductRelease,
): Promise<DownloadStart> {
  const { productId, platform, channel, version } = release;
  return apiRequestBody<DownloadStart>(
    "/downloads/start",
    postJson({ productId, platform, channel, version }, bearerHeaders(accessToken)),
  );
}
