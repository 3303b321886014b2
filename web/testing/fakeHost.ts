// A stand-in for the native host's bridge object, put into the page before its
// scripts run (Playwright's addInitScript), so the page in headless chromium
// sees a machine: a platform, a version, scan results, and downloads and
// launches that the test settles when it wants. Never part of the shipped page.
import type { InstalledProduct } from "../bridge/records";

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
  /** Pending download and launch calls, oldest first. */
  pending: { cmd: string; resolve(value: unknown): void; reject(message: string): void }[];
}

/** Runs in the page; everything it needs comes in `options`. */
export function installFakeHost(options: FakeHostOptions): void {
  const control: FakeHostControl = { calls: [], pending: [] };
  const credentials = new Map<string, string>(Object.entries(options.credentials ?? {}));
  const deferred = (cmd: string) =>
    new Promise((resolve, reject) => control.pending.push({ cmd, resolve, reject }));
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_platform: () => options.platform,
    get_app_version: () => options.version,
    scan_installed_products: () => options.scan,
    download_installer: () => deferred("download_installer"),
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
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      control.calls.push({ cmd, args });
      const answer = answers[cmd];
      // Like the host, failures arrive as bare message texts.
      if (!answer) return Promise.reject(`command ${cmd} not found`);
      return Promise.resolve(answer(args));
    },
    transformCallback() {
      return nextCallback++;
    },
    unregisterCallback() {},
  };
}
