// End-to-end tests drive the page through its controller. Only a build made
// with the page setting HUB_TEST_HOOKS=true (the automation build) exposes it.
import { readSetting } from "../../account/settings";
import type { AppController } from "./types";

declare global {
  interface Window {
    __HUB_CONTROLLER__?: AppController;
  }
}

export function testHooksEnabled(): boolean {
  return readSetting("HUB_TEST_HOOKS") === "true";
}

/** Answers a function that takes the controller away again. */
export function exposeControllerForTests(controller: AppController): () => void {
  if (!testHooksEnabled() || typeof window === "undefined") return () => {};
  window.__HUB_CONTROLLER__ = controller;
  return () => {
    if (window.__HUB_CONTROLLER__ === controller) delete window.__HUB_CONTROLLER__;
  };
}
