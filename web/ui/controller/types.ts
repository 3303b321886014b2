// The shape of the application controller: its state, its derived values and
// its operations. The screens read `state` and `derived` and call operations;
// they keep no page state of their own.

import type { ReadonlySignal } from "@preact/signals";
import type {
  Failure,
  LibraryRow,
  LoadMode,
  ManifestSource,
  ReleaseManifest,
  Session,
} from "../../account";
import type {
  InstalledProduct,
  PlatformId,
  Product,
  ReleaseChannel,
} from "../../bridge";
import type { HubUpdateState } from "../../workflow";
import type { DownloadProgress } from "./downloadProgress";

/** Where a run of "Update all" stands: the product being updated, counted from 1. */
export interface UpdateAllRun {
  index: number;
  total: number;
  productId: string;
  name: string;
}

export type ActionState = "idle" | "downloading" | "launching" | "done" | "failed";

export interface ControllerState {
  session: ReadonlySignal<Session | null>;
  email: ReadonlySignal<string>;
  password: ReadonlySignal<string>;
  signInError: ReadonlySignal<string>;
  signInStatus: ReadonlySignal<string>;
  waitingForBrowser: ReadonlySignal<boolean>;
  manifest: ReadonlySignal<ReleaseManifest | null>;
  products: ReadonlySignal<Product[]>;
  installedProducts: ReadonlySignal<InstalledProduct[]>;
  selectedProductId: ReadonlySignal<string | null>;
  platform: ReadonlySignal<PlatformId>;
  channel: ReadonlySignal<ReleaseChannel>;
  loadMode: ReadonlySignal<LoadMode>;
  manifestSource: ReadonlySignal<ManifestSource>;
  busyProductId: ReadonlySignal<string | null>;
  actionState: ReadonlySignal<ActionState>;
  libraryFailure: ReadonlySignal<Failure | null>;
  actionFailure: ReadonlySignal<Failure | null>;
  actionFailureProductId: ReadonlySignal<string | null>;
  /** The status message; the status line shows it when it holds more than white space. */
  message: ReadonlySignal<string>;
  libraryError: ReadonlySignal<string>;
  appVersion: ReadonlySignal<string>;
  hubUpdate: ReadonlySignal<HubUpdateState>;
  refreshOnReturn: ReadonlySignal<boolean>;
  /**
   * False until the stored session has been read at start. The credential
   * store answers asynchronously, so a view that picks its screen by `session`
   * waits for this to avoid showing the sign-in screen for a moment.
   */
  sessionRestored: ReadonlySignal<boolean>;
  /** Progress of every running download, by product id. */
  downloads: ReadonlySignal<Readonly<Record<string, DownloadProgress>>>;
  /** Products whose installer was downloaded (or found already downloaded) in this run. */
  downloadedProductIds: ReadonlySignal<readonly string[]>;
  /** The library on screen is the kept one: the account service could not be reached. */
  offline: ReadonlySignal<boolean>;
  /** When the library on screen was loaded from the account service (ISO time); null before any load. */
  lastLoadedAt: ReadonlySignal<string | null>;
  updateAllRun: ReadonlySignal<UpdateAllRun | null>;
  /**
   * The failure of each product's last action, until its next action or the
   * next refresh; `actionFailure` is only the latest of them.
   */
  actionFailures: ReadonlySignal<Readonly<Record<string, Failure>>>;
}

export interface ControllerDerived {
  rows: ReadonlySignal<LibraryRow[]>;
  selectedRow: ReadonlySignal<LibraryRow | undefined>;
  shownLibraryFailure: ReadonlySignal<Failure | undefined>;
  passwordFallbackShown: ReadonlySignal<boolean>;
  /** Whether the dev bypass button is offered (preview mode allowed). */
  previewModeAllowed: ReadonlySignal<boolean>;
  statusLine: ReadonlySignal<string>;
  hubUpdateLabel: ReadonlySignal<string>;
  /** Rows whose action is "Update" and may run now. */
  updatableRows: ReadonlySignal<LibraryRow[]>;
}

/** Every operation settles without throwing: failures land in the state. */
export interface AppController {
  readonly state: ControllerState;
  readonly derived: ControllerDerived;
  /** Reads the stored session, asks the host who it is, checks for a Hub update, loads the library. */
  start(): Promise<void>;
  /** Cancels the refresh timers and stops listening to the window. */
  close(): void;
  setEmail(text: string): void;
  setPassword(text: string): void;
  /** The form's submission (Enter): password sign-in with the fallback shown, else browser sign-in. */
  submitSignIn(): Promise<void>;
  signInWithBrowser(): Promise<void>;
  signInWithPassword(): Promise<void>;
  continueWithDevBypass(): Promise<void>;
  selectProduct(id: string): void;
  setChannel(channel: ReleaseChannel): void;
  /** Loads the library again for the current session (takes no argument, so it can be a click handler). */
  refreshLibrary(): Promise<void>;
  installProduct(row: LibraryRow): Promise<void>;
  /** Stops the running download of this product; a stopped download is no failure. */
  cancelDownload(productId: string): void;
  /** Opens the download folder; a failure is shown in the status line. */
  showDownloadFolder(): Promise<void>;
  /**
   * Updates every row that offers an update, one after the other. A failure
   * or a cancelled download of one product does not stop the others.
   */
  updateAll(): Promise<void>;
  signOut(): Promise<void>;
  exportSupportLog(): void;
  checkHubUpdate(announce: boolean): Promise<void>;
  runHubUpdateAction(): Promise<void>;
  statusLineText(): string;
}
