import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ApiRequestError,
  fixedBuildSettings,
  PREVIEW_ACCESS_TOKEN,
  useBuildSettings,
  type ManifestResult,
  type OwnedProductsResult,
  type ReleaseManifest,
  type Session,
} from "../../account";
import type {
  InstalledProduct,
  Product,
  ProductRelease,
} from "../../bridge";
import type { DownloadInstallerOptions, DownloadResult, OfflineLibraryEntry, PlatformId } from "../../bridge";
import type { HubUpdateCheckResult, HubUpdateInstallResult } from "../../workflow";
import { makeTestKeyPair, signedManifest, type TestKeyPair } from "../../testing/testManifestKeys";
import { createAppController } from "./controller";
import { progressPercent, progressText } from "./downloadProgress";
import { defaultControllerDeps } from "./deps";
import type { SupportLog } from "./supportLog";
import type { AppController } from "./types";

// --- A small catalogue: two products, releases for both platforms and channels.

function product(id: string, name: string): Product {
  return { id, name, type: "Audio Effect", tagline: `${name} tagline`, accent: "#d6a743", formats: ["VST3", "AU"] };
}

function release(productId: string, version: string, platform: PlatformId, channel: "stable" | "beta"): ProductRelease {
  return {
    productId,
    version,
    platform,
    channel,
    url: `https://downloads.example.test/${productId}-${version}.pkg`,
    sha256: "c".repeat(64),
    sizeBytes: 2048,
    releaseDate: "2026-05-12",
    minOs: "12.0",
    installerKind: "pkg",
    notes: [],
  };
}

const OSTREL = product("ostrel", "Ostrel");
const QUIVET = product("quivet", "Quivet");
const MANIFEST: ReleaseManifest = {
  schemaVersion: 1,
  generatedAt: "2026-05-12T09:00:00Z",
  products: [OSTREL, QUIVET],
  releases: [
    release("ostrel", "1.0.13", "macos-universal", "stable"),
    release("ostrel", "1.1.0", "macos-universal", "beta"),
    release("ostrel", "1.0.9", "windows-x64", "stable"),
    release("quivet", "2.0.0", "macos-universal", "stable"),
  ],
};
const SCAN: InstalledProduct[] = [
  { productId: "ostrel", installed: true, version: "1.0.9", format: "VST3", path: "/Library/Audio/Plug-Ins/VST3/Ostrel.vst3", problems: [] },
  { productId: "quivet", installed: false, problems: [] },
];
const SESSION: Session = { accessToken: "secret-token-7", email: "ada@example.com", displayName: "Ada" };
const DOWNLOADED: DownloadResult = { path: "/home/ada/Downloads/Zelvanor/Hub/ostrel-1.0.13.pkg", sha256: "c".repeat(64), sizeBytes: 2048 };

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise chain run that does not wait on a timer. */
const settle = () => new Promise<void>((resolve) => setImmediate(resolve));

/** A world of fakes around one controller: each answer can be swapped by a test. */
function world(storedSession: Session | null = null) {
  const calls = {
    manifest: 0,
    products: [] as string[],
    scans: 0,
    addresses: 0,
    downloads: [] as (string | null | undefined)[],
    launches: [] as string[],
    folders: 0,
    hubInstalls: 0,
  };
  const store = {
    value: storedSession ? JSON.stringify(storedSession) : (null as string | null),
    failWrite: false,
    failRemove: false,
  };
  const answers = {
    platform: (): Promise<PlatformId> => Promise.resolve("macos-universal"),
    version: (): Promise<string> => Promise.resolve("0.1.9"),
    manifest: (): Promise<ManifestResult> => Promise.resolve({ manifest: MANIFEST, mode: "api", source: "remote" }),
    products: (_token: string): Promise<OwnedProductsResult> =>
      Promise.resolve({ products: [OSTREL, QUIVET], mode: "api" }),
    scan: (): Promise<InstalledProduct[]> => Promise.resolve(SCAN),
    address: (): Promise<{ downloadUrl?: string }> => Promise.resolve({ downloadUrl: "https://cdn.example.test/signed/1" }),
    download: (_options?: DownloadInstallerOptions): Promise<DownloadResult> => Promise.resolve(DOWNLOADED),
    folder: (): Promise<void> => Promise.resolve(),
    launch: (): Promise<void> => Promise.resolve(),
    hubCheck: (): Promise<HubUpdateCheckResult> =>
      Promise.resolve({ available: false, source: "native", message: "Hub is up to date." }),
    hubInstall: (_report: (text: string) => void): Promise<HubUpdateInstallResult> =>
      Promise.reject(new Error("no install expected")),
  };
  let returnListener: (() => void) | undefined;
  const saved: SupportLog[] = [];
  const kept = { entry: null as OfflineLibraryEntry | null };
  const controller: AppController = createAppController({
    bridge: {
      getPlatform: () => answers.platform(),
      getAppVersion: () => answers.version(),
      scanInstalledProducts: (products) => {
        calls.scans += 1;
        expect(products).toEqual(MANIFEST.products);
        return answers.scan();
      },
      downloadInstaller: (_release, downloadUrl, options) => {
        calls.downloads.push(downloadUrl);
        return answers.download(options);
      },
      launchInstaller: (path) => {
        calls.launches.push(path);
        return answers.launch();
      },
      showDownloadFolder: () => {
        calls.folders += 1;
        return answers.folder();
      },
    },
    offlineLibrary: {
      load: async () => kept.entry,
      save: async (entry) => {
        kept.entry = entry;
      },
      clear: async () => {
        kept.entry = null;
      },
    },
    elapsedMs: () => Date.now(),
    account: {
      fetchReleaseManifest: () => {
        calls.manifest += 1;
        return answers.manifest();
      },
      fetchOwnedProducts: (token) => {
        calls.products.push(token);
        return answers.products(token);
      },
      startInstallerDownload: () => {
        calls.addresses += 1;
        return answers.address();
      },
    },
    hubUpdate: {
      check: () => answers.hubCheck(),
      install: (report) => {
        calls.hubInstalls += 1;
        return answers.hubInstall(report);
      },
    },
    sessionStore: {
      read: async () => store.value,
      write: async (value) => {
        if (store.failWrite) throw new Error("The login keyring is locked");
        store.value = value;
      },
      remove: async () => {
        if (store.failRemove) throw new Error("The login keyring is locked");
        store.value = null;
      },
    },
    now: () => new Date("2026-05-22T09:45:45.906Z"),
    onWindowReturn: (listener) => {
      returnListener = listener;
      return () => {
        returnListener = undefined;
      };
    },
    saveSupportLog: (document) => {
      saved.push(document);
    },
  });
  return {
    controller,
    state: controller.state,
    derived: controller.derived,
    calls,
    store,
    answers,
    saved,
    kept,
    returnToWindow: () => returnListener?.(),
    listening: () => returnListener !== undefined,
  };
}

type World = ReturnType<typeof world>;

/** Starts with a stored session and lets the start-up loads finish. */
async function signedIn(): Promise<World> {
  const w = world(SESSION);
  await w.controller.start();
  await settle();
  return w;
}

const rowSummary = (w: World) => w.derived.rows.value.map((row) => `${row.product.id} ${row.status} ${row.release?.version ?? "-"}`);

let restoreSettings = () => {};
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  restoreSettings = useBuildSettings(
    fixedBuildSettings({ SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true", SOFTWARE_CENTER_PREVIEW_EMAIL: "demo@example.com" }),
  );
});
afterEach(() => {
  restoreSettings();
  vi.useRealTimers();
});

describe("start-up", () => {
  it("shows a stored session at once and loads twice when the platform answers", async () => {
    const w = world(SESSION);
    const platform = deferred<PlatformId>();
    w.answers.platform = () => platform.promise;
    w.answers.version = () => Promise.reject("version query refused");
    await w.controller.start();
    expect(w.state.sessionRestored.value).toBe(true);
    expect(w.state.session.value).toEqual(SESSION);
    expect(w.state.loadMode.value).toBe("preview");
    expect(w.controller.statusLineText()).toBe("Refreshing library");
    await settle();
    expect(rowSummary(w)).toEqual(["ostrel installed 1.0.9", "quivet missing-release -"]);
    expect(w.state.loadMode.value).toBe("api");

    platform.resolve("macos-universal");
    await settle();
    expect(w.calls.products).toEqual([SESSION.accessToken, SESSION.accessToken]);
    expect(rowSummary(w)).toEqual(["ostrel update 1.0.13", "quivet not-installed 2.0.0"]);
    // One failed query leaves its own value and takes nothing from the other.
    expect(w.state.platform.value).toBe("macos-universal");
    expect(w.state.appVersion.value).toBe("dev");
    expect(w.controller.statusLineText()).toBe("Library ready");
    expect(w.derived.selectedRow.value?.product.id).toBe("ostrel");
  });

  it("without a stored session loads nothing and waits for a sign-in", async () => {
    const w = world();
    await w.controller.start();
    await settle();
    expect(w.state.session.value).toBeNull();
    expect(w.calls.manifest).toBe(0);
    expect(w.state.email.value).toBe("demo@example.com");
    await w.controller.continueWithDevBypass();
    await settle();
    expect(w.state.session.value?.accessToken).toBe(PREVIEW_ACCESS_TOKEN);
    expect(w.calls.products).toEqual([PREVIEW_ACCESS_TOKEN]);
    expect(JSON.parse(w.store.value ?? "null")).toEqual(w.state.session.value);
  });

  it("a stored entry that is not JSON counts as no session", async () => {
    const w = world();
    w.store.value = "{not json";
    await w.controller.start();
    expect(w.state.sessionRestored.value).toBe(true);
    expect(w.state.session.value).toBeNull();
  });
});

describe("refresh cycle", () => {
  it("a failed refresh empties the library and keeps the session", async () => {
    const w = await signedIn();
    w.controller.selectProduct("quivet");
    w.answers.products = () => Promise.reject(new ApiRequestError(401, "Token expired", "/me/products"));
    await w.controller.refreshLibrary();
    expect(w.state.session.value).toEqual(SESSION);
    expect(w.state.libraryFailure.value?.title).toBe("Session expired");
    expect(w.state.libraryError.value).toBe("Sign in again to refresh your account ownership.");
    expect(w.controller.statusLineText()).toBe("Session expired");
    expect(w.state.manifest.value).toBeNull();
    expect(w.state.manifestSource.value).toBe("preview");
    expect(w.state.products.value).toEqual([]);
    expect(w.state.installedProducts.value).toEqual([]);
    expect(w.derived.rows.value).toEqual([]);
    // Left as they were.
    expect(w.state.selectedProductId.value).toBe("quivet");
    expect(w.state.loadMode.value).toBe("api");
  });

  it("with two failing requests the first failure is the one shown", async () => {
    const w = await signedIn();
    const manifest = deferred<ManifestResult>();
    const products = deferred<OwnedProductsResult>();
    w.answers.manifest = () => manifest.promise;
    w.answers.products = () => products.promise;
    const refresh = w.controller.refreshLibrary();
    products.reject(new ApiRequestError(403, "Forbidden", "/me/products"));
    manifest.reject(new Error("release manifest signature verification failed"));
    await refresh;
    expect(w.state.libraryFailure.value?.title).toBe("No owned products");
  });

  it("an account without products shows the missing-ownership failure", async () => {
    const w = world(SESSION);
    w.answers.products = () => Promise.resolve({ products: [], mode: "api" });
    await w.controller.start();
    await settle();
    expect(w.derived.shownLibraryFailure.value).toEqual({
      kind: "missing-ownership",
      title: "No owned products",
      message: "This account has no products available yet.",
      blocksInstall: true,
    });
    expect(w.controller.statusLineText()).toBe("No owned products");
    expect(w.derived.selectedRow.value).toBeUndefined();
    expect(w.state.selectedProductId.value).toBeNull();
  });

  it.each([
    { name: "keeps a selection still on the account", next: [OSTREL, QUIVET], selected: "quivet" },
    { name: "moves to the first product when the selection is gone", next: [OSTREL], selected: "ostrel" },
  ])("$name", async ({ next, selected }) => {
    const w = await signedIn();
    w.controller.selectProduct("quivet");
    w.answers.products = () => Promise.resolve({ products: next, mode: "api" });
    await w.controller.refreshLibrary();
    expect(w.state.selectedProductId.value).toBe(selected);
    expect(w.derived.selectedRow.value?.product.id).toBe(selected);
  });

  it("a preview answer on either side makes the load mode preview", async () => {
    const w = await signedIn();
    w.answers.products = () => Promise.resolve({ products: [OSTREL], mode: "preview" });
    await w.controller.refreshLibrary();
    expect(w.state.loadMode.value).toBe("preview");
    expect(w.state.manifestSource.value).toBe("remote");
  });

  it("switching the channel changes the rows without a request", async () => {
    const w = await signedIn();
    const before = { manifest: w.calls.manifest, scans: w.calls.scans };
    w.controller.setChannel("beta");
    expect(rowSummary(w)).toEqual(["ostrel update 1.1.0", "quivet missing-release -"]);
    w.controller.setChannel("stable");
    expect(rowSummary(w)).toEqual(["ostrel update 1.0.13", "quivet not-installed 2.0.0"]);
    expect({ manifest: w.calls.manifest, scans: w.calls.scans }).toEqual(before);
  });

  it("overlapping refreshes: the one that ends last wins", async () => {
    const w = await signedIn();
    const slow = deferred<OwnedProductsResult>();
    const fast = deferred<OwnedProductsResult>();
    const queue = [slow, fast];
    w.answers.products = () => queue.shift()!.promise;
    const first = w.controller.refreshLibrary();
    const second = w.controller.refreshLibrary();
    fast.resolve({ products: [OSTREL, QUIVET], mode: "api" });
    await second;
    expect(w.state.products.value).toEqual([OSTREL, QUIVET]);
    slow.resolve({ products: [QUIVET], mode: "api" });
    await first;
    expect(w.state.products.value).toEqual([QUIVET]);
  });

  it("a refresh that ends after sign-out leaves the signed-out state alone", async () => {
    const w = await signedIn();
    const late = deferred<OwnedProductsResult>();
    w.answers.products = () => late.promise;
    const refresh = w.controller.refreshLibrary();
    await w.controller.signOut();
    late.resolve({ products: [OSTREL], mode: "api" });
    await refresh;
    expect(w.state.products.value).toEqual([]);
    expect(w.state.manifest.value).toBeNull();
  });
});

describe("install action", () => {
  it("asks for one address per action, reports retries, and arms the refresh timers", async () => {
    const w = await signedIn();
    const failures = ["error sending request", "connection reset"];
    w.answers.download = () => {
      const failure = failures.shift();
      return failure ? Promise.reject(failure) : Promise.resolve(DOWNLOADED);
    };
    const messages: string[] = [];
    const states: string[] = [];
    const stop = [
      w.state.message.subscribe((text) => messages.push(text)),
      w.state.actionState.subscribe((state) => states.push(state)),
    ];
    const row = w.derived.rows.value[0]!;
    const install = w.controller.installProduct(row);
    expect(w.state.busyProductId.value).toBe("ostrel");
    await vi.advanceTimersByTimeAsync(600);
    await install;
    stop.forEach((unsubscribe) => unsubscribe());

    expect(w.calls.addresses).toBe(1);
    expect(w.calls.downloads).toEqual(Array(3).fill("https://cdn.example.test/signed/1"));
    expect(w.calls.launches).toEqual([DOWNLOADED.path]);
    expect(messages.slice(1)).toEqual([
      "Downloading Ostrel 1.0.13",
      "Retrying Ostrel download (2/3)",
      "Retrying Ostrel download (3/3)",
      "Launching Ostrel installer",
      "Installer launched. Hub will refresh when you return.",
    ]);
    expect(states).toEqual(["idle", "downloading", "launching", "done"]);
    expect(w.state.busyProductId.value).toBeNull();
    expect(w.state.refreshOnReturn.value).toBe(true);

    // Refreshes at 4, 15 and 45 seconds after the launch.
    const loads = () => w.calls.manifest;
    const start = loads();
    const seen: number[] = [];
    let now = 0;
    for (const at of [3999, 4000, 14999, 15000, 44999, 45000]) {
      await vi.advanceTimersByTimeAsync(at - now);
      now = at;
      seen.push(loads() - start);
    }
    expect(seen).toEqual([0, 1, 1, 2, 2, 3]);
    expect(w.state.refreshOnReturn.value).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(w.state.refreshOnReturn.value).toBe(false);
    w.returnToWindow();
    expect(loads() - start).toBe(3);
  });

  it("the first return within the window refreshes once", async () => {
    const w = await signedIn();
    await w.controller.installProduct(w.derived.rows.value[0]!);
    const start = w.calls.manifest;
    await vi.advanceTimersByTimeAsync(2000);
    w.returnToWindow();
    w.returnToWindow();
    await settle();
    expect(w.calls.manifest - start).toBe(1);
    expect(w.state.refreshOnReturn.value).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(w.calls.manifest - start).toBe(2);
  });

  it.each([
    { name: "an answer without an address asks again next attempt", mode: "api", address: {}, addresses: 2, url: undefined },
    { name: "preview mode asks for no address", mode: "preview", address: { downloadUrl: "x" }, addresses: 0, url: undefined },
  ] as const)("$name", async ({ mode, address, addresses, url }) => {
    const w = await signedIn();
    if (mode === "preview") {
      w.answers.products = () => Promise.resolve({ products: [OSTREL, QUIVET], mode: "preview" });
      await w.controller.refreshLibrary();
    }
    w.answers.address = () => Promise.resolve(address);
    let attempts = 0;
    w.answers.download = () => (++attempts === 1 ? Promise.reject("error sending request") : Promise.resolve(DOWNLOADED));
    const install = w.controller.installProduct(w.derived.rows.value[0]!);
    await vi.advanceTimersByTimeAsync(300);
    await install;
    expect(w.calls.addresses).toBe(addresses);
    expect(w.calls.downloads).toEqual([url, url]);
  });

  it("a failed address request is made again on the next attempt", async () => {
    const w = await signedIn();
    let requests = 0;
    w.answers.address = () =>
      ++requests === 1 ? Promise.reject(new TypeError("Failed to fetch")) : Promise.resolve({ downloadUrl: "https://cdn.example.test/2" });
    const install = w.controller.installProduct(w.derived.rows.value[0]!);
    await vi.advanceTimersByTimeAsync(300);
    await install;
    expect(w.calls.addresses).toBe(2);
    expect(w.calls.downloads).toEqual(["https://cdn.example.test/2"]);
    expect(w.state.actionState.value).toBe("done");
  });

  it.each([
    { name: "a checksum mismatch", download: "Checksum mismatch for ostrel.pkg", launch: undefined, title: "Checksum verification failed" },
    { name: "a refused launch", download: undefined, launch: "Installer not found: /x.pkg", title: "Installer could not launch" },
    { name: "a download limit", download: "Too many downloads", launch: undefined, title: "Download limit reached" },
  ])("$name fails the action for that product only", async ({ download, launch, title }) => {
    const w = await signedIn();
    if (download) w.answers.download = () => Promise.reject(download);
    if (launch) w.answers.launch = () => Promise.reject(launch);
    await w.controller.installProduct(w.derived.rows.value[0]!);
    expect(w.state.actionState.value).toBe("failed");
    expect(w.state.actionFailure.value?.title).toBe(title);
    expect(w.state.actionFailureProductId.value).toBe("ostrel");
    expect(w.controller.statusLineText()).toBe(title);
    expect(w.state.busyProductId.value).toBeNull();
    expect(w.state.refreshOnReturn.value).toBe(false);
    expect(w.derived.rows.value).toHaveLength(2);
  });

  it("does nothing for a row without a release", async () => {
    const w = await signedIn();
    w.controller.setChannel("beta");
    await w.controller.installProduct(w.derived.rows.value[1]!);
    expect(w.state.actionState.value).toBe("idle");
    expect(w.calls.downloads).toEqual([]);
  });

  it("an action still running at sign-out ends, and its timers find no session", async () => {
    const w = await signedIn();
    const download = deferred<DownloadResult>();
    w.answers.download = () => download.promise;
    const install = w.controller.installProduct(w.derived.rows.value[0]!);
    await settle();
    await w.controller.signOut();
    expect(w.state.session.value).toBeNull();
    expect(w.store.value).toBeNull();
    expect(w.state.products.value).toEqual([]);
    expect(w.state.busyProductId.value).toBe("ostrel");
    expect(w.state.actionState.value).toBe("downloading");

    download.resolve(DOWNLOADED);
    await install;
    expect(w.state.actionState.value).toBe("done");
    expect(w.state.busyProductId.value).toBeNull();
    const loads = w.calls.manifest;
    w.returnToWindow();
    await vi.advanceTimersByTimeAsync(46000);
    expect(w.calls.manifest).toBe(loads);
  });
});

describe("sign-out and closing", () => {
  it("sign-out cancels the refresh timers and keeps what it should", async () => {
    const w = await signedIn();
    w.controller.setChannel("beta");
    await w.controller.installProduct(w.derived.rows.value[0]!);
    await w.controller.signOut();
    expect(w.state.refreshOnReturn.value).toBe(false);
    const loads = w.calls.manifest;
    await vi.advanceTimersByTimeAsync(60000);
    expect(w.calls.manifest).toBe(loads);
    expect(w.state.channel.value).toBe("beta");
    expect(w.state.platform.value).toBe("macos-universal");
    expect(w.state.actionState.value).toBe("done");
    expect(w.state.message.value).toBe("Installer launched. Hub will refresh when you return.");
  });

  it("a store that cannot forget the session still signs out, and says so", async () => {
    const w = await signedIn();
    w.store.failRemove = true;
    await w.controller.signOut();
    expect(w.state.session.value).toBeNull();
    expect(w.state.signInError.value).toBe("Signed out, but the stored session could not be removed.");
  });

  it("closing cancels the timers and stops listening to the window", async () => {
    const w = await signedIn();
    await w.controller.installProduct(w.derived.rows.value[0]!);
    w.controller.close();
    expect(w.listening()).toBe(false);
    const loads = w.calls.manifest;
    await vi.advanceTimersByTimeAsync(60000);
    expect(w.calls.manifest).toBe(loads);
  });
});

describe("stored session", () => {
  it("a store that refuses the session signs in for this run and says it will not be kept", async () => {
    const w = world();
    w.store.failWrite = true;
    await w.controller.start();
    await w.controller.continueWithDevBypass();
    await settle();
    expect(w.state.session.value?.accessToken).toBe(PREVIEW_ACCESS_TOKEN);
    expect(w.state.signInError.value).toBe("");
    expect(w.state.products.value).toEqual([OSTREL, QUIVET]);
    expect(w.controller.statusLineText()).toBe("Signed in. This session will not be kept after the Hub closes.");
    await w.controller.signOut();
    w.store.failWrite = false;
    await w.controller.continueWithDevBypass();
    await settle();
    expect(w.controller.statusLineText()).toBe("Library ready");
  });
});

describe("Hub update", () => {
  it("a silent check that fails leaves the status message alone", async () => {
    const w = world();
    w.answers.hubCheck = () => Promise.reject("not available in this build");
    await w.controller.start();
    expect(w.state.hubUpdate.value).toEqual({ status: "error", message: "Hub update check unavailable" });
    expect(w.state.message.value).toBe("");
    expect(w.derived.hubUpdateLabel.value).toBe("Retry Hub update check");
  });

  it("the button checks, then installs with progress, then reports the result", async () => {
    const w = await signedIn();
    w.answers.hubCheck = () =>
      Promise.resolve({ available: true, source: "native", version: "0.2.0", currentVersion: "0.1.9", notes: "Notes" });
    await w.controller.runHubUpdateAction();
    expect(w.state.hubUpdate.value).toEqual({
      status: "available",
      source: "native",
      version: "0.2.0",
      currentVersion: "0.1.9",
      notes: "Notes",
    });
    expect(w.controller.statusLineText()).toBe("Hub update 0.2.0 available");
    expect(w.derived.hubUpdateLabel.value).toBe("Install Hub update 0.2.0");

    const install = deferred<HubUpdateInstallResult>();
    let report: (text: string) => void = () => {};
    w.answers.hubInstall = (given) => {
      report = given;
      return install.promise;
    };
    const running = w.controller.runHubUpdateAction();
    expect(w.state.hubUpdate.value.status).toBe("installing");
    expect(w.controller.statusLineText()).toBe("Installing Hub update 0.2.0. The app will restart after installation.");
    await w.controller.runHubUpdateAction();
    expect(w.calls.hubInstalls).toBe(1);
    report("Downloading Hub update 50%");
    expect(w.controller.statusLineText()).toBe("Downloading Hub update 50%");
    install.resolve({ installed: true, source: "native", version: "0.2.0", message: "" });
    await running;
    expect(w.state.hubUpdate.value).toEqual({ status: "installed", source: "native", version: "0.2.0", message: "" });
    expect(w.controller.statusLineText()).toBe("Hub update installed. Restarting.");
  });

  it.each([
    { failure: "signature check failed", text: "Hub update install failed" },
    { failure: new Error("Disk full"), text: "Disk full" },
  ])("an install failure $failure reads $text", async ({ failure, text }) => {
    const w = await signedIn();
    w.answers.hubCheck = () => Promise.resolve({ available: true, source: "mock", version: "0.1.6", currentVersion: "0.1.0" });
    await w.controller.checkHubUpdate(false);
    w.answers.hubInstall = () => Promise.reject(failure);
    await w.controller.runHubUpdateAction();
    expect(w.state.hubUpdate.value).toEqual({ status: "error", source: "mock", version: "0.1.6", currentVersion: "0.1.0", message: text });
    expect(w.controller.statusLineText()).toBe(text);
  });

  it.each([
    { check: { available: false, source: "unsupported", message: "Hub updates are available in the installed desktop app." }, line: "Hub updates are available in the installed desktop app." },
    { check: { available: false, source: "native" }, line: "Hub is up to date." },
  ] as const)("an announced check without an update says $line", async ({ check, line }) => {
    const w = await signedIn();
    w.answers.hubCheck = () => Promise.resolve(check);
    await w.controller.checkHubUpdate(true);
    expect(w.state.hubUpdate.value.status).toBe("current");
    expect(w.controller.statusLineText()).toBe(line);
  });
});

describe("support log export", () => {
  it("needs a session, and never writes the access token", async () => {
    const signedOut = world();
    await signedOut.controller.start();
    signedOut.controller.exportSupportLog();
    expect(signedOut.saved).toEqual([]);

    const w = await signedIn();
    w.controller.exportSupportLog();
    expect(w.saved).toHaveLength(1);
    const document = w.saved[0]!;
    expect(document.generatedAt).toBe("2026-05-22T09:45:45.906Z");
    expect(document.account).toEqual({ email: "ada@example.com" });
    expect(document.products.map((entry) => entry.id)).toEqual(["ostrel", "quivet"]);
    expect(JSON.stringify(document)).not.toContain(SESSION.accessToken);
    expect(w.controller.statusLineText()).toBe("Support log exported");
  });

  it("after a failed load it carries the failure and no products", async () => {
    const w = await signedIn();
    w.answers.manifest = () => Promise.reject(new Error("connection refused"));
    await w.controller.refreshLibrary();
    w.controller.exportSupportLog();
    const { runtime, products } = w.saved[0]!;
    expect(products).toEqual([]);
    expect(runtime.libraryError).toBe("connection refused");
    expect(runtime.libraryFailure).toEqual({ kind: "generic", title: "Library unavailable", message: "connection refused", blocksInstall: true });
  });
});

describe("sign-in form", () => {
  it("Enter runs the action the form names", async () => {
    const ran: string[] = [];
    const defaults = defaultControllerDeps().signIn;
    for (const action of ["browser", "password"] as const) {
      const controller = createAppController({
        signIn: {
          ...defaults,
          submitAction: () => action,
          withBrowser: async (email) => void ran.push(`browser ${email}`),
          withPassword: async (email, password) => void ran.push(`password ${email} ${password}`),
        },
        sessionStore: { read: async () => null, write: async () => {}, remove: async () => {} },
      });
      controller.setEmail("ada@example.com");
      controller.setPassword("pw");
      await controller.submitSignIn();
    }
    expect(ran).toEqual(["browser ada@example.com", "password ada@example.com pw"]);
  });
});

// --- Downloads that report progress and can be stopped, the kept library, Update all.

/** A download the test drives: it reports events when told and settles when told, or when stopped. */
function drivenDownload(w: World) {
  const pending: { options?: DownloadInstallerOptions; result: Deferred<DownloadResult> }[] = [];
  w.answers.download = (options) => {
    const result = deferred<DownloadResult>();
    // Like the host: a stop request ends the download with its fixed words.
    options?.signal?.addEventListener("abort", () => result.reject("Download cancelled"));
    pending.push({ options, result });
    return result.promise;
  };
  const latest = () => pending[pending.length - 1]!;
  return {
    pending,
    event(event: "started" | "progress" | "verifying" | "reused", receivedBytes: number, totalBytes: number | null, resumedFrom = 0) {
      latest().options?.onEvent?.({ event, data: { receivedBytes, totalBytes, resumedFrom } });
    },
    finish: () => latest().result.resolve(DOWNLOADED),
    fail: (message: string) => latest().result.reject(message),
  };
}

const MB = 1_000_000;

describe("download progress", () => {
  it.each([
    {
      title: "with a size: bytes of size, a speed over the last seconds and the time left",
      total: 48 * MB,
      steps: [
        { after: 0, event: "started", bytes: 0, text: "0 B of 48.0 MB", percent: 0 },
        { after: 1000, event: "progress", bytes: 3.1 * MB, text: "3.1 MB of 48.0 MB · 3.1 MB/s · 15 s left", percent: 6 },
        { after: 1000, event: "progress", bytes: 6.2 * MB, text: "6.2 MB of 48.0 MB · 3.1 MB/s · 14 s left", percent: 12 },
        // One burst does not make the speed jump: it is taken over the window, not from the last report.
        { after: 250, event: "progress", bytes: 9.3 * MB, text: "9.3 MB of 48.0 MB · 4.1 MB/s · 10 s left", percent: 19 },
        { after: 4000, event: "progress", bytes: 21.7 * MB, text: "21.7 MB of 48.0 MB · 3.1 MB/s · 9 s left", percent: 45 },
        { after: 250, event: "verifying", bytes: 48 * MB, text: "Checking the installer…", percent: 100 },
      ],
    },
    {
      title: "without a size: no percentage, bytes and speed only",
      total: null,
      steps: [
        { after: 0, event: "started", bytes: 0, text: "0 B", percent: null },
        { after: 100, event: "progress", bytes: 50_000, text: "50.0 kB", percent: null },
        { after: 900, event: "progress", bytes: 2 * MB, text: "2.0 MB · 2.0 MB/s", percent: null },
      ],
    },
    {
      title: "a resumed download counts the kept bytes as received, not as speed",
      total: 10 * MB,
      resumedFrom: 8 * MB,
      steps: [
        { after: 0, event: "started", bytes: 8 * MB, text: "8.0 MB of 10.0 MB", percent: 80 },
        { after: 1000, event: "progress", bytes: 9 * MB, text: "9.0 MB of 10.0 MB · 1.0 MB/s · 1 s left", percent: 90 },
      ],
    },
  ] as const)("$title", async ({ total, steps, ...rest }) => {
    const resumedFrom = "resumedFrom" in rest ? rest.resumedFrom : 0;
    const w = await signedIn();
    const host = drivenDownload(w);
    const install = w.controller.installProduct(w.derived.rows.value[0]!);
    await settle();
    expect(w.state.downloads.value.ostrel?.stage).toBe("waiting");
    for (const step of steps) {
      vi.advanceTimersByTime(step.after);
      host.event(step.event, step.bytes, total, resumedFrom);
      const progress = w.state.downloads.value.ostrel!;
      expect(progressText(progress)).toBe(step.text);
      expect(progressPercent(progress)).toBe(step.percent);
      expect(progress.resumedFrom).toBe(resumedFrom);
      const base = "Downloading Ostrel 1.0.13";
      expect(w.controller.statusLineText()).toBe(step.percent === null ? base : `${base} · ${step.percent}%`);
    }
    host.finish();
    await install;
    expect(w.state.downloads.value).toEqual({});
    expect(w.state.downloadedProductIds.value).toEqual(["ostrel"]);
  });

  it("an installer already on disk is reported as used, and its folder can be shown", async () => {
    const w = await signedIn();
    const host = drivenDownload(w);
    const install = w.controller.installProduct(w.derived.rows.value[0]!);
    await settle();
    host.event("reused", 2048, 2048);
    expect(progressText(w.state.downloads.value.ostrel!)).toBe(
      "Using the verified installer already in the download folder",
    );
    expect(w.state.downloadedProductIds.value).toEqual(["ostrel"]);
    host.finish();
    await install;

    await w.controller.showDownloadFolder();
    expect(w.calls.folders).toBe(1);
    w.answers.folder = () => Promise.reject("The download folder does not exist yet");
    await w.controller.showDownloadFolder();
    expect(w.controller.statusLineText()).toBe("The download folder does not exist yet");
  });
});

describe("cancelling a download", () => {
  it("is final, no failure, and the row offers its action again", async () => {
    const w = await signedIn();
    const host = drivenDownload(w);
    const install = w.controller.installProduct(w.derived.rows.value[0]!);
    await settle();
    host.event("started", 0, 10 * MB);
    w.controller.cancelDownload("ostrel");
    await install;
    // Not retried, not launched, not a failure.
    expect(host.pending).toHaveLength(1);
    expect(w.calls.launches).toEqual([]);
    expect(w.state.actionState.value).toBe("idle");
    expect(w.state.actionFailure.value).toBeNull();
    expect(w.state.busyProductId.value).toBeNull();
    expect(w.state.downloads.value).toEqual({});
    expect(w.controller.statusLineText()).toBe("Download of Ostrel cancelled");
    expect(w.state.downloadedProductIds.value).toEqual([]);
    expect(w.state.refreshOnReturn.value).toBe(false);
  });

  it("stopped just after the last byte: the file is kept but not opened", async () => {
    const w = await signedIn();
    // A host that finishes before it hears the stop request.
    w.answers.download = () => {
      w.controller.cancelDownload("ostrel");
      return Promise.resolve(DOWNLOADED);
    };
    await w.controller.installProduct(w.derived.rows.value[0]!);
    expect(w.calls.downloads).toHaveLength(1);
    expect(w.calls.launches).toEqual([]);
    expect(w.controller.statusLineText()).toBe("Download of Ostrel cancelled");
    expect(w.state.downloadedProductIds.value).toEqual(["ostrel"]);
  });
});

describe("offline library", () => {
  let key: TestKeyPair;
  let signed: ReleaseManifest;
  let signedText: string;

  beforeAll(() => {
    key = makeTestKeyPair();
    signed = signedManifest(MANIFEST, key.privateKey) as ReleaseManifest;
    signedText = JSON.stringify(signed, null, 1);
  });

  beforeEach(() => {
    restoreSettings();
    restoreSettings = useBuildSettings(
      fixedBuildSettings({
        SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: "true",
        SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST: "false",
        SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: key.publicKeyPem,
      }),
    );
  });

  const unreachable = () => Promise.reject(new TypeError("Failed to fetch"));

  /** Signed in, one successful load kept, then the account service goes away. */
  async function keptThenUnreachable(): Promise<World> {
    const w = world(SESSION);
    w.answers.manifest = () => Promise.resolve({ manifest: signed, mode: "api", source: "remote", text: signedText });
    await w.controller.start();
    await settle();
    w.answers.manifest = unreachable;
    w.answers.products = unreachable;
    return w;
  }

  it("a successful load keeps exactly what was received; an unreachable service shows it, marked offline", async () => {
    const w = await keptThenUnreachable();
    expect(w.kept.entry).toEqual({
      account: SESSION.email,
      savedAt: "2026-05-22T09:45:45.906Z",
      manifestText: signedText,
      remote: true,
      products: [OSTREL, QUIVET],
    });
    await w.controller.refreshLibrary();
    await settle();
    expect(w.state.offline.value).toBe(true);
    expect(w.state.lastLoadedAt.value).toBe("2026-05-22T09:45:45.906Z");
    expect(rowSummary(w)).toEqual(["ostrel update 1.0.13", "quivet not-installed 2.0.0"]);
    expect(w.state.libraryFailure.value).toBeNull();
    expect(w.controller.statusLineText()).toBe("Offline: showing the library from the last connection");

    // Installing needs the service: nothing is asked of the host, and Update all has nothing to run.
    expect(w.derived.updatableRows.value).toEqual([]);
    await w.controller.installProduct(w.derived.rows.value[0]!);
    await w.controller.updateAll();
    expect(w.calls.addresses).toBe(0);
    expect(w.calls.downloads).toEqual([]);
    expect(w.controller.statusLineText()).toBe("Installing needs a connection to the Zelvanor account service.");

    // Refresh tries the service again first.
    w.answers.manifest = () => Promise.resolve({ manifest: signed, mode: "api", source: "remote", text: signedText });
    w.answers.products = () => Promise.resolve({ products: [OSTREL], mode: "api" });
    await w.controller.refreshLibrary();
    expect(w.state.offline.value).toBe(false);
    expect(rowSummary(w)).toEqual(["ostrel update 1.0.13"]);

    // Sign-out forgets the kept library.
    await w.controller.signOut();
    expect(w.kept.entry).toBeNull();
    expect(w.state.offline.value).toBe(false);
  });

  it("a real account's kept library wins over the built-in preview that stood in for the service", async () => {
    const w = await keptThenUnreachable();
    // What the account client answers when preview mode is allowed and the service cannot be reached.
    w.answers.manifest = () => Promise.resolve({ manifest: MANIFEST, mode: "preview", source: "preview" });
    w.answers.products = () => Promise.resolve({ products: [QUIVET], mode: "preview" });
    await w.controller.refreshLibrary();
    await settle();
    expect(w.state.offline.value).toBe(true);
    expect(rowSummary(w)).toEqual(["ostrel update 1.0.13", "quivet not-installed 2.0.0"]);
    expect(w.kept.entry?.products).toEqual([OSTREL, QUIVET]);

    // Without a kept library the preview stays, as before.
    w.kept.entry = null;
    await w.controller.refreshLibrary();
    await settle();
    expect(w.state.offline.value).toBe(false);
    expect(w.state.loadMode.value).toBe("preview");
    expect(rowSummary(w)).toEqual(["quivet not-installed 2.0.0"]);
  });

  it.each([
    {
      title: "another account's kept library is not shown",
      change: (entry: OfflineLibraryEntry): OfflineLibraryEntry => ({ ...entry, account: "someone@example.com" }),
      title_: "Library unavailable",
      message: "Failed to fetch",
    },
    {
      title: "a kept manifest changed on disk is refused like a fetched one",
      change: (entry: OfflineLibraryEntry) => ({ ...entry, manifestText: entry.manifestText.replace('"1.0.13"', '"9.9.9"') }),
      title_: "Release manifest blocked",
    },
    {
      title: "a kept manifest marked not remote must still carry a valid signature",
      change: (entry: OfflineLibraryEntry) => ({ ...entry, remote: false, manifestText: JSON.stringify(MANIFEST) }),
      title_: "Release manifest blocked",
    },
    {
      title: "a kept entry that is no JSON is ignored",
      change: (entry: OfflineLibraryEntry) => ({ ...entry, manifestText: "{not json" }),
      title_: "Library unavailable",
    },
  ])("$title", async ({ change, title_, message }) => {
    const w = await keptThenUnreachable();
    w.kept.entry = change(w.kept.entry!);
    await w.controller.refreshLibrary();
    await settle();
    expect(w.state.offline.value).toBe(false);
    expect(w.derived.rows.value).toEqual([]);
    expect(w.state.libraryFailure.value?.title).toBe(title_);
    if (message) expect(w.state.libraryFailure.value?.message).toBe(message);
  });

  it.each([
    ["an expired session", () => Promise.reject(new ApiRequestError(401, "expired", "/me/products")), "Session expired"],
    ["a refused manifest", () => Promise.reject(new Error("release manifest signature verification failed")), "Release manifest blocked"],
    ["a server error", () => Promise.reject(new ApiRequestError(502, "Bad gateway", "/me/products")), "Library unavailable"],
  ])("%s is no reason to go offline", async (_name, failing, title) => {
    const w = await keptThenUnreachable();
    w.answers.manifest = () => Promise.resolve({ manifest: signed, mode: "api", source: "remote", text: signedText });
    w.answers.products = failing;
    await w.controller.refreshLibrary();
    expect(w.state.offline.value).toBe(false);
    expect(w.state.libraryFailure.value?.title).toBe(title);
    expect(w.derived.rows.value).toEqual([]);
  });
});

describe("Update all", () => {
  const BOTH_OLD: InstalledProduct[] = [
    SCAN[0]!,
    { productId: "quivet", installed: true, version: "1.0.0", path: "/Library/Audio/Plug-Ins/VST3/Quivet.vst3", format: "VST3", problems: [] },
  ];

  it("updates in row order, each on its own; a failure or a cancel does not stop the next", async () => {
    const w = world(SESSION);
    w.answers.scan = () => Promise.resolve(BOTH_OLD);
    await w.controller.start();
    await settle();
    expect(w.derived.updatableRows.value.map((row) => row.product.id)).toEqual(["ostrel", "quivet"]);
    const host = drivenDownload(w);
    const run = w.controller.updateAll();
    await settle();
    expect(w.controller.statusLineText()).toBe("Updating 1 of 2: Ostrel");
    host.event("started", 0, 4 * MB);
    host.event("progress", 1 * MB, 4 * MB);
    expect(w.controller.statusLineText()).toBe("Updating 1 of 2: Ostrel · 25%");
    // A second press while it runs starts nothing.
    await w.controller.updateAll();
    expect(host.pending).toHaveLength(1);
    host.fail("Checksum mismatch for ostrel 1.0.13. Expected cc, got dd");
    await settle();
    expect(w.state.actionFailures.value.ostrel?.title).toBe("Checksum verification failed");
    expect(w.controller.statusLineText()).toBe("Updating 2 of 2: Quivet");
    host.finish();
    await run;
    expect(host.pending).toHaveLength(2);
    expect(w.calls.launches).toEqual([DOWNLOADED.path]);
    expect(w.state.updateAllRun.value).toBeNull();
    expect(w.controller.statusLineText()).toBe("Launched 1 of 2 updates; Ostrel failed.");
    // The failure stays with its product while the next one runs and after.
    expect(Object.keys(w.state.actionFailures.value)).toEqual(["ostrel"]);

    // Cancelling the running download moves on to the next product.
    const again = w.controller.updateAll();
    await settle();
    w.controller.cancelDownload("ostrel");
    await settle();
    expect(w.controller.statusLineText()).toBe("Updating 2 of 2: Quivet");
    host.finish();
    await again;
    expect(w.controller.statusLineText()).toBe("Launched 1 of 2 updates; Ostrel cancelled.");
    expect(w.state.actionFailures.value).toEqual({});
  });
});
