import { formatBytes, progressPercent, progressText, type DownloadProgress } from "../controller";

/** The running download of one product: a bar (moving without end while the size is unknown) and its numbers. */
export function DownloadProgressBar({ name, progress }: { name: string; progress: DownloadProgress }) {
  const percent = progressPercent(progress);
  const text = progressText(progress);
  return (
    <div class="download-progress">
      <div
        class={percent === null ? "progress-track indeterminate" : "progress-track"}
        role="progressbar"
        aria-label={`Download of ${name}`}
        aria-valuemin={0}
        aria-valuemax={percent === null ? undefined : 100}
        aria-valuenow={percent ?? undefined}
        aria-valuetext={text}
      >
        <span class="progress-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
      </div>
      <p class="progress-text">
        <span>{text}</span>
        {progress.resumedFrom > 0 && progress.stage !== "reused" && (
          <span class="progress-note">Resuming from {formatBytes(progress.resumedFrom)}</span>
        )}
      </p>
    </div>
  );
}
