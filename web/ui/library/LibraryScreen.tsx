import { useController } from "../controller/context";
import { KeyRound } from "../glyphs";
import { HubVersion } from "../HubVersion";
import { DetailPanel } from "./DetailPanel";
import { FailureNote } from "./FailureNote";
import { Sidebar } from "./Sidebar";

function TopBar() {
  const { state, derived } = useController();
  const mode = state.loadMode.value;
  return (
    <header class="topbar">
      <div class="pills">
        <span class={`pill service-pill ${mode}`}>{mode === "api" ? "Connected" : "Preview"}</span>
        <span class="pill platform-pill">{state.platform.value === "windows-x64" ? "Windows" : "macOS"}</span>
      </div>
      <div class="status-line" role="status">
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
