import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { PREVIEW_ACCESS_TOKEN } from "./preview";
import type { LoadMode, Session } from "./records";
import {
  forgetSession,
  loadStoredSession,
  SESSION_ENTRY_NAME,
  storeSession,
  useSessionStore,
  webStorageSessionStore,
} from "./sessionStore";
import { fixedBuildSettings, useBuildSettings } from "./settings";
import {
  continueWithDevBypass,
  initialSignInForm,
  isPasswordFallbackEnabled,
  SIGN_IN_POLL_INTERVAL_MS,
  signInWithBrowser,
  signInWithPassword,
  submitAction,
  type SignInForm,
  type SignInHost,
} from "./signIn";
import { startTestAccountService, type Reply, type TestAccountService } from "../testing/testAccountService";

const START = Date.parse("2026-05-12T09:00:00Z");
const SESSION: Session = { accessToken: "tok-1", email: "ada@example.com", displayName: "Ada", shop: "zelvanor" };

class MemoryStorage implements Storage {
  private readonly entries = new Map<string, string>();
  get length() {
    return this.entries.size;
  }
  clear() {
    this.entries.clear();
  }
  getItem(key: string) {
    return this.entries.get(key) ?? null;
  }
  key(index: number) {
    return [...this.entries.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.entries.delete(key);
  }
  setItem(key: string, value: string) {
    this.entries.set(key, String(value));
  }
}

class RecordingHost implements SignInHost {
  form: SignInForm = { email: "", password: "", signInError: "", signInStatus: "", waitingForBrowser: false };
  waitedForBrowser = false;
  signIns: [Session, LoadMode][] = [];
  updateForm(patch: Partial<SignInForm>) {
    this.form = { ...this.form, ...patch };
    if (this.form.waitingForBrowser) this.waitedForBrowser = true;
  }
  signedIn(session: Session, mode: LoadMode) {
    this.signIns.push([session, mode]);
  }
}

let service: TestAccountService;
let storage: MemoryStorage;
let host: RecordingHost;
let opened: string[];
let restore: (() => void)[];
let timeouts: MockInstance<typeof setTimeout>;

function settings(values: Record<string, string>) {
  restore.push(useBuildSettings(fixedBuildSettings({ SOFTWARE_CENTER_API_URL: service.url, ...values })));
}

const opener = {
  openExternalUrl: async (url: string) => {
    opened.push(url);
  },
};

function flowEndingIn(ms: number | string): Reply {
  const expiresAt = typeof ms === "string" ? ms : new Date(START + ms).toISOString();
  return { body: { flowId: "flow-7", pollToken: "poll-7", authorizeUrl: "https://shop.example/authorize?f=7", expiresAt } };
}

function polls() {
  return service.requests.filter((request) => request.path === "/auth/shopify/status");
}

/** Waits in real time (I/O with the loopback service) until the condition holds. */
async function until(condition: () => boolean) {
  const limit = performance.now() + 5000;
  while (!condition()) {
    if (performance.now() > limit) throw new Error("the sign-in neither paused nor finished");
    await new Promise((resolve) => setImmediate(resolve));
  }
}

/** Runs the operation to its end, moving the clock on each time it pauses before a poll. */
async function drive<T>(operation: Promise<T>): Promise<T> {
  let settled = false;
  operation.then(
    () => (settled = true),
    () => (settled = true),
  );
  const pauses = () => timeouts.mock.calls.filter(([, ms]) => ms === SIGN_IN_POLL_INTERVAL_MS).length;
  let handled = 0;
  for (;;) {
    await until(() => settled || pauses() > handled);
    if (settled) return operation;
    handled = pauses();
    await vi.advanceTimersByTimeAsync(SIGN_IN_POLL_INTERVAL_MS);
  }
}

beforeEach(async () => {
  service = await startTestAccountService();
  storage = new MemoryStorage();
  host = new RecordingHost();
  opened = [];
  restore = [useSessionStore(webStorageSessionStore(storage))];
  settings({});
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"], now: START });
  timeouts = vi.spyOn(globalThis, "setTimeout");
});

afterEach(async () => {
  vi.useRealTimers();
  for (const undo of restore.reverse()) undo();
  await service.close();
});

describe("signInWithBrowser", () => {
  it("signs in about 2000 ms after the start when the first poll answers authenticated", async () => {
    service.route("POST /auth/shopify/start", flowEndingIn(600_000));
    service.route("POST /auth/shopify/status", { body: { status: "authenticated", session: SESSION } });

    expect(await drive(signInWithBrowser("  ada@example.com ", host, opener))).toEqual(SESSION);

    expect(service.requests[0]!.body).toBe('{"email":"ada@example.com"}');
    expect(opened).toEqual(["https://shop.example/authorize?f=7"]);
    expect(polls().map((poll) => poll.receivedAt - START)).toEqual([2000]);
    expect(polls()[0]!.body).toBe('{"flowId":"flow-7","pollToken":"poll-7"}');
    expect(host.signIns).toEqual([[SESSION, "api"]]);
    expect(JSON.parse(storage.getItem(SESSION_ENTRY_NAME)!)).toEqual(SESSION);
    expect(host.waitedForBrowser).toBe(true);
    expect(host.form).toMatchObject({ signInError: "", signInStatus: "Browser sign-in opened", waitingForBrowser: false });
  });

  it("polls every 2000 ms while the flow is pending", async () => {
    let answers = 0;
    service.route("POST /auth/shopify/start", flowEndingIn(600_000));
    service.route("POST /auth/shopify/status", () =>
      ++answers < 3 ? { body: { status: "pending" } } : { body: { status: "authenticated", session: SESSION } },
    );
    expect(await drive(signInWithBrowser("ada@example.com", host, opener))).toEqual(SESSION);
    expect(polls().map((poll) => poll.receivedAt - START)).toEqual([2000, 4000, 6000]);
  });

  it("gives up once the deadline has passed, after one last poll", async () => {
    service.route("POST /auth/shopify/start", flowEndingIn(5000));
    service.route("POST /auth/shopify/status", { body: { status: "pending" } });
    expect(await drive(signInWithBrowser("ada@example.com", host, opener))).toBeUndefined();
    expect(polls().map((poll) => poll.receivedAt - START)).toEqual([2000, 4000, 6000]);
    expect(host.form).toMatchObject({
      signInError: "Shopify sign-in expired",
      signInStatus: "Browser sign-in opened",
      waitingForBrowser: false,
    });
    expect(host.signIns).toEqual([]);
    expect(storage.length).toBe(0);
  });

  it.each([
    ["lies in the past", new Date(START - 1).toISOString()],
    ["cannot be read", "in ten minutes"],
  ])("fails without polling when the deadline %s, after opening the browser", async (_, expiresAt) => {
    service.route("POST /auth/shopify/start", flowEndingIn(expiresAt));
    await drive(signInWithBrowser("ada@example.com", host, opener));
    expect(opened).toHaveLength(1);
    expect(polls()).toHaveLength(0);
    expect(host.form.signInError).toBe("Shopify sign-in expired");
  });

  it.each<[string, Reply, string]>([
    ["a poll answered 404", { status: 404, body: { error: "No such flow" } }, "Shopify sign-in could not be found"],
    ["a poll answered 410", { status: 410, body: "" }, "Shopify sign-in expired"],
    ["a poll answered 400", { status: 400, body: { error: "The shop refused the sign-in" } }, "The shop refused the sign-in"],
    ["a failed flow", { body: { status: "failed", error: "Cancelled in the browser" } }, "Cancelled in the browser"],
    ["an expired flow", { body: { status: "expired" } }, "Shopify sign-in expired"],
    ["an unknown flow", { body: { status: "not_found" } }, "Shopify sign-in could not be found"],
    ["an unknown status without words", { body: { status: "locked" } }, "Browser sign-in failed"],
    ["a poll answered 500", { status: 500, body: { message: "Internal trouble" } }, "Internal trouble"],
    ["a poll whose body is not JSON", { body: "<html>" }, "is not valid JSON"],
  ])("ends on %s with its text", async (_, reply, text) => {
    service.route("POST /auth/shopify/start", flowEndingIn(600_000));
    service.route("POST /auth/shopify/status", reply);
    await drive(signInWithBrowser("ada@example.com", host, opener));
    expect(polls()).toHaveLength(1);
    expect(host.form.signInError).toContain(text);
    expect(host.form.waitingForBrowser).toBe(false);
    expect(host.signIns).toEqual([]);
  });

  it("shows the service's refusal of the start and opens nothing", async () => {
    service.route("POST /auth/shopify/start", { status: 429, body: { error: "Slow down" } });
    await drive(signInWithBrowser("ada@example.com", host, opener));
    expect(opened).toEqual([]);
    expect(host.form).toMatchObject({ signInError: "Slow down", signInStatus: "", waitingForBrowser: false });
  });

  it.each([
    ["a bare message text", "no opener is configured", "Browser sign-in failed"],
    ["an error value", new Error("opener exited with 3"), "opener exited with 3"],
  ])("reports a browser that cannot be opened with %s", async (_, failure, text) => {
    service.route("POST /auth/shopify/start", flowEndingIn(600_000));
    const failing = { openExternalUrl: () => Promise.reject(failure) };
    await drive(signInWithBrowser("ada@example.com", host, failing));
    expect(polls()).toHaveLength(0);
    expect(host.form).toMatchObject({ signInError: text, signInStatus: "", waitingForBrowser: false });
  });

  it("refuses an empty e-mail before any request and clears the last texts", async () => {
    host.form.signInError = "Slow down";
    host.form.signInStatus = "Browser sign-in opened";
    await signInWithBrowser(" \t ", host, opener);
    expect(host.form).toMatchObject({ signInError: "Email is required", signInStatus: "", waitingForBrowser: false });
    expect(host.waitedForBrowser).toBe(false);
    expect(service.requests).toHaveLength(0);
  });
});

describe("signInWithPassword", () => {
  it("signs in with the service's session and stores it", async () => {
    service.route("POST /auth/login", { body: SESSION });
    await signInWithPassword("ada@example.com", "pw", host);
    expect(host.signIns).toEqual([[SESSION, "api"]]);
    expect(await loadStoredSession()).toEqual(SESSION);
  });

  it("shows the service's refusal and stores nothing", async () => {
    host.form.signInStatus = "Browser sign-in opened";
    service.route("POST /auth/login", { status: 401, body: { error: "Wrong e-mail or password" } });
    expect(await signInWithPassword("ada@example.com", "nope", host)).toBeUndefined();
    expect(host.form).toMatchObject({ signInError: "Wrong e-mail or password", signInStatus: "" });
    expect(host.signIns).toEqual([]);
    expect(await loadStoredSession()).toBeNull();
  });

  it("signs in to the preview account with the preview credentials when preview mode is allowed", async () => {
    settings({
      SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true",
      SOFTWARE_CENTER_PREVIEW_EMAIL: "demo@zelvanor.example",
      SOFTWARE_CENTER_PREVIEW_PASSWORD: "pw",
    });
    service.route("POST /auth/login", { status: 401, body: { error: "Unknown account" } });
    await signInWithPassword("DEMO@zelvanor.example", "pw", host);
    expect(host.signIns).toEqual([
      [{ accessToken: PREVIEW_ACCESS_TOKEN, email: "DEMO@zelvanor.example", displayName: "Demo User" }, "preview"],
    ]);
  });
});

describe("continueWithDevBypass", () => {
  it("starts the preview session without a request when preview mode is allowed", async () => {
    settings({ SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "true", SOFTWARE_CENTER_PREVIEW_EMAIL: "demo@zelvanor.example" });
    await continueWithDevBypass(host);
    const session = { accessToken: PREVIEW_ACCESS_TOKEN, email: "demo@zelvanor.example", displayName: "Demo User" };
    expect(host.signIns).toEqual([[session, "preview"]]);
    expect(await loadStoredSession()).toEqual(session);
    expect(service.requests).toHaveLength(0);
  });

  it("does nothing when preview mode is not allowed", async () => {
    settings({ SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: "false", SOFTWARE_CENTER_PREVIEW_EMAIL: "demo@zelvanor.example" });
    expect(await continueWithDevBypass(host)).toBeUndefined();
    expect(host.signIns).toEqual([]);
    expect(storage.length).toBe(0);
  });
});

describe("stored session", () => {
  it("survives a restart and is gone after sign-out", async () => {
    await storeSession(SESSION);
    expect(storage.getItem(SESSION_ENTRY_NAME)).toBe(JSON.stringify(SESSION));
    restore.push(useSessionStore(webStorageSessionStore(storage)));
    expect(await loadStoredSession()).toEqual(SESSION);
    await forgetSession();
    expect(await loadStoredSession()).toBeNull();
    expect(storage.length).toBe(0);
  });

  it.each(["{not json", "null", '"tok"', "[]", '{"email":"a@b"}', ""])("reads the entry %j as no session", async (text) => {
    storage.setItem(SESSION_ENTRY_NAME, text);
    expect(await loadStoredSession()).toBeNull();
  });
});

describe("sign-in form", () => {
  it.each([
    ["true", { email: "demo@zelvanor.example", password: "pw" }],
    ["false", { email: "", password: "" }],
  ])("with preview mode %s starts with %j", (allowed, expected) => {
    settings({
      SOFTWARE_CENTER_ALLOW_PREVIEW_MODE: allowed,
      SOFTWARE_CENTER_PREVIEW_EMAIL: "demo@zelvanor.example",
      SOFTWARE_CENTER_PREVIEW_PASSWORD: "pw",
    });
    expect(initialSignInForm()).toEqual({ ...expected, signInError: "", signInStatus: "", waitingForBrowser: false });
  });

  it.each([
    ["yes", true, "password"],
    ["off", false, "browser"],
  ] as const)("with the password fallback switch %j submits by %s", (value, enabled, action) => {
    settings({ SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK: value });
    expect(isPasswordFallbackEnabled()).toBe(enabled);
    expect(submitAction()).toBe(action);
  });
});
