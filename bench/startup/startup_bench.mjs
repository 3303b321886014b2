// Start-up time and memory of the Hub against WebKitGTK's sample browser
// showing the same page. Run under a display (scripts/bench startup uses
// xvfb-run). For each run, alternating the two programs with fresh user data
// folders:
// - start-up: from process start to the page's first bridge answer (the Hub's
//   debug log line; when the page makes no bridge call, its load finishing).
//   The sample browser gets the same build of the page over a loopback HTTP
//   server, with one more module after the entry module that reports the
//   moment the entry module has run (where the Hub's page would ask the bridge).
//   The page's content security policy allows scripts and pictures from its own
//   origin only, so the probe is a file of that origin and reports by loading a
//   picture address.
// - memory: once the page is idle, the PSS of the whole process tree (UI, web
//   and network processes), summed over /proc/<pid>/smaps_rollup.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";

import { descendants, sleep, treePssKib } from "../../shell/e2e/hub_driver.mjs";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith("--") ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []),
);
const hubExe = args.hub;
const dist = args.dist;
const runs = Number(args.runs ?? 5);
const miniBrowser = args.plain ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".ttf": "font/ttf",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".jpg": "image/jpeg",
};
const probeScript = `new Image().src = "/__ready?t=" + (performance.timeOrigin + performance.now());`;
let readyAt = null;
let onReady = () => {};
const server = http.createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  if (url.pathname === "/__ready") {
    readyAt = Number(url.searchParams.get("t"));
    onReady();
    response.end();
    return;
  }
  if (url.pathname === "/__probe.js") {
    response.setHeader("content-type", "text/javascript");
    response.end(probeScript);
    return;
  }
  const path = url.pathname === "/" ? "/index.html" : url.pathname;
  try {
    let body = readFileSync(join(dist, normalize(path)));
    if (path === "/index.html") {
      const probe = `<script type="module" src="/__probe.js"></script>`;
      body = Buffer.from(body.toString().replace("</body>", `${probe}</body>`));
    }
    response.setHeader("content-type", types[extname(path)] ?? "application/octet-stream");
    response.end(body);
  } catch {
    response.statusCode = 404;
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;

// Idle: the tree's PSS moves by less than 1 % over half a second (at most 10 s).
async function idlePss(root) {
  let last = treePssKib(root);
  for (let i = 0; i < 20; i++) {
    await sleep(500);
    const now = treePssKib(root);
    if (Math.abs(now - last) <= last * 0.01) return now;
    last = now;
  }
  return last;
}

async function stopTree(child) {
  const tree = descendants(child.pid);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  await Promise.race([exited, sleep(5000)]);
  for (const pid of tree.slice(1)) try { process.kill(pid, "SIGTERM"); } catch {}
}

function freshEnv() {
  const root = mkdtempSync(join(tmpdir(), "hub-bench-"));
  return {
    root,
    env: { ...process.env, XDG_DATA_HOME: join(root, "data"), XDG_CACHE_HOME: join(root, "cache"), XDG_CONFIG_HOME: join(root, "config") },
  };
}

async function runHub() {
  const { root, env } = freshEnv();
  env.G_MESSAGES_DEBUG = "zelvanor-hub";
  delete env.WEBKIT_INSPECTOR_SERVER;
  const start = Date.now();
  const child = spawn(hubExe, [], { env, stdio: ["ignore", "pipe", "ignore"] });  // GLib writes debug lines to standard output
  let log = "";
  let answerAt = null, loadedAt = null;
  const seen = new Promise((resolve) => {
    child.stdout.on("data", (d) => {
      log += d;
      const answer = /First bridge answer at (\d+) ms/.exec(log);
      const loaded = /Page loaded at (\d+) ms/.exec(log);
      if (answer) answerAt = Number(answer[1]);
      if (loaded) loadedAt = Number(loaded[1]);
      if (answerAt) resolve();
    });
  });
  // A page that asks the bridge does so while it starts; give it two seconds
  // after loading before measuring to the load instead.
  await Promise.race([seen, (async () => { while (!loadedAt) await sleep(20); await sleep(2000); })()]);
  const ms = (answerAt ?? loadedAt) - start;
  const pss = await idlePss(child.pid);
  await stopTree(child);
  rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  return { ms, pss, endpoint: answerAt ? "first bridge answer" : "page load (no bridge call)" };
}

async function runPlain() {
  const { root, env } = freshEnv();
  readyAt = null;
  const ready = new Promise((resolve) => (onReady = resolve));
  const start = Date.now();
  const child = spawn(miniBrowser, ["--geometry=1120x720", pageUrl], { env, stdio: "ignore" });
  await Promise.race([ready, sleep(30000)]);
  if (readyAt === null) throw new Error("the sample browser never ran the page");
  const ms = readyAt - start;
  const pss = await idlePss(child.pid);
  await stopTree(child);
  rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  return { ms, pss };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const hub = [], plain = [];
const trace = (...a) => process.env.HUB_BENCH_TRACE && console.error(...a);
trace("warm hub"); await runHub();  // warm the file cache for both, not counted
trace("warm plain"); await runPlain(); trace("measuring");
for (let i = 0; i < runs; i++) {
  hub.push(await runHub());
  plain.push(await runPlain());
}
server.close();

const hubMs = median(hub.map((r) => r.ms)), plainMs = median(plain.map((r) => r.ms));
const hubPss = median(hub.map((r) => r.pss)), plainPss = median(plain.map((r) => r.pss));
console.log(`runs ${runs} (each program, alternating, fresh user data; one warm-up run each not counted)`);
console.log(`hub_startup_ms_median ${hubMs} (to: ${hub[0].endpoint})`);
console.log(`plain_webview_startup_ms_median ${plainMs} (to: the page's entry module having run)`);
console.log(`hub_tree_pss_kib_median ${hubPss}`);
console.log(`plain_webview_tree_pss_kib_median ${plainPss}`);
console.log(
  `startup_vs_plain_webview_ratio ${(hubMs / plainMs).toFixed(3)} pss_vs_plain_webview_ratio ${(hubPss / plainPss).toFixed(3)}`,
);
