// Page module of the host's self-update facility, loaded on first use. It takes
// the bridge from the main bundle so that its channels share the page's
// callback registrations.
import { Channel } from "./channel";
import { Resource } from "./resource";
import { invokeCommand, type InvokeArgs } from "./shell";

/** Options passed to the facility as members of the call's arguments. */
export interface UpdaterOptions {
  /** Request headers for the feed or the archive. */
  headers?: HeadersInit;
  /** Time-out of the network request in milliseconds. */
  timeout?: number;
  [option: string]: unknown;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** What the facility answers to a check that found an update. */
export interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

// The facility reads headers as a list of [name, value] pairs, whatever form
// the caller gave them in.
function toArgs(options: UpdaterOptions | undefined): InvokeArgs {
  if (!options) return {};
  const { headers, ...rest } = options;
  if (headers === undefined) return rest;
  return { ...rest, headers: Array.from(new Headers(headers).entries()) };
}

/** An update offered by the feed, held natively for the page. */
export class Update extends Resource {
  readonly available = true;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | undefined;
  /** The feed's release notes. */
  readonly body: string | undefined;
  /** The feed entry as received. */
  readonly rawJson: Record<string, unknown>;
  #downloadedBytes: Resource | undefined;

  constructor(record: UpdateRecord) {
    super(record.rid);
    this.currentVersion = record.currentVersion;
    this.version = record.version;
    this.date = record.date ?? undefined;
    this.body = record.body ?? undefined;
    this.rawJson = record.rawJson;
  }

  /** Downloads the archive and keeps the native handle of its bytes for `install`. */
  async download(onEvent?: (event: DownloadEvent) => void, options?: UpdaterOptions): Promise<void> {
    const args = toArgs(options);
    const channel = new Channel<DownloadEvent>(onEvent);
    const bytesRid = await invokeCommand<number>("plugin:updater|download", {
      ...args,
      onEvent: channel,
      rid: this.rid,
    });
    this.#downloadedBytes = new Resource(bytesRid);
  }

  /** Installs what `download` fetched; the bytes are gone once installed. */
  async install(): Promise<void> {
    if (!this.#downloadedBytes) throw new Error("Update.install called before Update.download");
    await invokeCommand<null>("plugin:updater|install", {
      updateRid: this.rid,
      bytesRid: this.#downloadedBytes.rid,
    });
    this.#downloadedBytes = undefined;
  }

  /** Downloads, verifies and installs in one call; events arrive meanwhile. */
  async downloadAndInstall(
    onEvent?: (event: DownloadEvent) => void,
    options?: UpdaterOptions,
  ): Promise<void> {
    const args = toArgs(options);
    const channel = new Channel<DownloadEvent>(onEvent);
    await invokeCommand<null>("plugin:updater|download_and_install", {
      ...args,
      onEvent: channel,
      rid: this.rid,
    });
  }

  /** Releases the downloaded bytes, when there are any, then the update itself. */
  override async close(): Promise<void> {
    const bytes = this.#downloadedBytes;
    this.#downloadedBytes = undefined;
    await bytes?.close();
    await super.close();
  }
}

/** Asks the feed for an update: null when none newer than the running version is offered. */
export async function check(options?: UpdaterOptions): Promise<Update | null> {
  const record = await invokeCommand<UpdateRecord | null>("plugin:updater|check", toArgs(options));
  return record ? new Update(record) : null;
}
