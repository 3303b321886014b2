// Starts the development account service on free loopback ports with a state
// folder of its own, and talks to its admin endpoints.
import { spawn, type ChildProcess } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const repoDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

export const DEV_PASSWORD = "screens-test-password";

export function devServiceExe(): string {
  return process.env.HUB_DEV_SERVICE_EXE ?? join(repoDir, "build", "test", "devservice", "zelvanor-dev-service");
}

export interface DevService {
  api: string;
  files: string;
  stateDir: string;
  manifestPublicKey: string;
  /** Sets failure drills for the following requests; `{}` clears them. */
  drills(settings: Record<string, unknown>): Promise<void>;
  stop(): Promise<void>;
}

/**
 * The catalogue as shipped, except that Halvern has no macOS release, so a
 * Mac sees one product it cannot install.
 */
function writeCatalogue(dataDir: string): void {
  cpSync(join(repoDir, "devservice", "data"), dataDir, { recursive: true });
  const path = join(dataDir, "catalogue.json");
  const catalogue = JSON.parse(readFileSync(path, "utf8")) as { releases: { productId: string; platform: string }[] };
  catalogue.releases = catalogue.releases.filter((r) => !(r.productId === "halvern" && r.platform === "macos-universal"));
  writeFileSync(path, JSON.stringify(catalogue, null, 2));
}

export async function startDevService(allowOrigins: string[]): Promise<DevService> {
  const root = mkdtempSync(join(tmpdir(), "hub-devservice-"));
  const stateDir = join(root, "state");
  const dataDir = join(root, "data");
  writeCatalogue(dataDir);
  const args = ["--state-dir", stateDir, "--data-dir", dataDir, "--api-port", "0", "--files-port", "0", "--quiet"];
  for (const origin of allowOrigins) args.push("--allow-origin", origin);
  const child: ChildProcess = spawn(devServiceExe(), args, {
    env: { ...process.env, ZELVANOR_DEV_PASSWORD: DEV_PASSWORD },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const ready = await new Promise<RegExpMatchArray>((resolve, reject) => {
    child.stdout?.on("data", (chunk) => {
      output += chunk;
      const match = output.match(/^ready api=(\S+) files=(\S+)$/m);
      if (match) resolve(match);
    });
    child.stderr?.on("data", (chunk) => (output += chunk));
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`the development service ended (${code}): ${output}`)));
  });
  const api = ready[1];
  const exited = new Promise<void>((resolve) => child.on("exit", () => resolve()));
  return {
    api,
    files: ready[2],
    stateDir,
    manifestPublicKey: readFileSync(join(stateDir, "manifest-public-key.pem"), "utf8").trim(),
    async drills(settings) {
      const response = await fetch(`${api}/admin/drills`, {
        method: Object.keys(settings).length === 0 ? "DELETE" : "POST",
        headers: { "content-type": "application/json" },
        body: Object.keys(settings).length === 0 ? undefined : JSON.stringify(settings),
      });
      if (!response.ok) throw new Error(`drills: ${response.status} ${await response.text()}`);
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/** The page's build settings for this service: its address and manifest key, signatures required. */
export function serviceSettings(service: DevService): Record<string, string> {
  return {
    SOFTWARE_CENTER_API_URL: service.api,
    SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: "true",
    SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST: "false",
    SOFTWARE_CENTER_MANIFEST_KEY_ID: "production",
    SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: service.manifestPublicKey,
  };
}
