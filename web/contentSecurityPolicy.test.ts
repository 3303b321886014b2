import { describe, expect, it } from "vitest";
import { DEFAULT_API_BASE } from "./account/client";
import { TEST_BUILD_CONNECT_SOURCES, accountServiceOrigin, contentSecurityPolicy } from "./contentSecurityPolicy";

describe("contentSecurityPolicy", () => {
  it("allows the page's own origin for its files and the account service for requests, and nothing else", () => {
    expect(contentSecurityPolicy("https://api.zelvanor.example/v1/")).toBe(
      "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self'; " +
        "connect-src https://api.zelvanor.example; base-uri 'none'; form-action 'none'",
    );
  });

  it("lets an automation build also reach loopback services, for tests that start their own", () => {
    expect(contentSecurityPolicy("https://api.zelvanor.example", TEST_BUILD_CONNECT_SOURCES)).toContain(
      "connect-src https://api.zelvanor.example http://127.0.0.1:*;",
    );
  });

  it.each([
    ["https://api.zelvanor.example:8443/base?x=1", "https://api.zelvanor.example:8443"],
    ["http://127.0.0.1:8787", "http://127.0.0.1:8787"],
    ["HTTPS://API.Zelvanor.example", "https://api.zelvanor.example"],
    [undefined, new URL(DEFAULT_API_BASE).origin],
  ])("reads the account service %j as the origin %s", (setting, origin) => {
    expect(accountServiceOrigin(setting)).toBe(origin);
  });

  it.each(["", "/api", "api.zelvanor.example", "ftp://files.example", "javascript:alert(1)"])(
    "refuses to build with the account service %j",
    (setting) => {
      expect(() => contentSecurityPolicy(setting)).toThrow(
        `SOFTWARE_CENTER_API_URL must be an absolute http or https address, not ${JSON.stringify(setting)}`,
      );
    },
  );
});
