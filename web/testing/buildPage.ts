// Builds the page with the given build settings into a folder of its own, as
// CMake does for the program (a dotenv file in a settings folder).
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const webDir = join(dirname(fileURLToPath(import.meta.url)), "..");

function dotenvLine(name: string, value: string): string {
  return `${name}=${JSON.stringify(value)}`;
}

export interface BuiltPage {
  dir: string;
  remove(): void;
}

export async function buildPage(settings: Record<string, string>): Promise<BuiltPage> {
  const root = mkdtempSync(join(tmpdir(), "hub-page-"));
  const envDir = join(root, "env");
  const dir = join(root, "dist");
  const lines = Object.entries(settings).map(([name, value]) => dotenvLine(name, value));
  mkdirSync(envDir);
  writeFileSync(join(envDir, ".env"), `${lines.join("\n")}\n`);
  // The build configuration reads the settings folder when it loads (the content security policy needs them).
  const previousEnvDir = process.env.HUB_UI_ENV_DIR;
  process.env.HUB_UI_ENV_DIR = envDir;
  try {
    await build({
      root: webDir,
      configFile: join(webDir, "vite.config.ts"),
      envDir,
      logLevel: "warn",
      build: { outDir: dir, emptyOutDir: true },
    });
  } finally {
    if (previousEnvDir === undefined) delete process.env.HUB_UI_ENV_DIR;
    else process.env.HUB_UI_ENV_DIR = previousEnvDir;
  }
  return { dir, remove: () => rmSync(root, { recursive: true, force: true }) };
}
