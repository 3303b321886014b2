// The bridge object that the native host injects into every page of the main
// window before any page script runs, and the one call path through it.

/** Arguments of a command: one JSON object of camelCase members. */
export type InvokeArgs = Record<string, unknown>;

export interface InvokeOptions {
  headers?: HeadersInit;
}

/** A function the native side calls later, registered with `transformCallback`. */
export type ShellCallback<T = unknown> = (payload: T) => void;

export interface ShellInternals {
  /**
   * Sends one call. The promise resolves with the command's JSON result (null
   * for a command that returns nothing) and rejects with a bare message text.
   */
  invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>;
  /** Registers a page function for the native side and returns its numeric id. */
  transformCallback<T = unknown>(callback: ShellCallback<T>, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    /** Present exactly when the page runs inside the native host. */
    __SHELL_INTERNALS__?: ShellInternals;
  }
}

/** True exactly when the page runs inside the native host; asked afresh at every call. */
export function isNativeShell(): boolean {
  return typeof window !== "undefined" && window !== null && "__SHELL_INTERNALS__" in window;
}

/**
 * The bridge object. Outside the native host there is none, and callers that
 * cannot do without it get a clear error in place of a type error.
 */
export function shellInternals(what: string): ShellInternals {
  const internals = isNativeShell() ? window.__SHELL_INTERNALS__ : undefined;
  if (!internals) throw new Error(`${what} requires the native desktop shell.`);
  return internals;
}

/** Calls a native command by name; the arguments default to an empty object. */
export async function invokeCommand<T = unknown>(
  cmd: string,
  args: InvokeArgs = {},
  options?: InvokeOptions,
): Promise<T> {
  return shellInternals(`The command "${cmd}"`).invoke<T>(cmd, args, options);
}
