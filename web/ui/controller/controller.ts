// The one controller of the page: it holds all state, runs the library
// refresh cycle, the install action, sign-in and sign-out, the support log
// export and the Hub update actions, and writes the status message. Plain
// logic over injected seams, so it runs without a page in tests.

import { batch, computed, signal } from "@preact/signals";
import {
  buildLibraryRows,
  classifyInstallFailure,
  classifyLibraryFailure,
  forgetSession,
  loadStoredSession,
  missingOwnershipFailure,
  useSessionStore,
  type Failure,
  type InstalledProduct,
  type LibraryRow,
  type LoadMode,
  type ManifestSource,
  type PlatformId,
  type Product,
  type ReleaseChannel,
  type ReleaseManifest,
  type Session,
  type SessionStore,
  type SignInForm,
  type SignInHost,
} from "../../account";
import {
  HUB_UPDATE_TEXTS,
  REFRESH_RETURN_WINDOW_MS,
  hubUpdateButtonLabel,
  hubUpdateStatusText,
  installerFailureStage,
  runInstallerWorkflow,
  scheduleRefreshes,
  type HubUpdateState,
} from "../../workflow";
import { defaultControllerDeps, defaultSessionStore, type ControllerDeps, type TimerHandle } from "./deps";
import { buildSupportLog } from "./supportLog";
import type { ActionState, AppController } from "./types";

export const CONTROLLER_TEXTS = {
  refreshing: "Refreshing library",
  noOwnedProducts: "No owned products",
  installerLaunched: "Installer launched. Hub will refresh when you return.",
  supportLogExported: "Support log exported",
  supportLogNotSaved: "Support log could not be saved",
  sessionNotKept: "Signed in. This session will not be kept after the Hub closes.",
  sessionNotForgotten: "Signed out, but the stored session could not be removed.",
} as const;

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
  const statusLine = computed(() => {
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
    });
    try {
      const [manifestResult, owned] = await Promise.all([
        deps.account.fetchReleaseManifest(),
        deps.account.fetchOwnedProducts(target.accessToken),
      ]);
      const scan = await deps.bridge.scanInstalledProducts(manifestResult.manifest.products ?? []);
      // A refresh that outlived its session (sign-out, another sign-in) must not
      // put that account's library back on screen.
      if (session.value !== target) return;
      const owner = owned.products;
      batch(() => {
        manifest.value = manifestResult.manifest;
        manifestSource.value = manifestResult.source;
        products.value = owner;
        installedProducts.value = scan;
        loadMode.value = manifestResult.mode === "preview" || owned.mode === "preview" ? "preview" : "api";
        libraryFailure.value = owner.length === 0 ? missingOwnershipFailure() : null;
        const kept = owner.some((product) => product.id === selectedProductId.value);
        if (!kept) selectedProductId.value = owner[0]?.id ?? null;
        message.value = owner.length === 0 ? CONTROLLER_TEXTS.noOwnedProducts : "";
      });
    } catch (error) {
      if (session.value !== target) return;
      const failure = classifyLibraryFailure(error);
      batch(() => {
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

  async function installProduct(row: LibraryRow): Promise<void> {
    const release = row.release;
    const actingSession = session.value;
    if (!release || !actingSession) return;
    const productId = row.product.id;
    const name = row.product.name;
    const askForAddress = loadMode.value === "api";
    batch(() => {
      busyProductId.value = productId;
      actionState.value = "downloading";
      actionFailure.value = null;
      actionFailureProductId.value = null;
      message.value = downloadingText(name, release.version);
    });
    // One address per action: obtained once, then reused by every later attempt.
    let downloadUrl: string | undefined;
    try {
      await runInstallerWorkflow({
        release,
        async downloadInstaller(wanted) {
          if (downloadUrl === undefined && askForAddress) {
            const answer = await deps.account.startInstallerDownload(actingSession.accessToken, wanted);
            const address = answer?.downloadUrl;
            downloadUrl = typeof address === "string" && address !== "" ? address : undefined;
          }
          return deps.bridge.downloadInstaller(wanted, downloadUrl);
        },
        launchInstaller: (path) => deps.bridge.launchInstaller(path),
        onState(state) {
          batch(() => {
            const launching = state.stage === "launching";
            actionState.value = launching ? "launching" : "downloading";
            if (launching) message.value = `Launching ${name} installer`;
            else if (state.attempt > 1) message.value = `Retrying ${name} download (${state.attempt}/${state.maxAttempts})`;
            else message.value = downloadingText(name, release.version);
          });
        },
      });
      batch(() => {
        actionState.value = "done";
        armRefreshAfterInstall();
        message.value = CONTROLLER_TEXTS.installerLaunched;
      });
    } catch (error) {
      const failure = classifyInstallFailure(error, installerFailureStage(error));
      batch(() => {
        actionState.value = "failed";
        actionFailure.value = failure;
        actionFailureProductId.value = productId;
        message.value = failure.title;
      });
    } finally {
      busyProductId.value = null;
    }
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
      sessionNotKept.value = false;
    });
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
    },
    derived: {
      rows,
      selectedRow,
      shownLibraryFailure,
      passwordFallbackShown,
      previewModeAllowed,
      statusLine,
      hubUpdateLabel,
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
    signOut,
    exportSupportLog,
    checkHubUpdate,
    runHubUpdateAction,
    statusLineText: () => statusLine.value,
  };
  return controller;
}
