import { useController } from "./controller/context";

/** "Hub v" and the running version, in the window's bottom right corner. */
export function HubVersion() {
  const { state } = useController();
  return <p class="hub-version">Hub v{state.appVersion.value}</p>;
}
