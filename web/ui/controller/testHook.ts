// End-to-end tests drive the page through its controller. Only a build made
// with the page setting HUB_TEST_HOOKS=true (the automation build) exposes it.
import { effect } from "@preact/signals";
import { readSetting } from "../../account/settings";
import type { AppController } from "./types";

declare global {
  interface Window {
    __HUB_CONTROLLER__?: AppController;
    /**
     * When the library's rows were first committed (milliseconds since the
     * epoch, as `performance.timeOrigin + performance.now()`); read by the
     * library benchmark, which compares it with the moment the process started.
     */
    __HUB_LIBRARY_READY_AT__?: number;
  }
}

export function testHooksEnabled(): boolean {
  return readSetting("HUB_TEST_HOOKS") === "true";
}

/** Answers a function that takes the controller away again. */
export function exposeControllerForTests(controller: AppController): () => void {
  if (!testHooksEnabled() || typeof window === "undefined") return () => {};
  window.__HUB_CONTROLLER__ = controller;
  // Runs in the same turn as the commit: the rows signal changes as one batch.
  const stopWatching = effect(() => {
    if (window.__HUB_LIBRARY_READY_AT__ === undefined && controller.derived.rows.value.length > 0) {
      window.__HUB_LIBRARY_READY_AT__ = performance.timeOrigin + performance.now();
    }
  });
  return () => {
    stopWatching();
    if (window.__HUB_CONTROLLER__ === controller) delete window.__HUB_CONTROLLER__;
  };
}
