// The stored session inside the native host: one entry of the system's
// per-user credential store, reached through the host's credentials commands.
// The host answers null when no entry exists or when no credential service can
// be reached (it reports the reason on its own standard error), so reading
// never fails for those; a write that the store refuses rejects with its text.

import { invokeCommand, type InvokeArgs } from "../bridge";
import { SESSION_ENTRY_NAME, type SessionStore } from "./sessionStore";

export const CREDENTIAL_COMMANDS = {
  get: "plugin:credentials|get",
  set: "plugin:credentials|set",
  delete: "plugin:credentials|delete",
} as const;

export type CredentialInvoke = <T>(cmd: string, args: InvokeArgs) => Promise<T>;

/** A refusal arrives as a bare text; callers get an error value that carries it. */
function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === "string" ? reason : String(reason));
}

export function credentialSessionStore(
  invoke: CredentialInvoke = invokeCommand,
  entry: string = SESSION_ENTRY_NAME,
): SessionStore {
  return {
    async read() {
      const value = await invoke<unknown>(CREDENTIAL_COMMANDS.get, { entry }).catch((reason) => {
        throw asError(reason);
      });
      return typeof value === "string" ? value : null;
    },
    async write(secret) {
      await invoke<null>(CREDENTIAL_COMMANDS.set, { entry, secret }).catch((reason) => {
        throw asError(reason);
      });
    },
    async remove() {
      await invoke<null>(CREDENTIAL_COMMANDS.delete, { entry }).catch((reason) => {
        throw asError(reason);
      });
    },
  };
}
