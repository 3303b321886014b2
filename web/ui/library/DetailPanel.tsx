import { actionLabel, canInstall, rowFailure, type LibraryRow } from "../../account";
import { CONTROLLER_TEXTS } from "../controller/controller";
import { useController } from "../controller/context";
import { Download, FolderOpen, Package, RefreshCw, Settings, X } from "../glyphs";
import { PrimaryButton } from "../PrimaryButton";
import { DownloadProgressBar } from "./DownloadProgressBar";
import { FailureNote } from "./FailureNote";

function installedText(row: LibraryRow): string {
  if (!row.installed?.installed) return "No";
  return row.installed.version ?? "Detected";
}

/** The selected product: heading, facts, the install action, its failures and the release notes. */
export function DetailPanel({ row }: { row: LibraryRow }) {
  const controller = useController();
  const { state } = controller;
  const { product, release } = row;
  const platform = state.platform.value;
  const progress = state.downloads.value[product.id];
  // A download in progress belongs to this product even after another action took the busy mark.
  const busyState = state.busyProductId.value === product.id ? state.actionState.value : "idle";
  const actionState = progress !== undefined && busyState === "idle" ? "downloading" : busyState;
  const actionFailure = state.actionFailures.value[product.id];
  const failure = rowFailure(row, platform);
  const working = actionState === "downloading" || actionState === "launching";
  const label =
    actionState === "downloading" ? "Downloading" : actionState === "launching" ? "Launching" : actionLabel(row);
  const offline = state.offline.value;
  const downloading = progress !== undefined && actionState === "downloading";
  const downloaded = state.downloadedProductIds.value.includes(product.id);

  return (
    <div class="detail-grid">
      <article class="product-main" aria-labelledby="product-name">
        <header class="product-heading">
          <div>
            <p class="eyebrow">{product.type}</p>
            <h2 id="product-name">{product.name}</h2>
            <p class="tagline">{product.tagline}</p>
          </div>
          <Package size={44} color={product.accent} class="product-glyph" />
        </header>
        <dl class="meta-grid">
          <div class="meta-item">
            <dt>Installed</dt>
            <dd>{installedText(row)}</dd>
          </div>
          <div class="meta-item">
            <dt>Latest</dt>
            <dd>{release?.version ?? "Unavailable"}</dd>
          </div>
          <div class="meta-item">
            <dt>Formats</dt>
            <dd>{product.formats.join(" / ")}</dd>
          </div>
        </dl>
        <div class="action-row">
          <PrimaryButton
            disabled={offline || !canInstall(row, platform) || actionState !== "idle"}
            onClick={() => void controller.installProduct(row)}
          >
            {working ? <RefreshCw size={17} class="spin" /> : <Download size={17} />}
            <span>{label}</span>
          </PrimaryButton>
          {downloading ? (
            <button type="button" class="secondary-button" onClick={() => controller.cancelDownload(product.id)}>
              <X size={17} />
              <span>Cancel</span>
            </button>
          ) : (
            <button type="button" class="secondary-button" disabled>
              <Settings size={17} />
              <span>Manage</span>
            </button>
          )}
          {downloaded && !downloading && (
            <button type="button" class="secondary-button" onClick={() => void controller.showDownloadFolder()}>
              <FolderOpen size={17} />
              <span>Show in folder</span>
            </button>
          )}
        </div>
        {downloading && <DownloadProgressBar name={product.name} progress={progress} />}
        {offline && (
          <div class="offline-note">
            <p>{CONTROLLER_TEXTS.needsConnection}</p>
            <button type="button" class="secondary-button compact" onClick={() => void controller.refreshLibrary()}>
              <RefreshCw size={15} />
              <span>Try again</span>
            </button>
          </div>
        )}
        {failure && <FailureNote failure={failure} class="inline-failure" glyphSize={16} />}
        {actionFailure && <FailureNote failure={actionFailure} class="inline-failure" glyphSize={16} />}
        {release && (
          <section class="release-notes" aria-labelledby="release-heading">
            <h3 id="release-heading">Release {release.version}</h3>
            <ul>
              {release.notes.map((note, index) => (
                <li key={index}>{note}</li>
              ))}
            </ul>
          </section>
        )}
      </article>
      <aside class="side-panel" aria-label="Installation">
        <div class="install-path">
          <span class="path-label">Path</span>
          <p class="path-value">{row.installed?.path || "Not installed"}</p>
        </div>
      </aside>
    </div>
  );
}
