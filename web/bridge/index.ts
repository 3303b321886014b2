// The page side of the command bridge.
export type {
  DownloadResult,
  InstalledProduct,
  InstallerDownloadEvent,
  InstallerKind,
  OfflineLibraryEntry,
  PlatformId,
  Product,
  ProductFormat,
  ProductInstallTarget,
  ProductRelease,
  ReleaseChannel,
} from "./records";
export type { InvokeArgs, InvokeOptions, ShellCallback, ShellInternals } from "./shell";
export { invokeCommand, isNativeShell } from "./shell";
export { Channel, type ChannelRawMessage } from "./channel";
export { Resource } from "./resource";
export {
  NATIVE_SHELL_REQUIRED_MESSAGE,
  clearOfflineLibrary,
  downloadInstaller,
  loadOfflineLibrary,
  saveOfflineLibrary,
  showDownloadFolder,
  type DownloadInstallerOptions,
  getAppVersion,
  getPlatform,
  launchInstaller,
  openExternalUrl,
  scanInstalledProducts,
} from "./commands";
export type { DownloadEvent, Update, UpdaterOptions, UpdateRecord } from "./updater";

// The two facility modules stay out of the main bundle until first use; they
// take the bridge above from it, so all share one set of registrations.
export const loadUpdaterModule = () => import("./updater");
export const loadProcessModule = () => import("./process");
