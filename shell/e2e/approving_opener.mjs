// Stands in for the system's opener (xdg-open) in end-to-end runs, doing what a
// user would with what the Hub opens:
// - an https address (browser sign-in): loads the approval page over HTTPS,
//   trusting only the development CA (HUB_DEV_CA_FILE), and submits its form
//   with the Approve button;
// - an installer file: hands it to the development installer runner through
//   the development opener (devservice/opener/xdg-open, named by
//   ZELVANOR_DEV_OPENER with the runner in ZELVANOR_DEV_INSTALLER).
// Every start and its outcome go to ZELVANOR_DEV_OPENER_LOG, one line each.
import { spawnSync } from "node:child_process";
import { appendFileSync, readFileSync } from "node:fs";
import https from "node:https";

const log = (line) => appendFileSync(process.env.ZELVANOR_DEV_OPENER_LOG, `${line}\n`);
const args = process.argv.slice(2);
log(`open: ${JSON.stringify(args)}`);

function request(url, method, body) {
  const ca = readFileSync(process.env.HUB_DEV_CA_FILE);
  return new Promise((resolve, reject) => {
    const req = https.request(url, {
      method,
      ca,
      headers: body === undefined ? {} : { "content-type": "application/x-www-form-urlencoded" },
    });
    req.on("response", (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

const attribute = (tag, name) => new RegExp(`\\b${name}="([^"]*)"`).exec(tag)?.[1];
const unescapeHtml = (text) =>
  text.replaceAll("&quot;", '"').replaceAll("&#39;", "'").replaceAll("&lt;", "<").replaceAll("&gt;", ">")
    .replaceAll("&amp;", "&");

/** The approval page's form as the browser would submit it with its Approve button. */
function approveSubmission(page, pageUrl) {
  const form = /<form\b[^>]*>([\s\S]*?)<\/form>/.exec(page);
  if (!form) throw new Error("the approval page has no form");
  const formTag = form[0].slice(0, form[0].indexOf(">") + 1);
  if ((attribute(formTag, "method") ?? "get").toLowerCase() !== "post") throw new Error("the form does not post");
  const fields = new URLSearchParams();
  for (const input of form[1].matchAll(/<input\b[^>]*>/g)) {
    const name = attribute(input[0], "name");
    if (name) fields.append(unescapeHtml(name), unescapeHtml(attribute(input[0], "value") ?? ""));
  }
  const approve = [...form[1].matchAll(/<button\b[^>]*>([^<]*)<\/button>/g)].find((b) => b[1].trim() === "Approve");
  if (!approve) throw new Error("the approval page has no Approve button");
  fields.append(attribute(approve[0], "name"), attribute(approve[0], "value"));
  return { url: new URL(unescapeHtml(attribute(formTag, "action") ?? ""), pageUrl), body: fields.toString() };
}

async function approve(address) {
  const page = await request(address, "GET");
  if (page.status !== 200) throw new Error(`the approval page answered ${page.status}: ${page.text}`);
  const submission = approveSubmission(page.text, address);
  const answer = await request(submission.url, "POST", submission.body);
  const title = /<h1>([^<]*)<\/h1>/.exec(answer.text)?.[1] ?? /<title>([^<]*)<\/title>/.exec(answer.text)?.[1];
  log(`approved: ${answer.status} ${title ?? answer.text.slice(0, 200)}`);
}

if (args.length === 1 && args[0].startsWith("https://")) {
  try {
    await approve(args[0]);
  } catch (error) {
    log(`approval failed: ${error.message}`);
    process.exitCode = 1;
  }
} else {
  const run = spawnSync(process.env.ZELVANOR_DEV_OPENER, args, { stdio: "inherit" });
  log(`runner: ${run.status ?? run.signal}`);
  process.exitCode = run.status ?? 1;
}
