// The page side of the Hub's own update: ask the host's self-update facility
// for an update, install it with progress texts and restart. A mock mode,
// switched on by build settings or by query keys of the page's address,
// answers without the facility so that the screens can be exercised in a browser.

import { isNativeShell, loadProcessModule, loadUpdaterModule, type DownloadEvent } from "../bridge";
import { readSetting } from "../account/settings";

export type HubUpdateStatus = "idle" | "checking" | "available" | "current" | "installing" | "installed" | "error";
export type HubUpdateSource = "native" | "mock" | "unsupported";

export interface HubUpdateState {
  status: HubUpdateStatus;
  source?: HubUpdateSource;
  version?: string;
  currentVersion?: string;
  /** Release notes of the offered version; kept, not shown. */
  notes?: string;
  message?: string;
}

export interface HubUpdateCheckResult {
  available: boolean;
  source: HubUpdateSource;
  version?: string;
  currentVersion?: string;
  notes?: string;
  message?: string;
}

export interface HubUpdateInstallResult {
  installed: boolean;
  source: HubUpdateSource;
  version?: string;
  message: string;
}

export interface HubUpdateMockSettings {
  available?: string;
  version?: string;
  currentVersion?: string;
  notes?: string;
  installError?: string;
}

export const DEFAULT_MOCK_UPDATE_VERSION = "0.1.6";
export const DEFAULT_MOCK_CURRENT_VERSION = "0.1.0";
export const HUB_UPDATE_CHECK_TIMEOUT_MS = 7000;
export const HUB_UPDATE_INSTALL_TIMEOUT_MS = 120000;

export const HUB_UPDATE_TEXTS = {
  upToDate: "Hub is up to date.",
  unsupported: "Hub updates are available in the installed desktop app.",
  mockNotes: "Mock Hub update available for deterministic harness checks.",
  mockInstalled: "Hub update installed.",
  installedRestarting: "Hub update installed. Restarting.",
  checkUnavailable: "Hub update check unavailable",
  installFailed: "Hub update install failed",
  checkForUpdate: "Check for Hub update",
  checking: "Checking Hub update",
  installing: "Installing Hub update",
  retryCheck: "Retry Hub update check",
  downloading: "Downloading Hub update",
  libraryReady: "Library ready",
} as const;

/** Each mock member: its build setting, and the query key used when the setting is not given. */
const MOCK_SOURCES = {
  available: ["HUB_UPDATE_MOCK_AVAILABLE", "hub_update_mock"],
  version: ["HUB_UPDATE_MOCK_VERSION", "hub_update_version"],
  currentVersion: ["HUB_UPDATE_MOCK_CURRENT_VERSION", "hub_update_current_version"],
  notes: ["HUB_UPDATE_MOCK_NOTES", "hub_update_notes"],
  installError: ["HUB_UPDATE_MOCK_INSTALL_ERROR", "hub_update_install_error"],
} as const satisfies Record<keyof HubUpdateMockSettings, readonly [string, string]>;

function pageQuery(): URLSearchParams {
  const search = (globalThis as { location?: { search?: unknown } }).location?.search;
  return new URLSearchParams(typeof search === "string" ? search : "");
}

/** Read afresh at every check and install. */
export function readHubUpdateMockSettings(query: URLSearchParams = pageQuery()): HubUpdateMockSettings {
  const settings: HubUpdateMockSettings = {};
  for (const [member, [settingName, queryKey]] of Object.entries(MOCK_SOURCES)) {
    const value = readSetting(settingName) ?? query.get(queryKey) ?? undefined;
    if (value !== undefined) settings[member as keyof HubUpdateMockSettings] = value;
  }
  return settings;
}

/** true (yes), false (no) or undefined (not set: mock mode off). */
export function parseMockAvailability(text: string | null | undefined): boolean | undefined {
  const value = text?.trim().toLowerCase() ?? "";
  if (["true", "1", "yes", "available"].includes(value)) return true;
  if (["false", "0", "no", "none", "current", "unavailable"].includes(value)) return false;
  return undefined;
}

function trimmedOr(text: string | undefined, otherwise: string): string {
  const value = text?.trim() ?? "";
  return value === "" ? otherwise : value;
}

/** The mock answer, or undefined when mock mode is off. */
export function mockHubUpdateResult(settings: HubUpdateMockSettings): HubUpdateCheckResult | undefined {
  const available = parseMockAvailability(settings.available);
  if (available === undefined) return undefined;
  const currentVersion = trimmedOr(settings.currentVersion, DEFAULT_MOCK_CURRENT_VERSION);
  if (!available) return { available: false, source: "mock", currentVersion, message: HUB_UPDATE_TEXTS.upToDate };
  return {
    available: true,
    source: "mock",
    version: trimmedOr(settings.version, DEFAULT_MOCK_UPDATE_VERSION),
    currentVersion,
    notes: trimmedOr(settings.notes, HUB_UPDATE_TEXTS.mockNotes),
  };
}

/** Asks for an update. A failure of the facility passes through as it was raised. */
export async function fetchHubUpdateStatus(
  settings: HubUpdateMockSettings = readHubUpdateMockSettings(),
): Promise<HubUpdateCheckResult> {
  const mock = mockHubUpdateResult(settings);
  if (mock) return mock;
  if (!isNativeShell()) return { available: false, source: "unsupported", message: HUB_UPDATE_TEXTS.unsupported };
  const updater = await loadUpdaterModule();
  const update = await updater.check({ timeout: HUB_UPDATE_CHECK_TIMEOUT_MS });
  if (!update) return { available: false, source: "native", message: HUB_UPDATE_TEXTS.upToDate };
  return {
    available: true,
    source: "native",
    version: update.version,
    currentVersion: update.currentVersion,
    notes: update.body,
  };
}

/** The progress text of one download event, from the counters as they were before it. */
export function hubUpdateProgressText(
  event: DownloadEvent,
  version: string | undefined,
  bytesSoFar: number,
  totalBytes: number,
): string {
  switch (event.event) {
    case "Started":
      return `${HUB_UPDATE_TEXTS.downloading} ${version ?? ""}`.trim();
    case "Finished":
      return HUB_UPDATE_TEXTS.installing;
    case "Progress": {
      const chunk = event.data.chunkLength;
      const received = bytesSoFar + chunk;
      const whole = totalBytes === 0 ? chunk : totalBytes;
      if (!(whole > 0)) return HUB_UPDATE_TEXTS.downloading;
      // Never 0% (something arrived) and never 100% (installing still follows).
      const percent = Math.min(99, Math.max(1, Math.floor((received / whole) * 100 + 0.5)));
      return `${HUB_UPDATE_TEXTS.downloading} ${percent}%`;
    }
    default:
      return HUB_UPDATE_TEXTS.downloading;
  }
}

/**
 * Installs the offered update and restarts the program. The update found by an
 * earlier check is not reused: the feed is asked again. Failures pass through.
 */
export async function installHubUpdate(
  report: (text: string) => void,
  settings: HubUpdateMockSettings = readHubUpdateMockSettings(),
): Promise<HubUpdateInstallResult> {
  const mock = mockHubUpdateResult(settings);
  if (mock) {
    if (!mock.available) return { installed: false, source: "mock", message: HUB_UPDATE_TEXTS.upToDate };
    const installError = settings.installError?.trim() ?? "";
    if (installError !== "") throw new Error(installError);
    report(`${HUB_UPDATE_TEXTS.installing} ${mock.version ?? ""}`.trim());
    return { installed: true, source: "mock", version: mock.version, message: HUB_UPDATE_TEXTS.mockInstalled };
  }
  if (!isNativeShell()) throw new Error(HUB_UPDATE_TEXTS.unsupported);

  const [updater, processModule] = await Promise.all([loadUpdaterModule(), loadProcessModule()]);
  const update = await updater.check({ timeout: HUB_UPDATE_CHECK_TIMEOUT_MS });
  if (!update) return { installed: false, source: "native", message: HUB_UPDATE_TEXTS.upToDate };

  let bytesSoFar = 0;
  let totalBytes = 0;
  await update.downloadAndInstall(
    (event) => {
      const text = hubUpdateProgressText(event, update.version, bytesSoFar, totalBytes);
      if (event.event === "Started") {
        bytesSoFar = 0;
        totalBytes = event.data.contentLength ?? 0;
      } else if (event.event === "Progress") {
        bytesSoFar += event.data.chunkLength;
      }
      report(text);
    },
    { timeout: HUB_UPDATE_INSTALL_TIMEOUT_MS },
  );
  report(HUB_UPDATE_TEXTS.installedRestarting);
  await processModule.relaunch();
  return { installed: true, source: "native", version: update.version, message: HUB_UPDATE_TEXTS.installedRestarting };
}

export function hubUpdateButtonLabel(state: HubUpdateState): string {
  switch (state.status) {
    case "checking":
      return HUB_UPDATE_TEXTS.checking;
    case "available":
      return `Install Hub update ${state.version ?? ""}`.trim();
    case "installing":
      return HUB_UPDATE_TEXTS.installing;
    case "error":
      return HUB_UPDATE_TEXTS.retryCheck;
    default:
      return HUB_UPDATE_TEXTS.checkForUpdate;
  }
}

/** What the status line shows for the update state when no status message stands. */
export function hubUpdateStatusText(state: HubUpdateState): string {
  switch (state.status) {
    case "checking":
      return HUB_UPDATE_TEXTS.checking;
    case "available":
      return `Hub update ${state.version ?? ""} available`.replace(/\s+/g, " ").trim();
    case "installing":
      return HUB_UPDATE_TEXTS.installing;
    case "installed":
      return HUB_UPDATE_TEXTS.installedRestarting;
    case "error":
      return state.message || HUB_UPDATE_TEXTS.checkUnavailable;
    default:
      return HUB_UPDATE_TEXTS.libraryReady;
  }
}
