// How a user gets a session. The normal way is browser sign-in: the service
// starts a flow, the system browser opens its address, and the page polls the
// service until the flow answers. A password form and a preview session exist
// for development builds. The controller owns the form state and the session;
// these operations report to it through a `SignInHost`.

import { openExternalUrl as bridgeOpenExternalUrl } from "../bridge";
import {
  getBrowserSignInStatus,
  isPreviewModeAllowed,
  loginWithPassword,
  previewSession,
  startBrowserSignIn,
  type BrowserSignInFlow,
} from "./client";
import type { LoadMode, Session } from "./records";
import { storeSession } from "./sessionStore";
import { readSetting, readSwitchSetting } from "./settings";

export const SIGN_IN_TEXTS = {
  emailRequired: "Email is required",
  browserOpened: "Browser sign-in opened",
  browserFailed: "Browser sign-in failed",
  loginFailed: "Login failed",
  expired: "Shopify sign-in expired",
  notFound: "Shopify sign-in could not be found",
} as const;

/** The pause before each status poll of a browser sign-in. */
export const SIGN_IN_POLL_INTERVAL_MS = 2000;

export interface SignInForm {
  email: string;
  password: string;
  signInError: string;
  signInStatus: string;
  waitingForBrowser: boolean;
}

/** What the sign-in operations need from the controller. */
export interface SignInHost {
  updateForm(patch: Partial<SignInForm>): void;
  /** The session and load mode change; the controller then loads the library. */
  signedIn(session: Session, mode: LoadMode): void;
}

export interface SignInSeams {
  /** Opens an address in the system browser. */
  openExternalUrl(url: string): Promise<void>;
}

const defaultSeams: SignInSeams = { openExternalUrl: bridgeOpenExternalUrl };

export function isPasswordFallbackEnabled(): boolean {
  return readSwitchSetting("SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK");
}

/** The form as the sign-in screen first shows it: preview credentials filled in when preview mode is allowed. */
export function initialSignInForm(): SignInForm {
  const preview = isPreviewModeAllowed();
  return {
    email: preview ? (readSetting("SOFTWARE_CENTER_PREVIEW_EMAIL") ?? "") : "",
    password: preview ? (readSetting("SOFTWARE_CENTER_PREVIEW_PASSWORD") ?? "") : "",
    signInError: "",
    signInStatus: "",
    waitingForBrowser: false,
  };
}

/** What submitting the form (the Enter key) runs. */
export function submitAction(): "password" | "browser" {
  return isPasswordFallbackEnabled() ? "password" : "browser";
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** A raised value's message, or the given text when it is not an error or says nothing. */
function errorText(error: unknown, otherwise: string): string {
  return error instanceof Error && error.message !== "" ? error.message : otherwise;
}

/**
 * Polls the flow every 2000 ms until it answers or its `expiresAt` has passed.
 * A poll may still be sent up to one interval after the deadline.
 */
export async function waitForBrowserSignIn(flow: BrowserSignInFlow): Promise<Session> {
  const deadline = Date.parse(flow.expiresAt);
  // An unreadable deadline compares false and so ends the wait at once.
  while (Date.now() <= deadline) {
    await sleep(SIGN_IN_POLL_INTERVAL_MS);
    const answer = await getBrowserSignInStatus(flow.flowId, flow.pollToken);
    switch (answer.status) {
      case "authenticated":
        if (answer.session) return answer.session;
        throw new Error(SIGN_IN_TEXTS.browserFailed);
      case "pending":
        continue;
      case "expired":
        throw new Error(SIGN_IN_TEXTS.expired);
      case "not_found":
        throw new Error(SIGN_IN_TEXTS.notFound);
      default:
        throw new Error(answer.error || SIGN_IN_TEXTS.browserFailed);
    }
  }
  throw new Error(SIGN_IN_TEXTS.expired);
}

/** The sign-in screen's primary action. Answers the session when the sign-in succeeded. */
export async function signInWithBrowser(
  email: string,
  host: SignInHost,
  seams: SignInSeams = defaultSeams,
): Promise<Session | undefined> {
  host.updateForm({ signInError: "", signInStatus: "" });
  if (email.trim() === "") {
    host.updateForm({ signInError: SIGN_IN_TEXTS.emailRequired });
    return undefined;
  }
  host.updateForm({ waitingForBrowser: true });
  try {
    const flow = await startBrowserSignIn(email);
    await seams.openExternalUrl(flow.authorizeUrl);
    host.updateForm({ signInStatus: SIGN_IN_TEXTS.browserOpened });
    const session = await waitForBrowserSignIn(flow);
    host.signedIn(session, "api");
    await storeSession(session);
    return session;
  } catch (error) {
    // "Browser sign-in opened" stays next to the error on purpose: the browser did open.
    host.updateForm({ signInError: errorText(error, SIGN_IN_TEXTS.browserFailed) });
    return undefined;
  } finally {
    host.updateForm({ waitingForBrowser: false });
  }
}

/** The password fallback; with preview mode allowed the preview credentials also work offline. */
export async function signInWithPassword(
  email: string,
  password: string,
  host: SignInHost,
): Promise<Session | undefined> {
  host.updateForm({ signInError: "", signInStatus: "" });
  try {
    const { session, mode } = await loginWithPassword(email, password);
    host.signedIn(session, mode);
    await storeSession(session);
    return session;
  } catch (error) {
    host.updateForm({ signInError: errorText(error, SIGN_IN_TEXTS.loginFailed) });
    return undefined;
  }
}

/**
 * The preview session, without any request. Refused (answers undefined) unless
 * preview mode is allowed, so a release build cannot be entered this way.
 */
export async function continueWithDevBypass(host: SignInHost): Promise<Session | undefined> {
  if (!isPreviewModeAllowed()) return undefined;
  const session = previewSession(readSetting("SOFTWARE_CENTER_PREVIEW_EMAIL") ?? "");
  host.signedIn(session, "preview");
  await storeSession(session);
  return session;
}
