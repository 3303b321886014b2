import { useController } from "../controller/context";
import { CloudOff, KeyRound } from "../glyphs";
import { HubVersion } from "../HubVersion";
import { DetailPanel } from "./DetailPanel";
import { FailureNote } from "./FailureNote";
import { Sidebar } from "./Sidebar";

/** The local date and time of an ISO text, or the text itself when it is no date. */
function localTime(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime())
    ? iso
    : date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

function ServicePill() {
  const { state } = useController();
  const mode = state.loadMode.value;
  const loadedAt = state.lastLoadedAt.value;
  if (state.offline.value) {
    return (
      <span class="pill service-pill offline" title={loadedAt ? `Last updated ${localTime(loadedAt)}` : undefined}>
        <CloudOff size={14} />
        Offline
      </span>
    );
  }
  return <span class={`pill service-pill ${mode}`}>{mode === "api" ? "Connected" : "Preview"}</span>;
}

function TopBar() {
  const { state, derived } = useController();
  return (
    <header class="topbar">
      <div class="pills">
        <ServicePill />
        <span class="pill platform-pill">{state.platform.value === "windows-x64" ? "Windows" : "macOS"}</span>
        {state.offline.value && state.lastLoadedAt.value && (
          <span class="last-updated">Last updated {localTime(state.lastLoadedAt.value)}</span>
        )}
      </div>
      <div class={state.offline.value ? "status-line offline" : "status-line"} role="status">
        <span>{derived.statusLine.value}</span>
        <span class="status-dot" aria-hidden="true" />
      </div>
    </header>
  );
}

/** The signed-in window: the sidebar with the products, and the selected product's details. */
export function LibraryScreen() {
  const { state, derived } = useController();
  const failure = derived.shownLibraryFailure.value;
  const row = derived.selectedRow.value;
  const loadFailed = state.libraryError.value !== "";
  return (
    <main class="app-shell" data-app-ready="true">
      <Sidebar />
      <section class="content" aria-label="Library">
        <TopBar />
        {failure && <FailureNote failure={failure} class="content-alert" glyphSize={18} />}
        {!row && !loadFailed && (
          <div class="empty-library">
            <KeyRound size={22} />
            <p>No owned products</p>
          </div>
        )}
        {row && !loadFailed && <DetailPanel row={row} />}
      </section>
      <HubVersion />
    </main>
  );
}
