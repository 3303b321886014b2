// A stand-in for the native host's bridge object, put into the page before its
// scripts run (Playwright's addInitScript), so the page in headless chromium
// sees a machine: a platform, a version, scan results, and downloads and
// launches that the test settles when it wants. Never part of the shipped page.
import type { InstalledProduct } from "../bridge";

export interface FakeHostOptions {
  platform: string;
  version: string;
  scan: InstalledProduct[];
  /** Entries of the credential store at start (the stored session among them). */
  credentials?: Record<string, string>;
}

/** What the test reaches in the page as `window.__FAKE_HOST__`. */
export interface FakeHostControl {
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Pending download and launch calls, oldest first; a download names its event channel. */
  pending: { cmd: string; channel?: string; resolve(value: unknown): void; reject(message: string): void }[];
  /** Sends one message on a channel the page passed (its "__CHANNEL__:<id>" text), in order. */
  emit(channel: string, message: unknown): void;
  /** What the page kept for use without a connection. */
  offlineLibrary: unknown;
}

/** Runs in the page; everything it needs comes in `options`. */
export function installFakeHost(options: FakeHostOptions): void {
  const callbacks = new Map<number, (payload: unknown) => void>();
  const sent = new Map<string, number>();
  const callbackOf = (channel: string) => callbacks.get(Number(/^__CHANNEL__:(\d+)$/.exec(channel)?.[1]));
  const control: FakeHostControl = {
    calls: [],
    pending: [],
    emit(channel, message) {
      const index = sent.get(channel) ?? 0;
      sent.set(channel, index + 1);
      callbackOf(channel)?.({ index, message });
    },
    offlineLibrary: null,
  };
  const credentials = new Map<string, string>(Object.entries(options.credentials ?? {}));
  const deferred = (cmd: string, channel?: string) =>
    new Promise((resolve, reject) => control.pending.push({ cmd, channel, resolve, reject }));
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_platform: () => options.platform,
    get_app_version: () => options.version,
    scan_installed_products: () => options.scan,
    download_installer: (args) =>
      deferred("download_installer", typeof args.onEvent === "string" ? args.onEvent : undefined),
    // Like the host: a stopped download ends with its fixed words.
    "plugin:installers|cancel": (args) => {
      const channel = `__CHANNEL__:${String(args.onEvent)}`;
      const index = control.pending.findIndex((p) => p.channel === channel);
      if (index < 0) return false;
      const [call] = control.pending.splice(index, 1);
      call.reject("Download cancelled");
      return true;
    },
    "plugin:installers|show_folder": () => null,
    "plugin:library_cache|load": () => control.offlineLibrary,
    "plugin:library_cache|save": (args) => void (control.offlineLibrary = args.entry),
    "plugin:library_cache|clear": () => void (control.offlineLibrary = null),
    launch_installer: () => deferred("launch_installer"),
    open_external_url: () => null,
    "plugin:credentials|get": (args) => credentials.get(String(args.entry)) ?? null,
    "plugin:credentials|set": (args) => void credentials.set(String(args.entry), String(args.secret)),
    "plugin:credentials|delete": (args) => void credentials.delete(String(args.entry)),
    "plugin:updater|check": () => null,
  };
  let nextCallback = 1;
  (window as unknown as { __FAKE_HOST__: FakeHostControl }).__FAKE_HOST__ = control;
  (window as unknown as { __SHELL_INTERNALS__: unknown }).__SHELL_INTERNALS__ = {
    invoke(cmd: string, given: Record<string, unknown> = {}) {
      // Through JSON as to the host: a channel arrives as its text.
      const args = JSON.parse(JSON.stringify(given)) as Record<string, unknown>;
      control.calls.push({ cmd, args });
      const answer = answers[cmd];
      // Like the host, failures arrive as bare message texts.
      if (!answer) return Promise.reject(`command ${cmd} not found`);
      return Promise.resolve(answer(args));
    },
    transformCallback(callback: (payload: unknown) => void) {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
  };
}
