// What the controller uses from outside: the bridge commands, the account
// client, the sign-in operations, the Hub update, the session store, timers,
// the clock, the window's return events and the file save. Tests replace any of
// them; the defaults are the real ones.

import {
  clearOfflineLibrary,
  downloadInstaller,
  getAppVersion,
  getPlatform,
  isNativeShell,
  launchInstaller,
  loadOfflineLibrary,
  saveOfflineLibrary,
  scanInstalledProducts,
  showDownloadFolder,
  type DownloadInstallerOptions,
  type DownloadResult,
  type OfflineLibraryEntry,
  type InstalledProduct,
  type PlatformId,
  type Product,
  type ProductRelease,
} from "../../bridge";
import {
  continueWithDevBypass,
  credentialSessionStore,
  fetchOwnedProducts,
  fetchReleaseManifest,
  initialSignInForm,
  isPasswordFallbackEnabled,
  isPreviewModeAllowed,
  signInWithBrowser,
  signInWithPassword,
  startInstallerDownload,
  submitAction,
  webStorageSessionStore,
  type DownloadStart,
  type ManifestResult,
  type OwnedProductsResult,
  type SessionStore,
  type SignInForm,
  type SignInHost,
} from "../../account";
import {
  fetchHubUpdateStatus,
  installHubUpdate,
  type HubUpdateCheckResult,
  type HubUpdateInstallResult,
} from "../../workflow";
import { saveSupportLog, type SupportLog } from "./supportLog";

export interface ControllerBridge {
  getPlatform(): Promise<PlatformId>;
  getAppVersion(): Promise<string>;
  scanInstalledProducts(products: Product[]): Promise<InstalledProduct[]>;
  downloadInstaller(
    release: ProductRelease,
    downloadUrl?: string | null,
    options?: DownloadInstallerOptions,
  ): Promise<DownloadResult>;
  launchInstaller(path: string): Promise<void>;
  showDownloadFolder(): Promise<void>;
}

/** Where the library of the last successful load is kept for use without a connection. */
export interface ControllerOfflineLibrary {
  load(): Promise<unknown>;
  save(entry: OfflineLibraryEntry): Promise<void>;
  clear(): Promise<void>;
}

export interface ControllerAccount {
  fetchReleaseManifest(): Promise<ManifestResult>;
  fetchOwnedProducts(accessToken: string): Promise<OwnedProductsResult>;
  startInstallerDownload(accessToken: string, release: ProductRelease): Promise<DownloadStart>;
}

export interface ControllerSignIn {
  withBrowser(email: string, host: SignInHost): Promise<unknown>;
  withPassword(email: string, password: string, host: SignInHost): Promise<unknown>;
  devBypass(host: SignInHost): Promise<unknown>;
  submitAction(): "password" | "browser";
  passwordFallbackShown(): boolean;
  previewModeAllowed(): boolean;
  initialForm(): SignInForm;
}

export interface ControllerHubUpdate {
  check(): Promise<HubUpdateCheckResult>;
  install(report: (text: string) => void): Promise<HubUpdateInstallResult>;
}

export type TimerHandle = unknown;

export interface ControllerTimers {
  setTimeout(callback: () => void, delayMs: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
}

export interface ControllerDeps {
  bridge: ControllerBridge;
  account: ControllerAccount;
  signIn: ControllerSignIn;
  hubUpdate: ControllerHubUpdate;
  /** Where the session is kept between runs. */
  sessionStore: SessionStore;
  offlineLibrary: ControllerOfflineLibrary;
  timers: ControllerTimers;
  now(): Date;
  /** A clock in milliseconds that only moves forward, for download speeds. */
  elapsedMs(): number;
  /**
   * Calls `listener` whenever the window gains focus or the page becomes
   * visible, and not while the page is hidden; answers a function that stops it.
   */
  onWindowReturn(listener: () => void): () => void;
  saveSupportLog(document: SupportLog): void;
}

/** Inside the native host the session lives in the system's credential store, never in local storage. */
export function defaultSessionStore(): SessionStore {
  return isNativeShell() ? credentialSessionStore() : webStorageSessionStore();
}

function browserWindowReturn(listener: () => void): () => void {
  if (typeof window === "undefined" || typeof document === "undefined") return () => {};
  const handler = () => {
    if (document.visibilityState !== "hidden") listener();
  };
  window.addEventListener("focus", handler);
  document.addEventListener("visibilitychange", handler);
  return () => {
    window.removeEventListener("focus", handler);
    document.removeEventListener("visibilitychange", handler);
  };
}

export function defaultControllerDeps(): Omit<ControllerDeps, "sessionStore"> {
  return {
    bridge: { getPlatform, getAppVersion, scanInstalledProducts, downloadInstaller, launchInstaller, showDownloadFolder },
    offlineLibrary: { load: loadOfflineLibrary, save: saveOfflineLibrary, clear: clearOfflineLibrary },
    account: { fetchReleaseManifest, fetchOwnedProducts, startInstallerDownload },
    signIn: {
      withBrowser: (email, host) => signInWithBrowser(email, host),
      withPassword: signInWithPassword,
      devBypass: continueWithDevBypass,
      submitAction,
      passwordFallbackShown: isPasswordFallbackEnabled,
      previewModeAllowed: isPreviewModeAllowed,
      initialForm: initialSignInForm,
    },
    hubUpdate: { check: () => fetchHubUpdateStatus(), install: (report) => installHubUpdate(report) },
    timers: {
      setTimeout: (callback, delayMs) => globalThis.setTimeout(callback, delayMs),
      clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
    now: () => new Date(),
    elapsedMs: () => performance.now(),
    onWindowReturn: browserWindowReturn,
    saveSupportLog: (document) => saveSupportLog(document),
  };
}
