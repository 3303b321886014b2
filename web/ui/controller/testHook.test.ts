import { afterEach, expect, it } from "vitest";
import { fixedBuildSettings, useBuildSettings } from "../../account/settings";
import { removeWindow } from "../../bridge/fakeShell";
import { exposeControllerForTests } from "./testHook";
import type { AppController } from "./types";

let restore = () => {};
afterEach(() => {
  restore();
  removeWindow();
});

const controller = { statusLineText: () => "" } as unknown as AppController;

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
