// The sign-in and library screens in headless chromium, built as the program
// builds them and talking to the development account service over HTTP.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Browser, BrowserContext, Locator, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";

import { launchChromium } from "./browser";
import { buildPage, type BuiltPage } from "./buildPage";
import { DEV_PASSWORD, serviceSettings, startDevService, type DevService } from "./devService";
import { installFakeHost, type FakeHostControl, type FakeHostOptions } from "./fakeHost";
import { SESSION_ENTRY_NAME, sessionFor, storeSessionInPage } from "./session";
import { startStaticServer, type StaticServer } from "./staticServer";

let service: DevService;
let releaseServer: StaticServer;
let devServer: StaticServer;
const pages: BuiltPage[] = [];
let browser: Browser;
let context: BrowserContext | undefined;

beforeAll(async () => {
  releaseServer = await startStaticServer();
  devServer = await startStaticServer();
  service = await startDevService([releaseServer.origin, devServer.origin]);
  const settings = serviceSettings(service);
  const release = await buildPage({
    ...settings,
    SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK: "false",
    SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "false",
  });
  const development = await buildPage({
    ...settings,
    SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK: "true",
    SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true",
    SOFTWARE_CENTER_PREVIEW_EMAIL: "producer@zelvanor.test",
    SOFTWARE_CENTER_PREVIEW_PASSWORD: DEV_PASSWORD,
  });
  pages.push(release, development);
  releaseServer.root = release.dir;
  devServer.root = development.dir;
  browser = await launchChromium();
});

afterEach(async () => {
  await context?.close();
  context = undefined;
  await service.drills({});
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
  await releaseServer?.close();
  await devServer?.close();
  for (const page of pages) page.remove();
});

interface OpenOptions {
  server?: StaticServer;
  query?: string;
  width?: number;
  height?: number;
  /** Signed in from the start as this account. */
  account?: string;
  /** The page runs inside a stand-in of the native host. */
  host?: FakeHostOptions;
}

async function open(options: OpenOptions = {}): Promise<Page> {
  context = await browser.newContext({ viewport: { width: options.width ?? 1120, height: options.height ?? 720 } });
  const page = await context.newPage();
  const session = options.account ? await sessionFor(service, options.account) : undefined;
  if (options.host) {
    const credentials: Record<string, string> = session ? { [SESSION_ENTRY_NAME]: session } : {};
    await page.addInitScript(installFakeHost, { ...options.host, credentials } satisfies FakeHostOptions);
  } else if (session) {
    await page.addInitScript(storeSessionInPage, [SESSION_ENTRY_NAME, session] as [string, string]);
  }
  await page.goto(`${(options.server ?? releaseServer).origin}/index.html${options.query ?? ""}`);
  await page.locator('main[data-app-ready="true"]').waitFor();
  return page;
}

const eventually = <T>(probe: () => Promise<T>) => expect.poll(probe, { timeout: 15000, interval: 50 });

function text(locator: Locator): Promise<string> {
  return locator.innerText();
}

function productOption(page: Page, name: string): Locator {
  return page.getByRole("listbox", { name: "Products" }).getByRole("option", { name: new RegExp(`^${name}\\b`) });
}

async function statusLine(page: Page): Promise<string> {
  return (await page.getByRole("status").filter({ has: page.locator(".status-dot") }).innerText()).trim();
}

async function seriousViolations(page: Page): Promise<string[]> {
  // Evaluated by the test driver: the page's own policy admits no script but its bundle.
  await page.evaluate(readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8"));
  const result = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(): Promise<{ violations: { id: string; impact: string; nodes: { target: string[] }[] }[] }> } }).axe;
    return (await axe.run()).violations;
  });
  // Lesser findings are reported, not failed.
  for (const v of result) console.log(`axe ${v.impact} ${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  return result
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

function installButton(page: Page): Locator {
  return page.locator(".action-row .primary-button");
}

/** Saves a picture of the window when HUB_SCREENSHOT_DIR names a folder, for a person to look at. */
async function picture(page: Page, name: string): Promise<void> {
  const dir = process.env.HUB_SCREENSHOT_DIR;
  if (dir) await page.screenshot({ path: `${dir}/${name}.png` });
}

const MAC: FakeHostOptions = {
  platform: "macos-universal",
  version: "0.1.9",
  scan: [
    { productId: "ostrel", installed: true, version: "1.0.13", path: "/Library/Audio/Plug-Ins/VST3/Ostrel.vst3", format: "VST3", problems: [] },
    { productId: "quivet", installed: true, version: "9.0.0", path: "/Library/Audio/Plug-Ins/VST3/Quivet.vst3", format: "VST3", problems: [] },
    { productId: "dunmere", installed: false, problems: [] },
    { productId: "halvern", installed: false, problems: [] },
  ],
};

describe("sign-in screen", () => {
  test("a release build offers only the e-mail and the browser; Enter starts the browser sign-in, which waits and then signs in", async () => {
    const page = await open();
    const form = page.locator("form.auth-form");
    expect(await form.getByRole("textbox").count()).toBe(1);
    expect(await form.getByRole("button").allInnerTexts()).toEqual(["Sign In With Browser"]);
    expect(await page.getByLabel("Password").count()).toBe(0);
    expect(await text(page.locator(".hub-version"))).toBe("Hub vdev");
    const email = page.getByRole("textbox", { name: "Email" });
    expect(await email.getAttribute("type")).toBe("email");
    expect(await email.getAttribute("autocomplete")).toBe("email");

    // An empty e-mail is refused before any request.
    await email.press("Enter");
    await eventually(() => text(page.getByRole("alert"))).toBe("Email is required");

    await email.fill("  producer@zelvanor.test ");
    // The address may be on the service's HTTPS port, whose certificate chromium does not trust:
    // the request itself is enough.
    const opened = context!.waitForEvent("request", (request) => request.url().includes("/auth/shopify/authorize"));
    await email.press("Enter");
    const button = page.locator(".auth-form .primary-button");
    await eventually(() => text(button)).toBe("Waiting For Browser");
    expect(await button.isDisabled()).toBe(true);
    expect(await button.locator("svg.spin").count()).toBe(1);
    await eventually(() => text(page.getByRole("status"))).toBe("Browser sign-in opened");
    expect(await page.getByRole("alert").count()).toBe(0);

    // The flow's address opened in a new tab; approve it the way its page does.
    const authorize = new URL((await opened).url());
    const approved = await fetch(`${service.api}/auth/shopify/authorize`, {
      method: "POST",
      headers: { "content-type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({
        flow: authorize.searchParams.get("flow") ?? "",
        code: authorize.searchParams.get("code") ?? "",
        decision: "approve",
      }),
    });
    expect(approved.ok).toBe(true);
    await page.getByRole("listbox", { name: "Products" }).waitFor();
    expect(await text(page.locator(".account-email"))).toBe("producer@zelvanor.test");
    expect(await text(page.locator(".service-pill"))).toBe("Connected");
  });

  test("a development build fills in the preview account, shows the fallbacks, and Enter signs in with the password", async () => {
    const page = await open({ server: devServer });
    const email = page.getByRole("textbox", { name: "Email" });
    const password = page.getByLabel("Password");
    expect(await email.inputValue()).toBe("producer@zelvanor.test");
    expect(await password.inputValue()).toBe(DEV_PASSWORD);
    expect(await password.getAttribute("autocomplete")).toBe("current-password");
    expect(await text(page.locator(".auth-divider"))).toBe("PASSWORD FALLBACK");
    expect(await page.locator("form.auth-form button").allInnerTexts()).toEqual([
      "Sign In With Browser",
      "Sign In With Password",
      "Continue With Dev Bypass",
    ]);
    expect(await page.getByRole("button", { name: "Sign In With Browser" }).getAttribute("type")).toBe("button");

    // A refused password keeps what was typed.
    await password.fill("wrong");
    await email.press("Enter");
    await page.getByRole("alert").waitFor();
    expect(await email.inputValue()).toBe("producer@zelvanor.test");
    expect(await password.inputValue()).toBe("wrong");
    expect(await page.getByRole("status").count()).toBe(0);

    await password.fill(DEV_PASSWORD);
    await email.press("Enter");
    await page.getByRole("listbox", { name: "Products" }).waitFor();
    expect(await text(page.locator(".service-pill"))).toBe("Connected");
  });
});

describe("library in an ordinary browser", () => {
  test("rows, pills, the channel switch, and an install failure that stays with its product", async () => {
    const page = await open({ account: "producer@zelvanor.test" });
    await eventually(() => statusLine(page)).toBe("Library ready");
    const list = page.getByRole("listbox", { name: "Products" });
    // The account may list more products after these four; they are the ones the sample scan knows.
    expect((await list.getByRole("option").allInnerTexts()).slice(0, 4)).toEqual([
      "Ostrel\n1.0.9 -> 1.0.13",
      "Quivet\nNot installed",
      "Dunmere\n1.0.0 -> 1.2.0",
      "Halvern\nNot installed",
    ]);
    const glyphs = await list.locator(".product-item svg").evaluateAll((icons) => icons.map((i) => i.getAttribute("class")));
    expect(glyphs.slice(0, 4)).toEqual([
      expect.stringContaining("status update"),
      expect.stringContaining("status muted"),
      expect.stringContaining("status update"),
      expect.stringContaining("status muted"),
    ]);
    expect(await page.locator(".pill").allInnerTexts()).toEqual(["Connected", "Windows"]);
    expect(await productOption(page, "Ostrel").getAttribute("aria-selected")).toBe("true");
    expect(await text(page.getByRole("heading", { level: 2 }))).toBe("Ostrel");
    expect(await page.locator(".meta-item").allInnerTexts()).toEqual([
      "Installed\n1.0.9",
      "Latest\n1.0.13",
      expect.stringMatching(/^Formats\n/),
    ]);
    expect(await text(installButton(page))).toBe("Update");

    // The channel changes the rows at once, and back.
    await page.getByRole("button", { name: "Beta" }).click();
    expect(await page.getByRole("button", { name: "Beta" }).getAttribute("aria-pressed")).toBe("true");
    await eventually(() => text(productOption(page, "Ostrel"))).toBe("Ostrel\n1.0.9 -> 1.1.0");
    await page.getByRole("button", { name: "Stable" }).click();
    await eventually(() => text(productOption(page, "Ostrel"))).toBe("Ostrel\n1.0.9 -> 1.0.13");

    // Outside the native host the download cannot run: the failure shows in Ostrel's panel only.
    await installButton(page).click();
    const failure = page.locator(".inline-failure");
    await eventually(() => text(failure.locator(".failure-title"))).toBe("Installer download failed");
    expect(await text(failure.locator(".failure-message"))).toBe("Installer launch requires the native desktop shell.");
    expect(await statusLine(page)).toBe("Installer download failed");
    expect(await text(installButton(page))).toBe("Update");
    expect(await installButton(page).isEnabled()).toBe(true);
    await productOption(page, "Quivet").click();
    await eventually(() => text(page.getByRole("heading", { level: 2 }))).toBe("Quivet");
    expect(await failure.count()).toBe(0);
    await productOption(page, "Ostrel").click();
    await eventually(() => failure.count()).toBe(1);
  });

  test("the Hub update button offers a mock update and installs it", async () => {
    const page = await open({ account: "mixer@zelvanor.test", query: "?hub_update_mock=1&hub_update_version=0.2.0" });
    const button = page.getByRole("button", { name: "Install Hub update 0.2.0" });
    await button.waitFor();
    expect(await button.getAttribute("class")).toContain("available");
    expect(await button.getAttribute("title")).toBe("Install Hub update 0.2.0");
    expect(await text(button)).toBe("Install 0.2.0");
    expect(await button.evaluate((b) => b.getBoundingClientRect().width)).toBeGreaterThanOrEqual(112);
    await eventually(() => statusLine(page)).toBe("Hub update 0.2.0 available");
    await button.click();
    await eventually(() => statusLine(page)).toBe("Hub update installed.");
    expect(await page.getByRole("button", { name: "Check for Hub update" }).count()).toBe(1);
  });

  test("a failed load shows only the alert; an empty account shows the alert and the placeholder", async () => {
    const page = await open({ account: "producer@zelvanor.test" });
    await page.getByRole("listbox", { name: "Products" }).waitFor();
    await service.drills({ manifest: "tampered" });
    await page.getByRole("button", { name: "Refresh library" }).click();
    const alert = page.locator(".content-alert");
    await eventually(() => alert.getAttribute("class")).toBe("content-alert invalid-manifest-signature");
    expect(await text(alert.locator(".failure-title"))).toBe("Release manifest blocked");
    expect(await page.locator(".content > *").evaluateAll((nodes) => nodes.map((n) => n.className))).toEqual([
      "topbar",
      "content-alert invalid-manifest-signature",
    ]);
    expect(await page.getByRole("option").count()).toBe(0);
    expect(await page.locator(".toolbar button").count()).toBe(4);
    expect(await statusLine(page)).toBe("Release manifest blocked");

    await context!.close();
    await service.drills({});
    const empty = await open({ account: "newcomer@zelvanor.test" });
    await eventually(() => text(empty.locator(".content-alert .failure-title"))).toBe("No owned products");
    expect(await text(empty.locator(".content-alert .failure-message"))).toBe("This account has no products available yet.");
    expect(await text(empty.locator(".empty-library"))).toBe("No owned products");
    expect(await statusLine(empty)).toBe("No owned products");
  });
});

describe("library on a machine", () => {
  async function pendingCalls(page: Page): Promise<string[]> {
    return page.evaluate(() =>
      (window as unknown as { __FAKE_HOST__: FakeHostControl }).__FAKE_HOST__.pending.map((p) => p.cmd),
    );
  }

  async function settle(page: Page, cmd: string, outcome: { value?: unknown; error?: string }): Promise<void> {
    await eventually(() => pendingCalls(page)).toContain(cmd);
    await page.evaluate(
      ([name, result]) => {
        const host = (window as unknown as { __FAKE_HOST__: FakeHostControl }).__FAKE_HOST__;
        const index = host.pending.findIndex((p) => p.cmd === name);
        const [call] = host.pending.splice(index, 1);
        if (result.error !== undefined) call.reject(result.error);
        else call.resolve(result.value);
      },
      [cmd, outcome] as const,
    );
  }

  test("statuses from the scan: installed, newer here, unsupported platform", async () => {
    const page = await open({ account: "producer@zelvanor.test", host: MAC });
    await eventually(() => text(productOption(page, "Halvern"))).toBe("Halvern\nNo release for platform");
    expect(await page.locator(".platform-pill").innerText()).toBe("macOS");
    expect(await text(page.locator(".hub-version"))).toBe("Hub v0.1.9");
    expect(await text(productOption(page, "Ostrel"))).toBe("Ostrel\nInstalled 1.0.13");
    expect(await text(productOption(page, "Quivet"))).toBe("Quivet\nLocal 9.0.0");
    expect(await productOption(page, "Halvern").locator("svg").getAttribute("class")).toContain("status warn");
    expect(await productOption(page, "Quivet").locator("svg").getAttribute("class")).toContain("status ok");

    await productOption(page, "Quivet").click();
    await eventually(() => text(installButton(page))).toBe("Re-install");
    expect(await installButton(page).isDisabled()).toBe(true);
    expect(await text(page.locator(".path-value"))).toBe("/Library/Audio/Plug-Ins/VST3/Quivet.vst3");

    await productOption(page, "Halvern").click();
    await eventually(() => text(installButton(page))).toBe("Unavailable");
    expect(await installButton(page).isDisabled()).toBe(true);
    expect(await page.locator(".meta-item").nth(1).innerText()).toBe("Latest\nUnavailable");
    const failure = page.locator(".inline-failure.unsupported-os");
    expect(await text(failure.locator(".failure-title"))).toBe("Unsupported platform");
    expect(await text(failure.locator(".failure-message"))).toBe(
      "No trusted release is available for macos-universal. Install and update actions are blocked on this machine.",
    );
    expect(await page.locator(".release-notes").count()).toBe(0);
    expect(await text(page.locator(".path-value"))).toBe("Not installed");
  });

  test("an install shows its progress on its own product, leaves the others installable, and a failure stays with it", async () => {
    const page = await open({ account: "producer@zelvanor.test", host: MAC });
    await productOption(page, "Dunmere").waitFor();
    await productOption(page, "Dunmere").click();
    await eventually(() => text(installButton(page))).toBe("Install");

    // A checksum refusal shows in Dunmere's panel only (until the next action or refresh).
    await installButton(page).click();
    await settle(page, "download_installer", { error: "Checksum mismatch for dunmere 1.2.0. Expected aa, got bb" });
    const failure = page.locator(".inline-failure");
    await eventually(() => text(failure.locator(".failure-title"))).toBe("Checksum verification failed");
    expect(await installButton(page).isEnabled()).toBe(true);
    await productOption(page, "Ostrel").click();
    await eventually(() => failure.count()).toBe(0);
    await productOption(page, "Dunmere").click();
    await eventually(() => failure.count()).toBe(1);

    // The next action clears it and shows its progress.
    await installButton(page).click();
    await eventually(() => text(installButton(page))).toBe("Downloading");
    expect(await failure.count()).toBe(0);
    expect(await installButton(page).isDisabled()).toBe(true);
    expect(await installButton(page).locator("svg.spin").count()).toBe(1);
    expect(await statusLine(page)).toBe("Downloading Dunmere 1.2.0");

    // Another product stays installable while Dunmere's action runs.
    await productOption(page, "Ostrel").click();
    await eventually(() => text(installButton(page))).toBe("Re-install");
    expect(await installButton(page).isEnabled()).toBe(true);
    await productOption(page, "Dunmere").click();

    await settle(page, "download_installer", {
      value: { path: "/tmp/Dunmere-1.2.0.pkg", sha256: "00", sizeBytes: 1 },
    });
    await eventually(() => text(installButton(page))).toBe("Launching");
    expect(await statusLine(page)).toBe("Launching Dunmere installer");
    await settle(page, "launch_installer", { value: null });
    await eventually(() => statusLine(page)).toBe("Installer launched. Hub will refresh when you return.");
    expect(await text(installButton(page))).toBe("Install");
  });

  test("the keyboard reaches every control in screen order; arrows move through the products; focus is visible", async () => {
    const page = await open({ account: "producer@zelvanor.test", host: MAC });
    await productOption(page, "Ostrel").waitFor();
    const focused = () =>
      page.evaluate(() => {
        const element = document.activeElement as HTMLElement | null;
        return element?.getAttribute("aria-label") ?? element?.innerText.split("\n")[0] ?? "";
      });
    const order: string[] = [];
    for (let i = 0; i < 8; i += 1) {
      await page.keyboard.press("Tab");
      order.push(await focused());
    }
    expect(order).toEqual([
      "Refresh library",
      "Check for Hub update",
      "Export support log",
      "Sign out",
      "Stable",
      "Beta",
      "Ostrel",
      "Re-install",
    ]);

    await productOption(page, "Ostrel").focus();
    const outline = await productOption(page, "Ostrel").evaluate((element) => {
      const style = getComputedStyle(element);
      return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} ${style.outlineOffset}`;
    });
    expect(outline).toBe("solid 2px rgba(255, 255, 255, 0.82) 2px");

    await page.keyboard.press("ArrowDown");
    await eventually(() => productOption(page, "Quivet").getAttribute("aria-selected")).toBe("true");
    expect(await focused()).toBe("Quivet");
    await page.keyboard.press("End");
    const last = (await page.getByRole("option").last().innerText()).split("\n")[0];
    await eventually(() => focused()).toBe(last);
    await page.keyboard.press("Home");
    await eventually(() => focused()).toBe("Ostrel");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await eventually(() => text(page.getByRole("heading", { level: 2 }))).toBe("Dunmere");

    // Tab to the install button and press it with Space.
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Install");
    await page.keyboard.press("Space");
    await eventually(() => text(installButton(page))).toBe("Downloading");
  });

  async function emitDownloadEvent(
    page: Page,
    event: string,
    data: { receivedBytes: number; totalBytes: number | null; resumedFrom?: number },
  ): Promise<void> {
    // The status line can name the download before its call has reached the host.
    await page.waitForFunction(() =>
      (window as unknown as { __FAKE_HOST__: FakeHostControl }).__FAKE_HOST__.pending.some(
        (p) => p.cmd === "download_installer" && p.channel !== undefined,
      ),
    );
    await page.evaluate(
      ([name, values]) => {
        const host = (window as unknown as { __FAKE_HOST__: FakeHostControl }).__FAKE_HOST__;
        const download = host.pending.find((p) => p.cmd === "download_installer");
        host.emit(download!.channel!, { event: name, data: { resumedFrom: 0, ...values } });
      },
      [event, data] as const,
    );
  }

  async function hostCalls(page: Page, cmd: string): Promise<Record<string, unknown>[]> {
    return page.evaluate(
      (name) =>
        (window as unknown as { __FAKE_HOST__: FakeHostControl }).__FAKE_HOST__.calls
          .filter((call) => call.cmd === name)
          .map((call) => call.args),
      cmd,
    );
  }

  test("a download shows its progress and can be stopped; a finished one can be shown in its folder", async () => {
    const page = await open({ account: "producer@zelvanor.test", host: MAC });
    await productOption(page, "Dunmere").click();
    await eventually(() => text(installButton(page))).toBe("Install");
    await installButton(page).click();
    await eventually(() => pendingCalls(page)).toContain("download_installer");

    // Before the server names a size the bar only moves.
    const bar = page.getByRole("progressbar", { name: "Download of Dunmere" });
    await emitDownloadEvent(page, "started", { receivedBytes: 0, totalBytes: null });
    await eventually(() => bar.getAttribute("class")).toBe("progress-track indeterminate");
    expect(await bar.getAttribute("aria-valuenow")).toBeNull();

    await emitDownloadEvent(page, "progress", { receivedBytes: 12_400_000, totalBytes: 48_000_000, resumedFrom: 4_000_000 });
    await eventually(() => bar.getAttribute("aria-valuenow")).toBe("25");
    expect(await bar.getAttribute("aria-valuemax")).toBe("100");
    expect(await text(page.locator(".progress-text"))).toMatch(/^12\.4 MB of 48\.0 MB( · [^\n]+)?\s+Resuming from 4\.0 MB$/);
    expect(await statusLine(page)).toBe("Downloading Dunmere 1.2.0 · 25%");
    const cancel = page.getByRole("button", { name: "Cancel" });
    expect(await cancel.isEnabled()).toBe(true);
    await picture(page, "download-progress");
    expect(await seriousViolations(page)).toEqual([]);

    // A second product's download does not take the first one's progress off its panel.
    await productOption(page, "Ostrel").click();
    await eventually(() => text(installButton(page))).toBe("Re-install");
    await installButton(page).click();
    await eventually(() => hostCalls(page, "download_installer")).toHaveLength(2);
    await productOption(page, "Dunmere").click();
    await eventually(() => bar.getAttribute("aria-valuenow")).toBe("25");
    expect(await text(installButton(page))).toBe("Downloading");
    expect(await installButton(page).isDisabled()).toBe(true);
    await productOption(page, "Ostrel").click();
    await page.getByRole("button", { name: "Cancel" }).click();
    await eventually(() => statusLine(page)).toBe("Download of Ostrel cancelled");
    await productOption(page, "Dunmere").click();

    // Stopping is no failure: the row offers its action again.
    await cancel.click();
    await eventually(() => statusLine(page)).toBe("Download of Dunmere cancelled");
    const channels = (await hostCalls(page, "download_installer")).map((args) => Number(String(args.onEvent).split(":")[1]));
    expect(await hostCalls(page, "plugin:installers|cancel")).toEqual([{ onEvent: channels[1] }, { onEvent: channels[0] }]);
    expect(await text(installButton(page))).toBe("Install");
    expect(await installButton(page).isEnabled()).toBe(true);
    expect(await page.locator(".inline-failure").count()).toBe(0);
    expect(await page.getByRole("progressbar").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Show in folder" }).count()).toBe(0);
    expect(await hostCalls(page, "download_installer")).toHaveLength(2);

    // A finished download offers its folder.
    await installButton(page).click();
    await eventually(() => pendingCalls(page)).toContain("download_installer");
    await emitDownloadEvent(page, "reused", { receivedBytes: 48_000_000, totalBytes: 48_000_000 });
    await eventually(() => text(page.locator(".progress-text"))).toBe(
      "Using the verified installer already in the download folder",
    );
    await settle(page, "download_installer", { value: { path: "/tmp/Dunmere-1.2.0.pkg", sha256: "00", sizeBytes: 1 } });
    await settle(page, "launch_installer", { value: null });
    await page.getByRole("button", { name: "Show in folder" }).click();
    await eventually(() => hostCalls(page, "plugin:installers|show_folder")).toHaveLength(1);
  });

  test("without the account service the kept library shows, marked offline, and installing waits for the connection", async () => {
    const page = await open({ account: "producer@zelvanor.test", host: MAC });
    await eventually(() => statusLine(page)).toBe("Library ready");
    const kept = (await hostCalls(page, "plugin:library_cache|save")).at(-1)?.entry as Record<string, unknown>;
    expect(kept).toMatchObject({ account: "producer@zelvanor.test", remote: true });
    expect(typeof kept.manifestText).toBe("string");

    await context!.route(`${service.api}/**`, (route) => route.abort("failed"));
    await page.getByRole("button", { name: "Refresh library" }).click();
    await eventually(() => text(page.locator(".service-pill"))).toBe("Offline");
    expect(await text(page.locator(".last-updated"))).toMatch(/^Last updated \S/);
    expect(await statusLine(page)).toBe("Offline: showing the library from the last connection");
    expect(await text(productOption(page, "Ostrel"))).toBe("Ostrel\nInstalled 1.0.13");
    await productOption(page, "Dunmere").click();
    await eventually(() => text(installButton(page))).toBe("Install");
    expect(await installButton(page).isDisabled()).toBe(true);
    expect(await text(page.locator(".offline-note p"))).toBe("Installing needs a connection to the Zelvanor account service.");
    await picture(page, "offline-library");
    expect(await seriousViolations(page)).toEqual([]);

    // Trying again goes to the service first.
    await context!.unrouteAll();
    await page.getByRole("button", { name: "Try again" }).click();
    await eventually(() => text(page.locator(".service-pill"))).toBe("Connected");
    expect(await page.locator(".last-updated").count()).toBe(0);
    expect(await installButton(page).isEnabled()).toBe(true);

    // Signing out forgets it.
    await page.getByRole("button", { name: "Sign out" }).click();
    await eventually(() => hostCalls(page, "plugin:library_cache|clear")).toHaveLength(1);
  });

  test("Update all runs every update in turn and sums up", async () => {
    const page = await open({
      account: "producer@zelvanor.test",
      host: {
        ...MAC,
        scan: [
          { productId: "ostrel", installed: true, version: "1.0.9", path: "/Library/Audio/Plug-Ins/VST3/Ostrel.vst3", format: "VST3", problems: [] },
          { productId: "dunmere", installed: true, version: "1.0.0", path: "/Library/Audio/Plug-Ins/VST3/Dunmere.vst3", format: "VST3", problems: [] },
        ],
      },
    });
    const updateAll = page.getByRole("button", { name: "Update all" });
    await updateAll.waitFor();
    expect(await updateAll.getAttribute("title")).toBe("Update all");
    await updateAll.click();
    await eventually(() => statusLine(page)).toBe("Updating 1 of 2: Ostrel");
    expect(await updateAll.isDisabled()).toBe(true);
    await emitDownloadEvent(page, "progress", { receivedBytes: 3_000_000, totalBytes: 8_000_000 });
    await eventually(() => statusLine(page)).toBe("Updating 1 of 2: Ostrel · 37%");
    await picture(page, "update-all");
    await settle(page, "download_installer", { error: "Checksum mismatch for ostrel 1.0.13. Expected aa, got bb" });
    await eventually(() => statusLine(page)).toBe("Updating 2 of 2: Dunmere");
    await settle(page, "download_installer", { value: { path: "/tmp/Dunmere-1.2.0.pkg", sha256: "00", sizeBytes: 1 } });
    await settle(page, "launch_installer", { value: null });
    await eventually(() => statusLine(page)).toBe("Launched 1 of 2 updates; Ostrel failed.");
    // Ostrel's failure stays in its panel.
    await productOption(page, "Ostrel").click();
    await eventually(() => text(page.locator(".inline-failure .failure-title"))).toBe("Checksum verification failed");
  });
});

describe("style", () => {
  const style = (locator: Locator, ...names: string[]) =>
    locator.evaluate(
      (element, props) => {
        const computed = getComputedStyle(element);
        return Object.fromEntries(props.map((name) => [name, computed.getPropertyValue(name)]));
      },
      names,
    );

  test("the sign-in panel is styled glass in Inter", async () => {
    const page = await open();
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    const panel = page.locator(".auth-panel");
    expect(await style(panel, "backdrop-filter", "border-radius", "width", "padding-top", "border-top-color")).toEqual({
      "backdrop-filter": "blur(34px) saturate(1.55)",
      "border-radius": "22px",
      width: "420px",
      "padding-top": "34px",
      "border-top-color": "rgba(245, 249, 255, 0.26)",
    });
    expect((await style(page.locator("body"), "font-family"))["font-family"]).toMatch(/^Inter, -apple-system/);
    expect(await page.evaluate(() => document.fonts.check("600 16px Inter"))).toBe(true);
    expect(await style(page.locator("h1"), "font-size", "color")).toEqual({ "font-size": "27px", color: "rgb(246, 247, 251)" });
    const field = page.getByRole("textbox", { name: "Email" });
    expect(await style(field, "height", "border-radius", "padding-left")).toEqual({
      height: "44px",
      "border-radius": "10px",
      "padding-left": "13px",
    });
    expect(await style(page.locator(".field-label"), "text-transform", "font-size")).toEqual({
      "text-transform": "uppercase",
      "font-size": "12px",
    });
    expect(await style(page.locator(".primary-button"), "height", "border-radius", "color")).toEqual({
      height: "46px",
      "border-radius": "12px",
      color: "rgb(11, 16, 24)",
    });
    expect(await style(page.locator(".hub-version"), "position", "bottom", "right", "font-size")).toEqual({
      position: "fixed",
      bottom: "4px",
      right: "20px",
      "font-size": "11px",
    });
  });

  test("where the web view cannot blur or composite masks, the named surfaces stand on solid fills", async () => {
    const page = await open();
    const fallbacks = await page.evaluate(() => {
      const rules: { condition: string; selectors: string; declarations: string }[] = [];
      for (const sheet of Array.from(document.styleSheets)) {
        for (const rule of Array.from(sheet.cssRules)) {
          if (!(rule instanceof CSSSupportsRule) || !rule.conditionText.startsWith("not")) continue;
          for (const inner of Array.from(rule.cssRules) as CSSStyleRule[]) {
            rules.push({ condition: rule.conditionText, selectors: inner.selectorText, declarations: inner.style.cssText });
          }
        }
      }
      return rules;
    });
    const blur = fallbacks.find((rule) => rule.condition.includes("backdrop-filter"));
    expect(blur?.selectors.split(",").map((selector) => selector.trim()).sort()).toEqual(
      [".app-shell", ".auth-panel", ".icon-button", ".meta-item", ".primary-button", ".product-item",
        ".product-main", ".secondary-button", ".side-panel"],
    );
    expect(blur?.declarations).toBe("background-color: var(--solid-glass);");
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--solid-glass"))).toBe(
      "#10192bf0",
    );
    const ring = fallbacks.filter((rule) => rule.condition.includes("mask-composite"));
    expect(ring.map((rule) => `${rule.selectors} { ${rule.declarations} }`)).toEqual([
      ".primary-button::after { display: none; }",
      ".primary-button { border-color: rgba(255, 255, 255, 0.58); }",
    ]);
  });

  test("the library's sizes follow the window: wide, at most 1320 px, at most 1040 px", async () => {
    const sizes = async (width: number) => {
      const page = await open({ account: "producer@zelvanor.test", host: MAC, width, height: 760 });
      await page.locator(".side-panel").waitFor();
      const box = async (selector: string) => (await page.locator(selector).first().boundingBox())!;
      const result = {
        sidebar: (await box(".sidebar")).width,
        side: (await box(".side-panel")).width,
        sideBelow: (await box(".side-panel")).y > (await box(".product-main")).y + 100,
        content: (await style(page.locator(".content"), "padding-left"))["padding-left"],
        name: (await style(page.getByRole("heading", { level: 2 }), "font-size"))["font-size"],
        columns: (await style(page.locator(".meta-grid"), "grid-template-columns"))["grid-template-columns"].split(" ").length,
        iconButton: `${(await box(".icon-button")).width}x${(await box(".icon-button")).height}`,
        row: (await box(".product-item")).height >= 74,
        dot: (await style(page.locator(".status-dot"), "background-color"))["background-color"],
        active: (await style(page.locator(".segmented .active"), "color"))["color"],
      };
      await context!.close();
      context = undefined;
      return result;
    };
    const common = { sidebar: 320, iconButton: "42x42", row: true, dot: "rgb(114, 231, 211)", active: "rgb(255, 216, 123)" };
    expect(await sizes(1440)).toEqual({ ...common, side: 360, sideBelow: false, content: "26px", name: "46px", columns: 3 });
    expect(await sizes(1120)).toEqual({ ...common, side: 320, sideBelow: false, content: "22px", name: "40px", columns: 2 });
    const narrow = await sizes(1000);
    expect(narrow).toMatchObject({ ...common, sideBelow: true, content: "22px", name: "40px", columns: 2 });
  });
});

describe("accessibility", () => {
  test("both screens in their main states have no serious or critical findings", async () => {
    const signIn = await open({ server: devServer });
    await signIn.getByLabel("Password").fill("wrong");
    await signIn.getByLabel("Password").press("Enter");
    await signIn.getByRole("alert").waitFor();
    expect(await seriousViolations(signIn)).toEqual([]);
    await context!.close();

    const library = await open({ account: "producer@zelvanor.test", host: MAC });
    await productOption(library, "Halvern").click();
    await library.locator(".inline-failure").waitFor();
    expect(await seriousViolations(library)).toEqual([]);
    await context!.close();

    const empty = await open({ account: "newcomer@zelvanor.test" });
    await empty.locator(".empty-library").waitFor();
    expect(await seriousViolations(empty)).toEqual([]);
  });
});
