// Automation builds only (page setting HUB_TEST_HOOKS=true): an end-to-end test
// points the page at a service it started on a free port by writing build
// settings into local storage and reloading. Other builds ignore the entry.
import { buildSettings, useBuildSettings } from "../account/settings";
import { testHooksEnabled } from "./controller/testHook";

export const TEST_SETTINGS_ENTRY = "hub-test-settings";

function storedTestSettings(): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(TEST_SETTINGS_ENTRY) ?? "null");
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function applyTestSettings(): void {
  if (!testHooksEnabled()) return;
  const values = storedTestSettings();
  if (!values) return;
  const base = buildSettings();
  useBuildSettings({
    get: (name) => (typeof values[name] === "string" ? (values[name] as string) : base.get(name)),
    isDevelopment: base.isDevelopment,
    isProduction: base.isProduction,
  });
}
