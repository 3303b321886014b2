// Sessions from the development service, for pages that start signed in.
import { SESSION_ENTRY_NAME } from "../account/sessionStore";
import type { DevService } from "./devService";
import { DEV_PASSWORD } from "./devService";

export async function sessionFor(service: DevService, email: string): Promise<string> {
  const response = await fetch(`${service.api}/auth/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email, password: DEV_PASSWORD }),
  });
  if (!response.ok) throw new Error(`login ${email}: ${response.status}`);
  return JSON.stringify(await response.json());
}

/** Runs in the page before its scripts: the browser's session store is its local storage. */
export function storeSessionInPage([entry, json]: [string, string]): void {
  localStorage.setItem(entry, json);
}

export { SESSION_ENTRY_NAME };
