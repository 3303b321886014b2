// One wrapper per native command. Each asks at every call whether the page runs
// inside the native host, and has a defined answer when it does not (the user
// interface opened in an ordinary browser during development).
import { Channel } from "./channel";
import type {
  DownloadResult,
  InstalledProduct,
  InstallerDownloadEvent,
  OfflineLibraryEntry,
  PlatformId,
  Product,
  ProductRelease,
} from "./records";
import { sampleScanResults } from "./sampleScan";
import { invokeCommand, isNativeShell } from "./shell";

/** The install workflow does not retry a failure that contains "requires the native desktop shell". */
export const NATIVE_SHELL_REQUIRED_MESSAGE = "Installer launch requires the native desktop shell.";

function browserPlatformText(): string {
  return typeof navigator === "undefined" ? "" : String(navigator.platform ?? "");
}

export async function getPlatform(): Promise<PlatformId> {
  if (isNativeShell()) return invokeCommand<PlatformId>("get_platform");
  return browserPlatformText().toLowerCase().includes("mac") ? "macos-universal" : "windows-x64";
}

export async function getAppVersion(): Promise<string> {
  if (isNativeShell()) return invokeCommand<string>("get_app_version");
  return "dev";
}

/** One answer per product, in the order given. */
export async function scanInstalledProducts(products: Product[]): Promise<InstalledProduct[]> {
  if (isNativeShell()) return invokeCommand<InstalledProduct[]>("scan_installed_products", { products });
  return sampleScanResults(products);
}

/** Downloads and checks the release's installer; `downloadUrl` replaces the release's own `url`. */
export async function downloadInstaller(
  release: ProductRelease,
  downloadUrl?: string | null,
  options: DownloadInstallerOptions = {},
): Promise<DownloadResult> {
  if (!isNativeShell()) throw new Error(NATIVE_SHELL_REQUIRED_MESSAGE);
  const { onEvent, signal } = options;
  if (!onEvent && !signal) {
    return invokeCommand<DownloadResult>("download_installer", { release, downloadUrl: downloadUrl ?? null });
  }
  // The channel names this download, so a stop request can reach it.
  if (signal?.aborted) throw new Error("Download cancelled");
  const channel = new Channel<InstallerDownloadEvent>(onEvent);
  const cancel = () => void invokeCommand<boolean>("plugin:installers|cancel", { onEvent: channel.id }).catch(() => {});
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    return await invokeCommand<DownloadResult>("download_installer", {
      release,
      downloadUrl: downloadUrl ?? null,
      onEvent: channel,
    });
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
}

export interface DownloadInstallerOptions {
  onEvent?: (event: InstallerDownloadEvent) => void;
  signal?: AbortSignal;
}

/** Opens the Hub's download folder in the system's file browser. */
export async function showDownloadFolder(): Promise<void> {
  if (!isNativeShell()) throw new Error(NATIVE_SHELL_REQUIRED_MESSAGE);
  await invokeCommand<null>("plugin:installers|show_folder", {});
}

/** The kept library of the last successful load, or null (none, unreadable, or outside the host). */
export async function loadOfflineLibrary(): Promise<OfflineLibraryEntry | null> {
  if (!isNativeShell()) return null;
  try {
    return (await invokeCommand<OfflineLibraryEntry | null>("plugin:library_cache|load", {})) ?? null;
  } catch {
    return null;
  }
}

export async function saveOfflineLibrary(entry: OfflineLibraryEntry): Promise<void> {
  if (!isNativeShell()) return;
  await invokeCommand<null>("plugin:library_cache|save", { entry });
}

export async function clearOfflineLibrary(): Promise<void> {
  if (!isNativeShell()) return;
  await invokeCommand<null>("plugin:library_cache|clear", {});
}

/** Hands a downloaded installer to the operating system to open. */
export async function launchInstaller(path: string): Promise<void> {
  if (!isNativeShell()) throw new Error(NATIVE_SHELL_REQUIRED_MESSAGE);
  await invokeCommand<null>("launch_installer", { path });
}

/** Opens an address in the system browser, or in a new tab of the browser the page runs in. */
export async function openExternalUrl(url: string): Promise<void> {
  if (isNativeShell()) {
    await invokeCommand<null>("open_external_url", { url });
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
