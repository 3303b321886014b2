// The one controller of the page: it holds all state, runs the library
// refresh cycle, the install action, sign-in and sign-out, the support log
// export and the Hub update actions, and writes the status message. Plain
// logic over injected seams, so it runs without a page in tests.

import { batch, computed, signal } from "@preact/signals";
import {
  PREVIEW_ACCESS_TOKEN,
  buildLibraryRows,
  canInstall,
  classifyInstallFailure,
  classifyLibraryFailure,
  forgetSession,
  isServiceUnreachable,
  loadStoredSession,
  messageOf,
  missingOwnershipFailure,
  offlineEntry,
  restoreKeptLibrary,
  useSessionStore,
  type Failure,
  type LibraryRow,
  type LoadMode,
  type ManifestSource,
  type ReleaseManifest,
  type Session,
  type SessionStore,
  type SignInForm,
  type SignInHost,
} from "../../account";
import type {
  InstalledProduct,
  PlatformId,
  Product,
  ReleaseChannel,
} from "../../bridge";
import {
  DOWNLOAD_CANCELLED_MESSAGE,
  HUB_UPDATE_TEXTS,
  REFRESH_RETURN_WINDOW_MS,
  hubUpdateButtonLabel,
  hubUpdateStatusText,
  installerFailureStage,
  isDownloadCancelled,
  runInstallerWorkflow,
  scheduleRefreshes,
  type HubUpdateState,
} from "../../workflow";
import { defaultControllerDeps, defaultSessionStore, type ControllerDeps, type TimerHandle } from "./deps";
import { buildSupportLog } from "./supportLog";
import { ProgressTracker, WAITING_PROGRESS, progressPercent, type DownloadProgress } from "./downloadProgress";
import type { ActionState, AppController, UpdateAllRun } from "./types";

export const CONTROLLER_TEXTS = {
  refreshing: "Refreshing library",
  noOwnedProducts: "No owned products",
  installerLaunched: "Installer launched. Hub will refresh when you return.",
  supportLogExported: "Support log exported",
  supportLogNotSaved: "Support log could not be saved",
  sessionNotKept: "Signed in. This session will not be kept after the Hub closes.",
  sessionNotForgotten: "Signed out, but the stored session could not be removed.",
  offline: "Offline: showing the library from the last connection",
  needsConnection: "Installing needs a connection to the Zelvanor account service.",
  folderNotOpened: "The download folder could not be opened",
} as const;

type InstallOutcome = "launched" | "failed" | "cancelled" | "skipped";

/** A library ready for the screen: what was loaded, and where from. */
interface ShownLibrary {
  manifest: ReleaseManifest;
  source: ManifestSource;
  products: Product[];
  installed: InstalledProduct[];
  mode: LoadMode;
  offline: boolean;
  /** ISO time of the load from the service. */
  loadedAt: string;
}

function cancelledText(name: string): string {
  return `Download of ${name} cancelled`;
}

function updatingText(run: UpdateAllRun): string {
  return `Updating ${run.index} of ${run.total}: ${run.name}`;
}

function withPercent(text: string, progress: DownloadProgress | undefined): string {
  const percent = progress ? progressPercent(progress) : null;
  return percent === null ? text : `${text} · ${percent}%`;
}

function updateAllSummary(total: number, launched: number, failed: string[], cancelled: string[]): string {
  const parts = [`Launched ${launched} of ${total} ${total === 1 ? "update" : "updates"}`];
  if (failed.length > 0) parts.push(`${failed.join(", ")} failed`);
  if (cancelled.length > 0) parts.push(`${cancelled.join(", ")} cancelled`);
  return `${parts.join("; ")}.`;
}

/** Drops members that are absent, so the state holds only what the answer gave. */
function present<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, member]) => member !== undefined)) as T;
}

function downloadingText(name: string, version: string): string {
  return `Downloading ${name} ${version}`.trim();
}

export function createAppController(overrides: Partial<ControllerDeps> = {}): AppController {
  const deps: ControllerDeps = {
    ...defaultControllerDeps(),
    ...overrides,
    sessionStore: overrides.sessionStore ?? defaultSessionStore(),
  };
  const form = deps.signIn.initialForm();

  const session = signal<Session | null>(null);
  const email = signal(form.email);
  const password = signal(form.password);
  const signInError = signal(form.signInError);
  const signInStatus = signal(form.signInStatus);
  const waitingForBrowser = signal(form.waitingForBrowser);
  const manifest = signal<ReleaseManifest | null>(null);
  const products = signal<Product[]>([]);
  const installedProducts = signal<InstalledProduct[]>([]);
  const selectedProductId = signal<string | null>(null);
  const platform = signal<PlatformId>("windows-x64");
  const channel = signal<ReleaseChannel>("stable");
  const loadMode = signal<LoadMode>("preview");
  const manifestSource = signal<ManifestSource>("preview");
  const busyProductId = signal<string | null>(null);
  const actionState = signal<ActionState>("idle");
  const libraryFailure = signal<Failure | null>(null);
  const actionFailure = signal<Failure | null>(null);
  const actionFailureProductId = signal<string | null>(null);
  const message = signal("");
  const libraryError = signal("");
  const appVersion = signal("dev");
  const hubUpdate = signal<HubUpdateState>({ status: "idle" });
  const refreshOnReturn = signal(false);
  const sessionRestored = signal(false);
  // Set when the credential store refused the session: it lasts for this run only.
  const sessionNotKept = signal(false);
  const passwordFallbackShown = signal(deps.signIn.passwordFallbackShown());
  const previewModeAllowed = signal(deps.signIn.previewModeAllowed());
  const downloads = signal<Readonly<Record<string, DownloadProgress>>>({});
  const downloadedProductIds = signal<readonly string[]>([]);
  const offline = signal(false);
  const lastLoadedAt = signal<string | null>(null);
  const updateAllRun = signal<UpdateAllRun | null>(null);
  const actionFailures = signal<Readonly<Record<string, Failure>>>({});
  // One stop switch per running download, by product id.
  const stopSwitches = new Map<string, AbortController>();

  const rows = computed<LibraryRow[]>(() =>
    buildLibraryRows(manifest.value, products.value, installedProducts.value, platform.value, channel.value),
  );
  const selectedRow = computed(() => {
    const all = rows.value;
    return all.find((row) => row.product.id === selectedProductId.value) ?? all[0];
  });
  const shownLibraryFailure = computed<Failure | undefined>(() => {
    if (libraryFailure.value) return libraryFailure.value;
    const emptyAccount =
      libraryError.value === "" && session.value !== null && manifest.value !== null && products.value.length === 0;
    return emptyAccount ? missingOwnershipFailure() : undefined;
  });
  const updatableRows = computed(() =>
    offline.value ? [] : rows.value.filter((row) => row.status === "update" && canInstall(row, platform.value)),
  );
  const statusLine = computed(() => {
    // A run of "Update all" speaks for itself; single results are summed up at its end.
    const run = updateAllRun.value;
    if (run) return withPercent(updatingText(run), downloads.value[run.productId]);
    if (message.value.trim() !== "") return message.value;
    const status = hubUpdate.value.status;
    if (sessionNotKept.value && session.value && (status === "idle" || status === "current")) {
      return CONTROLLER_TEXTS.sessionNotKept;
    }
    return hubUpdateStatusText(hubUpdate.value);
  });
  const hubUpdateLabel = computed(() => hubUpdateButtonLabel(hubUpdate.value));

  let refreshTimers: TimerHandle[] = [];
  let started = false;
  let stopListening: (() => void) | undefined;
  let restoreSessionStore: (() => void) | undefined;

  // A refused write signs the user in all the same, for this run only.
  const keptSessionStore: SessionStore = {
    read: () => deps.sessionStore.read(),
    async write(value) {
      try {
        await deps.sessionStore.write(value);
        sessionNotKept.value = false;
      } catch {
        batch(() => {
          sessionNotKept.value = true;
          message.value = CONTROLLER_TEXTS.sessionNotKept;
        });
      }
    },
    remove: () => deps.sessionStore.remove(),
  };

  const signInHost: SignInHost = {
    updateForm(patch: Partial<SignInForm>) {
      batch(() => {
        if (patch.email !== undefined) email.value = patch.email;
        if (patch.password !== undefined) password.value = patch.password;
        if (patch.signInError !== undefined) signInError.value = patch.signInError;
        if (patch.signInStatus !== undefined) signInStatus.value = patch.signInStatus;
        if (patch.waitingForBrowser !== undefined) waitingForBrowser.value = patch.waitingForBrowser;
      });
    },
    signedIn(next, mode) {
      loadMode.value = mode;
      setSession(next);
    },
  };

  function setSession(next: Session | null): void {
    if (session.value === next) return;
    session.value = next;
    if (next) void refreshLibrary();
  }

  function setPlatform(next: PlatformId): void {
    if (platform.value === next) return;
    platform.value = next;
    if (session.value) void refreshLibrary();
  }

  async function refreshLibrary(target: Session | null = session.value): Promise<void> {
    if (!target) return;
    batch(() => {
      message.value = CONTROLLER_TEXTS.refreshing;
      libraryError.value = "";
      libraryFailure.value = null;
      actionFailure.value = null;
      actionFailureProductId.value = null;
      actionFailures.value = {};
    });
    try {
      const [manifestResult, owned] = await Promise.all([
        deps.account.fetchReleaseManifest(),
        deps.account.fetchOwnedProducts(target.accessToken),
      ]);
      // The built-in preview stood in for a service that could not be reached:
      // a real account's own kept library is nearer the truth than the demo one.
      const previewStoodIn = manifestResult.mode === "preview" || owned.mode === "preview";
      if (previewStoodIn && target.accessToken !== PREVIEW_ACCESS_TOKEN && (await showKeptLibrary(target))) return;
      const scan = await deps.bridge.scanInstalledProducts(manifestResult.manifest.products ?? []);
      // A refresh that outlived its session (sign-out, another sign-in) must not
      // put that account's library back on screen.
      if (session.value !== target) return;
      const owner = owned.products;
      const mode: LoadMode = previewStoodIn ? "preview" : "api";
      const loadedAt = deps.now();
      showLibrary({
        manifest: manifestResult.manifest,
        source: manifestResult.source,
        products: owner,
        installed: scan,
        mode,
        offline: false,
        loadedAt: loadedAt.toISOString(),
      });
      // Only what the account service itself sent is kept, never the built-in preview.
      if (mode === "api" && manifestResult.text !== undefined) {
        const entry = offlineEntry(target.email, loadedAt, manifestResult.text, manifestResult.source === "remote", owner);
        deps.offlineLibrary.save(entry).catch(() => {});
      }
    } catch (loadError) {
      if (session.value !== target) return;
      let error = loadError;
      if (isServiceUnreachable(loadError)) {
        try {
          if (await showKeptLibrary(target)) return;
        } catch (keptError) {
          // A kept manifest that fails the trust check is refused like a fetched one.
          error = keptError;
        }
        if (session.value !== target) return;
      }
      const failure = classifyLibraryFailure(error);
      batch(() => {
        offline.value = false;
        manifest.value = null;
        manifestSource.value = "preview";
        products.value = [];
        installedProducts.value = [];
        libraryFailure.value = failure;
        message.value = failure.title;
        libraryError.value = failure.message;
      });
    }
  }

  /** Shows the kept library of this account; false when there is none. Raises when it cannot be trusted. */
  async function showKeptLibrary(target: Session): Promise<boolean> {
    const kept = await restoreKeptLibrary(await deps.offlineLibrary.load(), target.email);
    if (!kept) return false;
    const scan = await deps.bridge.scanInstalledProducts(kept.manifest.products ?? []);
    if (session.value !== target) return true;
    showLibrary({
      manifest: kept.manifest,
      source: kept.remote ? "remote" : "local",
      products: kept.products,
      installed: scan,
      mode: "api",
      offline: true,
      loadedAt: kept.savedAt,
    });
    return true;
  }

  /** Puts a loaded library on screen, fresh from the service or kept from an earlier load. */
  function showLibrary(library: ShownLibrary): void {
    const owner = library.products;
    batch(() => {
      manifest.value = library.manifest;
      manifestSource.value = library.source;
      products.value = owner;
      installedProducts.value = library.installed;
      loadMode.value = library.mode;
      libraryFailure.value = owner.length === 0 ? missingOwnershipFailure() : null;
      const stays = owner.some((product) => product.id === selectedProductId.value);
      if (!stays) selectedProductId.value = owner[0]?.id ?? null;
      if (owner.length === 0) message.value = CONTROLLER_TEXTS.noOwnedProducts;
      else message.value = library.offline ? CONTROLLER_TEXTS.offline : "";
      offline.value = library.offline;
      lastLoadedAt.value = library.loadedAt;
    });
  }

  function setProgress(productId: string, progress: DownloadProgress | undefined): void {
    const next = { ...downloads.value };
    if (progress) next[productId] = progress;
    else delete next[productId];
    downloads.value = next;
  }

  function setFailure(productId: string, failure: Failure | undefined): void {
    const next = { ...actionFailures.value };
    if (failure) next[productId] = failure;
    else delete next[productId];
    actionFailures.value = next;
  }

  function markDownloaded(productId: string): void {
    if (!downloadedProductIds.value.includes(productId)) {
      downloadedProductIds.value = [...downloadedProductIds.value, productId];
    }
  }

  function clearRefreshTimers(): void {
    for (const timer of refreshTimers) deps.timers.clearTimeout(timer);
    refreshTimers = [];
    refreshOnReturn.value = false;
  }

  function armRefreshAfterInstall(): void {
    clearRefreshTimers();
    refreshOnReturn.value = true;
    // Each timer refreshes with the session current when it fires.
    refreshTimers = scheduleRefreshes(
      () => void refreshLibrary(),
      (callback, delay) => deps.timers.setTimeout(callback, delay),
    );
    const windowEnd = deps.timers.setTimeout(() => {
      refreshOnReturn.value = false;
      refreshTimers = refreshTimers.filter((timer) => timer !== windowEnd);
    }, REFRESH_RETURN_WINDOW_MS);
    refreshTimers.push(windowEnd);
  }

  function onWindowReturn(): void {
    if (!refreshOnReturn.value) return;
    refreshOnReturn.value = false;
    void refreshLibrary();
  }

  async function runInstall(row: LibraryRow): Promise<InstallOutcome> {
    const release = row.release;
    const actingSession = session.value;
    if (!release || !actingSession) return "skipped";
    if (offline.value) {
      message.value = CONTROLLER_TEXTS.needsConnection;
      return "skipped";
    }
    const productId = row.product.id;
    const name = row.product.name;
    const askForAddress = loadMode.value === "api";
    const stop = new AbortController();
    stopSwitches.set(productId, stop);
    const tracker = new ProgressTracker();
    let stageText = downloadingText(name, release.version);
    const showProgress = (progress: DownloadProgress) => {
      batch(() => {
        setProgress(productId, progress);
        if (progress.stage === "reused") markDownloaded(productId);
        message.value = withPercent(stageText, progress);
      });
    };
    batch(() => {
      busyProductId.value = productId;
      actionState.value = "downloading";
      actionFailure.value = null;
      actionFailureProductId.value = null;
      setFailure(productId, undefined);
      message.value = stageText;
      setProgress(productId, WAITING_PROGRESS);
    });
    const stopped = () => new Error(DOWNLOAD_CANCELLED_MESSAGE);
    // One address per action: obtained once, then reused by every later attempt.
    let downloadUrl: string | undefined;
    try {
      await runInstallerWorkflow({
        release,
        async downloadInstaller(wanted) {
          if (stop.signal.aborted) throw stopped();
          if (downloadUrl === undefined && askForAddress) {
            const answer = await deps.account.startInstallerDownload(actingSession.accessToken, wanted);
            const address = answer?.downloadUrl;
            downloadUrl = typeof address === "string" && address !== "" ? address : undefined;
          }
          if (stop.signal.aborted) throw stopped();
          const result = await deps.bridge.downloadInstaller(wanted, downloadUrl, {
            onEvent: (event) => showProgress(tracker.update(event, deps.elapsedMs())),
            signal: stop.signal,
          });
          markDownloaded(productId);
          // Stopped after the last byte: the file stays in the folder, but nothing is opened.
          if (stop.signal.aborted) throw stopped();
          return result;
        },
        launchInstaller: (path) => deps.bridge.launchInstaller(path),
        onState(state) {
          batch(() => {
            const launching = state.stage === "launching";
            actionState.value = launching ? "launching" : "downloading";
            if (launching) {
              stageText = `Launching ${name} installer`;
              setProgress(productId, undefined);
            } else if (state.attempt > 1) {
              stageText = `Retrying ${name} download (${state.attempt}/${state.maxAttempts})`;
            } else {
              stageText = downloadingText(name, release.version);
            }
            message.value = stageText;
          });
        },
      });
      batch(() => {
        actionState.value = "done";
        armRefreshAfterInstall();
        message.value = CONTROLLER_TEXTS.installerLaunched;
      });
      return "launched";
    } catch (error) {
      if (isDownloadCancelled(error)) {
        // The user's own decision: no failure, the row offers its action again.
        batch(() => {
          actionState.value = "idle";
          message.value = cancelledText(name);
        });
        return "cancelled";
      }
      const failure = classifyInstallFailure(error, installerFailureStage(error));
      batch(() => {
        actionState.value = "failed";
        actionFailure.value = failure;
        actionFailureProductId.value = productId;
        setFailure(productId, failure);
        message.value = failure.title;
      });
      return "failed";
    } finally {
      if (stopSwitches.get(productId) === stop) stopSwitches.delete(productId);
      batch(() => {
        setProgress(productId, undefined);
        busyProductId.value = null;
      });
    }
  }

  async function installProduct(row: LibraryRow): Promise<void> {
    await runInstall(row);
  }

  function cancelDownload(productId: string): void {
    stopSwitches.get(productId)?.abort();
  }

  async function showFolder(): Promise<void> {
    try {
      await deps.bridge.showDownloadFolder();
    } catch (error) {
      message.value = messageOf(error) || CONTROLLER_TEXTS.folderNotOpened;
    }
  }

  async function updateAll(): Promise<void> {
    if (updateAllRun.value || offline.value) return;
    const targets = updatableRows.value
      .filter((row) => !stopSwitches.has(row.product.id))
      .map((row) => row.product.id);
    if (targets.length === 0) return;
    const failed: string[] = [];
    const cancelled: string[] = [];
    let launched = 0;
    for (const [index, productId] of targets.entries()) {
      if (!session.value || offline.value) break;
      // The library may have been refreshed meanwhile: take the product's row as it stands now.
      const row = rows.value.find((candidate) => candidate.product.id === productId);
      if (!row || row.status !== "update" || !canInstall(row, platform.value)) continue;
      updateAllRun.value = { index: index + 1, total: targets.length, productId, name: row.product.name };
      const outcome = await runInstall(row);
      if (outcome === "launched") launched += 1;
      else if (outcome === "failed") failed.push(row.product.name);
      else if (outcome === "cancelled") cancelled.push(row.product.name);
    }
    batch(() => {
      updateAllRun.value = null;
      message.value = updateAllSummary(targets.length, launched, failed, cancelled);
    });
  }

  async function signOut(): Promise<void> {
    clearRefreshTimers();
    batch(() => {
      session.value = null;
      products.value = [];
      installedProducts.value = [];
      manifest.value = null;
      manifestSource.value = "preview";
      selectedProductId.value = null;
      libraryError.value = "";
      libraryFailure.value = null;
      actionFailure.value = null;
      actionFailureProductId.value = null;
      actionFailures.value = {};
      sessionNotKept.value = false;
      offline.value = false;
      lastLoadedAt.value = null;
    });
    // The kept library belongs to the account that just left.
    deps.offlineLibrary.clear().catch(() => {});
    try {
      await forgetSession();
    } catch {
      // The entry may come back at the next start; say so where the user now looks.
      signInError.value = CONTROLLER_TEXTS.sessionNotForgotten;
    }
  }

  function exportSupportLog(): void {
    const current = session.value;
    if (!current) return;
    const document = buildSupportLog({
      email: current.email,
      appVersion: appVersion.value,
      loadMode: loadMode.value,
      manifestSource: manifestSource.value,
      platform: platform.value,
      channel: channel.value,
      message: message.value,
      libraryError: libraryError.value,
      shownLibraryFailure: shownLibraryFailure.value,
      actionFailure: actionFailure.value,
      actionState: actionState.value,
      busyProductId: busyProductId.value,
      actionFailureProductId: actionFailureProductId.value,
      hubUpdate: hubUpdate.value,
      rows: rows.value,
      generatedAt: deps.now(),
    });
    try {
      deps.saveSupportLog(document);
      message.value = CONTROLLER_TEXTS.supportLogExported;
    } catch {
      message.value = CONTROLLER_TEXTS.supportLogNotSaved;
    }
  }

  async function checkHubUpdate(announce: boolean): Promise<void> {
    batch(() => {
      hubUpdate.value = { status: "checking" };
      if (announce) message.value = HUB_UPDATE_TEXTS.checking;
    });
    try {
      const result = await deps.hubUpdate.check();
      batch(() => {
        if (result.available) {
          const { source, version, currentVersion, notes } = result;
          hubUpdate.value = present({ status: "available", source, version, currentVersion, notes });
          message.value = `Hub update ${version ?? ""} available`.replace(/\s+/g, " ").trim();
        } else {
          const { source, currentVersion } = result;
          hubUpdate.value = present({ status: "current", source, currentVersion, message: result.message });
          if (announce) message.value = result.message || HUB_UPDATE_TEXTS.upToDate;
        }
      });
    } catch (error) {
      batch(() => {
        const text = error instanceof Error ? error.message : HUB_UPDATE_TEXTS.checkUnavailable;
        hubUpdate.value = { status: "error", message: text };
        if (announce) message.value = HUB_UPDATE_TEXTS.checkUnavailable;
      });
    }
  }

  async function runHubUpdateAction(): Promise<void> {
    const current = hubUpdate.value;
    if (current.status === "checking" || current.status === "installing") return;
    if (current.status !== "available") {
      await checkHubUpdate(true);
      return;
    }
    const installing: HubUpdateState = { ...current, status: "installing" };
    const offered = current.version ? ` ${current.version}` : "";
    batch(() => {
      hubUpdate.value = installing;
      message.value = `Installing Hub update${offered}. The app will restart after installation.`;
    });
    try {
      const result = await deps.hubUpdate.install((text) => {
        message.value = text;
      });
      const fallback = result.installed ? HUB_UPDATE_TEXTS.installedRestarting : HUB_UPDATE_TEXTS.upToDate;
      batch(() => {
        hubUpdate.value = present({
          status: result.installed ? "installed" : "current",
          source: result.source,
          version: result.version,
          message: result.message,
        });
        message.value = result.message || fallback;
      });
    } catch (error) {
      // A failure reported by a native operation arrives as a bare text, not an error value.
      const text = error instanceof Error ? error.message : HUB_UPDATE_TEXTS.installFailed;
      batch(() => {
        hubUpdate.value = { ...installing, status: "error", message: text };
        message.value = text;
      });
    }
  }

  async function start(): Promise<void> {
    if (started) return;
    started = true;
    restoreSessionStore = useSessionStore(keptSessionStore);
    passwordFallbackShown.value = deps.signIn.passwordFallbackShown();
    previewModeAllowed.value = deps.signIn.previewModeAllowed();
    // Each answer replaces its own value; a failed query leaves the initial one.
    deps.bridge.getPlatform().then(setPlatform, () => {});
    deps.bridge.getAppVersion().then(
      (version) => {
        appVersion.value = version;
      },
      () => {},
    );
    const hubCheck = checkHubUpdate(false);
    stopListening = deps.onWindowReturn(onWindowReturn);
    let stored: Session | null = null;
    try {
      stored = await loadStoredSession();
    } catch {
      // An unreadable store is treated as no stored session.
    }
    sessionRestored.value = true;
    // A sign-in that finished while the store was read wins over the stored session.
    if (stored && !session.value) setSession(stored);
    await hubCheck;
  }

  function close(): void {
    clearRefreshTimers();
    stopListening?.();
    stopListening = undefined;
    restoreSessionStore?.();
    restoreSessionStore = undefined;
    started = false;
  }

  const signInWithBrowser = async () => {
    await deps.signIn.withBrowser(email.value, signInHost);
  };
  const signInWithPassword = async () => {
    await deps.signIn.withPassword(email.value, password.value, signInHost);
  };

  const controller: AppController = {
    state: {
      session,
      email,
      password,
      signInError,
      signInStatus,
      waitingForBrowser,
      manifest,
      products,
      installedProducts,
      selectedProductId,
      platform,
      channel,
      loadMode,
      manifestSource,
      busyProductId,
      actionState,
      libraryFailure,
      actionFailure,
      actionFailureProductId,
      message,
      libraryError,
      appVersion,
      hubUpdate,
      refreshOnReturn,
      sessionRestored,
      downloads,
      downloadedProductIds,
      offline,
      lastLoadedAt,
      updateAllRun,
      actionFailures,
    },
    derived: {
      rows,
      selectedRow,
      shownLibraryFailure,
      passwordFallbackShown,
      previewModeAllowed,
      statusLine,
      hubUpdateLabel,
      updatableRows,
    },
    start,
    close,
    setEmail(text) {
      email.value = text;
    },
    setPassword(text) {
      password.value = text;
    },
    submitSignIn: () => (deps.signIn.submitAction() === "password" ? signInWithPassword() : signInWithBrowser()),
    signInWithBrowser,
    signInWithPassword,
    async continueWithDevBypass() {
      await deps.signIn.devBypass(signInHost);
    },
    selectProduct(id) {
      selectedProductId.value = id;
    },
    setChannel(next) {
      channel.value = next;
    },
    refreshLibrary: () => refreshLibrary(),
    installProduct,
    cancelDownload,
    showDownloadFolder: showFolder,
    updateAll,
    signOut,
    exportSupportLog,
    checkHubUpdate,
    runHubUpdateAction,
    statusLineText: () => statusLine.value,
  };
  return controller;
}
