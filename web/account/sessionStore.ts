// The stored session: one entry holding the JSON text of the whole session
// record, written after every sign-in, read once at start and removed at sign-out.
// Inside the native host the entry lives in the system's credential store (a
// store put in place with `useSessionStore`); in an ordinary browser it lives in
// the page's local storage.

import type { Session } from "./records";

export const SESSION_ENTRY_NAME = "zv-software-center-session";

export interface SessionStore {
  read(): Promise<string | null>;
  write(value: string): Promise<void>;
  remove(): Promise<void>;
}

/** A store over a Web Storage area; without one (outside a browser) entries live in memory. */
export function webStorageSessionStore(storage: Storage | undefined = globalThis.localStorage): SessionStore {
  const memory = new Map<string, string>();
  return {
    async read() {
      return storage ? storage.getItem(SESSION_ENTRY_NAME) : (memory.get(SESSION_ENTRY_NAME) ?? null);
    },
    async write(value) {
      if (storage) storage.setItem(SESSION_ENTRY_NAME, value);
      else memory.set(SESSION_ENTRY_NAME, value);
    },
    async remove() {
      if (storage) storage.removeItem(SESSION_ENTRY_NAME);
      else memory.delete(SESSION_ENTRY_NAME);
    },
  };
}

let current: SessionStore | undefined;

function store(): SessionStore {
  current ??= webStorageSessionStore();
  return current;
}

/** Puts another store in place until the returned function is called. */
export function useSessionStore(replacement: SessionStore): () => void {
  const previous = current;
  current = replacement;
  return () => {
    current = previous;
  };
}

function isSession(value: unknown): value is Session {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  return typeof (value as { accessToken?: unknown }).accessToken === "string";
}

/**
 * The stored session, used as it is (the service is not asked). An entry that
 * does not parse, or holds no access token, counts as no session.
 */
export async function loadStoredSession(): Promise<Session | null> {
  const text = await store().read();
  if (text === null || text === "") return null;
  try {
    const value: unknown = JSON.parse(text);
    return isSession(value) ? value : null;
  } catch {
    return null;
  }
}

export async function storeSession(session: Session): Promise<void> {
  await store().write(JSON.stringify(session));
}

export async function forgetSession(): Promise<void> {
  await store().remove();
}
