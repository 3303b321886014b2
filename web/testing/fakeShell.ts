// An in-memory stand-in for the bridge object of the native host, for tests of
// page code. Arguments travel through JSON as they would to the host, so a
// handler sees a channel as its "__CHANNEL__:<id>" text.
import type { InvokeArgs, InvokeOptions, ShellCallback, ShellInternals } from "../bridge/shell";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
  options: InvokeOptions | undefined;
}

export class FakeShell implements ShellInternals {
  readonly calls: RecordedCall[] = [];
  readonly callbacks = new Map<number, ShellCallback<never>>();
  #nextCallbackId = 1;

  constructor(readonly handlers: Record<string, CommandHandler> = {}) {}

  invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
    const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    this.calls.push({ cmd, args: sent, options });
    const handler = this.handlers[cmd];
    // Like the host, a refusal or failure arrives as a bare message text.
    if (!handler) return Promise.reject(`command ${cmd} not found`);
    try {
      return Promise.resolve(handler(sent)).then((result) => JSON.parse(JSON.stringify(result ?? null)) as T);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  transformCallback<T = unknown>(callback: ShellCallback<T>): number {
    const id = this.#nextCallbackId++;
    this.callbacks.set(id, callback as ShellCallback<never>);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** Calls a registered page function as the native side would. */
  emit(id: number, payload: unknown): void {
    const callback = this.callbacks.get(id);
    if (!callback) throw new Error(`no callback registered with id ${id}`);
    (callback as ShellCallback<unknown>)(payload);
  }

  /** The callback id behind a channel argument as the host receives it. */
  static channelId(serialised: unknown): number {
    const match = /^__CHANNEL__:(\d+)$/.exec(String(serialised));
    if (!match) throw new Error(`not a channel: ${String(serialised)}`);
    return Number(match[1]);
  }
}

type GlobalWithWindow = { window?: Record<string, unknown> };

/** Gives the test process a window object (if it has none) and puts the fake bridge on it. */
export function installFakeShell(handlers: Record<string, CommandHandler> = {}): FakeShell {
  const shell = new FakeShell(handlers);
  const global = globalThis as unknown as GlobalWithWindow;
  global.window ??= {};
  global.window.__SHELL_INTERNALS__ = shell;
  return shell;
}

/** Takes the window object away again, so that the page is outside the host. */
export function removeWindow(): void {
  delete (globalThis as unknown as GlobalWithWindow).window;
}
