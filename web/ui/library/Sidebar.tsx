import type { ReleaseChannel } from "../../bridge";
import { BrandMark } from "../BrandMark";
import { useController } from "../controller/context";
import { CloudDownload, Download, FileDown, LogOut, RefreshCw } from "../glyphs";
import { ProductList } from "./ProductList";

function Toolbar() {
  const controller = useController();
  const hub = controller.state.hubUpdate.value;
  const hubLabel = controller.derived.hubUpdateLabel.value;
  const hubBusy = hub.status === "checking" || hub.status === "installing";
  const available = hub.status === "available";
  const updatable = controller.derived.updatableRows.value.length;
  const updating = controller.state.updateAllRun.value !== null;
  return (
    <div class="toolbar">
      <button
        type="button"
        class="icon-button"
        title="Refresh library"
        aria-label="Refresh library"
        onClick={() => void controller.refreshLibrary()}
      >
        <RefreshCw size={17} />
      </button>
      {(updatable > 0 || updating) && (
        <button
          type="button"
          class="icon-button update-all-button"
          title="Update all"
          aria-label="Update all"
          disabled={updating}
          onClick={() => void controller.updateAll()}
        >
          <CloudDownload size={17} />
        </button>
      )}
      <button
        type="button"
        class={available ? "icon-button hub-update-button available" : "icon-button hub-update-button"}
        title={hubLabel}
        aria-label={hubLabel}
        disabled={hubBusy}
        onClick={() => void controller.runHubUpdateAction()}
      >
        {hubBusy ? <RefreshCw size={17} class="spin" /> : <Download size={17} />}
        {available && <span class="hub-update-label">Install {hub.version?.trim() || "update"}</span>}
      </button>
      <button
        type="button"
        class="icon-button"
        title="Export support log"
        aria-label="Export support log"
        onClick={() => controller.exportSupportLog()}
      >
        <FileDown size={17} />
      </button>
      <button
        type="button"
        class="icon-button"
        title="Sign out"
        aria-label="Sign out"
        onClick={() => void controller.signOut()}
      >
        <LogOut size={17} />
      </button>
    </div>
  );
}

const CHANNELS: { value: ReleaseChannel; label: string }[] = [
  { value: "stable", label: "Stable" },
  { value: "beta", label: "Beta" },
];

function ChannelSwitch() {
  const controller = useController();
  const channel = controller.state.channel.value;
  return (
    <div class="segmented" role="group" aria-label="Channel">
      {CHANNELS.map(({ value, label }) => (
        <button
          key={value}
          type="button"
          class={value === channel ? "active" : undefined}
          aria-pressed={value === channel}
          onClick={() => controller.setChannel(value)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export function Sidebar() {
  const { state } = useController();
  return (
    <aside class="sidebar">
      <div class="brand-row">
        <BrandMark />
        <div class="brand-text">
          <h1>Zelvanor Hub</h1>
          <p class="account-email">{state.session.value?.email}</p>
        </div>
      </div>
      <Toolbar />
      <ChannelSwitch />
      <ProductList />
    </aside>
  );
}
