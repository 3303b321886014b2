// The page's content security policy. The build writes it into index.html as
// the first element of <head>, so it governs every script, style and request
// of the page. The page loads scripts, styles, fonts and images from its own
// origin only, talks to the account service only, and may hold no frames,
// plug-in objects or workers: frames that are not the Hub's page never come
// to exist in the window. The support log leaves through a blob: address on an
// <a download>, which is a download, not a request this policy governs.
// Loaded by the build configuration too, hence the file extension.
import { DEFAULT_API_BASE } from "./account/apiBase.ts";

/** The account service's origin, from the page's build setting SOFTWARE_CENTER_API_URL. */
export function accountServiceOrigin(apiBaseUrl: string | undefined): string {
  const text = apiBaseUrl ?? DEFAULT_API_BASE;
  let url: URL | undefined;
  try {
    url = new URL(text);
  } catch {
    url = undefined;
  }
  if (!url || (url.protocol !== "https:" && url.protocol !== "http:")) {
    throw new Error(`SOFTWARE_CENTER_API_URL must be an absolute http or https address, not ${JSON.stringify(text)}`);
  }
  return url.origin;
}

/**
 * Automation builds (HUB_TEST_HOOKS=true) may also reach services on the
 * loopback address: end-to-end tests start the account service on a free port
 * and point the page at it (see ui/testSettings.ts).
 */
export const TEST_BUILD_CONNECT_SOURCES = ["http://127.0.0.1:*"];

export function contentSecurityPolicy(apiBaseUrl: string | undefined, extraConnectSources: string[] = []): string {
  return [
    // Everything not named below (frames, objects, workers, media, manifests) falls back to this.
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self'",
    "font-src 'self'",
    "img-src 'self'",
    `connect-src ${[accountServiceOrigin(apiBaseUrl), ...extraConnectSources].join(" ")}`,
    // These two do not fall back to default-src.
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}
