// Build settings of the user interface. They are fixed when the page is built
// (Vite exposes the variables with the SOFTWARE_CENTER_ and HUB_UPDATE_MOCK_ prefixes, and HUB_TEST_HOOKS) and
// looked up by name each time they are used, so a test or an embedding page can
// put its own values in place with `useBuildSettings`.

export interface BuildSettings {
  /** The text of a setting, or undefined when the build did not give it. */
  get(name: string): string | undefined;
  /** On in a development build: decides switches that were not given. */
  readonly isDevelopment: boolean;
  /** On in a production build: decides whether remote manifests must be signed by default. */
  readonly isProduction: boolean;
}

function buildEnvironment(): Record<string, unknown> {
  return (import.meta.env ?? {}) as Record<string, unknown>;
}

const viteBuildSettings: BuildSettings = {
  get(name) {
    const value = buildEnvironment()[name];
    return typeof value === "string" ? value : undefined;
  },
  get isDevelopment() {
    return buildEnvironment().DEV === true;
  },
  get isProduction() {
    return buildEnvironment().PROD === true;
  },
};

let current: BuildSettings = viteBuildSettings;

export function buildSettings(): BuildSettings {
  return current;
}

/** Puts other settings in place until the returned function is called. */
export function useBuildSettings(settings: BuildSettings): () => void {
  const previous = current;
  current = settings;
  return () => {
    current = previous;
  };
}

/** Settings from a plain table, for tests and for pages that carry their own. */
export function fixedBuildSettings(
  values: Record<string, string | undefined>,
  flags: { isDevelopment?: boolean; isProduction?: boolean } = {},
): BuildSettings {
  return {
    get: (name) => (Object.hasOwn(values, name) ? values[name] : undefined),
    isDevelopment: flags.isDevelopment ?? false,
    isProduction: flags.isProduction ?? !(flags.isDevelopment ?? false),
  };
}

export function readSetting(name: string): string | undefined {
  return current.get(name);
}

/**
 * An on/off switch: "true", "1" or "yes" (trimmed, any letter case) mean on,
 * any other text means off, and an absent or empty value follows the build's
 * development flag.
 */
export function readSwitchSetting(name: string): boolean {
  const value = readSetting(name)?.trim().toLowerCase() ?? "";
  if (value === "") return current.isDevelopment;
  return value === "true" || value === "1" || value === "yes";
}
