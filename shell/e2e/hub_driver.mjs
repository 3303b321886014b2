// Drives the real Hub window through WebKitWebDriver over the W3C WebDriver
// protocol. The test starts the Hub itself (so it sees the exit code), with
// the inspector server on a loopback port, and points the driver at it.
// Also the process helpers the tests and benchmarks share: free ports, started
// processes and their trees (with their memory), and the development account
// service on ports of its own.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** The built Hub (HUB_EXE); checked where a Hub is started, so benchmarks can use the helpers without it. */
export const hubExe = process.env.HUB_EXE;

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

/** Every file below `folder` whose bytes contain `text`. */
export function filesContaining(folder, text) {
  const found = [];
  const visit = (dir) => {
    let names = [];
    try {
      names = readdirSync(dir);
    } catch {
      return;
    }
    for (const name of names) {
      const path = join(dir, name);
      const stat = statSync(path, { throwIfNoEntry: false });
      if (stat?.isDirectory()) visit(path);
      else if (stat?.isFile() && readFileSync(path).includes(text)) found.push(path);
    }
  };
  visit(folder);
  return found;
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

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The process and every process below it (from /proc), the process first. */
export function descendants(rootPid) {
  const parent = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const tree = [rootPid];
  for (let i = 0; i < tree.length; i++) for (const [pid, ppid] of parent) if (ppid === tree[i]) tree.push(pid);
  return tree;
}

/** The PSS of a process tree in KiB (UI, web and network processes), summed over /proc/<pid>/smaps_rollup. */
export function treePssKib(rootPid) {
  let total = 0;
  for (const pid of descendants(rootPid)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (m) total += Number(m[1]);
    } catch {}
  }
  return total;
}

/**
 * Ends a started process (startProcess) and the processes it started: SIGTERM,
 * SIGKILL when it has not ended within `graceMs`, then SIGTERM to the rest of
 * its tree as it stood before.
 */
export async function stopTree(proc, graceMs = 5000) {
  if (!proc || proc.exit) return;
  const tree = descendants(proc.child.pid);
  proc.child.kill("SIGTERM");
  await Promise.race([proc.exited, sleep(graceMs)]);
  if (!proc.exit) proc.child.kill("SIGKILL");
  for (const pid of tree.slice(1)) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {}
  }
}

/**
 * The development account service (HUB_DEV_SERVICE_EXE unless `exe`) on free
 * ports, with its state folder in a temporary folder of its own unless
 * `stateDir` names one. Answers the running service: its addresses, CA file,
 * the page settings that point at it, an admin caller and `stop`.
 */
export async function startDevService({ password, stateDir, args = [], quiet = false, exe } = {}) {
  const program = exe ?? process.env.HUB_DEV_SERVICE_EXE;
  if (!program) throw new Error("HUB_DEV_SERVICE_EXE must name the built zelvanor-dev-service");
  const ownRoot = stateDir ? null : mkdtempSync(join(tmpdir(), "hub-devservice-"));
  const state = stateDir ?? join(ownRoot, "state");
  const argv = ["--state-dir", state, "--api-port", "0", "--files-port", "0", ...(quiet ? ["--quiet"] : []), ...args];
  const env = { ...process.env };
  if (password !== undefined) env.ZELVANOR_DEV_PASSWORD = password;
  const proc = startProcess(program, argv, env);
  try {
    const ready = await waitFor("the development service to be ready", () => {
      if (proc.exit) throw new Error(`the service ended: ${JSON.stringify(proc.exit)} ${proc.stderr}`);
      return proc.stdout.match(/^ready api=(\S+) files=(\S+)$/m);
    }, 60000);
    return new DevService(proc, ready[1], ready[2], state, ownRoot);
  } catch (error) {
    await stop(proc);
    if (ownRoot) rmSync(ownRoot, { recursive: true, force: true });
    throw error;
  }
}

class DevService {
  constructor(proc, api, files, stateDir, ownRoot) {
    Object.assign(this, { proc, api, files, stateDir });
    this.caFile = join(stateDir, "ca-cert.pem");
    this.ownRoot = ownRoot;
  }

  get running() {
    return this.proc.exit === null;
  }

  /** The build settings that point the page at this service (automation builds read them from local storage). */
  pageSettings(overrides = {}) {
    return {
      SOFTWARE_CENTER_API_URL: this.api,
      SOFTWARE_CENTER_REQUIRE_SIGNED_MANIFEST: "true",
      SOFTWARE_CENTER_ALLOW_UNSIGNED_REMOTE_MANIFEST: "false",
      SOFTWARE_CENTER_MANIFEST_KEY_ID: "production",
      SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: readFileSync(join(this.stateDir, "manifest-public-key.pem"), "utf8"),
      SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK: "false",
      SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "false",
      ...overrides,
    };
  }

  /** Calls the API port (admin switches, sign-in, ...) and answers {status, body}; the body parsed when JSON. */
  async call(method, path, body, token) {
    const headers = { "content-type": "application/json" };
    if (token) headers.authorization = `Bearer ${token}`;
    const response = await fetch(this.api + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let parsed = text;
    try {
      parsed = JSON.parse(text);
    } catch {}
    return { status: response.status, body: parsed };
  }

  /** Like `call`, failing on any answer but a success. */
  async admin(method, path, body, token) {
    const answer = await this.call(method, path, body, token);
    if (answer.status < 200 || answer.status > 299) {
      throw new Error(`${method} ${path}: ${answer.status} ${JSON.stringify(answer.body)}`);
    }
    return answer.body;
  }

  /** Stops the service (SIGTERM, waiting for its exit); removes the state folder it made itself. */
  async stop() {
    await stop(this.proc);
    if (this.ownRoot) rmSync(this.ownRoot, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    this.ownRoot = null;
  }
}

/** One W3C WebDriver call to the service at `base`; answers its `value`, or throws with it. */
export async function webDriverRequest(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

/** One Hub process with a WebDriver session on its window. */
export class HubSession {
  /** Starts the Hub (the built program, or `exe`, an installed copy) with a WebDriver session on its window. */
  static async start(userEnv, exe = hubExe) {
    if (!exe) throw new Error("HUB_EXE must name the built zelvanor-hub");
    const session = new HubSession();
    const inspectorPort = await freePort();
    session.hub = startProcess(exe, [], {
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

  request(method, path, body) {
    return webDriverRequest(this.base, method, path, body);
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

  /** Points the page of an automation build at other build settings (kept in local storage) and reloads it. */
  async usePageSettings(settings) {
    await this.execute(`localStorage.setItem("hub-test-settings", arguments[0]);`, JSON.stringify(settings));
    await this.command("POST", "/refresh", {});
    await this.waitForAppReady();
  }

  /** The window as a PNG. */
  async screenshot() {
    return Buffer.from(await this.command("GET", "/screenshot"), "base64");
  }

  /** Ends the Hub at once (SIGKILL), as a crash or a forced quit would, and answers its exit. */
  async kill() {
    if (this.hub.exit === null) this.hub.child.kill("SIGKILL");
    const exit = await this.hub.exited;
    await this.dispose();
    return exit;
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
