// Drives the real Hub window through WebKitWebDriver over the W3C WebDriver
// protocol. The test starts the Hub itself (so it sees the exit code), with
// the inspector server on a loopback port, and points the driver at it.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const hubExe = process.env.HUB_EXE;
if (!hubExe) throw new Error("HUB_EXE must name the built zelvanor-hub");

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Polls `probe` until it answers something truthy; fails after `timeoutMs`. */
export async function waitFor(what, probe, timeoutMs = 20000, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError}` : ""}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

/** A fresh per-user data and cache folder, as a first start would see. */
export function freshUserDirs() {
  const root = mkdtempSync(join(tmpdir(), "hub-e2e-"));
  return {
    env: { XDG_DATA_HOME: join(root, "data"), XDG_CACHE_HOME: join(root, "cache"), XDG_CONFIG_HOME: join(root, "config") },
    // The web processes of an ended Hub may still be finishing their writes.
    remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }),
  };
}

/**
 * A stand-in for the system's opener, put first on PATH, that records each
 * start: its argument count, then its arguments.
 */
export function writeFakeOpener(binDir, logPath) {
  mkdirSync(binDir, { recursive: true });
  const script = join(binDir, "xdg-open");
  const quoted = `'${logPath.replaceAll("'", `'\\''`)}'`;
  // One printf per start, so a record is written whole.
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$#" "$@" "--end--" >> ${quoted}\n`);
  chmodSync(script, 0o755);
}

/** The complete starts the fake opener recorded so far, each as its list of arguments. */
export function openerStarts(logPath) {
  let text;
  try {
    text = readFileSync(logPath, "utf8");
  } catch {
    return [];
  }
  const lines = text.split("\n");
  const starts = [];
  for (let i = 0; i < lines.length; ) {
    const count = Number(lines[i]);
    if (!lines[i] || !Number.isInteger(count) || lines[i + count + 1] !== "--end--") break;
    starts.push(lines.slice(i + 1, i + 1 + count));
    i += count + 2;
  }
  return starts;
}

/** Starts a process and collects its output and exit. */
export function startProcess(program, args, env) {
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const result = { child, stdout: "", stderr: "", exit: null };
  child.stdout.on("data", (d) => (result.stdout += d));
  child.stderr.on("data", (d) => (result.stderr += d));
  result.exited = new Promise((resolve) => {
    child.on("exit", (code, signal) => {
      result.exit = { code, signal };
      resolve(result.exit);
    });
    // A program that cannot be started never exits: report that as its end, so nobody waits for ever.
    child.on("error", (error) => {
      if (result.exit !== null) return;
      result.exit = { code: null, signal: null, error: error.message };
      resolve(result.exit);
    });
  });
  return result;
}

async function stop(proc) {
  if (proc && proc.exit === null) {
    proc.child.kill("SIGTERM");
    await proc.exited;
  }
}

/** One Hub process with a WebDriver session on its window. */
export class HubSession {
  static async start(userEnv) {
    const session = new HubSession();
    const inspectorPort = await freePort();
    session.hub = startProcess(hubExe, [], {
      ...process.env,
      ...userEnv,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    });
    session.inspectorPort = inspectorPort;
    try {
      await session.attach();
    } catch (error) {
      await session.dispose();
      throw error;
    }
    return session;
  }

  /** Starts a WebDriver service on the Hub's inspector port and opens a session on its window. */
  async attach() {
    const driverPort = await freePort();
    this.base = `http://127.0.0.1:${driverPort}`;
    this.driver = startProcess("WebKitWebDriver", [`--port=${driverPort}`, `--target=127.0.0.1:${this.inspectorPort}`], {
      ...process.env,
    });
    await waitFor("the WebDriver service", async () => (await this.request("GET", "/status")).ready);
    const created = await waitFor("a WebDriver session on the Hub", async () => {
      if (this.hub.exit) throw new Error(`the Hub ended: ${JSON.stringify(this.hub.exit)} ${this.hub.stderr}`);
      const answer = await this.request("POST", "/session", {
        capabilities: { alwaysMatch: { browserName: "zelvanor-hub" } },
      });
      return answer.sessionId ? answer : null;
    });
    this.id = created.sessionId;
    await this.waitForAppReady();
  }

  /** A new driver and session on the same Hub process (after it restarted itself). */
  async reattach() {
    await stop(this.driver);
    await this.attach();
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  command(method, path, body) {
    return this.request(method, `/session/${this.id}${path}`, body);
  }

  execute(script, ...args) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  /** Runs `body` (an async function's source taking `args`) in the page and answers its settled value. */
  async evaluate(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (${body})(...Array.from(arguments).slice(0, -1)).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error, type: typeof error }));`;
    return this.command("POST", "/execute/async", { script, args });
  }

  /** Calls a native command through the bridge; answers {ok, value} or {ok: false, error, type}. */
  invoke(cmd, args, options) {
    return this.evaluate("(cmd, args, options) => window.__SHELL_INTERNALS__.invoke(cmd, args, options)", cmd,
      args ?? {}, options ?? null);
  }

  waitForAppReady() {
    return waitFor("the page to be ready", () =>
      this.execute(`return document.querySelector('main[data-app-ready="true"]') !== null`));
  }

  /** Closes the window the way the user does and answers the Hub's exit. */
  async closeWindow() {
    await this.command("DELETE", "/window").catch(() => {});
    const exit = await this.hub.exited;
    await this.dispose();
    return exit;
  }

  async dispose() {
    await stop(this.hub);
    await stop(this.driver);
  }
}
