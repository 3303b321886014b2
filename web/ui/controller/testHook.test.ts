import { signal } from "@preact/signals";
import { afterEach, expect, it } from "vitest";
import { fixedBuildSettings, useBuildSettings } from "../../account/settings";
import { removeWindow } from "../../testing/fakeShell";
import { exposeControllerForTests } from "./testHook";
import type { AppController } from "./types";

let restore = () => {};
afterEach(() => {
  restore();
  removeWindow();
});

const rows = signal<unknown[]>([]);
const controller = { statusLineText: () => "", derived: { rows } } as unknown as AppController;

it.each([
  ["true", true],
  ["1", false],
  [undefined, false],
])("HUB_TEST_HOOKS=%s exposes the controller: %s", (value, exposed) => {
  restore = useBuildSettings(fixedBuildSettings({ HUB_TEST_HOOKS: value }));
  const page = { window: {} as Window };
  Object.assign(globalThis, page);
  const hide = exposeControllerForTests(controller);
  expect(page.window.__HUB_CONTROLLER__ === controller).toBe(exposed);
  hide();
  expect(page.window.__HUB_CONTROLLER__).toBeUndefined();
});

it("records when the library's rows are first committed, and only then", () => {
  restore = useBuildSettings(fixedBuildSettings({ HUB_TEST_HOOKS: "true" }));
  const page = { window: {} as Window };
  Object.assign(globalThis, page);
  rows.value = [];
  const hide = exposeControllerForTests(controller);
  expect(page.window.__HUB_LIBRARY_READY_AT__).toBeUndefined();
  const before = performance.timeOrigin + performance.now();
  rows.value = [{ id: "ostrel" }];
  const first = page.window.__HUB_LIBRARY_READY_AT__;
  expect(first).toBeGreaterThanOrEqual(before);
  expect(first).toBeLessThanOrEqual(performance.timeOrigin + performance.now());
  rows.value = [];
  rows.value = [{ id: "quivet" }];
  expect(page.window.__HUB_LIBRARY_READY_AT__).toBe(first);
  hide();
});
