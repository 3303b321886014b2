// Progress of one installer download, built from the host's events: bytes so
// far, the size when the server announced one, and a speed and time left taken
// over the last few seconds, so one slow or fast report does not make them jump.
import type { InstallerDownloadEvent } from "../../bridge";

export type DownloadStage = "waiting" | InstallerDownloadEvent["event"];

export interface DownloadProgress {
  stage: DownloadStage;
  receivedBytes: number;
  /** Null while the server has announced no length. */
  totalBytes: number | null;
  /** Bytes kept from an earlier, interrupted attempt. */
  resumedFrom: number;
  /** Bytes per second over the recent reports; null until two reports lie far enough apart. */
  speed: number | null;
  /** Null without a total or a speed. */
  secondsLeft: number | null;
}

interface Sample {
  at: number;
  bytes: number;
}

/** Speed is measured over this much recent time. */
export const SPEED_WINDOW_MS = 3000;
/** Reports closer together than this say nothing reliable about speed. */
const MIN_SPAN_MS = 200;

export const WAITING_PROGRESS: DownloadProgress = {
  stage: "waiting",
  receivedBytes: 0,
  totalBytes: null,
  resumedFrom: 0,
  speed: null,
  secondsLeft: null,
};

/** Follows one download's events; `now` is in milliseconds. */
export class ProgressTracker {
  #samples: Sample[] = [];
  #progress: DownloadProgress = WAITING_PROGRESS;

  get progress(): DownloadProgress {
    return this.#progress;
  }

  update(event: InstallerDownloadEvent, now: number): DownloadProgress {
    const { receivedBytes, totalBytes, resumedFrom } = event.data;
    const total = typeof totalBytes === "number" && totalBytes > 0 ? totalBytes : null;
    // A new attempt starts counting afresh.
    if (event.event === "started") this.#samples = [];
    if (event.event === "started" || event.event === "progress") {
      this.#samples.push({ at: now, bytes: receivedBytes });
      // Keep the window, plus the last report before it, so a long gap still yields a speed.
      const firstInside = this.#samples.findIndex((sample) => now - sample.at <= SPEED_WINDOW_MS);
      this.#samples = this.#samples.slice(Math.max(0, firstInside - 1));
    }
    let speed = event.event === "progress" ? this.#progress.speed : null;
    const first = this.#samples[0];
    if (event.event === "progress" && first && now - first.at >= MIN_SPAN_MS) {
      speed = Math.max(0, ((receivedBytes - first.bytes) * 1000) / (now - first.at));
    }
    const secondsLeft =
      total !== null && speed !== null && speed > 0 ? Math.max(0, Math.ceil((total - receivedBytes) / speed)) : null;
    this.#progress = {
      stage: event.event,
      receivedBytes,
      totalBytes: total,
      resumedFrom,
      speed: event.event === "progress" ? speed : null,
      secondsLeft: event.event === "progress" ? secondsLeft : null,
    };
    return this.#progress;
  }
}

/** Whole percent of the announced size; null without one. */
export function progressPercent(progress: DownloadProgress): number | null {
  if (progress.totalBytes === null) return null;
  return Math.min(100, Math.floor((progress.receivedBytes * 100) / progress.totalBytes));
}

const UNITS = ["kB", "MB", "GB"] as const;

/** Decimal units, one digit after the point: "12.4 MB". */
export function formatBytes(bytes: number): string {
  if (bytes < 1000) return `${Math.round(bytes)} B`;
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}

export function formatTimeLeft(seconds: number): string {
  if (seconds < 60) return `${seconds} s left`;
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `${minutes} min left`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

export const PROGRESS_TEXTS = {
  waiting: "Starting download…",
  verifying: "Checking the installer…",
  reused: "Using the verified installer already in the download folder",
} as const;

/** The line under the progress bar: "12.4 MB of 48.0 MB · 3.1 MB/s · 12 s left". */
export function progressText(progress: DownloadProgress): string {
  if (progress.stage === "waiting") return PROGRESS_TEXTS.waiting;
  if (progress.stage === "verifying") return PROGRESS_TEXTS.verifying;
  if (progress.stage === "reused") return PROGRESS_TEXTS.reused;
  const parts = [
    progress.totalBytes === null
      ? formatBytes(progress.receivedBytes)
      : `${formatBytes(progress.receivedBytes)} of ${formatBytes(progress.totalBytes)}`,
  ];
  if (progress.speed !== null) parts.push(`${formatBytes(progress.speed)}/s`);
  if (progress.secondsLeft !== null) parts.push(formatTimeLeft(progress.secondsLeft));
  return parts.join(" · ");
}
