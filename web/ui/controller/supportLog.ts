// The support log: one JSON document describing the Hub's state at the moment
// of export, for the user to send to the maker's support. It carries the
// account's e-mail but never the access token or the password.

import type { Failure, LibraryRow, LoadMode, ManifestSource } from "../../account";
import type { HubUpdateState } from "../../workflow";
import type { ActionState } from "./types";

export const SUPPORT_LOG_APP_NAME = "Zelvanor Hub";
export const SUPPORT_LOG_MEDIA_TYPE = "application/json";

/** What the controller hands over; `generatedAt` defaults to now. */
export interface SupportLogValues {
  email?: string | null;
  appVersion?: string | null;
  loadMode?: LoadMode;
  manifestSource?: ManifestSource;
  platform?: string;
  channel?: string;
  message?: string;
  libraryError?: string;
  shownLibraryFailure?: Failure | null;
  actionFailure?: Failure | null;
  actionState?: ActionState | null;
  busyProductId?: string | null;
  actionFailureProductId?: string | null;
  hubUpdate: HubUpdateState;
  rows: LibraryRow[];
  generatedAt?: Date | string;
}

export interface SupportLogFailure {
  kind: string;
  title: string;
  message: string;
  blocksInstall: boolean;
}

/** Members that are `undefined` are left out of the text; `null` is written. */
export interface SupportLog {
  app: string;
  appVersion: string | null;
  generatedAt: string;
  account: { email: string | null };
  runtime: {
    loadMode?: string;
    manifestSource?: string;
    platform?: string;
    channel?: string;
    message?: string;
    libraryError: string | null;
    actionState: string | null;
    busyProductId: string | null;
    actionFailureProductId: string | null;
    hubUpdate: {
      status: string;
      source: string | null;
      version: string | null;
      currentVersion: string | null;
      message: string | null;
    };
    libraryFailure: SupportLogFailure | null;
    actionFailure: SupportLogFailure | null;
  };
  products: SupportLogProduct[];
}

export interface SupportLogProduct {
  id: string;
  name?: string;
  type?: string;
  formats?: string[];
  status: string;
  release: Record<string, unknown> | null;
  installed: Record<string, unknown> | null;
}

function failureObject(failure: Failure | null | undefined): SupportLogFailure | null {
  if (!failure) return null;
  const { kind, title, message, blocksInstall } = failure;
  return { kind, title, message, blocksInstall };
}

function productEntry(row: LibraryRow): SupportLogProduct {
  const { product, release, installed } = row;
  return {
    id: product.id,
    name: product.name,
    type: product.type,
    formats: product.formats,
    status: row.status,
    release: release
      ? {
          version: release.version,
          platform: release.platform,
          channel: release.channel,
          installerKind: release.installerKind,
          releaseDate: release.releaseDate,
          minOs: release.minOs,
          sizeBytes: release.sizeBytes,
          sizeLabel: release.sizeLabel ?? null,
          url: release.url,
          sha256: release.sha256,
          notes: release.notes,
        }
      : null,
    installed: installed
      ? {
          installed: installed.installed,
          version: installed.version ?? null,
          format: installed.format ?? null,
          path: installed.path ?? null,
          problems: installed.problems,
        }
      : null,
  };
}

export function buildSupportLog(values: SupportLogValues): SupportLog {
  const generatedAt = values.generatedAt ?? new Date();
  const hub = values.hubUpdate;
  return {
    app: SUPPORT_LOG_APP_NAME,
    appVersion: values.appVersion ?? null,
    generatedAt: typeof generatedAt === "string" ? generatedAt : generatedAt.toISOString(),
    account: { email: values.email ?? null },
    runtime: {
      loadMode: values.loadMode,
      manifestSource: values.manifestSource,
      platform: values.platform,
      channel: values.channel,
      message: values.message,
      libraryError: values.libraryError ? values.libraryError : null,
      actionState: values.actionState ?? null,
      busyProductId: values.busyProductId ?? null,
      actionFailureProductId: values.actionFailureProductId ?? null,
      // The release notes are left out: they say nothing about this machine.
      hubUpdate: {
        status: hub.status,
        source: hub.source ?? null,
        version: hub.version ?? null,
        currentVersion: hub.currentVersion ?? null,
        message: hub.message ?? null,
      },
      libraryFailure: failureObject(values.shownLibraryFailure),
      actionFailure: failureObject(values.actionFailure),
    },
    products: values.rows.map(productEntry),
  };
}

/** Two-space indentation, non-ASCII characters as they are, one closing line break. */
export function supportLogText(document: SupportLog): string {
  return `${JSON.stringify(document, null, 2)}\n`;
}

/** "zelvanor-support-" and the export time with every ":" and "." made a "-". */
export function supportLogFileName(document: SupportLog): string {
  return `zelvanor-support-${document.generatedAt.replace(/[:.]/g, "-")}.json`;
}

/** The web view's download facility, as the save uses it. */
export interface DownloadSurface {
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  /** Clicks a temporary download link for the address and removes it at once. */
  clickDownloadLink(url: string, fileName: string): void;
  /** Runs the callback on a later turn of the event loop. */
  later(callback: () => void): void;
}

function browserDownloadSurface(): DownloadSurface {
  return {
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    clickDownloadLink(url, fileName) {
      const link = document.createElement("a");
      link.href = url;
      link.download = fileName;
      link.style.display = "none";
      document.body.appendChild(link);
      try {
        link.click();
      } finally {
        link.remove();
      }
    },
    later: (callback) => void setTimeout(callback, 0),
  };
}

/** Hands the document to the download facility; the temporary address is released on the next turn. */
export function saveSupportLog(document: SupportLog, surface: DownloadSurface = browserDownloadSurface()): void {
  const blob = new Blob([supportLogText(document)], { type: SUPPORT_LOG_MEDIA_TYPE });
  const url = surface.createObjectURL(blob);
  try {
    surface.clickDownloadLink(url, supportLogFileName(document));
  } finally {
    surface.later(() => surface.revokeObjectURL(url));
  }
}
