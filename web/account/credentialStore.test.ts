import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeWindow } from "../bridge/fakeShell";
import { defaultSessionStore } from "../ui/controller/deps";
import { credentialSessionStore } from "./credentialStore";
import { forgetSession, loadStoredSession, storeSession, useSessionStore } from "./sessionStore";

afterEach(removeWindow);

const SESSION = { accessToken: "tok-9", email: "ada@example.com", displayName: "Ada" };

/** A credential store kept by the fake host, one secret per entry. */
function hostWithCredentials(options: { refuseWrites?: string } = {}) {
  const entries = new Map<string, string>();
  const shell = installFakeShell({
    "plugin:credentials|get": ({ entry }) => entries.get(String(entry)) ?? null,
    "plugin:credentials|set": ({ entry, secret }) => {
      if (options.refuseWrites) return Promise.reject(options.refuseWrites);
      entries.set(String(entry), String(secret));
      return null;
    },
    "plugin:credentials|delete": ({ entry }) => {
      entries.delete(String(entry));
      return null;
    },
  });
  return { shell, entries };
}

describe("credentialSessionStore", () => {
  it("keeps the session in the host's credential store under its entry name", async () => {
    const { shell, entries } = hostWithCredentials();
    const restore = useSessionStore(defaultSessionStore());
    try {
      await expect(loadStoredSession()).resolves.toBeNull();
      await storeSession(SESSION);
      expect(JSON.parse(entries.get("zv-software-center-session") ?? "")).toEqual(SESSION);
      await expect(loadStoredSession()).resolves.toEqual(SESSION);
      await forgetSession();
      expect(entries.size).toBe(0);
    } finally {
      restore();
    }
    expect(shell.calls.map((call) => call.cmd)).toEqual([
      "plugin:credentials|get",
      "plugin:credentials|set",
      "plugin:credentials|get",
      "plugin:credentials|delete",
    ]);
    expect(shell.calls[1]?.args).toEqual({ entry: "zv-software-center-session", secret: JSON.stringify(SESSION) });
  });

  it("turns a refused write into an error that carries the host's text", async () => {
    hostWithCredentials({ refuseWrites: "No Secret Service is reachable" });
    await expect(credentialSessionStore().write("{}")).rejects.toThrow(new Error("No Secret Service is reachable"));
  });

  it("reads a missing entry as no session", async () => {
    hostWithCredentials();
    await expect(credentialSessionStore().read()).resolves.toBeNull();
  });
});
